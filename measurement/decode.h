#pragma once

#include "model/window.h"
#include "protocol/reply.h"

#include <cstdint>
#include <optional>
#include <span>

namespace rn {

// How a reply received under OpMode 1 answers the query last sent: long enough, a matching CRC,
// from the queried address (any when the query went to 250), same function code, byte count
// twice the register count. Empty when no query went out: then nothing answers one.
std::optional<ReplyCheck> checkMeasurementReply(
    const WindowState &st, std::span<const std::uint8_t> reply);

// Registers of a measurement reply into txtValue(0) and txtValue(1).
void showMeasurement(Window &w, std::span<const std::uint8_t> reply);

} // namespace rn
