/*
 * Turns the bytes that come back for a request into one outcome and follows the exchange over
 * time. judgeReply checks the bytes under a reply rule and an echo policy, and outcomeOf maps the
 * verdict. ExchangeRecord collects bytes and judges them again on each arrival. ExchangeTracker
 * holds one record and reports when a reply is decided, when the caller declares it expired, or
 * when a new request cuts it off. Until start is called, takeIn and expire return nothing.
 */
#include "protocol/outcome.h"

#include "protocol/reply.h"
#include "protocol/sensorprotocol.h"

#include <algorithm>
#include <cmath>

namespace rn {

namespace {

using std::chrono::milliseconds;

// Added once to the wire time, whatever the baud rate.
constexpr double kAnswerAllowanceMs = 100;

ReplyCheck checkUnder(
    ReplyRule rule, const RequestFrame &request, std::span<const std::uint8_t> bytes)
{
    return rule == ReplyRule::RegisterRead ? checkReadReply(request, bytes)
                                           : checkReply(request, bytes);
}

std::size_t replyLengthOf(const RequestFrame &request, ReplyRule rule)
{
    // A Modbus read request carries its register count in bytes 4 and 5, and the reply's length
    // follows from it.
    return rule == ReplyRule::RegisterRead ? proto::readReplyLength(proto::word(&request[4]))
                                           : expectedReplyLength(request);
}

} // namespace

Outcome outcomeOf(ReplyVerdict verdict, std::size_t echoBytes, std::size_t rest)
{
    switch (verdict) {
    case ReplyVerdict::Ok:
        return Outcome::Ok;
    case ReplyVerdict::TooShort:
        // echoBytes counts whole echoes already taken off, rest what follows them. Too short
        // therefore means three things: 8 and 3 is an incomplete reply, 8 and 0 an echo alone, 0
        // and 0 silence.
        if (rest > 0)
            return Outcome::Incomplete;
        return echoBytes > 0 ? Outcome::Echo : Outcome::NoReply;
    case ReplyVerdict::Echo:
        return Outcome::Echo;
    case ReplyVerdict::OtherAddress:
        return Outcome::OtherAddress;
    case ReplyVerdict::OtherFunction:
        return Outcome::OtherFunction;
    case ReplyVerdict::WrongByteCount:
        return Outcome::WrongByteCount;
    case ReplyVerdict::WrongContent:
        return Outcome::WrongContent;
    case ReplyVerdict::BadCrc:
        return Outcome::BadCrc;
    case ReplyVerdict::Exception:
        return Outcome::Exception;
    }
    return Outcome::Incomplete;
}

Judgement judgeReply(const RequestFrame &request, ReplyRule rule, EchoPolicy echo,
    std::span<const std::uint8_t> bytes)
{
    Judgement j;
    if (echo == EchoPolicy::EchoIsAnOutcome) {
        j.check = checkUnder(rule, request, bytes);
        j.decided = rule == ReplyRule::RegisterRead ? readReplyComplete(request, bytes)
                                                    : replyComplete(request, bytes);
        if (!j.decided)
            j.awaited = rule == ReplyRule::RegisterRead ? readReplyBytesAwaited(request, bytes)
                                                        : replyBytesAwaited(request, bytes);
    } else {
        // Each round that finds an echo takes eight bytes off the front and judges the remainder.
        // An empty remainder counts as a beginning of the request, so eight bytes judged to be an
        // echo end as TooShort with echoBytes 8, which outcomeOf reports as Echo.
        for (;;) {
            const auto rest = bytes.subspan(j.echoBytes);
            // A beginning of the request is an echo still arriving, or a write's reply that
            // repeats it: too short to say yet.
            if (rest.size() < request.size()
                && std::equal(rest.begin(), rest.end(), request.begin())) {
                j.check = { ReplyVerdict::TooShort, 0, 0 };
                // Past the shortest frame, the next byte may leave the request and end a reply.
                j.awaited = rest.size() < proto::kExceptionReplyLength
                    ? proto::kExceptionReplyLength - rest.size()
                    : 1;
                break;
            }
            j.check = checkUnder(rule, request, rest);
            if (j.check.verdict == ReplyVerdict::TooShort)
                j.awaited = rule == ReplyRule::RegisterRead ? readCheckBytesAwaited(request, rest)
                                                            : checkBytesAwaited(request, rest);
            if (j.check.verdict != ReplyVerdict::Echo)
                break;
            j.echoBytes += request.size();
        }
        // Whatever is not too short is final here: no wait for a longer frame's rest.
        j.decided = j.check.verdict != ReplyVerdict::TooShort;
    }
    j.outcome = outcomeOf(j.check.verdict, j.echoBytes, bytes.size() - j.echoBytes);
    return j;
}

milliseconds replyDeadline(std::size_t requestLength, std::size_t replyLength, int baud)
{
    // Zero or a negative rate would make the division below meaningless.
    if (baud < 1)
        baud = 9600;
    // Both frames and the gap in characters, times bits per character, over baud, in milliseconds.
    // Half the baud rate doubles this part only, not the allowance.
    const double wireMs = (double(requestLength + replyLength) + proto::kFrameGapCharacters)
        * proto::kBitsPerCharacter * 1000.0 / baud;
    return milliseconds(static_cast<milliseconds::rep>(std::ceil(wireMs + kAnswerAllowanceMs)));
}

ExchangeRecord::ExchangeRecord()
    : ExchangeRecord(RequestFrame {}, ReplyRule::ByFunction, EchoPolicy::EchoIsAnOutcome, {}, {})
{
}

// Judging no bytes fills the base, so a new record already has an outcome before anything arrives.
ExchangeRecord::ExchangeRecord(const RequestFrame &request, ReplyRule rule, EchoPolicy echo,
    Clock::time_point sent, milliseconds wait)
    : Judgement(judgeReply(request, rule, echo, {})), request(request), rule(rule), echo(echo),
      replyLength(replyLengthOf(request, rule)), sent(sent), deadline(sent + wait), lastBytes(sent)
{
}

void ExchangeRecord::keep(std::span<const std::uint8_t> bytes, std::size_t dropped)
{
    const std::size_t limit = keptBytes(echo);
    // The min keeps the unsigned subtraction from wrapping. With a limit of 20 and 18 bytes held,
    // 5 new ones leave room for 2; the other 3 are added to discarded, as is dropped.
    const std::size_t room = limit - std::min(limit, received.size());
    const std::size_t kept = std::min(room, bytes.size());
    received.insert(received.end(), bytes.begin(), bytes.begin() + std::ptrdiff_t(kept));
    discarded += bytes.size() - kept + dropped;
}

const Judgement &ExchangeRecord::takeIn(
    std::span<const std::uint8_t> bytes, Clock::time_point at, std::size_t dropped)
{
    keep(bytes, dropped);
    lastBytes = at;
    // Judged from the first byte again, since an echo or a frame may be split over several
    // arrivals. The assignment replaces only the judgement; request, times and received bytes
    // stay.
    static_cast<Judgement &>(*this) = judgeReply(request, rule, echo, received);
    judged = received.size();
    return *this;
}

std::span<const std::uint8_t> ExchangeRecord::replyBytes() const
{
    if (check.verdict != ReplyVerdict::Ok)
        return {};
    // Leaves out echoes in front and surplus bytes behind: judged 17, echoBytes 8 and replyLength
    // 7 give bytes 8 to 14.
    return judgedBytes().subspan(echoBytes).first(std::min(replyLength, judged - echoBytes));
}

Judgement judgeReply(const ExchangeRecord &seen, const RequestFrame &request, ReplyRule rule,
    EchoPolicy echo, std::span<const std::uint8_t> bytes)
{
    const std::span<const std::uint8_t> judged = seen.judgedBytes();
    // An earlier judgement is reused only for the same request, rule and policy and exactly the
    // same bytes; the comparison includes the length, so one more byte means judging anew.
    if (seen.request == request && seen.rule == rule && seen.echo == echo
        && std::equal(judged.begin(), judged.end(), bytes.begin(), bytes.end()))
        return seen;
    return judgeReply(request, rule, echo, bytes);
}

std::optional<ExchangeOutcome> ExchangeTracker::start(
    const RequestFrame &request, ReplyRule rule, int baud, Clock::time_point at)
{
    std::optional<ExchangeOutcome> previous;
    // Must run before m_x is replaced, because decide reads the old record.
    if (m_open)
        previous = decide(at, false);
    m_open = true;
    m_late = false;
    // Built with no wait at first: the deadline depends on replyLength, which the constructor
    // works out.
    m_x = ExchangeRecord(request, rule, kWindowEchoPolicy, at, {});
    m_x.deadline = at + replyDeadline(request.size(), m_x.replyLength, baud);
    return previous;
}

std::optional<ExchangeOutcome> ExchangeTracker::takeIn(
    std::span<const std::uint8_t> bytes, Clock::time_point at)
{
    if ((!m_open && !m_late) || bytes.empty())
        return std::nullopt;
    // The bytes are kept even when nothing is decided yet, so later calls build on them.
    if (!m_x.takeIn(bytes, at).decided)
        return std::nullopt;
    if (m_open)
        return decide(at, false);
    // The first decided reply after an expiry ends the listening, whether or not it is reported.
    m_late = false;
    ExchangeOutcome late = decide(at, false);
    if (late.outcome != Outcome::Ok)
        return std::nullopt; // what the deadline said stands
    late.outcome = Outcome::Late;
    return late;
}

std::size_t ExchangeTracker::bytesAwaited() const
{
    if (!m_open && !m_late)
        return 0;
    return m_x.rule == ReplyRule::RegisterRead ? readReplyBytesAwaited(m_x.request, m_x.received)
                                               : replyBytesAwaited(m_x.request, m_x.received);
}

std::size_t ExchangeTracker::wholeReplyAwaited() const
{
    const std::size_t next = bytesAwaited();
    const auto &got = m_x.received;
    // A second byte that differs from the request's function, as in a Modbus exception, means the
    // expected length no longer applies, so only the next step is awaited. Otherwise 2 bytes of a
    // 7-byte reply ask for at least 5 more.
    if (next == 0 || got.size() >= m_x.replyLength || (got.size() >= 2 && got[1] != m_x.request[1]))
        return next;
    return std::max(next, m_x.replyLength - got.size());
}

std::optional<ExchangeOutcome> ExchangeTracker::expire(Clock::time_point at)
{
    // The deadline is not compared with the time here; the caller decides when it has passed.
    if (!m_open)
        return std::nullopt;
    const ExchangeOutcome o = decide(at, true);
    // Only silence or a partial reply can still be completed by later bytes, so takeIn goes on
    // listening just for these two.
    m_late = o.outcome == Outcome::NoReply || o.outcome == Outcome::Incomplete;
    return o;
}

ExchangeOutcome ExchangeTracker::lose()
{
    ExchangeOutcome lost;
    lost.outcome = Outcome::DeviceLost;
    // Bytes are counted only for an open exchange; one that has already expired was reported by
    // expire.
    if (m_open) {
        lost.received = m_x.received.size() + m_x.discarded;
        lost.discarded = m_x.discarded;
        m_open = false;
    }
    m_late = false;
    return lost;
}

// On the record's judgement of what came.
ExchangeOutcome ExchangeTracker::decide(Clock::time_point at, bool expired)
{
    m_open = false;
    ExchangeOutcome o;
    o.outcome = m_x.outcome;
    o.address = m_x.check.address;
    o.anyAddress = anyAddressAnswers(m_x.request, m_x.rule);
    o.exceptionCode = m_x.check.exceptionCode;
    // Discarded bytes are part of this total: 20 kept and 3 discarded give 23.
    o.received = m_x.received.size() + m_x.discarded;
    o.discarded = m_x.discarded;
    // A good reply is timed to its last bytes. Silence is timed by the record's wait when expired,
    // or up to the moment it was cut off. Other outcomes get no time here.
    if (o.outcome == Outcome::Ok)
        o.time = std::chrono::round<milliseconds>(m_x.lastBytes - m_x.sent);
    else if (o.outcome == Outcome::NoReply)
        o.time = expired ? m_x.wait() : std::chrono::round<milliseconds>(at - m_x.sent);
    return o;
}

} // namespace rn
