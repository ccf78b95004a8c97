#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <sys/resource.h>
#include <sys/types.h>

namespace rn::bench {

// Starts argv[0] (searched in PATH) with its standard streams on the given descriptors; -1 for
// /dev/null; env holds "NAME=value" entries added to or replacing this program's environment.
// Returns the process id, or -1.
pid_t spawn(const std::vector<std::string> &argv, int out = -1, int err = -1,
    const std::vector<std::string> &env = {});

struct Exit {
    int status = 0; // as waitpid gives it
    rusage usage {};
    bool timedOut = false;
};

// Waits for the process, killing it once the deadline (monotonic ns) has passed.
Exit waitFor(pid_t pid, std::int64_t deadlineNs);

// Asks the process to stop with the signal and waits up to two seconds before killing it.
Exit stop(pid_t pid, int signal);

// A simulated sensor on a fresh pseudo-terminal.
struct SimOptions {
    std::string program;
    int baud = 9600;
    double turnaroundMs = 5;
    std::string replyLog;
    std::string verboseLog; // its per-request log (standard error)
    std::string addresses; // the sensors on the line, as --address takes them; empty: one at 1
};

struct Sim {
    pid_t pid = -1;
    int stdoutFd = -1;
    std::string device;
};

// extraArgs: more of the simulator's options, such as its dead sensors.
std::optional<Sim> startSim(
    const SimOptions &options, std::string &why, const std::vector<std::string> &extraArgs = {});
void stopSim(Sim &sim);

// An X server of the benchmark's own (Xvfb), so that every window run has the same screen and
// none pays for the server's start.
struct XServer {
    pid_t pid = -1;
    std::string display; // ":N"
};

std::optional<XServer> startXvfb(std::string &why);
void stopXvfb(XServer &server);

// The requests the simulator saw, from its verbose log: each distinct frame and how often.
std::vector<std::pair<std::string, int>> requestsSeen(const std::string &verboseLog);

double cpuUs(const rusage &ru);

// A client of the simulator followed by the lines of the simulator's reply log, until the log
// holds `lines` of them, the client ends or the deadline (monotonic ns) passes. Its CPU time
// (cpuNs) is taken at the first look that finds `from` lines or more, and at the last.
struct Followed {
    int lines = 0; // at the last look
    int linesAtFirst = 0;
    std::int64_t cpuFirstNs = -1;
    std::int64_t cpuLastNs = -1;
    bool exited = false;

    // CPU per reply between the two looks, in µs; -1 if unknown.
    double cpuPerReplyUs() const;
};

Followed followReplies(
    pid_t pid, const std::string &replyLog, int from, int lines, std::int64_t deadlineNs);

// A soak's memory: the child's RSS 5 s in, then every minute, the last just before the end of
// `minutes`; fewer when the child ends first.
struct RssSample {
    double minutes;
    long rssKb;
};
std::vector<RssSample> sampleRssEveryMinute(pid_t pid, int minutes);

} // namespace rn::bench
