#include "cli/exchange.h"

#include <algorithm>

namespace rn::cli {

namespace {

double msBetween(Clock::time_point from, Clock::time_point to)
{
    return std::chrono::duration<double, std::milli>(to - from).count();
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
        x.stopped = line.stopRequested();
        if (!x.stopped)
            x.outcome = Outcome::DeviceLost;
        return x;
    }
    const Clock::time_point sent = line.now();
    Clock::time_point deadline = sent + std::chrono::milliseconds(patience.timeoutMs);
    bool late = false;
    Judgement j = judgeReply(request, ReplyRule::ByFunction, kCliEchoPolicy, x.received);
    for (;;) {
        line.expect(std::max<std::size_t>(j.awaited, 1));
        Line::Received r = line.receive(deadline);
        if (r.wait == Line::Wait::Lost) {
            x.outcome = Outcome::DeviceLost;
            return x;
        }
        if (r.wait == Line::Wait::Stopped) {
            x.stopped = true;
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
        j = judgeReply(request, ReplyRule::ByFunction, kCliEchoPolicy, x.received);
        if (!j.decided)
            continue;
        x.check = j.check;
        x.echoBytes = j.echoBytes;
        x.outcome = j.outcome;
        if (x.ok()) {
            if (late)
                x.outcome = Outcome::Late;
            x.rttMs = msBetween(sent, line.now());
            const auto from = x.received.begin() + std::ptrdiff_t(j.echoBytes);
            x.reply.assign(from, from + std::ptrdiff_t(expectedReplyLength(request)));
            return x;
        }
        // The rest of a wrong reply must not run into the next try.
        line.expect(1);
        for (;;) {
            const Clock::time_point quiet
                = std::min(deadline, line.now() + std::chrono::milliseconds(patience.quietMs));
            r = line.receive(quiet);
            if (r.wait != Line::Wait::Data)
                break;
            keep(x, r);
        }
        if (r.wait == Line::Wait::Lost)
            x.outcome = Outcome::DeviceLost;
        x.stopped = r.wait == Line::Wait::Stopped;
        return x;
    }
    x.check = j.check;
    x.echoBytes = j.echoBytes;
    x.outcome = j.outcome;
    return x;
}

} // namespace

int exitStatusOf(Outcome outcome)
{
    switch (outcome) {
    case Outcome::Ok:
    case Outcome::Late:
        return 0;
    case Outcome::DeviceLost:
        return 3;
    case Outcome::NoReply:
    case Outcome::Echo:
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
        const bool silence
            = !x.stopped && (x.outcome == Outcome::NoReply || x.outcome == Outcome::Echo);
        const bool final = x.stopped || (!silence && !isWrongReply(x.outcome));
        if (!silence || !isWrongReply(reported.outcome))
            reported = std::move(x);
        if (final)
            break;
    }
    reported.tries = std::move(tries);
    return reported;
}

} // namespace rn::cli
