#pragma once

#include <chrono>
#include <string>

namespace rn::cli {

// What a poll tells the service manager that started it: systemd's notify protocol when run as
// a Type=notify unit, nothing otherwise.
class Service {
public:
    virtual ~Service() = default;
    // The bus is being polled.
    virtual void ready() = 0;
    // A line for `systemctl status`.
    virtual void status(const std::string &text) = 0;
    virtual void stopping() = 0;
};

// How bad a message on standard error is. When standard error is the journal, each line carries
// it as journald's "<N>" prefix, so `journalctl -p warning` finds the offline sensors.
enum class Priority { Error = 3, Warning = 4, Notice = 5, Info = 6 };

// Whether standard error is the journal's stream: systemd sets JOURNAL_STREAM to its device and
// inode, which a redirection made later no longer matches.
bool stderrIsJournal();

// The prefix of a line at that priority: "<4>" into the journal, nothing elsewhere.
std::string priorityPrefix(Priority priority, bool journal);

} // namespace rn::cli
