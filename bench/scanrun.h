#pragma once

#include <string>

namespace rn::bench {

// How long `rn6402k-cli scan` with its defaults takes to find a lone simulated sensor at each of
// the six rates in turn, and three sensors on one line, against the least the line allows;
// prints the tables and verdicts. False when a target is missed or a run fails.
bool runScanRow(const std::string &sim, const std::string &cli);

} // namespace rn::bench
