#include "cli/exchange.h"

#include <algorithm>

namespace rn::cli {

namespace {

Outcome outcomeOf(ReplyVerdict verdict)
{
    switch (verdict) {
    case ReplyVerdict::Ok:
        return Outcome::Ok;
    case ReplyVerdict::TooShort:
        return Outcome::Incomplete;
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
    return Outcome::WrongContent;
}

double msBetween(Clock::time_point from, Clock::time_point to)
{
    return std::chrono::duration<double, std::milli>(to - from).count();
}

struct Judged {
    ReplyCheck check;
    std::size_t start = 0; // where the reply begins, behind any echoes
};

// Skips the request's echoes in front, then judges what follows. A beginning of the request is
// an echo still arriving, or a write's reply that repeats it: too short to say yet.
Judged judge(const RequestFrame &request, std::span<const std::uint8_t> bytes)
{
    Judged j;
    for (;;) {
        const auto rest = bytes.subspan(j.start);
        if (rest.size() < request.size() && std::equal(rest.begin(), rest.end(), request.begin())) {
            j.check = { ReplyVerdict::TooShort, 0, 0 };
            return j;
        }
        j.check = checkReply(request, rest);
        if (j.check.verdict != ReplyVerdict::Echo)
            return j;
        j.start += request.size();
    }
}

// Keeps what a reply could need behind a few echoes; counts the rest.
void keep(Exchange &x, const Line::Received &r)
{
    const std::size_t room = kKeptBytes - std::min(kKeptBytes, x.received.size());
    const std::size_t kept = std::min(room, r.bytes.size());
    x.received.insert(x.received.end(), r.bytes.begin(), r.bytes.begin() + std::ptrdiff_t(kept));
    x.discarded += r.bytes.size() - kept + r.discarded;
}

// One try. `graceMs`: how long past the timeout a reply is still taken, as a late one.
Exchange once(Line &line, const RequestFrame &request, const Patience &patience, int graceMs)
{
    Exchange x;
    if (!line.isOpen() || !line.send(request)) {
        x.outcome = line.stopRequested() ? Outcome::Stopped : Outcome::PortLost;
        return x;
    }
    const Clock::time_point sent = line.now();
    Clock::time_point deadline = sent + std::chrono::milliseconds(patience.timeoutMs);
    bool late = false;
    Judged j;
    for (;;) {
        Line::Received r = line.receive(deadline);
        if (r.wait == Line::Wait::Lost) {
            x.outcome = Outcome::PortLost;
            return x;
        }
        if (r.wait == Line::Wait::Stopped) {
            x.outcome = Outcome::Stopped;
            return x;
        }
        if (r.wait == Line::Wait::Timeout) {
            if (late || graceMs <= 0)
                break;
            late = true;
            deadline += std::chrono::milliseconds(graceMs);
            continue;
        }
        keep(x, r);
        j = judge(request, x.received);
        if (j.check.verdict == ReplyVerdict::TooShort)
            continue;
        x.check = j.check;
        x.echoBytes = j.start;
        x.outcome = outcomeOf(j.check.verdict);
        if (x.ok()) {
            if (late)
                x.outcome = Outcome::Late;
            x.rttMs = msBetween(sent, line.now());
            const auto from = x.received.begin() + std::ptrdiff_t(j.start);
            x.reply.assign(from, from + std::ptrdiff_t(expectedReplyLength(request)));
            return x;
        }
        // The rest of a wrong reply must not run into the next try.
        for (;;) {
            const Clock::time_point quiet
                = std::min(deadline, line.now() + std::chrono::milliseconds(patience.quietMs));
            r = line.receive(quiet);
            if (r.wait != Line::Wait::Data)
                break;
            keep(x, r);
        }
        if (r.wait == Line::Wait::Lost)
            x.outcome = Outcome::PortLost;
        if (r.wait == Line::Wait::Stopped)
            x.outcome = Outcome::Stopped;
        return x;
    }
    x.check = j.check;
    x.echoBytes = j.start;
    if (j.start < x.received.size())
        x.outcome = Outcome::Incomplete;
    else
        x.outcome = x.received.empty() ? Outcome::NoReply : Outcome::Echo;
    return x;
}

} // namespace

int exitStatusOf(Outcome outcome)
{
    switch (outcome) {
    case Outcome::Ok:
    case Outcome::Late:
        return 0;
    case Outcome::PortLost:
        return 3;
    case Outcome::NoReply:
    case Outcome::Echo:
    case Outcome::Stopped:
        return 4;
    default:
        return 5;
    }
}

bool isWrongReply(Outcome outcome)
{
    return exitStatusOf(outcome) == 5;
}

Exchange transact(Line &line, const RequestFrame &request, const Patience &patience)
{
    std::vector<Outcome> tries;
    Exchange reported;
    for (int attempt = 0; attempt <= patience.retries; ++attempt) {
        const int graceMs = attempt < patience.retries ? patience.timeoutMs : 0;
        Exchange x = once(line, request, patience, graceMs);
        tries.push_back(x.outcome);
        const bool silence = x.outcome == Outcome::NoReply || x.outcome == Outcome::Echo;
        const bool final = !silence && !isWrongReply(x.outcome);
        if (!silence || !isWrongReply(reported.outcome))
            reported = std::move(x);
        if (final)
            break;
    }
    reported.tries = std::move(tries);
    return reported;
}

} // namespace rn::cli
