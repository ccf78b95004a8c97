/*
 * Carries one request to an answer over a half-duplex line. transact runs once for each try and
 * picks which try to report, while once sends, then feeds each chunk received to the record until
 * it is decided or time runs out. The outcome steers the retries: silence, echoes and wrong
 * replies are tried again, but a good reply, a lost device or a stop request ends the loop.
 * silentExchangeTime mirrors these waits, so a change to the timing here must be made there too.
 */
#include "cli/exchange.h"

#include <algorithm>

namespace rn::cli {

namespace {

double msBetween(Clock::time_point from, Clock::time_point to)
{
    return std::chrono::duration<double, std::milli>(to - from).count();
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
    static_cast<ExchangeRecord &>(x) = ExchangeRecord(request, ReplyRule::ByFunction,
        kCliEchoPolicy, line.now(), std::chrono::milliseconds(patience.timeoutMs));
    line.expectReply(x.replyLength);
    bool late = false;
    // The line sleeps until the bytes that could decide the reply can have come.
    std::size_t awaited = judgeReply(request, ReplyRule::ByFunction, kCliEchoPolicy, {}).awaited;
    for (;;) {
        line.expect(std::max<std::size_t>(awaited, 1));
        Line::Received r = line.receive(x.deadline);
        if (r.wait == Line::Wait::Lost || r.wait == Line::Wait::Stopped) {
            // The line ended the try, not a reply: nothing of what came is judged.
            static_cast<Judgement &>(x) = Judgement {};
            x.stopped = r.wait == Line::Wait::Stopped;
            if (!x.stopped)
                x.outcome = Outcome::DeviceLost;
            return x;
        }
        if (r.wait == Line::Wait::Timeout) {
            // The first timeout extends the deadline once by the grace; a second one, or a grace
            // of zero, ends the try with the outcome judged so far.
            if (late || graceMs <= 0)
                break;
            late = true;
            x.deadline += std::chrono::milliseconds(graceMs);
            continue;
        }
        if (const Judgement &j = x.takeIn(r.bytes, line.now(), r.discarded); !j.decided) {
            awaited = j.awaited;
            continue;
        }
        if (x.ok()) {
            if (late)
                x.outcome = Outcome::Late;
            x.rttMs = msBetween(x.sent, x.lastBytes);
            const auto reply = x.replyBytes();
            x.reply.assign(reply.begin(), reply.end());
            return x;
        }
        // The rest of a wrong reply must not run into the next try.
        line.expect(1);
        for (;;) {
            // Each chunk restarts the silence, but the try's deadline caps it, so a device that
            // keeps sending cannot hold the loop.
            const Clock::time_point quiet
                = std::min(x.deadline, line.now() + std::chrono::milliseconds(patience.quietMs));
            r = line.receive(quiet);
            if (r.wait != Line::Wait::Data)
                break;
            x.keep(r.bytes, r.discarded);
        }
        if (r.wait == Line::Wait::Lost)
            x.outcome = Outcome::DeviceLost;
        x.stopped = r.wait == Line::Wait::Stopped;
        return x;
    }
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
    // An outcome that exitStatusOf doesn't list falls to its default, so it counts as a wrong
    // reply and is retried.
    return exitStatusOf(outcome) == 5;
}

namespace {

int graceOf(const Patience &patience)
{
    return patience.graceMs >= 0 ? patience.graceMs : patience.timeoutMs;
}

} // namespace

std::chrono::milliseconds silentExchangeTime(const Patience &patience)
{
    // With a timeout of 500, 2 retries and a negative grace: 3 * 500 + 2 * 500 = 2500 ms.
    return std::chrono::milliseconds((patience.retries + 1LL) * patience.timeoutMs
        + static_cast<long long>(patience.retries) * graceOf(patience));
}

Exchange transact(Line &line, const RequestFrame &request, const Patience &patience)
{
    std::vector<Outcome> tries;
    Exchange reported;
    for (int attempt = 0; attempt <= patience.retries; ++attempt) {
        // The last try gets no grace, as no retry follows that a late reply could run into.
        const int graceMs = attempt < patience.retries ? graceOf(patience) : 0;
        Exchange x = once(line, request, patience, graceMs);
        tries.push_back(x.outcome);
        const bool silence
            = !x.stopped && (x.outcome == Outcome::NoReply || x.outcome == Outcome::Echo);
        const bool final = x.stopped || (!silence && !isWrongReply(x.outcome));
        // Silence never replaces a wrong reply: wrong, silent, silent reports the first try. A
        // lost device or a stop does replace it.
        if (!silence || !isWrongReply(reported.outcome))
            reported = std::move(x);
        if (final)
            break;
    }
    // Set after the loop, because each newly reported try overwrites the whole record.
    reported.tries = std::move(tries);
    return reported;
}

} // namespace rn::cli
