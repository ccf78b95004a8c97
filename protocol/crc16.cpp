/*
 * Computes the Modbus checksum bit by bit in crc16Modbus; the other functions append it to a
 * frame, place it in a request or compare it with a received frame's end.
 */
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

void appendCrc(std::vector<std::uint8_t> &frame)
{
    // Taken before the first push_back, so that the CRC does not cover its own bytes.
    const std::uint16_t crc = crc16Modbus(frame);
    frame.push_back(static_cast<std::uint8_t>(crc & 0xFF));
    frame.push_back(static_cast<std::uint8_t>(crc >> 8));
}

bool crcMatches(std::span<const std::uint8_t> frame)
{
    // Without this, the two bytes FF FF would pass as the CRC of an empty frame.
    if (frame.size() < 3)
        return false;
    const std::uint16_t crc = crc16Modbus(frame.first(frame.size() - 2));
    return frame[frame.size() - 2] == (crc & 0xFF) && frame[frame.size() - 1] == (crc >> 8);
}

CrcBytes crc16(const RequestFrame &frame, int j)
{
    // The clamp keeps the span inside the frame: j = -1 gives 0 bytes, j = 9 gives 8 rather than
    // 10.
    const int count = std::clamp(j + 1, 0, static_cast<int>(frame.size()));
    const std::uint16_t r = crc16Modbus(std::span(frame.data(), static_cast<std::size_t>(count)));
    // Modbus RTU: the low order byte of the CRC comes first.
    return { static_cast<std::uint8_t>(r & 0xFF), static_cast<std::uint8_t>(r >> 8) };
}

RequestFrame withCrc(RequestFrame frame)
{
    const CrcBytes crc = crc16(frame, 5);
    frame[6] = crc.hiByte;
    frame[7] = crc.loByte;
    return frame;
}

} // namespace rn
