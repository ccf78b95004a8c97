#pragma once

#include "protocol/frame.h"

#include <algorithm>
#include <chrono>
#include <cstdint>

// What the RN6402K speaks: Modbus RTU with two vendor rules. Registers and data are big-endian
// on the line (MODBUS Application Protocol V1.1b, 4.2); only the CRC goes low-order byte first
// (MODBUS over Serial Line V1.02, 2.5.1.2).
namespace rn::proto {

inline constexpr std::uint8_t kReadHolding = 0x03;
inline constexpr std::uint8_t kReadInput = 0x04;
inline constexpr std::uint8_t kWriteSingle = 0x06;
inline constexpr std::uint8_t kReadAddress = 0x25; // the sensor's own: which address am I?
// An exception reply carries the request's function with this bit set.
inline constexpr std::uint8_t kExceptionFlag = 0x80;

// Every sensor answers requests to 250, whatever its own address, and replies with its own.
inline constexpr std::uint8_t kAnyAddress = 0xFA;
inline constexpr std::uint8_t kBroadcast = 0; // carried out by all, answered by none
inline constexpr std::uint8_t kMinAddress = 1;
inline constexpr std::uint8_t kMaxAddress = 249;

// Readings and offsets in hundredths of a degree or of a percent, signed in two's complement.
inline constexpr std::uint16_t kTemperatureRegister = 0x0000;
inline constexpr std::uint16_t kHumidityRegister = 0x0001;
inline constexpr std::uint16_t kTemperatureOffsetRegister = 0x0A00;
inline constexpr std::uint16_t kHumidityOffsetRegister = 0x0A02;
// Writing it changes the bus address; the sensor answers from the new address.
inline constexpr std::uint16_t kAddressRegister = 0x0B00;
// A register that reads 65535 holds no valid reading.
inline constexpr std::uint16_t kInvalidReading = 0xFFFF;

// The exception codes Modbus defines (MODBUS Application Protocol V1.1b, 7); each front end
// gives those it explains their words.
enum class ExceptionCode : std::uint8_t {
    IllegalFunction = 0x01,
    IllegalDataAddress = 0x02,
    IllegalDataValue = 0x03,
    ServerDeviceFailure = 0x04,
    Acknowledge = 0x05,
    ServerDeviceBusy = 0x06,
    MemoryParityError = 0x08,
    GatewayPathUnavailable = 0x0A,
    GatewayTargetFailed = 0x0B,
};

// Lengths of the replies, CRC included.
inline constexpr std::size_t kExceptionReplyLength = 5;
inline constexpr std::size_t kWriteReplyLength = 8; // the request echoed
inline constexpr std::size_t kAddressReplyLength = 7;
// No RTU frame is longer (MODBUS over Serial Line V1.02, 2.5.1).
inline constexpr std::size_t kMaxFrameLength = 256;
constexpr std::size_t readReplyLength(std::uint16_t registers)
{
    return 5 + 2 * std::size_t(registers);
}

// 8N1: a start bit, eight data bits and a stop bit a character; a frame ends at a silence of 3.5
// characters (MODBUS over Serial Line V1.02, 2.5.1 and 2.5.1.1).
inline constexpr int kBitsPerCharacter = 10;
inline constexpr double kFrameGapCharacters = 3.5;
constexpr std::chrono::nanoseconds characterTime(int baud)
{
    return std::chrono::nanoseconds(kBitsPerCharacter * 1'000'000'000LL / std::max(baud, 1));
}

// Big-endian 16-bit fields of a frame.
constexpr std::uint16_t word(const std::uint8_t *at)
{
    return static_cast<std::uint16_t>(at[0] << 8 | at[1]);
}
constexpr void putWord(std::uint8_t *at, std::uint16_t value)
{
    at[0] = static_cast<std::uint8_t>(value >> 8);
    at[1] = static_cast<std::uint8_t>(value & 0xFF);
}

} // namespace rn::proto
