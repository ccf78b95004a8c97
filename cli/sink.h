#pragma once

#include <chrono>

#include "reading/reading.h"

#include <cstdint>
#include <span>
#include <string>

namespace rn::cli {

// Where a poll's readings go besides its own outputs on files and standard output: a broker, a
// metrics endpoint. Each is told of the sensors first, then of every reading and of every
// sensor going offline or coming back, in the order they happen.
class ReadingSink {
public:
    virtual ~ReadingSink() = default;
    // The bus and its sensors, before the first exchange; `apart`: the longest a sensor's good
    // readings can be apart while it answers (its cycle, and one other sensor's failed tries).
    virtual void start(const std::string &bus, std::span<const std::uint8_t> addresses,
        std::chrono::milliseconds apart)
        = 0;
    virtual void reading(const Reading &reading) = 0;
    // The sensor went offline after its retries failed, or answered again.
    virtual void availability(std::uint8_t address, bool online) = 0;
    // The poll ends; a sink may still send what it holds.
    virtual void finish() = 0;
    // A fault of the sink's own that the summary reports (a broker refusing the login); empty
    // when there is none.
    virtual std::string fault() const { return {}; }
};

} // namespace rn::cli
