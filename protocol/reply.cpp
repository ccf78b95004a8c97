#include "protocol/reply.h"

#include "protocol/crc16.h"
#include "protocol/sensorprotocol.h"
#include "protocol/sensorrules.h"

#include <algorithm>
#include <cstddef>

namespace rn {

namespace {

enum class Shape { Read, Write, AddressRead };

ReplyCheck verdict(ReplyVerdict v, std::uint8_t address = 0)
{
    return { v, address, 0 };
}

Shape shapeOf(const RequestFrame &request)
{
    switch (request[1]) {
    case proto::kWriteSingle:
        return Shape::Write;
    case proto::kReadAddress:
        return Shape::AddressRead;
    default:
        return Shape::Read;
    }
}

std::size_t lengthOf(Shape shape, const RequestFrame &request)
{
    switch (shape) {
    case Shape::Write:
        return proto::kWriteReplyLength;
    case Shape::AddressRead:
        return proto::kAddressReplyLength;
    case Shape::Read:
        break;
    }
    return proto::readReplyLength(proto::word(&request[4]));
}

// How long a frame of this function is, when the function says it and the bytes tell enough;
// 0 otherwise.
std::size_t ownLength(std::span<const std::uint8_t> frame)
{
    switch (frame[1]) {
    case 0x01:
    case 0x02:
    case proto::kReadHolding:
    case proto::kReadInput:
        return frame.size() >= 3 ? 5 + std::size_t(frame[2]) : 0;
    case 0x05:
    case proto::kWriteSingle:
    case 0x0F:
    case 0x10:
        return 8;
    case proto::kReadAddress:
        return proto::kAddressReplyLength;
    default:
        return frame[1] >= proto::kExceptionFlag ? proto::kExceptionReplyLength : 0;
    }
}

// A function byte that is not the request's is only believed in a good frame: a lost first byte
// or noise puts any byte there. Otherwise the bytes are judged at the reply's own length.
ReplyCheck otherFunction(
    Shape shape, const RequestFrame &request, std::span<const std::uint8_t> reply, bool fromWanted)
{
    const std::uint8_t from = reply[0];
    const std::size_t own = ownLength(reply);
    if (own != 0 && reply.size() >= own && crcMatches(reply.first(own)))
        return verdict(fromWanted ? ReplyVerdict::OtherFunction : ReplyVerdict::OtherAddress, from);
    const std::size_t length = lengthOf(shape, request);
    if (reply.size() < length)
        return verdict(ReplyVerdict::TooShort, from);
    if (!crcMatches(reply.first(length)))
        return verdict(ReplyVerdict::BadCrc, from);
    return verdict(fromWanted ? ReplyVerdict::OtherFunction : ReplyVerdict::OtherAddress, from);
}

ReplyCheck check(Shape shape, const RequestFrame &request, std::span<const std::uint8_t> reply)
{
    const std::uint8_t wanted = answeringAddress(
        request, shape == Shape::Read ? ReplyRule::RegisterRead : ReplyRule::ByFunction);
    // A write answered from the address it went to is answered with the request itself; any
    // other reply that starts with the request is an echo of it.
    const bool startsWithRequest = reply.size() >= request.size()
        && std::equal(request.begin(), request.end(), reply.begin());
    const bool echoAnswers = shape == Shape::Write && wanted == request[0]
        && wanted != proto::kAnyAddress && reply.size() == request.size();
    if (startsWithRequest && !echoAnswers)
        return verdict(ReplyVerdict::Echo);
    if (reply.size() < 2)
        return verdict(ReplyVerdict::TooShort);

    const std::uint8_t from = reply[0];
    const bool fromWanted = wanted == proto::kAnyAddress || from == wanted;
    const std::uint8_t function = reply[1];

    if (request[1] < proto::kExceptionFlag && function == (request[1] | proto::kExceptionFlag)) {
        if (reply.size() < proto::kExceptionReplyLength)
            return verdict(ReplyVerdict::TooShort, from);
        if (!crcMatches(reply.first(proto::kExceptionReplyLength)))
            return verdict(ReplyVerdict::BadCrc, from);
        // A refused address change comes from the address that is still the device's.
        if (!fromWanted && from != request[0])
            return verdict(ReplyVerdict::OtherAddress, from);
        return { ReplyVerdict::Exception, from, reply[2] };
    }
    if (function != request[1])
        return otherFunction(shape, request, reply, fromWanted);

    std::size_t length = lengthOf(shape, request);
    if (shape == Shape::Read) {
        if (reply.size() < 3)
            return verdict(ReplyVerdict::TooShort, from);
        length = 5 + std::size_t(reply[2]);
    }
    if (reply.size() < length)
        return verdict(ReplyVerdict::TooShort, from);
    const auto frame = reply.first(length);
    if (!crcMatches(frame))
        return verdict(ReplyVerdict::BadCrc, from);
    if (!fromWanted)
        return verdict(ReplyVerdict::OtherAddress, from);

    if (shape == Shape::Read) {
        if (frame.size() != lengthOf(shape, request))
            return verdict(ReplyVerdict::WrongByteCount, from);
    } else if (shape == Shape::AddressRead) {
        if (frame[2] != 0x02 || frame[3] != 0x00)
            return verdict(ReplyVerdict::WrongByteCount, from);
        if (frame[4] != frame[0])
            return verdict(ReplyVerdict::WrongContent, from);
    } else if (!std::equal(request.begin() + 2, request.begin() + 6, frame.begin() + 2)) {
        return verdict(ReplyVerdict::WrongContent, from);
    }
    return verdict(ReplyVerdict::Ok, from);
}

bool complete(Shape shape, const RequestFrame &request, std::span<const std::uint8_t> bytes)
{
    const std::size_t echoed = std::min(bytes.size(), request.size());
    if (std::equal(bytes.begin(), bytes.begin() + std::ptrdiff_t(echoed), request.begin()))
        return echoed == request.size();
    if (bytes.size() >= 2 && request[1] < proto::kExceptionFlag
        && bytes[1] == (request[1] | proto::kExceptionFlag))
        return bytes.size() >= proto::kExceptionReplyLength;
    // A frame that says it is longer than the reply gets the rest of its length.
    if (bytes.size() >= 2 && bytes[1] != request[1]) {
        const std::size_t own = ownLength(bytes);
        if (own > bytes.size() && own <= proto::kMaxFrameLength)
            return false;
    }
    return bytes.size() >= lengthOf(shape, request)
        && check(shape, request, bytes).verdict != ReplyVerdict::TooShort;
}

// Whole replies come at a few lengths only: the echo's, an exception's, the reply's own (for a
// read, what its byte count says once it has come). The nearest of those still ahead.
std::size_t awaited(Shape shape, const RequestFrame &request, std::span<const std::uint8_t> bytes)
{
    const std::size_t seen = bytes.size();
    std::size_t next = 0;
    const auto consider = [&](std::size_t length) {
        if (length > seen && (next == 0 || length < next))
            next = length;
    };
    const std::size_t echoed = std::min(seen, request.size());
    if (std::equal(bytes.begin(), bytes.begin() + std::ptrdiff_t(echoed), request.begin()))
        consider(request.size());
    const std::uint8_t refused = request[1] | proto::kExceptionFlag;
    if (request[1] < proto::kExceptionFlag && (seen < 2 || bytes[1] == refused))
        consider(proto::kExceptionReplyLength);
    std::size_t length = lengthOf(shape, request);
    if (shape == Shape::Read && seen >= 3 && bytes[1] == request[1])
        length = std::max(length, 5 + std::size_t(bytes[2]));
    consider(length);
    if (seen >= 2 && bytes[1] != request[1] && ownLength(bytes) <= proto::kMaxFrameLength)
        consider(ownLength(bytes));
    return next == 0 ? 1 : next - seen;
}

// The check mirrored: the lengths at which it stops saying TooShort. No frame it judges is shorter
// than an exception, so the first five bytes are awaited whole; from there the function and the
// byte count tell the frame's length.
std::size_t checkAwaited(
    Shape shape, const RequestFrame &request, std::span<const std::uint8_t> reply)
{
    const std::size_t seen = reply.size();
    if (seen < proto::kExceptionReplyLength)
        return proto::kExceptionReplyLength - seen;
    if (check(shape, request, reply).verdict != ReplyVerdict::TooShort)
        return 0;
    std::size_t next = 0;
    const auto consider = [&](std::size_t length) {
        if (length > seen && (next == 0 || length < next))
            next = length;
    };
    const std::size_t length = lengthOf(shape, request);
    if (reply[1] != request[1]) {
        consider(ownLength(reply));
        consider(length);
    } else {
        consider(shape == Shape::Read ? 5 + std::size_t(reply[2]) : length);
    }
    return next == 0 ? 1 : next - seen;
}

} // namespace

std::size_t expectedReplyLength(const RequestFrame &request)
{
    return lengthOf(shapeOf(request), request);
}

ReplyCheck checkReply(const RequestFrame &request, std::span<const std::uint8_t> reply)
{
    return check(shapeOf(request), request, reply);
}

ReplyCheck checkReadReply(const RequestFrame &request, std::span<const std::uint8_t> reply)
{
    return check(Shape::Read, request, reply);
}

bool beginsAsAnswer(const RequestFrame &command, std::span<const std::uint8_t> bytes)
{
    switch (shapeOf(command)) {
    case Shape::Write:
        return bytes.size() >= 6 && bytes[1] == command[1]
            && std::equal(command.begin() + 2, command.begin() + 6, bytes.begin() + 2);
    case Shape::AddressRead:
        return bytes.size() >= 5 && bytes[1] == command[1] && bytes[2] == 0x02 && bytes[3] == 0x00
            && bytes[4] == bytes[0];
    case Shape::Read:
        break;
    }
    return false;
}

bool replyComplete(const RequestFrame &request, std::span<const std::uint8_t> bytes)
{
    return complete(shapeOf(request), request, bytes);
}

bool readReplyComplete(const RequestFrame &request, std::span<const std::uint8_t> bytes)
{
    return complete(Shape::Read, request, bytes);
}

std::size_t replyBytesAwaited(const RequestFrame &request, std::span<const std::uint8_t> bytes)
{
    return awaited(shapeOf(request), request, bytes);
}

std::size_t readReplyBytesAwaited(const RequestFrame &request, std::span<const std::uint8_t> bytes)
{
    return awaited(Shape::Read, request, bytes);
}

std::size_t checkBytesAwaited(const RequestFrame &request, std::span<const std::uint8_t> bytes)
{
    return checkAwaited(shapeOf(request), request, bytes);
}

std::size_t readCheckBytesAwaited(const RequestFrame &request, std::span<const std::uint8_t> bytes)
{
    return checkAwaited(Shape::Read, request, bytes);
}

} // namespace rn
