/*
 * Plays the sensor's end of a Modbus-style serial link on plain byte vectors, without a port of
 * its own. A received frame passes length, CRC and address checks in turn, then is dispatched by
 * function code to a register read, a register write or an exception, and the reply gets its CRC
 * last. Writes change the offsets and address that later reads and replies use, so the order of
 * frames matters. Finished replies can then be spoiled on purpose, and slow sine waves supply base
 * readings.
 */
#include "sim/sensor.h"

#include "protocol/crc16.h"
#include "protocol/sensorprotocol.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace rn::sim {

namespace {

// High byte first, as the protocol orders words: 2500 is 0x09C4 and goes out as 09 C4.
void appendWord(Bytes &out, std::uint16_t value)
{
    out.push_back(static_cast<std::uint8_t>(value >> 8));
    out.push_back(static_cast<std::uint8_t>(value & 0xFF));
}

std::uint16_t registerOf(int value)
{
    // Clamping comes before the mask, so 70000 becomes 65535 instead of wrapping to 4464, while -5
    // becomes 0xFFFB. Values above 32767 share their bit pattern with negative ones.
    return static_cast<std::uint16_t>(std::clamp(value, -32768, 65535) & 0xFFFF);
}

} // namespace

const char *verdictText(Verdict verdict)
{
    switch (verdict) {
    case Verdict::Answered:
        return "answered";
    case Verdict::Broadcast:
        return "broadcast";
    case Verdict::WrongLength:
        return "wrong length";
    case Verdict::BadCrc:
        return "bad CRC";
    case Verdict::OtherAddress:
        return "other address";
    case Verdict::Collision:
        return "collision";
    case Verdict::Dead:
        return "dead";
    }
    return "?";
}

Sensor::Sensor(std::uint8_t address) : m_address(address) { }

void Sensor::setBase(int temperature, int humidity)
{
    m_baseTemperature = temperature;
    m_baseHumidity = humidity;
}

std::uint16_t Sensor::temperatureWord() const
{
    return registerOf(m_baseTemperature + m_temperatureOffset);
}

std::uint16_t Sensor::humidityWord() const
{
    return registerOf(m_baseHumidity + m_humidityOffset);
}

std::uint16_t Sensor::registerWord(std::uint16_t reg) const
{
    if (m_invalid)
        return proto::kInvalidReading;
    // Every register but the temperature one reads as humidity, so the caller must have checked
    // the range first, as readRegisters does.
    return reg == proto::kTemperatureRegister ? temperatureWord() : humidityWord();
}

Response Sensor::handle(std::span<const std::uint8_t> frame)
{
    // The shortest frame: address, function, CRC.
    if (frame.size() < 4)
        return { Verdict::WrongLength, {} };
    // The CRC is judged before the address, since a damaged frame's address byte means nothing.
    if (!crcMatches(frame))
        return { Verdict::BadCrc, {} };
    const bool broadcast = frame[0] == proto::kBroadcast;
    if (!broadcast && frame[0] != m_address && frame[0] != proto::kAnyAddress)
        return { Verdict::OtherAddress, {} };

    const std::uint8_t function = frame[1];
    const bool known = function == proto::kReadHolding || function == proto::kReadInput
        || function == proto::kWriteSingle || function == proto::kReadAddress;
    // The exact length is asked only of functions the sensor has; an unknown one must reach the
    // default case below and get its exception whatever its length.
    if (known && frame.size() != 8)
        return { Verdict::WrongLength, {} };
    if (broadcast) {
        // The reply is dropped, even an exception for a refused write: sensors sharing a line
        // would otherwise all talk at once.
        if (function == proto::kWriteSingle)
            writeRegister(frame);
        return { Verdict::Broadcast, {} };
    }

    switch (function) {
    case proto::kReadHolding:
    case proto::kReadInput:
        return { Verdict::Answered,
            readRegisters(function, proto::word(&frame[2]), proto::word(&frame[4])) };
    case proto::kWriteSingle:
        return { Verdict::Answered, writeRegister(frame) };
    case proto::kReadAddress: {
        // The sensor gives its own address both as sender and as data, because the request may
        // have come to kAnyAddress.
        Bytes reply { m_address, proto::kReadAddress, 0x02, 0x00, m_address };
        appendCrc(reply);
        return { Verdict::Answered, reply };
    }
    default:
        return { Verdict::Answered, exception(function, proto::ExceptionCode::IllegalFunction) };
    }
}

Bytes Sensor::readRegisters(std::uint8_t function, std::uint16_t start, std::uint16_t count) const
{
    // Modbus order of checks: the quantity itself first, then whether the registers exist.
    if (count < 1 || count > 125)
        return exception(function, proto::ExceptionCode::IllegalDataValue);
    // The sum is computed as int, so a start of 65535 with count 2 gives 65537 and is refused
    // instead of wrapping to 1.
    if (start + count > 2)
        return exception(function, proto::ExceptionCode::IllegalDataAddress);

    Bytes reply { m_address, function, static_cast<std::uint8_t>(2 * count) };
    for (std::uint16_t reg = start; reg < start + count; ++reg)
        appendWord(reply, registerWord(reg));
    appendCrc(reply);
    return reply;
}

Bytes Sensor::writeRegister(std::span<const std::uint8_t> frame)
{
    const std::uint16_t reg = proto::word(&frame[2]);
    const std::uint16_t value = proto::word(&frame[4]);
    switch (reg) {
    case proto::kTemperatureOffsetRegister:
        // The word is taken as two's complement: 0xFF9C is an offset of -100, or -1.00 in the
        // reading.
        m_temperatureOffset = static_cast<std::int16_t>(value);
        break;
    case proto::kHumidityOffsetRegister:
        m_humidityOffset = static_cast<std::int16_t>(value);
        break;
    case proto::kAddressRegister:
        // Checked before the assignment, so a refused address leaves the old one in force.
        if (value < proto::kMinAddress || value > proto::kMaxAddress)
            return exception(proto::kWriteSingle, proto::ExceptionCode::IllegalDataValue);
        m_address = static_cast<std::uint8_t>(value);
        break;
    default:
        return exception(proto::kWriteSingle, proto::ExceptionCode::IllegalDataAddress);
    }
    // The echo leaves out the request's CRC, which no longer fits once the address byte differs.
    // After a change from 1 to 7 the reply already comes from 7.
    Bytes reply(frame.begin(), frame.begin() + 6);
    reply[0] = m_address;
    appendCrc(reply);
    return reply;
}

Bytes Sensor::exception(std::uint8_t function, proto::ExceptionCode code) const
{
    Bytes reply { m_address, static_cast<std::uint8_t>(function | proto::kExceptionFlag),
        static_cast<std::uint8_t>(code) };
    appendCrc(reply);
    return reply;
}

int driftTemperature(double seconds)
{
    // Swings between 2495 and 2505 with a period of 40 seconds; at 10 seconds the sine is 1 and
    // the result 2505.
    return 2500 + static_cast<int>(std::lround(5 * std::sin(2 * std::numbers::pi * seconds / 40)));
}

int driftHumidity(double seconds)
{
    return 6000 + static_cast<int>(std::lround(10 * std::sin(2 * std::numbers::pi * seconds / 55)));
}

Bytes applyFaults(const Bytes &reply, const Faults &faults, std::uint64_t seq, std::mt19937 &rng)
{
    if (!faults.any() || !faults.hits(seq))
        return reply;
    if (faults.silent)
        return {};

    Bytes body = reply;
    // A reply that is already an exception has the flag set in its function byte, so it matches
    // neither code and keeps its own exception.
    if (faults.exception && body.size() >= 2
        && (body[1] == proto::kReadHolding || body[1] == proto::kReadInput)) {
        body = { body[0], static_cast<std::uint8_t>(body[1] | proto::kExceptionFlag),
            *faults.exception };
        appendCrc(body);
    }
    // Done after the exception is built, so that one can be spoiled too. Flipping all bits changes
    // both bytes whatever they were.
    if (faults.corruptCrc && body.size() >= 2) {
        body[body.size() - 2] ^= 0xFF;
        body[body.size() - 1] ^= 0xFF;
    }
    if (faults.truncate && *faults.truncate < body.size())
        body.resize(*faults.truncate);

    Bytes out;
    out.reserve(faults.garbage + body.size());
    // Drawn as int because the standard does not allow the distribution over 8-bit types.
    std::uniform_int_distribution<int> byte(0, 255);
    for (std::size_t i = 0; i < faults.garbage; ++i)
        out.push_back(static_cast<std::uint8_t>(byte(rng)));
    out.insert(out.end(), body.begin(), body.end());
    return out;
}

} // namespace rn::sim
