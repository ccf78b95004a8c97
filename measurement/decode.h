#pragma once

#include "model/window.h"
#include "protocol/reply.h"

#include <cstdint>
#include <optional>
#include <span>

namespace rn {

// How a reply received under OpMode 1 answers the query last sent: long enough, a matching CRC,
// from the queried address (any when the query went to 250), same function code, byte count
// twice the register count. Empty when no query went out: then nothing answers one. `seen`: the
// line watch's record, whose judgement is the one taken when it is of these very bytes.
std::optional<ReplyCheck> checkMeasurementReply(const WindowState &st,
    std::span<const std::uint8_t> reply, const ExchangeRecord *seen = nullptr);

// What a measurement reply put into the value boxes, read back from them as they show it:
// temperature from txtValue(0), humidity from txtValue(1). Absent for a box this reply left as
// it was, and for one set to 0 because its register held no valid reading.
struct ShownMeasurement {
    std::uint8_t address = 0;
    std::optional<double> temperature;
    std::optional<double> humidity;
};

// Registers of a measurement reply into txtValue(0) and txtValue(1).
ShownMeasurement showMeasurement(Window &w, std::span<const std::uint8_t> reply);

} // namespace rn
