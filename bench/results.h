#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace rn::bench {

// Every time is CLOCK_MONOTONIC in nanoseconds, the clock the simulator stamps its replies with.
std::int64_t monotonicNs();

// One line of the simulator's reply log.
struct SimReply {
    std::uint64_t seq = 0;
    std::int64_t lastByteNs = 0;
    std::string hex; // bytes as written, no separators
};

std::vector<SimReply> readReplyLog(const std::string &path);

// The peak resident memory of a process image in KiB (VmHWM), 0 for this process; -1 if unknown.
// Unlike ru_maxrss it does not count what the parent held before the exec.
long peakRssKb(int pid = 0);
// Its resident memory now (VmRSS) in KiB; -1 if unknown.
long rssKb(int pid = 0);

// The time a process's threads have run on a CPU, user and system together, in ns, from
// /proc/PID/task/*/schedstat (0: this process); -1 if unknown. Unlike rusage it can be read
// from outside at any moment, so a phase of another program can be measured.
std::int64_t cpuNs(int pid = 0);

// A tick of the polling timer as the tool handled it.
struct Tick {
    std::int64_t ns = 0; // when the timer fired
    bool polled = false; // the tick counted a poll and ran the query
};

// A data-received pass of the receive handler, stamped once the value boxes held its result.
struct Receive {
    std::int64_t ns = 0;
    std::string dump; // txtState without blanks
    std::string value0;
    std::string value1;
};

// The end of a paint of a value box, and the text it showed.
struct Paint {
    std::int64_t ns = 0;
    int box = 0; // txtValue(box)
    std::string text;
};

// What one polling run of the tool recorded, written by the child process for its parent.
struct PollRun {
    std::vector<Tick> ticks;
    std::vector<Receive> receives; // stamped once the model held the result
    std::vector<Paint> paints; // the window only
    int polls = 0; // polls sent, also when ticks are not recorded
    std::int64_t cpuUs = 0; // user + system over the polling phase
    std::int64_t xServerCpuUs = -1; // the X server's over the same phase, if there is one
    std::int64_t firstPaintNs = 0; // the window: the end of its first paint pass
    std::string platform; // the window: Qt's platform plugin
    long peakRssKb = -1;
    std::string footer;
    std::vector<std::string> boxes; // message boxes the core opened
    std::string error;
};

bool writePollRun(const std::string &path, const PollRun &run);
PollRun readPollRun(const std::string &path);

} // namespace rn::bench
