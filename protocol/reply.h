#pragma once

#include "protocol/frame.h"

#include <cstddef>
#include <cstdint>
#include <span>

namespace rn {

// How the bytes that came back relate to the request sent, in the order they are judged.
enum class ReplyVerdict {
    Ok,
    TooShort, // fewer bytes than the reply needs
    Echo, // the request itself came back first: a two-wire adapter that echoes
    OtherAddress, // a good frame, from another device
    OtherFunction,
    WrongByteCount,
    WrongContent, // a write or address read whose fields do not answer the request
    BadCrc,
    Exception, // the device refused the request; see exceptionCode
};

struct ReplyCheck {
    ReplyVerdict verdict = ReplyVerdict::TooShort;
    std::uint8_t address = 0; // the replying address, when the frame got that far
    std::uint8_t exceptionCode = 0;
    bool ok() const { return verdict == ReplyVerdict::Ok; }
};

// The whole length of the reply that answers the request, CRC included.
std::size_t expectedReplyLength(const RequestFrame &request);

// Whether the reply answers the request. Bytes beyond the reply are ignored. Requests to 250 may
// be answered from any address, an address change from the new one. The frame is judged on its
// own length (a read reply's byte count, an exception's five bytes), so its CRC is checked before
// any field it carries.
ReplyCheck checkReply(const RequestFrame &request, std::span<const std::uint8_t> reply);
// The same, taking the request as a register read whatever its function code: the measurement
// query sends the function typed into its field.
ReplyCheck checkReadReply(const RequestFrame &request, std::span<const std::uint8_t> reply);

// Whether the bytes begin as the answer to a configuration command: its function code, and for a
// write the register and value sent, repeated; for the address read 02 00 and then the address
// the reply comes from. The CRC is no part of it: the bytes are judged before it has come.
bool beginsAsAnswer(const RequestFrame &command, std::span<const std::uint8_t> bytes);

// Whether the bytes hold the whole reply, so that the check's verdict on them is final: the
// reply's own length (five bytes for an exception), or the whole request come back. The
// beginning of the request is not yet anything: a two-wire adapter's echo starts out as the
// reply to a write does.
bool replyComplete(const RequestFrame &request, std::span<const std::uint8_t> bytes);
bool readReplyComplete(const RequestFrame &request, std::span<const std::uint8_t> bytes);

// The fewest more bytes after which the reply could be whole: with fewer, the two above stay
// false whatever the bytes are. Waiting for that many before looking again misses no verdict.
std::size_t replyBytesAwaited(const RequestFrame &request, std::span<const std::uint8_t> bytes);
std::size_t readReplyBytesAwaited(const RequestFrame &request, std::span<const std::uint8_t> bytes);

// The fewest more bytes after which checkReply (checkReadReply) could say anything but TooShort
// of them; 0 when it already does.
std::size_t checkBytesAwaited(const RequestFrame &request, std::span<const std::uint8_t> bytes);
std::size_t readCheckBytesAwaited(const RequestFrame &request, std::span<const std::uint8_t> bytes);

} // namespace rn
