#pragma once

#include <string>

namespace rn::bench {

struct BusBenchOptions {
    std::string sim;
    std::string cli;
    std::string mbpoll; // empty: no mbpoll rows, and no target against it
};

// `rn6402k-cli poll` on a simulated bus of ten sensors at 9600 baud: its cycle at its fastest
// against the wire's, beside mbpoll on the same bus in turns, its CPU per reading against
// mbpoll's, and the bus with one sensor dead. Prints the table and the verdicts; false when a
// target is missed or a run fails.
bool runBusRows(const BusBenchOptions &options);

// The same bus polled at its fastest for that many minutes, its memory taken every minute.
// False when memory grew by 1 MiB or more after the first minute, or the run failed.
bool runBusSoak(const BusBenchOptions &options, int minutes);

} // namespace rn::bench
