/*
 * Lays out the sensor's requests: each builder only chooses a function code and two 16-bit fields,
 * and one shared helper places them and adds the CRC.
 */
#include "protocol/requests.h"

#include "protocol/crc16.h"
#include "protocol/sensorprotocol.h"

namespace rn {

namespace {

RequestFrame frameOf(
    std::uint8_t address, std::uint8_t function, std::uint16_t first, std::uint16_t second)
{
    RequestFrame f {};
    f[0] = address;
    f[1] = function;
    proto::putWord(&f[2], first);
    proto::putWord(&f[4], second);
    // The CRC covers the bytes before it, so it goes in last.
    return withCrc(f);
}

} // namespace

RequestFrame readRequest(
    std::uint8_t address, std::uint8_t function, std::uint16_t start, std::uint16_t count)
{
    return frameOf(address, function, start, count);
}

RequestFrame measurementRequest(std::uint8_t address, std::uint8_t function)
{
    // Humidity's register directly follows temperature's, so one read of two covers both.
    return readRequest(address, function, proto::kTemperatureRegister, 2);
}

RequestFrame offsetWriteRequest(std::uint8_t address, Quantity which, std::uint16_t word)
{
    return frameOf(address, proto::kWriteSingle,
        which == Quantity::Temperature ? proto::kTemperatureOffsetRegister
                                       : proto::kHumidityOffsetRegister,
        word);
}

RequestFrame addressChangeRequest(std::uint8_t current, std::uint8_t next)
{
    // The new address lands in the low byte, f[5], where answeringAddress reads it: 17 goes out as
    // 00 11.
    return frameOf(current, proto::kWriteSingle, proto::kAddressRegister, next);
}

RequestFrame addressReadRequest()
{
    // The register field is the sensor's own: 02 00, one register.
    return frameOf(proto::kAnyAddress, proto::kReadAddress, 0x0200, 1);
}

} // namespace rn
