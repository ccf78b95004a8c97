#pragma once

#include "protocol/frame.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace rn {

// What became of one request on the line.
enum class Outcome : std::uint8_t {
    Ok,
    NoReply,
    Incomplete,
    BadCrc,
    OtherAddress,
    OtherFunction,
    WrongByteCount,
    WrongContent,
    Exception,
    Echo,
    DeviceLost,
    // A good reply after the deadline, before the next request: it replaces the outcome that
    // the deadline decided.
    Late,
};
inline constexpr std::size_t kOutcomeCount = 12;

struct ExchangeOutcome {
    Outcome outcome = Outcome::NoReply;
    std::uint8_t address = 0; // who answered (Ok, OtherAddress, Exception)
    // The request lets another address answer (250, an address change), so Ok says who did.
    bool anyAddress = false;
    std::uint8_t exceptionCode = 0;
    std::size_t received = 0; // bytes that came for the request
    // Ok, Late: from the request sent to the whole reply taken in. NoReply: how long it was
    // awaited.
    std::chrono::milliseconds time {};
    // Of the bytes received, those beyond what any reply can need, not kept.
    std::size_t discarded = 0;

    bool operator==(const ExchangeOutcome &) const = default;
};

// How a reply is judged: by the request's function code, or as a register read whatever its
// code (the measurement query sends the function typed into its field).
enum class ReplyRule { ByFunction, RegisterRead };

// How long a reply may take: request and expected reply on the wire at 10 bits a character,
// the 3.5-character gap, and 100 ms for the device to answer; rounded up to whole ms.
std::chrono::milliseconds replyDeadline(
    std::size_t requestLength, std::size_t replyLength, int baud);

// One request at a time, from the moment it goes out until its outcome is decided: by the
// whole reply, by the deadline, or by the next request, whichever comes first. A deadline that
// found no whole reply keeps listening until the next request: a good reply then is Late. It
// only watches bytes; the times are the caller's.
class ExchangeTracker {
public:
    using Clock = std::chrono::steady_clock;

    // A request went out at `at` on a line at `baud`. An exchange still open is decided first,
    // on what came for it, and its outcome returned.
    std::optional<ExchangeOutcome> start(
        const RequestFrame &request, ReplyRule rule, int baud, Clock::time_point at);
    // Bytes taken in at `at`: the outcome, once they complete the reply.
    std::optional<ExchangeOutcome> takeIn(
        std::span<const std::uint8_t> bytes, Clock::time_point at);
    // The deadline passed: decided on what came.
    std::optional<ExchangeOutcome> expire(Clock::time_point at);
    // The device vanished: an open exchange ends with it.
    ExchangeOutcome lose();

    bool open() const { return m_open; }
    // How many more bytes could decide the open exchange, or make a late reply whole; 0 when
    // nothing is awaited.
    std::size_t bytesAwaited() const;
    // The open exchange's deadline.
    std::chrono::milliseconds deadline() const { return m_deadline; }

private:
    ExchangeOutcome judge(Clock::time_point at, bool expired);

    void keep(std::span<const std::uint8_t> bytes);
    bool whole() const;

    bool m_open = false;
    bool m_late = false; // the deadline passed without a whole reply; one may still come
    RequestFrame m_request {};
    ReplyRule m_rule = ReplyRule::ByFunction;
    std::vector<std::uint8_t> m_bytes; // no more than an echo and the longest frame
    std::size_t m_discarded = 0;
    Clock::time_point m_sent {};
    Clock::time_point m_lastBytes {};
    std::chrono::milliseconds m_deadline {};
};

} // namespace rn
