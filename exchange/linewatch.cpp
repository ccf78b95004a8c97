/*
 * Follows each request on the window's port until its outcome is known. A new request, incoming
 * bytes, the deadline or the loss of the port can each decide an exchange, and all pass the result
 * to settle(), which counts it, stops the timer once no exchange is open and then calls the
 * decided callback. The state they share is in w.line.
 */
#include "exchange/linewatch.h"

#include "protocol/hex.h"
#include "protocol/numbers.h"
#include "protocol/sensorprotocol.h"

#include <cctype>
#include <charconv>
#include <iterator>
#include <limits>
#include <string_view>

namespace rn {

namespace {

void record(Window &w, const ExchangeOutcome &outcome)
{
    // A late reply takes the place of the outcome its deadline decided.
    if (outcome.outcome == Outcome::Late && w.line.last) {
        // If the deadline had counted a missing reply, that count is taken back, so one request is
        // not counted under two outcomes.
        std::int32_t &was = w.line.counts[static_cast<std::size_t>(w.line.last->outcome)];
        if (was > 0)
            --was;
    }
    w.line.last = outcome;
    w.line.discarded += outcome.discarded;
    std::int32_t &count = w.line.counts[static_cast<std::size_t>(outcome.outcome)];
    // Stays at the largest value rather than overflow.
    if (count < std::numeric_limits<std::int32_t>::max())
        ++count;
}

void settle(Window &w, const std::optional<ExchangeOutcome> &outcome, const RequestFrame &request,
    ReplyRule rule)
{
    if (!outcome)
        return;
    record(w, *outcome);
    if (!w.line.exchange.open())
        w.line.deadline.setEnabled(false);
    if (w.line.decided)
        w.line.decided(*outcome, request, rule);
}

} // namespace

void exchangeStarted(Window &w, const RequestFrame &request, ReplyRule rule)
{
    // Copied before start() replaces them, since an outcome it returns belongs to the previous
    // request.
    const RequestFrame previous = w.line.exchange.record().request;
    const ReplyRule previousRule = w.line.exchange.rule();
    if (w.line.requests < UINT64_MAX)
        ++w.line.requests;
    settle(w, w.line.exchange.start(request, rule, w.comm.lineSettings().baud, w.line.now()),
        previous, previousRule);
    // Armed after settle(), which can switch this same timer off.
    w.line.deadline.setInterval(static_cast<int>(w.line.exchange.deadline().count()));
    w.line.deadline.setEnabled(true);
    w.comm.watchChanged();
}

bool exchangeBytes(Window &w, std::span<const std::uint8_t> bytes)
{
    const std::optional<ExchangeOutcome> outcome = w.line.exchange.takeIn(bytes, w.line.now());
    settle(w, outcome, w.line.exchange.record().request, w.line.exchange.rule());
    return outcome.has_value();
}

bool exchangeDeadline(Window &w)
{
    const std::optional<ExchangeOutcome> outcome = w.line.exchange.expire(w.line.now());
    settle(w, outcome, w.line.exchange.record().request, w.line.exchange.rule());
    // Switched off even when nothing was decided, so the timer does not keep firing.
    w.line.deadline.setEnabled(false);
    w.comm.watchChanged();
    return outcome.has_value();
}

void exchangeLost(Window &w)
{
    settle(w, w.line.exchange.lose(), w.line.exchange.record().request, w.line.exchange.rule());
}

} // namespace rn
