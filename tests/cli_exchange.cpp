// The command-line program's exchange: waiting, retries, echoes and the outcome of each failure,
// on a line that plays back what a peer sends, on a clock of its own.

#include "cli/exchange.h"
#include "protocol/crc16.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace {

using rn::Outcome;
using rn::cli::Bytes;
using rn::cli::Clock;
using rn::cli::Line;

// What the peer does after a request: bytes at a time after the request, or a vanishing device.
struct Chunk {
    // Counted from the latest request, not from the chunk before. The chunks of one answer have to
    // stand in rising order, because receive looks at the next one only.
    int atMs;
    Bytes bytes;
    // When set, the bytes are not delivered: receive reports the loss instead, and the line counts
    // as closed from then on.
    bool lost = false;
};
using Answer = std::vector<Chunk>;

// Plays one scripted answer for each request. Time moves only in receive and sleepUntil, and never
// backwards, so a test of long timeouts takes no real waiting and its times come out exact.
class PlaybackLine : public Line {
public:
    explicit PlaybackLine(std::vector<Answer> answers) : m_answers(std::move(answers)) { }

    Clock::time_point now() const override { return m_now; }
    bool open(int, rn::cli::OpenFailure &) override { return true; }
    bool isOpen() const override { return !m_lost; }
    bool setBaud(int) override { return true; }
    bool send(std::span<const std::uint8_t> bytes) override
    {
        sent.emplace_back(bytes.begin(), bytes.end());
        sentAt.push_back(m_now);
        // The request is already in sent, so the first one takes answer 0. A request past the end
        // of the list gets an empty answer, which is silence: a case with no answers and two
        // retries is silent three times.
        m_answer = sent.size() <= m_answers.size() ? m_answers[sent.size() - 1] : Answer {};
        // Chunks of the earlier answer that nobody received are gone once a new request is sent.
        m_next = 0;
        return true;
    }
    Received receive(Clock::time_point deadline) override
    {
        // Checked before the chunks, so a stop wins over waiting data and leaves the clock where
        // it is.
        if (stop)
            return { Wait::Stopped, {} };
        if (m_next < m_answer.size()) {
            const Chunk &c = m_answer[m_next];
            // sentAt cannot be empty here: m_answer has no chunks until the first send, which also
            // records its time.
            const Clock::time_point at = sentAt.back() + std::chrono::milliseconds(c.atMs);
            // A chunk due exactly at the deadline still arrives. A later one stays queued, so
            // another receive with a later deadline can get it; the cases with late replies rest
            // on this.
            if (at <= deadline) {
                ++m_next;
                // If the caller has already slept past the chunk's time, it arrives now rather
                // than turning the clock back.
                m_now = std::max(m_now, at);
                if (c.lost) {
                    m_lost = true;
                    return { Wait::Lost, {} };
                }
                return { Wait::Data, c.bytes };
            }
        }
        // Silence costs the whole wait: the clock jumps to the deadline.
        m_now = std::max(m_now, deadline);
        return { Wait::Timeout, {} };
    }
    bool sleepUntil(Clock::time_point until) override
    {
        m_now = std::max(m_now, until);
        return !stop;
    }
    bool stopRequested() const override { return stop; }

    std::vector<Bytes> sent;
    std::vector<Clock::time_point> sentAt;
    bool stop = false;

private:
    std::vector<Answer> m_answers;
    Answer m_answer;
    std::size_t m_next = 0;
    Clock::time_point m_now {};
    bool m_lost = false;
};

// Takes its own copy and adds the two CRC bytes, so the frames below can be written as their
// content alone.
Bytes withCrc(Bytes frame)
{
    rn::appendCrc(frame);
    return frame;
}

Bytes bytesOf(const rn::RequestFrame &f)
{
    return Bytes(f.begin(), f.end());
}

// The range is half open: parts 0 to 4 and 4 to 9 of kGood make up its nine bytes. Neither bound
// may exceed the size.
Bytes part(const Bytes &b, std::size_t from, std::size_t to)
{
    return Bytes(b.begin() + std::ptrdiff_t(from), b.begin() + std::ptrdiff_t(to));
}

Bytes cat(Bytes a, const Bytes &b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

const rn::RequestFrame kRead { 0x01, 0x03, 0x00, 0x00, 0x00, 0x02, 0xC4, 0x0B };
const Bytes kGood { 0x01, 0x03, 0x04, 0x09, 0xC4, 0x17, 0x70, 0xB6, 0x46 };
// kGood with both CRC bytes inverted (B6 46 becomes 49 B9), so the checksum is all that is wrong
// with it.
const Bytes kBadCrc { 0x01, 0x03, 0x04, 0x09, 0xC4, 0x17, 0x70, 0x49, 0xB9 };
// The calibration write to 250, answered by the sensor at 1.
const rn::RequestFrame kOffset { 0xFA, 0x06, 0x0A, 0x00, 0xFF, 0xB0, 0xDF, 0xDD };
const Bytes kOffsetReply = withCrc({ 0x01, 0x06, 0x0A, 0x00, 0xFF, 0xB0 });
// The same write sent to 1: the sensor's answer repeats the request.
const rn::RequestFrame kOffsetTo1 = [] {
    // Six bytes and the CRC fill the frame's eight. They equal kOffsetReply, so a correct answer
    // cannot be told from an echo by its bytes, and a single copy has to count as the reply.
    rn::RequestFrame f {};
    const Bytes b = withCrc({ 0x01, 0x06, 0x0A, 0x00, 0xFF, 0xB0 });
    std::copy(b.begin(), b.end(), f.begin());
    return f;
}();
// Address 1 becomes 7: the answer comes from 7.
const rn::RequestFrame kChange { 0x01, 0x06, 0x0B, 0x00, 0x00, 0x07, 0xCA, 0x2C };
// Differs from the request in its address and CRC, which is how an echo of the request can be told
// from the answer.
const Bytes kChangeReply { 0x07, 0x06, 0x0B, 0x00, 0x00, 0x07, 0xCA, 0x4A };
const rn::RequestFrame kAddressRead { 0xFA, 0x25, 0x02, 0x00, 0x00, 0x01, 0x99, 0xFE };
const Bytes kAddressReply { 0x07, 0x25, 0x02, 0x00, 0x07, 0x7A, 0xCE };

// Filled in by position, so the order of the fields matters to every entry of the list below.
struct Case {
    const char *name;
    rn::RequestFrame request;
    std::vector<Answer> answers; // one a try
    int retries;
    Outcome outcome;
    // Also the number of requests expected. A late reply is a single entry, since no second
    // request goes out.
    std::vector<Outcome> tries;
    int exitStatus;
    Bytes reply = {}; // when good
    // From the request that was answered to the last piece needed: 12 for pieces at 5 and 12 ms,
    // and 20 for a retry answered after 20 ms, however long the first try was silent.
    double rttMs = 0;
    std::uint8_t address = 0;
    std::uint8_t exceptionCode = 0;
};

// GoogleTest finds this through the namespace of Case and prints the name in place of the raw
// bytes.
void PrintTo(const Case &c, std::ostream *os)
{
    *os << c.name;
}

// Takes the plain name Exchange in this namespace, so the result type is written out as
// rn::cli::Exchange.
class Exchange : public ::testing::TestWithParam<Case> { };

TEST_P(Exchange, OutcomeOfEveryTry)
{
    const Case &c = GetParam();
    PlaybackLine line(c.answers);
    // A timeout of 500 ms, the retries after the first try, and 20 ms of quiet that end a wrong
    // reply.
    const rn::cli::Patience patience { 500, c.retries, 20 };
    const rn::cli::Exchange x = rn::cli::transact(line, c.request, patience);

    EXPECT_EQ(x.outcome, c.outcome);
    EXPECT_EQ(x.tries, c.tries);
    EXPECT_EQ(rn::cli::exitStatusOf(x.outcome), c.exitStatus);
    // An assertion on the count catches retries that should not have gone out, as after a lost
    // device.
    ASSERT_EQ(line.sent.size(), c.tries.size());
    for (const Bytes &sent : line.sent)
        EXPECT_EQ(sent, bytesOf(c.request));
    if (x.ok()) {
        EXPECT_EQ(x.reply, c.reply);
        EXPECT_DOUBLE_EQ(x.rttMs, c.rttMs);
        EXPECT_EQ(x.check.address, c.address);
    }
    if (c.outcome == Outcome::Exception) {
        EXPECT_EQ(x.check.exceptionCode, c.exceptionCode);
    }
}

// One good try, also where two retries were allowed: they must stay unused.
const std::vector<Outcome> kOnce { Outcome::Ok };

// The times probe the 500 ms timeout. 501 is silence without a retry; 708 is late but accepted if
// a retry was still to come, and silence if not; 1001 misses the extra wait too. kGood without its
// first byte has eight of nine bytes and is incomplete, but one noise byte makes up the length and
// the CRC fails instead. A wrong reply (status 5) outweighs later silence (status 4).
INSTANTIATE_TEST_SUITE_P(Cli, Exchange,
    ::testing::Values(
        Case { "GoodReply", kRead, { { { 20, kGood } } }, 2, Outcome::Ok, kOnce, 0, kGood, 20, 1 },
        Case { "ReplyInPieces", kRead, { { { 5, part(kGood, 0, 4) }, { 12, part(kGood, 4, 9) } } },
            2, Outcome::Ok, kOnce, 0, kGood, 12, 1 },
        Case { "TrailingBytesIgnored", kRead, { { { 9, cat(kGood, { 0x00, 0x00 }) } } }, 2,
            Outcome::Ok, kOnce, 0, kGood, 9, 1 },
        Case { "EchoSkipped", kRead, { { { 8, bytesOf(kRead) }, { 25, kGood } } }, 2, Outcome::Ok,
            kOnce, 0, kGood, 25, 1 },
        Case { "EchoInPiecesSkipped", kRead,
            { { { 4, part(bytesOf(kRead), 0, 5) }, { 8, cat(part(bytesOf(kRead), 5, 8), { 0x01 }) },
                { 25, part(kGood, 1, 9) } } },
            2, Outcome::Ok, kOnce, 0, kGood, 25, 1 },
        Case { "EchoOnly", kRead, { { { 8, bytesOf(kRead) } } }, 0, Outcome::Echo,
            { Outcome::Echo }, 4 },
        Case { "Silence", kRead, {}, 2, Outcome::NoReply,
            { Outcome::NoReply, Outcome::NoReply, Outcome::NoReply }, 4 },
        Case { "LateReplyIsNoReply", kRead, { { { 501, kGood } } }, 0, Outcome::NoReply,
            { Outcome::NoReply }, 4 },
        Case { "RetryAfterSilence", kRead, { {}, { { 20, kGood } } }, 2, Outcome::Ok,
            { Outcome::NoReply, Outcome::Ok }, 0, kGood, 20, 1 },
        Case { "RetryAfterBadCrc", kRead, { { { 20, kBadCrc } }, { { 20, kGood } } }, 2,
            Outcome::Ok, { Outcome::BadCrc, Outcome::Ok }, 0, kGood, 20, 1 },
        Case { "WrongReplyOutweighsLaterSilence", kRead, { { { 20, kBadCrc } } }, 2,
            Outcome::BadCrc, { Outcome::BadCrc, Outcome::NoReply, Outcome::NoReply }, 5 },
        Case { "Incomplete", kRead, { { { 20, part(kGood, 0, 5) } } }, 0, Outcome::Incomplete,
            { Outcome::Incomplete }, 5 },
        Case { "OtherAddress", kRead,
            { { { 20, withCrc({ 0x02, 0x03, 0x04, 0x09, 0xC4, 0x17, 0x70 }) } } }, 0,
            Outcome::OtherAddress, { Outcome::OtherAddress }, 5 },
        Case { "OtherFunction", kRead,
            { { { 20, withCrc({ 0x01, 0x04, 0x04, 0x09, 0xC4, 0x17, 0x70 }) } } }, 0,
            Outcome::OtherFunction, { Outcome::OtherFunction }, 5 },
        Case { "WrongByteCount", kRead, { { { 20, withCrc({ 0x01, 0x03, 0x02, 0x09, 0xC4 }) } } },
            0, Outcome::WrongByteCount, { Outcome::WrongByteCount }, 5 },
        Case { "Exception", kRead, { { { 20, withCrc({ 0x01, 0x83, 0x02 }) } } }, 0,
            Outcome::Exception, { Outcome::Exception }, 5, {}, 0, 1, 0x02 },
        Case { "WriteAnsweredFromAnyAddress", kOffset, { { { 20, kOffsetReply } } }, 2, Outcome::Ok,
            kOnce, 0, kOffsetReply, 20, 1 },
        Case { "WriteAnsweredWithAnotherValue", kOffset,
            { { { 20, withCrc({ 0x01, 0x06, 0x0A, 0x00, 0x00, 0x00 }) } } }, 0,
            Outcome::WrongContent, { Outcome::WrongContent }, 5 },
        Case { "WriteAnsweredWithItself", kOffsetTo1, { { { 20, bytesOf(kOffsetTo1) } } }, 2,
            Outcome::Ok, kOnce, 0, bytesOf(kOffsetTo1), 20, 1 },
        Case { "AddressChangeEchoedThenAnsweredFromTheNewAddress", kChange,
            { { { 8, bytesOf(kChange) }, { 30, kChangeReply } } }, 2, Outcome::Ok, kOnce, 0,
            kChangeReply, 30, 7 },
        Case { "AddressReadAnsweredByAnyAddress", kAddressRead, { { { 20, kAddressReply } } }, 2,
            Outcome::Ok, kOnce, 0, kAddressReply, 20, 7 },
        // A reply after the timeout and before the retry is late: no retry goes out.
        Case { "LateBeforeTheRetry", kRead, { { { 708, kGood } } }, 2, Outcome::Late,
            { Outcome::Late }, 0, kGood, 708, 1 },
        Case { "LateAfterAnEcho", kRead, { { { 8, bytesOf(kRead) }, { 708, kGood } } }, 1,
            Outcome::Late, { Outcome::Late }, 0, kGood, 708, 1 },
        Case { "LateCutShortAtTheTimeout", kRead,
            { { { 490, part(kGood, 0, 4) }, { 510, part(kGood, 4, 9) } } }, 1, Outcome::Late,
            { Outcome::Late }, 0, kGood, 510, 1 },
        Case { "NoGraceAfterTheLastTry", kRead, { { { 708, kGood } } }, 0, Outcome::NoReply,
            { Outcome::NoReply }, 4 },
        Case { "TooLateEvenForTheGrace", kRead, { { { 1001, kGood } } }, 1, Outcome::NoReply,
            { Outcome::NoReply, Outcome::NoReply }, 4 },
        Case { "FirstByteLost", kRead, { { { 20, part(kGood, 1, 9) } } }, 0, Outcome::Incomplete,
            { Outcome::Incomplete }, 5 },
        Case { "FirstByteLostThenNoise", kRead, { { { 20, cat(part(kGood, 1, 9), { 0x00 }) } } }, 0,
            Outcome::BadCrc, { Outcome::BadCrc }, 5 },
        Case { "PortLostEndsTheRetries", kRead, { { { 5, {}, true } } }, 2, Outcome::DeviceLost,
            { Outcome::DeviceLost }, 3 }),
    [](const auto &info) { return info.param.name; });

TEST(Exchange, WrongReplyEndsItsTryOnceTheLineIsQuiet)
{
    // A bad reply whose tail comes 10 ms later: the next try waits for the tail, then 20 ms of
    // silence, not for the whole timeout.
    PlaybackLine line({ { { 20, part(kBadCrc, 0, 9) }, { 30, { 0xAA } } }, { { 20, kGood } } });
    // The bytes at 20 ms start the quiet time and the tail at 30 restarts it, so the retry goes
    // out at 30 + 20 = 50. Without the restart it would be 40.
    const rn::cli::Exchange x = rn::cli::transact(line, kRead, { 500, 1, 20 });
    ASSERT_TRUE(x.ok());
    ASSERT_EQ(line.sentAt.size(), 2u);
    EXPECT_EQ(line.sentAt[1] - line.sentAt[0], std::chrono::milliseconds(50));
}

TEST(Exchange, StopEndsAtOnce)
{
    PlaybackLine line({});
    line.stop = true;
    const rn::cli::Exchange x = rn::cli::transact(line, kRead, { 500, 2, 20 });
    EXPECT_TRUE(x.stopped);
    // The request itself still goes out, as send does not look at stop; the two retries do not.
    EXPECT_EQ(line.sent.size(), 1u);
}

TEST(Exchange, FloodKeepsAReplysWorth)
{
    // 100 chunks of 10 000 bytes, 1 ms apart.
    Answer flood;
    for (int i = 0; i < 100; ++i)
        flood.push_back({ 20 + i, Bytes(10000, 0x55) });
    // Puts the request's function code where a reply carries it; the rest stays 0x55, and the
    // verdict expected is a failed CRC.
    flood.front().bytes[1] = 0x03;
    PlaybackLine line({ flood });
    const rn::cli::Exchange x = rn::cli::transact(line, kRead, { 500, 0, 20 });
    EXPECT_EQ(x.outcome, Outcome::BadCrc);
    EXPECT_EQ(x.received.size(), rn::cli::kKeptBytes);
    // Memory is bounded but the count is not: kept and discarded bytes together are all 100 × 10
    // 000.
    EXPECT_EQ(x.received.size() + x.discarded, 1000000u);
}

TEST(Exchange, IncompleteReplyCountedBehindTheEcho)
{
    PlaybackLine line({ { { 8, cat(bytesOf(kRead), part(kGood, 0, 3)) } } });
    const rn::cli::Exchange x = rn::cli::transact(line, kRead, { 500, 0, 20 });
    EXPECT_EQ(x.outcome, Outcome::Incomplete);
    EXPECT_EQ(x.received.size(), 11u);
    // The received bytes still include the echo, and echoBytes tells where the reply begins: 11 −
    // 8 leaves the 3 bytes that came of it.
    EXPECT_EQ(x.echoBytes, 8u);
}

} // namespace
