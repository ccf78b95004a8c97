#include "protocol/outcome.h"

#include "protocol/reply.h"
#include "protocol/sensorprotocol.h"

#include <algorithm>
#include <cmath>

namespace rn {

namespace {

using std::chrono::milliseconds;

constexpr int kBitsPerCharacter = 10; // 8N1: start, 8 data, stop
constexpr double kGapCharacters = 3.5;
constexpr double kAnswerAllowanceMs = 100;

ReplyCheck checkUnder(
    ReplyRule rule, const RequestFrame &request, std::span<const std::uint8_t> bytes)
{
    return rule == ReplyRule::RegisterRead ? checkReadReply(request, bytes)
                                           : checkReply(request, bytes);
}

} // namespace

Outcome outcomeOf(ReplyVerdict verdict, std::size_t echoBytes, std::size_t rest)
{
    switch (verdict) {
    case ReplyVerdict::Ok:
        return Outcome::Ok;
    case ReplyVerdict::TooShort:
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
    if (baud < 1)
        baud = 9600;
    const double wireMs = (double(requestLength + replyLength) + kGapCharacters) * kBitsPerCharacter
        * 1000.0 / baud;
    return milliseconds(static_cast<milliseconds::rep>(std::ceil(wireMs + kAnswerAllowanceMs)));
}

std::optional<ExchangeOutcome> ExchangeTracker::start(
    const RequestFrame &request, ReplyRule rule, int baud, Clock::time_point at)
{
    std::optional<ExchangeOutcome> previous;
    if (m_open)
        previous = judge(at, false);
    m_open = true;
    m_late = false;
    m_request = request;
    m_rule = rule;
    m_bytes.clear();
    m_discarded = 0;
    m_sent = at;
    m_lastBytes = at;
    const std::size_t replyLength = rule == ReplyRule::RegisterRead
        ? proto::readReplyLength(proto::word(&request[4]))
        : expectedReplyLength(request);
    m_deadline = replyDeadline(request.size(), replyLength, baud);
    return previous;
}

std::optional<ExchangeOutcome> ExchangeTracker::takeIn(
    std::span<const std::uint8_t> bytes, Clock::time_point at)
{
    if ((!m_open && !m_late) || bytes.empty())
        return std::nullopt;
    keep(bytes);
    m_lastBytes = at;
    const Judgement j = judgeReply(m_request, m_rule, kWindowEchoPolicy, m_bytes);
    if (!j.decided)
        return std::nullopt;
    if (m_open)
        return decide(j, at, false);
    m_late = false;
    ExchangeOutcome late = decide(j, at, false);
    if (late.outcome != Outcome::Ok)
        return std::nullopt; // what the deadline said stands
    late.outcome = Outcome::Late;
    return late;
}

void ExchangeTracker::keep(std::span<const std::uint8_t> bytes)
{
    const std::size_t room = m_request.size() + proto::kMaxFrameLength - m_bytes.size();
    const std::size_t kept = std::min(room, bytes.size());
    m_bytes.insert(m_bytes.end(), bytes.begin(), bytes.begin() + std::ptrdiff_t(kept));
    m_discarded += bytes.size() - kept;
}

std::size_t ExchangeTracker::bytesAwaited() const
{
    if (!m_open && !m_late)
        return 0;
    return m_rule == ReplyRule::RegisterRead ? readReplyBytesAwaited(m_request, m_bytes)
                                             : replyBytesAwaited(m_request, m_bytes);
}

std::optional<ExchangeOutcome> ExchangeTracker::expire(Clock::time_point at)
{
    if (!m_open)
        return std::nullopt;
    const ExchangeOutcome o = judge(at, true);
    m_late = o.outcome == Outcome::NoReply || o.outcome == Outcome::Incomplete;
    return o;
}

ExchangeOutcome ExchangeTracker::lose()
{
    ExchangeOutcome lost;
    lost.outcome = Outcome::DeviceLost;
    if (m_open) {
        lost.received = m_bytes.size() + m_discarded;
        lost.discarded = m_discarded;
        m_open = false;
    }
    m_late = false;
    return lost;
}

ExchangeOutcome ExchangeTracker::judge(Clock::time_point at, bool expired)
{
    return decide(judgeReply(m_request, m_rule, kWindowEchoPolicy, m_bytes), at, expired);
}

ExchangeOutcome ExchangeTracker::decide(const Judgement &j, Clock::time_point at, bool expired)
{
    m_open = false;
    const ReplyCheck &check = j.check;
    ExchangeOutcome o;
    o.outcome = j.outcome;
    o.address = check.address;
    o.anyAddress = anyAddressAnswers(m_request, m_rule);
    o.exceptionCode = check.exceptionCode;
    o.received = m_bytes.size() + m_discarded;
    o.discarded = m_discarded;
    if (o.outcome == Outcome::Ok)
        o.time = std::chrono::round<milliseconds>(m_lastBytes - m_sent);
    else if (o.outcome == Outcome::NoReply)
        o.time = expired ? m_deadline : std::chrono::round<milliseconds>(at - m_sent);
    return o;
}

} // namespace rn
