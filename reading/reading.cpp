#include "reading/reading.h"

#include "protocol/readings.h"
#include "protocol/sensorprotocol.h"

namespace rn {

namespace {

std::optional<double> registerAt(std::span<const std::uint8_t> reply, std::size_t at)
{
    if (reply.size() < at + 2)
        return std::nullopt;
    const proto::Reading r = proto::readingOf(proto::word(&reply[at]));
    if (r.kind == proto::Reading::Kind::Invalid)
        return std::nullopt;
    return r.value;
}

} // namespace

Reading readingOf(std::span<const std::uint8_t> reply, Reading read)
{
    // Address, function, byte count, then the two registers.
    read.temperature = read.ok() ? registerAt(reply, 3) : std::nullopt;
    read.humidity = read.ok() ? registerAt(reply, 5) : std::nullopt;
    return read;
}

std::string_view outcomeToken(Outcome outcome)
{
    switch (outcome) {
    case Outcome::Ok:
        return "ok";
    case Outcome::NoReply:
        return "no-reply";
    case Outcome::Incomplete:
        return "incomplete";
    case Outcome::BadCrc:
        return "bad-crc";
    case Outcome::OtherAddress:
        return "other-address";
    case Outcome::OtherFunction:
        return "other-function";
    case Outcome::WrongByteCount:
        return "wrong-byte-count";
    case Outcome::WrongContent:
        return "wrong-content";
    case Outcome::Exception:
        return "exception";
    case Outcome::Echo:
        return "echo";
    case Outcome::DeviceLost:
        return "port-lost";
    case Outcome::Late:
        return "late";
    }
    return "no-reply";
}

} // namespace rn
