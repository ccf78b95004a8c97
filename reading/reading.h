#pragma once

#include "protocol/outcome.h"

#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace rn {

// One read of one sensor, good or failed: what every output shows or stores.
struct Reading {
    std::chrono::system_clock::time_point time {};
    std::string bus; // the line it was read on, as an id of [a-zA-Z0-9_-]
    std::uint8_t address = 0;
    // Absent when the read failed or the register held no valid reading.
    std::optional<double> temperature; // °C
    std::optional<double> humidity; // %RH
    Outcome outcome = Outcome::NoReply;
    std::optional<double> rttMs; // from the request sent to the reply's last byte

    // A good reply came, on time or late: a reading all the same.
    bool ok() const { return outcome == Outcome::Ok || outcome == Outcome::Late; }
};

// The read with its temperature and humidity taken from the checked reply to the two-register
// read, when its outcome is a good one; absent for a register that holds no valid reading, and
// for a failed read whatever the bytes.
Reading readingOf(std::span<const std::uint8_t> reply, Reading read);

// The outcome as the machine-readable outputs name it: ok, no-reply, bad-crc, ...
std::string_view outcomeToken(Outcome outcome);

} // namespace rn
