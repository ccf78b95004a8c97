#include "protocol/crc16.h"

#include <algorithm>

namespace rn {

std::uint16_t crc16Modbus(std::span<const std::uint8_t> bytes)
{
    std::uint16_t r = 0xFFFF;
    for (std::uint8_t b : bytes) {
        r ^= b;
        for (int bit = 0; bit < 8; ++bit)
            r = (r & 1) ? static_cast<std::uint16_t>((r >> 1) ^ 0xA001)
                        : static_cast<std::uint16_t>(r >> 1);
    }
    return r;
}

CrcBytes crc16(const RequestFrame &frame, int j)
{
    const int count = std::clamp(j + 1, 0, static_cast<int>(frame.size()));
    const std::uint16_t r = crc16Modbus(std::span(frame.data(), static_cast<std::size_t>(count)));
    // Modbus RTU: the low order byte of the CRC comes first.
    return { static_cast<std::uint8_t>(r & 0xFF), static_cast<std::uint8_t>(r >> 8) };
}

} // namespace rn
