#pragma once

#include "model/window.h"

#include <cstdint>
#include <span>

namespace rn {

// Whether a reply received under OpMode 1 answers the query last sent: long enough, from the
// queried address (any when the query went to 250), same function code, byte count twice the
// register count, and a matching CRC.
bool replyMatchesQuery(const WindowState &st, std::span<const std::uint8_t> reply);

// Registers of a measurement reply into txtValue(0) and txtValue(1).
void showMeasurement(Window &w, std::span<const std::uint8_t> reply);

} // namespace rn
