#pragma once

#include "protocol/frame.h"
#include "protocol/reply.h"
#include "protocol/sensorprotocol.h"
#include "protocol/sensorrules.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <tuple>
#include <vector>

namespace rn {

// What became of one request on the line. Every front end names these, and only these.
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
    // The request itself came back (a two-wire adapter): what that means is the EchoPolicy's.
    Echo,
    // The port went away while the exchange was open.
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

// What the request's echo in front of the reply is taken for.
enum class EchoPolicy {
    // The echo decides the exchange: the line echoes, and that is what the operator should see.
    EchoIsAnOutcome,
    // Echoes are skipped and what follows them judged; Echo then means nothing but echoes came.
    SkipEcho,
};
// The window shows the echo as the outcome; the command line looks past it for the reply.
inline constexpr EchoPolicy kWindowEchoPolicy = EchoPolicy::EchoIsAnOutcome;
inline constexpr EchoPolicy kCliEchoPolicy = EchoPolicy::SkipEcho;

// The outcome a judgement of the bytes means. `echoBytes`: the echoes skipped in front;
// `rest`: the bytes behind them. A reply too short to judge is no reply when nothing came
// behind the echoes, the echo when only echoes came.
Outcome outcomeOf(ReplyVerdict verdict, std::size_t echoBytes, std::size_t rest);

// The bytes that came for a request, judged under an echo policy.
struct Judgement {
    ReplyCheck check;
    Outcome outcome = Outcome::NoReply;
    std::size_t echoBytes = 0; // the request's echoes skipped in front of the reply
    // The verdict is final: the reply is whole, or can no longer become good.
    bool decided = false;
    // Undecided: the fewest more bytes after which it could be decided. A reader that waits for
    // that many before judging again misses no verdict.
    std::size_t awaited = 0;
};
Judgement judgeReply(const RequestFrame &request, ReplyRule rule, EchoPolicy echo,
    std::span<const std::uint8_t> bytes);

// What an exchange keeps of what comes back under an echo policy: the longest frame behind the
// echoes the policy lets through (one shown, or two looked past). Anything more is only counted.
constexpr std::size_t keptBytes(EchoPolicy echo)
{
    const std::size_t echoes = echo == EchoPolicy::EchoIsAnOutcome ? 1 : 2;
    return echoes * std::tuple_size_v<RequestFrame> + proto::kMaxFrameLength;
}

// One request from the moment it goes out to its outcome: what went out, the reply it asks for,
// until when that is awaited, what came for it, and the judgement of what came. The record is
// that judgement: its outcome, check and echoes are those of the bytes last judged.
struct ExchangeRecord : Judgement {
    using Clock = std::chrono::steady_clock;

    ExchangeRecord();
    ExchangeRecord(const RequestFrame &request, ReplyRule rule, EchoPolicy echo,
        Clock::time_point sent, std::chrono::milliseconds wait);

    RequestFrame request {};
    ReplyRule rule = ReplyRule::ByFunction;
    EchoPolicy echo = EchoPolicy::EchoIsAnOutcome;
    std::size_t replyLength = 0; // of the reply that answers the request
    Clock::time_point sent {};
    Clock::time_point deadline {}; // the caller may move it on
    // No more than keptBytes(echo); what came beyond it is counted in `discarded`.
    std::vector<std::uint8_t> received;
    std::size_t discarded = 0;
    Clock::time_point lastBytes {}; // when the last bytes came
    std::size_t judged = 0; // how many of `received` the judgement is of

    // Keeps what fits of the bytes, and counts `dropped` more that never reached the record.
    void keep(std::span<const std::uint8_t> bytes, std::size_t dropped = 0);
    // Keeps the bytes that came at `at` and judges all that has come.
    const Judgement &takeIn(
        std::span<const std::uint8_t> bytes, Clock::time_point at, std::size_t dropped = 0);
    // The bytes the judgement is of.
    std::span<const std::uint8_t> judgedBytes() const { return { received.data(), judged }; }
    // The good reply behind its echoes; empty unless the judgement is Ok.
    std::span<const std::uint8_t> replyBytes() const;
    std::chrono::milliseconds wait() const
    {
        return std::chrono::duration_cast<std::chrono::milliseconds>(deadline - sent);
    }
};

// The judgement of the bytes: the record's own when it judged these very bytes for the same
// request and rule under the same policy, so that bytes seen twice are judged once; made now
// otherwise.
Judgement judgeReply(const ExchangeRecord &seen, const RequestFrame &request, ReplyRule rule,
    EchoPolicy echo, std::span<const std::uint8_t> bytes);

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
    // The rule of the request last started: what an outcome decided now answers.
    ReplyRule rule() const { return m_x.rule; }
    // The request last started, what came for it and how that was last judged.
    const ExchangeRecord &record() const { return m_x; }
    // How many more bytes could decide the open exchange, or make a late reply whole; 0 when
    // nothing is awaited.
    std::size_t bytesAwaited() const;
    // As bytesAwaited, but while the bytes so far begin the reply the request asks for, the rest
    // of that reply: a reader that rests until then takes a good reply in one go, and a shorter
    // frame (an exception) a few characters' time later than it could.
    std::size_t wholeReplyAwaited() const;
    // The open exchange's deadline.
    std::chrono::milliseconds deadline() const { return m_x.wait(); }

private:
    ExchangeOutcome decide(Clock::time_point at, bool expired);

    bool m_open = false;
    bool m_late = false; // the deadline passed without a whole reply; one may still come
    ExchangeRecord m_x;
};

} // namespace rn
