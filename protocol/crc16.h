#pragma once

#include "protocol/frame.h"

#include <cstdint>
#include <span>
#include <vector>

namespace rn {

// CRC-16/MODBUS: initial 0xFFFF, reflected polynomial 0xA001, no final XOR.
std::uint16_t crc16Modbus(std::span<const std::uint8_t> bytes);

struct CrcBytes {
    std::uint8_t hiByte; // the CRC's low-order byte, sent first (frame byte 6)
    std::uint8_t loByte; // the CRC's high-order byte, sent last (frame byte 7)
};

// Appends the CRC of the bytes so far, low-order byte first.
void appendCrc(std::vector<std::uint8_t> &frame);
// Whether the last two bytes are the CRC of the others.
bool crcMatches(std::span<const std::uint8_t> frame);

// CRC over frame bytes 0..j; j below 0 covers nothing (both bytes 255). j must not exceed 7.
CrcBytes crc16(const RequestFrame &frame, int j);
// The request with the CRC of its first six bytes in bytes 6 and 7.
RequestFrame withCrc(RequestFrame frame);

} // namespace rn
