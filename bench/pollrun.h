#pragma once

#include <string>

namespace rn::bench {

struct PollRunOptions {
    int baud = 9600;
    int polls = 600;
    int intervalMs = 50;
    std::string device; // the simulator's pty
    std::string out; // where the record goes
};

// Runs the tool's core and serial component headless, as the window drives them: start-up from
// comm.set, then polling through the start button and a timer that follows the window timer.
// Returns the process exit code.
int runPolling(const PollRunOptions &options);

} // namespace rn::bench
