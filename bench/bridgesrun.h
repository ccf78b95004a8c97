#pragma once

#include <string>

namespace rn::bench {

// `rn6402k-cli poll` with an MQTT broker and the metrics endpoint on, against the same poll with
// neither, on one simulated sensor in the same run: CPU per reading, and the time from a reply's
// last byte to its state at a subscriber. Prints its table and verdicts; false when a target is
// missed or a run fails.
bool runBridgesRow(const std::string &sim, const std::string &cli);

} // namespace rn::bench
