#pragma once

#include <chrono>

#include "cli/line.h"
#include "protocol/frame.h"
#include "protocol/outcome.h"
#include "protocol/reply.h"

#include <vector>

namespace rn::cli {

// Exit status of a command that ends on the outcome: 0 success (a late reply too), 3 the port,
// 4 nothing answered, 5 a wrong answer. Echo is the command line's: nothing but echoes (its
// echo policy skips them); Late a good reply after its try's timeout, before any retry.
int exitStatusOf(Outcome outcome);
// A reply came, though a wrong one.
bool isWrongReply(Outcome outcome);

// How long past the timeout the line needs a try still takes a reply, as a late one, at least:
// that timeout is tight (the wire and 100 ms), so a slow sensor or adapter is told apart from a
// dead one.
inline constexpr int kLateGraceMs = 1000;

struct Patience {
    int timeoutMs = 500; // for each try, from sending to the reply's last byte
    int retries = 2;
    int quietMs = 20; // after a wrong reply: the silence that ends it, before the next try
    // A try that timed out listens on this long before its retry (negative: as long as the
    // timeout): a reply then is late, and no retry goes out while the reply to the last request
    // could still come.
    int graceMs = -1;
};

// The record of the try reported, with what the command line adds to it. Its `received` holds
// what that try received, echo included, up to what a reply could need; `discarded` the bytes
// beyond those; `outcome` may also say Late or DeviceLost.
struct Exchange : ExchangeRecord {
    // The program was asked to stop while it waited: the line ended the exchange, no reply
    // did. The outcome is what had come by then.
    bool stopped = false;
    Bytes reply; // the good reply, without echo or trailing bytes
    double rttMs = 0; // from sending to the good reply's last byte
    std::vector<Outcome> tries; // in order
    // A good reply came: on time, or late.
    bool ok() const { return outcome == Outcome::Ok || outcome == Outcome::Late; }
};

// Sends the request until it is answered or the retries are spent. A wrong answer is reported
// over silence: the outcome is the last try's, unless a wrong reply came earlier and the later
// tries got nothing.
Exchange transact(Line &line, const RequestFrame &request, const Patience &patience);
// How long transact takes for a sensor that never answers: every try's timeout, and the wait for
// a late reply before each retry.
std::chrono::milliseconds silentExchangeTime(const Patience &patience);

} // namespace rn::cli
