// The outcome of one exchange from the frames that cross the line and the times they do.
#include "protocol/outcome.h"

#include "sensorframes.h"

#include <gtest/gtest.h>

#include <cctype>
#include <chrono>
#include <optional>
#include <ostream>
#include <vector>

namespace {

// The frames of a sensor at address 7.
using namespace rn::test;
using Bytes = std::vector<std::uint8_t>;
using rn::ExchangeOutcome;
using rn::Outcome;
using rn::ReplyRule;
using std::chrono::milliseconds;

// The measurement query sends whatever function was typed: 6 here, still a read of two.
const rn::RequestFrame kReadAs6 { 0x07, 0x06, 0x00, 0x00, 0x00, 0x02, 0x08, 0x6D };
// Function 06 stands in the reply too, but the rest has the shape of a read: byte count 04, two
// registers, nine bytes in all. Judged as an ordinary write by function 06, the expected reply
// would be eight bytes long.
const Bytes kReadAs6Reply { 0x07, 0x06, 0x04, 0x09, 0xC4, 0x17, 0x70, 0xD0, 0x13 };
const rn::RequestFrame kReadAt250 { 0xFA, 0x03, 0x00, 0x00, 0x00, 0x02, 0xD1, 0x80 };
// The sender's address differs from the 250 in the request, so the outcome has to take its address
// from the reply.
const Bytes kReplyFrom5 { 0x05, 0x03, 0x04, 0x09, 0xC4, 0x17, 0x70, 0xF3, 0x86 };

// Turns a fixed-size request into a vector, so that part can cut it and it can arrive as an echo.
Bytes bytesOf(const rn::RequestFrame &frame)
{
    return Bytes(frame.begin(), frame.end());
}

// The last argument is a count, not an end: part(kReadReply, 3, 4) is bytes 3 to 6. Nothing is
// checked here, so from + count must not exceed the size.
Bytes part(const Bytes &bytes, std::size_t from, std::size_t count)
{
    return Bytes(
        bytes.begin() + std::ptrdiff_t(from), bytes.begin() + std::ptrdiff_t(from + count));
}

// One delivery of bytes, handed to the tracker in a single takeIn call.
struct Arrival {
    int ms; // after the request went out
    Bytes bytes;
};

// What ends the exchange if its bytes do not: the deadline, the next request, the device gone.
enum class End { Deadline, NextRequest, DeviceLost };

// The initialisers go by position: outcome, address, anyAddress, exceptionCode, received, time.
// Here the time is that of the arrival that completed the reply, counted from the request.
ExchangeOutcome ok(std::uint8_t from, int ms, std::size_t received, bool anyAddress = false)
{
    return { Outcome::Ok, from, anyAddress, 0, received, milliseconds(ms) };
}
// With nothing received there is no sender to name, so the address stays 0. The time is how long
// the exchange was open: 122 at the deadline, 50 when the next request cut it off.
ExchangeOutcome noReply(int ms)
{
    return { Outcome::NoReply, 0, false, 0, 0, milliseconds(ms) };
}
// The time is left at zero and is compared like the other fields, so the tracker must report no
// time for the failures built with this.
ExchangeOutcome with(
    Outcome outcome, std::uint8_t from, std::size_t received, bool anyAddress = false)
{
    return { outcome, from, anyAddress, 0, received, {} };
}

// One row of the table: what is sent, what arrives and when, what would end the exchange, and the
// outcome that must result. The arrivals have to stand in the order of their times, as they are
// fed in as listed.
struct Case {
    const char *name;
    rn::RequestFrame request;
    ReplyRule rule;
    int baud;
    std::vector<Arrival> arrivals;
    int decidedBy; // the arrival whose bytes decide; -1: the end decides
    // Carried out even if an arrival has already decided, to check that the end then reports
    // nothing more.
    End end;
    // For NextRequest it is the moment that request starts; lose takes no time, so for DeviceLost
    // the value has no effect.
    int endMs; // the deadline, when the deadline ends it
    ExchangeOutcome expected;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of Case.
// Without it a failing case would be printed as raw bytes, not by its name.
void PrintTo(const Case &c, std::ostream *os)
{
    *os << c.name;
}

// Under RegisterRead a request is judged as a register read whatever its function byte says;
// ByFunction lets that byte choose what reply is expected.
constexpr auto R = ReplyRule::RegisterRead;
constexpr auto F = ReplyRule::ByFunction;

// A read of two registers expects nine bytes: address, function, byte count, four data bytes and
// two CRC bytes. In the row answered in pieces, 3 + 4 + 2 bytes arrive, so arrival 2 decides and
// its 24 ms is the time. An exception has five bytes, with 0x80 added to the function: 07 83 02
// alone decides nothing, and 20 F0 completes it with code 2. A frame shorter than the expected
// reply, like the seven bytes carrying one register, stays open until the deadline.
const Case kCases[] = {
    { "read answered", kRead, R, 9600, { { 21, kReadReply } }, 0, End::Deadline, 122,
        ok(7, 21, 9) },
    { "read answered in pieces", kRead, R, 9600,
        { { 5, part(kReadReply, 0, 3) }, { 12, part(kReadReply, 3, 4) },
            { 24, part(kReadReply, 7, 2) } },
        2, End::Deadline, 122, ok(7, 24, 9) },
    { "read, silence until the deadline", kRead, R, 9600, {}, -1, End::Deadline, 122,
        noReply(122) },
    { "read, silence until the deadline at 4800 baud", kRead, R, 4800, {}, -1, End::Deadline, 143,
        noReply(143) },
    { "read, silence until the next request", kRead, R, 9600, {}, -1, End::NextRequest, 50,
        noReply(50) },
    { "read cut short, the deadline", kRead, R, 9600, { { 10, part(kReadReply, 0, 5) } }, -1,
        End::Deadline, 122, with(Outcome::Incomplete, 7, 5) },
    { "read cut short, the next request", kRead, R, 9600, { { 10, part(kReadReply, 0, 2) } }, -1,
        End::NextRequest, 50, with(Outcome::Incomplete, 7, 2) },
    { "read with a spoilt CRC", kRead, R, 9600,
        { { 20, { 0x07, 0x03, 0x04, 0x09, 0xC4, 0x17, 0x70, 0xD0, 0x47 } } }, 0, End::Deadline, 122,
        with(Outcome::BadCrc, 7, 9) },
    { "read answered by another device", kRead, R, 9600,
        { { 20, { 0x08, 0x03, 0x04, 0x09, 0xC4, 0x17, 0x70, 0x2F, 0x46 } } }, 0, End::Deadline, 122,
        with(Outcome::OtherAddress, 8, 9) },
    { "read answered with input registers", kRead, R, 9600,
        { { 20, { 0x07, 0x04, 0x04, 0x09, 0xC4, 0x17, 0x70, 0xD1, 0xF1 } } }, 0, End::Deadline, 122,
        with(Outcome::OtherFunction, 7, 9) },
    { "read refused: decided at five bytes", kRead, R, 9600,
        { { 10, { 0x07, 0x83, 0x02 } }, { 14, { 0x20, 0xF0 } } }, 1, End::Deadline, 122,
        { Outcome::Exception, 7, false, 2, 5, {} } },
    { "exception with a spoilt CRC", kRead, R, 9600, { { 10, { 0x07, 0x83, 0x02, 0x20, 0xF1 } } },
        0, End::Deadline, 122, with(Outcome::BadCrc, 7, 5) },
    // One register of two: a whole frame, but shorter than the reply; only the deadline ends it.
    { "read answered with one register of two", kRead, R, 9600,
        { { 18, { 0x07, 0x03, 0x02, 0x09, 0xC4, 0x37, 0x87 } } }, -1, End::Deadline, 122,
        with(Outcome::WrongByteCount, 7, 7) },
    // Two registers to a read of one: the frame's own length is waited for.
    { "read of one answered with two registers", kReadOne, R, 9600,
        { { 18, part(kReadReply, 0, 7) }, { 20, part(kReadReply, 7, 2) } }, 1, End::Deadline, 120,
        with(Outcome::WrongByteCount, 7, 9) },
    { "read echoed, then answered", kRead, R, 9600, { { 1, bytesOf(kRead) }, { 25, kReadReply } },
        0, End::Deadline, 122, with(Outcome::Echo, 0, 8) },
    { "echo in pieces", kRead, R, 9600,
        { { 1, part(bytesOf(kRead), 0, 4) }, { 2, part(bytesOf(kRead), 4, 4) } }, 1, End::Deadline,
        122, with(Outcome::Echo, 0, 8) },
    // Seven bytes of the echo are as long as the reply, and still only the start of the echo.
    { "address read echo, seven bytes first", kAddressRead, F, 9600,
        { { 1, part(bytesOf(kAddressRead), 0, 7) }, { 2, part(bytesOf(kAddressRead), 7, 1) } }, 1,
        End::Deadline, 120, with(Outcome::Echo, 0, 8, true) },
    { "read sent with function 6 is judged as a read", kReadAs6, R, 9600, { { 20, kReadAs6Reply } },
        0, End::Deadline, 122, ok(7, 20, 9) },
    { "read at 250 answered from 5", kReadAt250, R, 9600, { { 20, kReplyFrom5 } }, 0, End::Deadline,
        122, ok(5, 20, 9, true) },
    { "calibration answered from the sensor's address", kCalibration, F, 9600,
        { { 19, kCalibrationReply } }, 0, End::Deadline, 121, ok(1, 19, 8, true) },
    // The receive event comes at six bytes; the outcome waits for the CRC.
    { "calibration reply, six bytes first", kCalibration, F, 9600,
        { { 15, part(kCalibrationReply, 0, 6) }, { 19, part(kCalibrationReply, 6, 2) } }, 1,
        End::Deadline, 121, ok(1, 19, 8, true) },
    { "calibration answered with another value", kCalibration, F, 9600,
        { { 19, { 0x01, 0x06, 0x0A, 0x00, 0x00, 0x65, 0x4A, 0x39 } } }, 0, End::Deadline, 121,
        with(Outcome::WrongContent, 1, 8, true) },
    { "calibration echoed", kCalibration, F, 9600,
        { { 1, bytesOf(kCalibration) }, { 19, kCalibrationReply } }, 0, End::Deadline, 121,
        with(Outcome::Echo, 0, 8, true) },
    // Its echo is its reply: a whole echo and nothing more is the normal outcome.
    { "calibration to 1 answered with its echo", kCalibrationTo1, F, 9600,
        { { 2, part(kCalibrationReply, 0, 6) }, { 3, part(kCalibrationReply, 6, 2) } }, 1,
        End::Deadline, 121, ok(1, 3, 8) },
    { "address change answered from the new address", kChange, F, 9600, { { 19, kChangeReply } }, 0,
        End::Deadline, 121, ok(7, 19, 8, true) },
    { "address change refused by the old address", kChange, F, 9600,
        { { 12, { 0x01, 0x86, 0x03, 0x02, 0x61 } } }, 0, End::Deadline, 121,
        { Outcome::Exception, 1, true, 3, 5, {} } },
    { "address read answered", kAddressRead, F, 19200, { { 9, kAddressReply } }, 0, End::Deadline,
        110, ok(7, 9, 7, true) },
    { "device lost while the reply came", kRead, R, 9600, { { 10, part(kReadReply, 0, 3) } }, -1,
        End::DeviceLost, 15, { Outcome::DeviceLost, 0, false, 0, 3, {} } },
};

class ExchangeOutcomes : public ::testing::TestWithParam<Case> { };

// Each case runs in two steps: the arrivals go in one by one, then the listed end happens. Exactly
// one of these steps may yield the outcome, and decidedBy says which.
TEST_P(ExchangeOutcomes, DecidedByTheFirstThatComes)
{
    const Case &c = GetParam();
    // An invented moment, since the tracker is given its times as arguments; the results then do
    // not depend on the real clock or on how fast the test runs.
    const auto t0 = rn::ExchangeTracker::Clock::time_point(std::chrono::seconds(100));
    rn::ExchangeTracker tracker;
    // start returns the outcome of the exchange it cuts off, and a fresh tracker has none.
    EXPECT_FALSE(tracker.start(c.request, c.rule, c.baud, t0));
    EXPECT_TRUE(tracker.open());
    // In the other cases endMs is not the deadline, so it cannot be compared with it.
    if (c.end == End::Deadline) {
        EXPECT_EQ(tracker.deadline(), milliseconds(c.endMs));
    }

    std::optional<ExchangeOutcome> decided;
    for (std::size_t i = 0; i < c.arrivals.size(); ++i) {
        const Arrival &a = c.arrivals[i];
        const auto got = tracker.takeIn(a.bytes, t0 + milliseconds(a.ms));
        if (int(i) == c.decidedBy) {
            // An assertion that stops the test, because the later checks need an outcome to look
            // into.
            ASSERT_TRUE(got) << "arrival " << i << " should decide";
            decided = got;
        } else {
            // This also covers arrivals after the decision: when a read has been echoed, the echo
            // decides at index 0 and the true reply at index 1 must yield nothing.
            EXPECT_FALSE(got) << "arrival " << i << " decided early";
        }
        // The exchange closes with the deciding arrival itself. With decidedBy 1 it is open after
        // arrival 0 and closed after arrival 1; with -1 it is still open after the last.
        EXPECT_EQ(tracker.open(), c.decidedBy < 0 || int(i) < c.decidedBy) << "arrival " << i;
    }

    const auto at = t0 + milliseconds(c.endMs);
    std::optional<ExchangeOutcome> ended;
    switch (c.end) {
    case End::Deadline:
        ended = tracker.expire(at);
        break;
    case End::NextRequest:
        // The request sent here is the same for every case, because what matters is the outcome
        // returned for the exchange before it.
        ended = tracker.start(kRead, R, c.baud, at);
        break;
    case End::DeviceLost:
        ended = tracker.lose();
        break;
    }
    // No arrival decided, so the end must have done so, and its outcome is the one to compare.
    if (c.decidedBy < 0) {
        ASSERT_TRUE(ended);
        decided = ended;
    } else if (c.end != End::DeviceLost) {
        // lose is left out of this check because it returns an outcome even with no exchange open,
        // so ended would be set there in any case.
        EXPECT_FALSE(ended) << "decided twice";
    }
    ASSERT_TRUE(decided);
    EXPECT_EQ(decided->outcome, c.expected.outcome);
    EXPECT_EQ(decided->address, c.expected.address);
    EXPECT_EQ(decided->anyAddress, c.expected.anyAddress);
    EXPECT_EQ(decided->exceptionCode, c.expected.exceptionCode);
    EXPECT_EQ(decided->received, c.expected.received);
    // Zero is expected here for outcomes other than a good reply or silence.
    EXPECT_EQ(decided->time, c.expected.time);
}

INSTANTIATE_TEST_SUITE_P(
    Exchanges, ExchangeOutcomes, ::testing::ValuesIn(kCases), [](const auto &info) {
        // GoogleTest allows letters, digits and underscores in these names and wants them unique,
        // so two cases must differ in more than punctuation. "read, silence" becomes
        // read__silence. The cast below is needed because isalnum is undefined for negative char
        // values.
        std::string name = info.param.name;
        for (char &ch : name)
            if (!std::isalnum(static_cast<unsigned char>(ch)))
                ch = '_';
        return name;
    });

TEST(ExchangeTracker, NothingOpenNothingDecided)
{
    rn::ExchangeTracker tracker;
    const auto t = rn::ExchangeTracker::Clock::time_point(std::chrono::seconds(1));
    // A whole, valid reply is ignored when no request is waiting for it.
    EXPECT_FALSE(tracker.takeIn(kReadReply, t));
    EXPECT_FALSE(tracker.expire(t));
    // The device can vanish between exchanges too.
    EXPECT_EQ(tracker.lose().outcome, Outcome::DeviceLost);
    // Reporting the loss must not leave an exchange open.
    EXPECT_FALSE(tracker.open());
}

TEST(ExchangeTracker, BytesOfTheLastExchangeDoNotCarryOver)
{
    rn::ExchangeTracker tracker;
    const auto t = rn::ExchangeTracker::Clock::time_point(std::chrono::seconds(1));
    tracker.start(kRead, R, 9600, t);
    // Five of the nine bytes, so the next start finds this exchange undecided and returns it as
    // Incomplete.
    tracker.takeIn(part(kReadReply, 0, 5), t + milliseconds(10));
    const auto previous = tracker.start(kRead, R, 9600, t + milliseconds(50));
    ASSERT_TRUE(previous);
    EXPECT_EQ(previous->outcome, Outcome::Incomplete);
    // Here the remaining four bytes come after the new request. Had the first five been kept, 5 +
    // 4 would make a whole reply and this call would decide; as it is, the new exchange holds four
    // bytes and waits.
    EXPECT_FALSE(tracker.takeIn(part(kReadReply, 5, 4), t + milliseconds(55)));
    // Now 4 + 9 = 13 bytes are held and judged from the first one on, so the good reply behind the
    // stale bytes is not found.
    const auto next = tracker.takeIn(kReadReply, t + milliseconds(70));
    ASSERT_TRUE(next);
    // Four stale bytes first: 17 70 is no address and function of the read, and no good frame.
    EXPECT_EQ(next->outcome, Outcome::BadCrc);
    EXPECT_EQ(next->address, 0x17);
}

// The window's reader rests until the whole reply could have come, unless what came already is
// something shorter.
TEST(ExchangeTracker, WholeReplyAwaited)
{
    const auto t = rn::ExchangeTracker::Clock::time_point(std::chrono::seconds(1));
    // Both counts say how many bytes are still missing. With nothing received, nine make the whole
    // reply, but five could already be an exception. After 07 03 an exception is ruled out, yet
    // the eight bytes of an echo begin the same way, so a decision may come after six more and the
    // whole reply after seven. The byte count 04 rules out the echo, and both counts become six.
    // After 07 83 just the three bytes that finish an exception are awaited.
    const struct {
        const char *name;
        Bytes came;
        std::size_t whole;
        std::size_t decides; // bytesAwaited, for comparison
    } cases[] = {
        { "nothing yet", {}, 9, 5 },
        { "the address", part(kReadReply, 0, 1), 8, 4 },
        { "address and function", part(kReadReply, 0, 2), 7, 6 },
        { "with the byte count", part(kReadReply, 0, 3), 6, 6 },
        { "an exception's beginning", { 0x07, 0x83 }, 3, 3 },
        { "another function", { 0x07, 0x10 }, 6, 6 },
        { "the whole reply", kReadReply, 0, 0 },
    };
    for (const auto &c : cases) {
        rn::ExchangeTracker tracker;
        tracker.start(kRead, ReplyRule::RegisterRead, 9600, t);
        tracker.takeIn(c.came, t + milliseconds(20));
        EXPECT_EQ(tracker.wholeReplyAwaited(), c.whole) << c.name;
        EXPECT_EQ(tracker.bytesAwaited(), c.decides) << c.name;
    }
    // With no exchange open there is nothing to rest for.
    rn::ExchangeTracker idle;
    EXPECT_EQ(idle.wholeReplyAwaited(), 0u);
}

// After the deadline the reply may still come, until the next request.
TEST(ExchangeTracker, LateReply)
{
    const auto t = rn::ExchangeTracker::Clock::time_point(std::chrono::seconds(1));
    // The deadline reports its outcome but keeps the bytes received: three before it and six after
    // it still make one Late reply of nine. Its time counts from the request, not from the
    // deadline.
    const struct {
        const char *name;
        std::vector<Arrival> before; // the deadline
        std::vector<Arrival> after;
        Outcome atDeadline;
        // Empty where nothing may be reported after the deadline, as with a damaged reply.
        std::optional<ExchangeOutcome> late;
    } cases[] = {
        { "silence, then the reply", {}, { { 345, kReadReply } }, Outcome::NoReply,
            ExchangeOutcome { Outcome::Late, 7, false, 0, 9, milliseconds(345) } },
        { "silence, then the reply in pieces", {},
            { { 300, part(kReadReply, 0, 4) }, { 310, part(kReadReply, 4, 5) } }, Outcome::NoReply,
            ExchangeOutcome { Outcome::Late, 7, false, 0, 9, milliseconds(310) } },
        { "cut short at the deadline, the rest later", { { 100, part(kReadReply, 0, 3) } },
            { { 200, part(kReadReply, 3, 6) } }, Outcome::Incomplete,
            ExchangeOutcome { Outcome::Late, 7, false, 0, 9, milliseconds(200) } },
        { "silence, then a damaged reply", {},
            { { 345, { 0x07, 0x03, 0x04, 0x09, 0xC4, 0x17, 0x70, 0xD0, 0x47 } } }, Outcome::NoReply,
            std::nullopt },
        { "a damaged reply, then a good one", { { 20, part(kReadReply, 0, 8) } },
            { { 30, { 0x00 } }, { 345, kReadReply } }, Outcome::Incomplete, std::nullopt },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        rn::ExchangeTracker tracker;
        tracker.start(kRead, R, 9600, t);
        // What came before the deadline must not decide, or expire would have nothing left to
        // report.
        for (const Arrival &a : c.before)
            EXPECT_FALSE(tracker.takeIn(a.bytes, t + milliseconds(a.ms)));
        const auto expired = tracker.expire(t + milliseconds(122));
        ASSERT_TRUE(expired);
        EXPECT_EQ(expired->outcome, c.atDeadline);
        std::optional<ExchangeOutcome> late;
        // In the last case the zero byte completes nine bytes with a wrong CRC. That uses up the
        // chance of a late reply, so the good one at 345 ms yields nothing.
        for (const Arrival &a : c.after) {
            if (auto o = tracker.takeIn(a.bytes, t + milliseconds(a.ms)))
                late = o;
        }
        EXPECT_EQ(late, c.late);
        // Holds for the cases without a late outcome too: once the late bytes have been judged,
        // even a good reply is ignored.
        EXPECT_FALSE(tracker.takeIn(kReadReply, t + milliseconds(400))) << "decided once";
    }
}

TEST(ExchangeTracker, NoLateReplyAfterTheNextRequest)
{
    rn::ExchangeTracker tracker;
    const auto t = rn::ExchangeTracker::Clock::time_point(std::chrono::seconds(1));
    tracker.start(kRead, R, 9600, t);
    tracker.expire(t + milliseconds(122));
    // The exchange before it was already reported by expire, so start has nothing to return, and
    // the wait for a late reply ends here.
    EXPECT_FALSE(tracker.start(kRead, R, 9600, t + milliseconds(200)));
    const auto next = tracker.takeIn(kReadReply, t + milliseconds(345));
    ASSERT_TRUE(next);
    EXPECT_EQ(next->outcome, Outcome::Ok);
    // Counted from the second request: 345 - 200 = 145.
    EXPECT_EQ(next->time, milliseconds(145));
}

// A flood keeps no more than a reply could need, and says how much it left.
TEST(ExchangeTracker, FloodIsBounded)
{
    const auto t = rn::ExchangeTracker::Clock::time_point(std::chrono::seconds(1));
    const struct {
        const char *name;
        Bytes first; // how the flood begins; every chunk after it is zeros
        Outcome outcome;
    } cases[] = {
        { "a read reply that claims 255 bytes", { 0x07, 0x03, 0xFF }, Outcome::BadCrc },
        { "echoes", bytesOf(kRead), Outcome::Echo },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        rn::ExchangeTracker tracker;
        tracker.start(kRead, R, 9600, t);
        Bytes flood = c.first;
        // Grows the beginning to 1048576 bytes, the added ones being zeros.
        flood.resize(1 << 20);
        const auto o = tracker.takeIn(flood, t + milliseconds(10));
        ASSERT_TRUE(o);
        EXPECT_EQ(o->outcome, c.outcome);
        // The count covers everything that came, including the bytes that were not kept.
        EXPECT_EQ(o->received, flood.size());
        // So 264 bytes are kept. A reply claiming 255 data bytes is 3 + 255 + 2 = 260 long and
        // still fits, which is why its CRC can be judged at all.
        EXPECT_EQ(o->discarded, flood.size() - 8 - 256);
    }
}

TEST(ReplyDeadline, WireTimeGapAndAllowance)
{
    // The values fit ten bits a character, a gap of 3.5 characters and 100 ms on top, rounded up
    // to whole milliseconds. For nine bytes at 9600 that is 8 + 9 + 3.5 = 20.5 characters, 21.4
    // ms, hence 122. At 19200 the same characters take 10.7 ms, hence 111.
    const struct {
        std::size_t reply;
        int baud;
        int ms;
    } cases[] = {
        { 9, 9600, 122 }, // 20.5 characters: 21.4 ms
        { 7, 9600, 120 },
        { 8, 4800, 141 },
        { 9, 14400, 115 },
        { 9, 19200, 111 },
    };
    for (const auto &c : cases)
        EXPECT_EQ(rn::replyDeadline(8, c.reply, c.baud), milliseconds(c.ms))
            << c.reply << " bytes at " << c.baud;
}

// The same bytes, judged as the window and as the command line take an echo.
TEST(EchoPolicy, WindowShowsTheEchoCommandLineLooksPastIt)
{
    using rn::EchoPolicy;
    const Bytes echo = bytesOf(kRead);
    const Bytes echoThenReply = [&] {
        Bytes b = echo;
        b.insert(b.end(), kReadReply.begin(), kReadReply.end());
        return b;
    }();
    // Under SkipEcho a lone echo still has the outcome Echo but is not decided, since the reply
    // may follow. The twelve-byte case is eight bytes of echo and four of the reply, so what
    // remains after the echo is Incomplete.
    const struct {
        const char *name;
        Bytes bytes;
        EchoPolicy policy;
        Outcome outcome;
        bool decided;
        // The leading bytes passed over as an echo; it stays 0 when the echo is itself the
        // outcome.
        std::size_t echoBytes;
    } cases[] = {
        { "nothing, window", {}, EchoPolicy::EchoIsAnOutcome, Outcome::NoReply, false, 0 },
        { "nothing, command line", {}, EchoPolicy::SkipEcho, Outcome::NoReply, false, 0 },
        { "echo, window", echo, EchoPolicy::EchoIsAnOutcome, Outcome::Echo, true, 0 },
        { "echo, command line", echo, EchoPolicy::SkipEcho, Outcome::Echo, false, 8 },
        { "echo and reply, window", echoThenReply, EchoPolicy::EchoIsAnOutcome, Outcome::Echo, true,
            0 },
        { "echo and reply, command line", echoThenReply, EchoPolicy::SkipEcho, Outcome::Ok, true,
            8 },
        { "echo and half a reply, command line", part(echoThenReply, 0, 12), EchoPolicy::SkipEcho,
            Outcome::Incomplete, false, 8 },
        { "half a reply, window", part(kReadReply, 0, 4), EchoPolicy::EchoIsAnOutcome,
            Outcome::Incomplete, false, 0 },
    };
    for (const auto &c : cases) {
        const rn::Judgement j = rn::judgeReply(kRead, ReplyRule::ByFunction, c.policy, c.bytes);
        EXPECT_EQ(j.outcome, c.outcome) << c.name;
        EXPECT_EQ(j.decided, c.decided) << c.name;
        EXPECT_EQ(j.echoBytes, c.echoBytes) << c.name;
    }
}

// The judgement a record made stands only for the very bytes and request it was made of.
TEST(ExchangeRecord, JudgementTakenOnlyForTheSameBytes)
{
    using rn::EchoPolicy;
    const auto t = rn::ExchangeRecord::Clock::time_point(std::chrono::seconds(1));
    // The record is built for one request, rule and echo policy; a judgement asked for under
    // others must not be answered from it.
    rn::ExchangeRecord seen(kRead, R, EchoPolicy::EchoIsAnOutcome, t, milliseconds(122));
    seen.takeIn(part(kReadReply, 0, 4), t + milliseconds(5));
    seen.takeIn(part(kReadReply, 4, 5), t + milliseconds(9));
    ASSERT_EQ(seen.outcome, Outcome::Ok);
    // lastBytes is the time of the latest arrival, 9 ms, not that of the first at 5 ms.
    EXPECT_EQ(seen.lastBytes - seen.sent, milliseconds(9));
    // Kept, not judged: the judgement is still of the reply alone.
    seen.keep(Bytes { 0x00 });
    ASSERT_EQ(seen.judgedBytes().size(), kReadReply.size());

    Bytes spoilt = kReadReply;
    // One flipped bit in the CRC keeps the length the same, so comparing lengths alone would
    // wrongly bring back the judgement Ok.
    spoilt.back() ^= 1;
    const struct {
        const char *name;
        rn::RequestFrame request;
        ReplyRule rule;
        EchoPolicy echo;
        Bytes bytes;
        Outcome outcome;
    } cases[] = {
        { "the bytes judged", kRead, R, EchoPolicy::EchoIsAnOutcome, kReadReply, Outcome::Ok },
        { "their last byte other", kRead, R, EchoPolicy::EchoIsAnOutcome, spoilt, Outcome::BadCrc },
        { "their beginning", kRead, R, EchoPolicy::EchoIsAnOutcome, part(kReadReply, 0, 8),
            Outcome::Incomplete },
        { "nothing", kRead, R, EchoPolicy::EchoIsAnOutcome, {}, Outcome::NoReply },
        { "another request", kReadOne, R, EchoPolicy::EchoIsAnOutcome, kReadReply,
            Outcome::WrongByteCount },
        { "as the echo", kRead, R, EchoPolicy::EchoIsAnOutcome, bytesOf(kRead), Outcome::Echo },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // This overload is given the record as well. For kReadOne the recorded Ok would be wrong,
        // as two registers came for one, and the result must be WrongByteCount.
        const rn::Judgement j = rn::judgeReply(seen, c.request, c.rule, c.echo, c.bytes);
        EXPECT_EQ(j.outcome, c.outcome);
        // Judging afresh without the record has to agree, whether or not the recorded judgement
        // was used.
        EXPECT_EQ(j.outcome, rn::judgeReply(c.request, c.rule, c.echo, c.bytes).outcome);
    }
    // The byte added by keep is not part of the reply either.
    EXPECT_EQ(Bytes(seen.replyBytes().begin(), seen.replyBytes().end()), kReadReply);
}

// A reader that judges again only once the bytes awaited have come must not pass over the
// moment the judgement is decided, under either echo policy, for every beginning of every line.
TEST(EchoPolicy, BytesAwaitedMissNoVerdict)
{
    using rn::EchoPolicy;
    const Bytes echo = bytesOf(kRead);
    const auto cat = [](Bytes a, const Bytes &b) {
        a.insert(a.end(), b.begin(), b.end());
        return a;
    };
    // Some lines run on after the frame that decides them: 07 83 02 20 F0 is a whole exception,
    // and the zeros behind it must not delay the verdict. Others put one or two echoes first,
    // which the two policies treat differently.
    const struct {
        rn::RequestFrame request;
        Bytes line;
        ReplyRule rule = ReplyRule::ByFunction;
    } cases[] = {
        { kRead, kReadReply },
        { kRead, kReadReply, ReplyRule::RegisterRead },
        { kRead, { 0x07, 0x83, 0x02, 0x20, 0xF0, 0x00, 0x00 } },
        { kRead, { 0x07, 0x04, 0xFF, 0x09, 0xC4, 0x17, 0x70, 0xD1, 0xF1, 0x00 } },
        { kRead, { 0x07, 0x03, 0x02, 0x09, 0xC4, 0x37, 0x87, 0x00, 0x00 } },
        { kRead, { 0x07, 0x03, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00 } },
        { kRead, { 0x07, 0x01, 0x00, 0x7E, 0x50, 0x00, 0x00, 0x00, 0x00 } },
        { kRead, cat(echo, kReadReply) },
        { kRead, cat(cat(echo, echo), kReadReply) },
        { kRead, cat(echo, { 0x07, 0x83, 0x02, 0x20, 0xF0 }) },
        { kReadOne, kReadReply },
        { kReadAs6, kReadAs6Reply, ReplyRule::RegisterRead },
        { kReadAt250, kReplyFrom5 },
        { kCalibration, kCalibrationReply },
        { kCalibration, cat(bytesOf(kCalibration), kCalibrationReply) },
        { kCalibrationTo1, kCalibrationReply },
        { kCalibrationTo1, { 0x01, 0x86, 0x02, 0xC3, 0xA1, 0x00 } },
        { kChange, kChangeReply },
        { kAddressRead, kAddressReply },
        { kAddressRead, { 0x04, 0x09, 0xC4, 0x17, 0x70, 0xD0, 0x00, 0x00 } },
    };
    for (const EchoPolicy policy : { EchoPolicy::EchoIsAnOutcome, EchoPolicy::SkipEcho }) {
        for (const auto &c : cases) {
            // Judges the first n bytes of the line, as a reader would see them at that moment; n
            // must not exceed the line's length.
            const auto judge = [&](std::size_t n) {
                return rn::judgeReply(
                    c.request, c.rule, policy, std::span<const std::uint8_t>(c.line.data(), n));
            };
            // The shortest beginning that is decided. If none is, the count ends at the line's
            // size plus one, which the checks below rely on.
            std::size_t decidedAt = 0;
            while (decidedAt <= c.line.size() && !judge(decidedAt).decided)
                ++decidedAt;
            const std::string where = testing::PrintToString(c.line)
                + (policy == EchoPolicy::SkipEcho ? " skipping echoes" : " showing echoes");
            // The smaller bound keeps seen within the line when no beginning was decided.
            for (std::size_t seen = 0; seen < std::min(decidedAt, c.line.size()); ++seen) {
                const std::size_t awaited = judge(seen).awaited;
                // Zero would tell the reader that nothing more is needed although no verdict
                // exists.
                EXPECT_GE(awaited, 1u) << where << " at " << seen;
                // A reader that waits for this many bytes judges next at seen + awaited. For a
                // nine-byte reply that is 5 from the start and then 5 + 4 = 9; a larger step would
                // jump over the verdict.
                EXPECT_LE(seen + awaited, decidedAt) << where << " at " << seen;
            }
            // Without this guard an undecided line would be read one byte past its end.
            if (decidedAt <= c.line.size())
                EXPECT_EQ(judge(decidedAt).awaited, 0u) << where;
        }
    }
    // A measurement reply is looked at when an exception could be whole, then when it is; behind
    // an echo, the same once the echo is whole.
    const auto awaited = [](EchoPolicy policy, const Bytes &bytes) {
        return rn::judgeReply(kRead, ReplyRule::ByFunction, policy, bytes).awaited;
    };
    for (const EchoPolicy policy : { EchoPolicy::EchoIsAnOutcome, EchoPolicy::SkipEcho }) {
        EXPECT_EQ(awaited(policy, {}), 5u);
        EXPECT_EQ(awaited(policy, part(kReadReply, 0, 5)), 4u);
    }
    EXPECT_EQ(awaited(EchoPolicy::SkipEcho, echo), 5u);
    // Thirteen bytes are in, eight of them echo, so five belong to the reply and four are missing.
    EXPECT_EQ(awaited(EchoPolicy::SkipEcho, cat(echo, part(kReadReply, 0, 5))), 4u);
}

// Who may answer: 250 any sensor, an address change the new address.
TEST(SensorRules, WhoAnswers)
{
    // Old and new address are both 7, so a good reply has the same bytes as the request; the rules
    // still report that any address may answer.
    const rn::RequestFrame changeToSame { 0x07, 0x06, 0x0B, 0x00, 0x00, 0x07, 0xCA, 0x4A };
    const struct {
        const char *name;
        rn::RequestFrame request;
        ReplyRule rule;
        // For an address change this is the value being written, not the address in the first
        // byte: kChange goes to 1 and is answered from 7. Judged as a register read, the same
        // frame is expected back from 1, and from no other.
        std::uint8_t from;
        bool any;
    } cases[] = {
        { "read", kRead, ReplyRule::ByFunction, 7, false },
        { "read at 250", kReadAt250, ReplyRule::RegisterRead, 0xFA, true },
        { "address change", kChange, ReplyRule::ByFunction, 7, true },
        { "address change to the same", changeToSame, ReplyRule::ByFunction, 7, true },
        // The query sends what was typed: a 06 to register 0B00 is still a read there.
        { "change typed into the query", kChange, ReplyRule::RegisterRead, 1, false },
        { "offset write at 250", kCalibration, ReplyRule::ByFunction, 0xFA, true },
    };
    for (const auto &c : cases) {
        EXPECT_EQ(rn::answeringAddress(c.request, c.rule), c.from) << c.name;
        EXPECT_EQ(rn::anyAddressAnswers(c.request, c.rule), c.any) << c.name;
    }
}

} // namespace
