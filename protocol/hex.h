#pragma once

#include "protocol/frame.h"

#include <cstdint>
#include <span>
#include <string>

namespace rn {

// Two uppercase hex digits.
std::string formatHex(std::uint8_t b);
// Each byte followed by one blank: always 24 characters.
std::string requestEcho(const RequestFrame &frame);
// One blank before each byte.
std::string replyDump(std::span<const std::uint8_t> bytes);

} // namespace rn
