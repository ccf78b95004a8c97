// The command-line program's scan and address change on a bus of simulated sensors, each at its
// own rate, on a clock of the line's own: replies take their wire time, several at once collide.

#include "cli/commands.h"
#include "cli/options.h"
#include "lines.h"
#include "output/rowwriter.h"
#include "protocol/outcome.h"
#include "protocol/sensorprotocol.h"
#include "reading/reading.h"
#include "sim/sensor.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <set>
#include <string>
#include <vector>

namespace {

using namespace std::chrono_literals;
using rn::cli::Bytes;
using rn::cli::Clock;
using rn::cli::Line;

struct OnBus {
    rn::sim::Sensor sensor;
    int baud;
};

class BusLine : public Line {
public:
    explicit BusLine(std::vector<OnBus> sensors) : m_sensors(std::move(sensors)) { }

    Clock::time_point now() const override { return m_now; }
    bool open(int baud, rn::cli::OpenFailure &) override
    {
        m_baud = baud;
        return true;
    }
    bool isOpen() const override { return true; }
    bool setBaud(int baud) override
    {
        m_baud = baud;
        return true;
    }
    bool send(std::span<const std::uint8_t> bytes) override
    {
        const std::size_t index = sent.size();
        sent.emplace_back(bytes.begin(), bytes.end());
        sentAt.push_back(m_baud);
        sentTime.push_back(m_now);
        m_pending.clear();
        if (unheard.contains(index))
            return true;
        for (OnBus &s : m_sensors) {
            if (s.baud != m_baud)
                continue;
            if (silent && silent(s.sensor.address(), m_now - Clock::time_point {}))
                continue;
            const Bytes reply = s.sensor.handle(bytes).reply;
            if (reply.empty() || lost.contains(index))
                continue;
            // Several drivers at once: what the line carries is neither's frame.
            if (m_pending.size() < reply.size())
                m_pending.resize(reply.size());
            for (std::size_t i = 0; i < reply.size(); ++i)
                m_pending[i] |= reply[i];
        }
        m_replyAt = m_now
            + std::chrono::microseconds(
                (bytes.size() + m_pending.size()) * 10 * 1'000'000 / std::size_t(m_baud) + 5000);
        return true;
    }
    Received receive(Clock::time_point deadline) override
    {
        if (!m_pending.empty() && m_replyAt <= deadline) {
            m_now = std::max(m_now, m_replyAt);
            lastData = m_now;
            return { Wait::Data, std::exchange(m_pending, {}) };
        }
        m_now = std::max(m_now, deadline);
        return { Wait::Timeout, {} };
    }
    bool sleepUntil(Clock::time_point until) override
    {
        m_now = std::max(m_now, until);
        return true;
    }
    bool stopRequested() const override { return false; }

    const rn::sim::Sensor &sensor(std::size_t i) const { return m_sensors[i].sensor; }

    std::vector<Bytes> sent;
    std::vector<int> sentAt; // the rate of each
    std::vector<Clock::time_point> sentTime; // on the line's clock
    Clock::time_point lastData {}; // when the last bytes came
    // Whether the sensor at the address is dead at that time on the line's clock.
    std::function<bool(int address, Clock::duration at)> silent;
    std::set<std::size_t> unheard; // requests (by index) no sensor hears
    std::set<std::size_t> lost; // requests whose replies are lost on the way back

private:
    std::vector<OnBus> m_sensors;
    int m_baud = 9600;
    Clock::time_point m_now {};
    Bytes m_pending;
    Clock::time_point m_replyAt {};
};

OnBus sensorAt(int address, int baud)
{
    return { rn::sim::Sensor(static_cast<std::uint8_t>(address)), baud };
}

struct Ran {
    int status = -1;
    std::string out;
    std::string err;
    double seconds = 0; // on the line's clock
};

std::string drain(std::FILE *f)
{
    std::string text;
    std::rewind(f);
    for (int c; (c = std::fgetc(f)) != EOF;)
        text += static_cast<char>(c);
    std::fclose(f);
    return text;
}

// What a poll tells a sink, in order, a word each.
class RecordingSink : public rn::cli::ReadingSink {
public:
    void start(const std::string &bus, std::span<const std::uint8_t> addresses,
        std::chrono::milliseconds apart) override
    {
        std::string text = "start " + bus;
        for (const std::uint8_t a : addresses)
            text += " " + std::to_string(a);
        events.push_back(text);
        this->apart = apart;
    }
    void reading(const rn::Reading &r) override
    {
        events.push_back("reading " + std::to_string(r.address) + " "
            + std::string(rn::outcomeToken(r.outcome)));
    }
    void availability(std::uint8_t address, bool online) override
    {
        events.push_back(std::to_string(address) + (online ? " online" : " offline"));
    }
    void finish() override { events.push_back("finish"); }

    std::vector<std::string> events;
    std::chrono::milliseconds apart {};
};

// The longest two requests to a sensor that answers were apart: what the sink was told must
// cover it (Home Assistant's values expire by it).
Clock::duration longestPeriod(const BusLine &line, int address);

// The service manager: what it was told, in order.
class RecordingService : public rn::cli::Service {
public:
    void ready() override { told.push_back("READY"); }
    void status(const std::string &text) override { told.push_back("STATUS " + text); }
    void stopping() override { told.push_back("STOPPING"); }

    std::vector<std::string> told;
};

Ran run(BusLine &line, std::vector<std::string> args, rn::cli::ReadingSink *sink = nullptr,
    rn::cli::Service *service = nullptr)
{
    args.insert(args.begin(), { "--device", "/dev/ttyBUS" });
    const rn::cli::Parsed parsed = rn::cli::parseCommandLine(args);
    EXPECT_EQ(parsed.kind, rn::cli::Parsed::Kind::Run) << parsed.error;
    rn::cli::Target target;
    target.device = "/dev/ttyBUS";
    target.baud = parsed.options.baud.value_or(9600);
    rn::cli::Console console;
    std::FILE *out = std::tmpfile();
    rn::output::RowWriter outWriter(fileno(out), "standard output");
    console.out = &outWriter;
    console.err = std::tmpfile();
    if (sink)
        console.sinks.push_back(sink);
    console.service = service;
    const Clock::time_point start = line.now();
    Ran r;
    r.status = rn::cli::runCommand(parsed.options, target, line, console, nullptr);
    r.seconds = std::chrono::duration<double>(line.now() - start).count();
    r.out = drain(out);
    r.err = drain(console.err);
    return r;
}

std::size_t addressReads(const BusLine &line)
{
    return static_cast<std::size_t>(std::count_if(line.sent.begin(), line.sent.end(),
        [](const Bytes &b) { return b[0] == rn::proto::kAnyAddress; }));
}

// --- scan ---

class LoneSensor : public ::testing::TestWithParam<int> { };

TEST_P(LoneSensor, FoundOnceAtItsRateByTheAddressReadsAlone)
{
    BusLine line({ sensorAt(7, GetParam()) });
    const Ran r = run(line, { "scan" });
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "address 7 at " + std::to_string(GetParam()) + " baud\n");
    // One address read at each of the six rates, nothing more.
    EXPECT_EQ(line.sent.size(), 6u);
    EXPECT_EQ(addressReads(line), 6u);
    EXPECT_EQ(line.sentAt, (std::vector<int> { 1200, 2400, 4800, 9600, 14400, 19200 }));
}

INSTANTIATE_TEST_SUITE_P(Cli, LoneSensor, ::testing::Values(1200, 2400, 4800, 9600, 14400, 19200));

TEST(CliScanOnBus, SilentRatesWaitWhatTheLineTakes)
{
    BusLine line({});
    const Ran r = run(line, { "scan" });
    EXPECT_EQ(r.status, 4);
    EXPECT_EQ(r.out, "");
    double expected = 0;
    for (const int baud : rn::cli::kBauds)
        expected += double(rn::replyDeadline(8, rn::proto::kAddressReplyLength, baud).count());
    EXPECT_NEAR(r.seconds * 1000, expected, 0.5);
    EXPECT_NE(r.err.find("no sensor answered at 1200, 2400, 4800, 9600, 14400, 19200 baud"),
        std::string::npos)
        << r.err;
}

TEST(CliScanOnBus, TimeoutGivenIsKept)
{
    BusLine line({});
    const Ran r = run(line, { "scan", "--bauds", "4800,9600", "--timeout-ms", "40" });
    EXPECT_EQ(r.status, 4);
    EXPECT_NEAR(r.seconds, 0.080, 0.0005);
}

TEST(CliScanOnBus, SeveralAtOneRateAreTakenApartByTheAddressScan)
{
    BusLine line({ sensorAt(3, 9600), sensorAt(8, 9600), sensorAt(5, 19200) });
    const Ran r = run(line, { "scan" });
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "address 3 at 9600 baud\naddress 8 at 9600 baud\naddress 5 at 19200 baud\n");
    EXPECT_NE(r.err.find("several sensors on the line answer it at once"), std::string::npos)
        << r.err;
    // The addresses were tried at 9600 only.
    EXPECT_EQ(line.sent.size(), 6u + 247u);
    EXPECT_EQ(std::count(line.sentAt.begin(), line.sentAt.end(), 9600), 248);
}

TEST(CliScanOnBus, AllAddressesTriesEveryAddressAtEveryRate)
{
    BusLine line({ sensorAt(7, 2400) });
    const Ran r
        = run(line, { "scan", "--all-addresses", "--addresses", "1-10", "--timeout-ms", "100" });
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "address 7 at 2400 baud\n");
    // Address 7 at 2400 is known from the address read; every other pair is tried.
    EXPECT_EQ(line.sent.size(), 6u * 11u - 1u);
}

TEST(CliScanOnBus, StartsAtTheFirstRateOfTheList)
{
    BusLine line({ sensorAt(2, 9600) });
    const Ran r = run(line, { "--baud", "9600", "scan", "--bauds", "4800,9600,19200" });
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "address 2 at 9600 baud\n");
    EXPECT_EQ(line.sentAt, (std::vector<int> { 4800, 9600, 19200 }));
}

// --- set-address ---

TEST(CliSetAddressOnBus, AnotherSensorAtTheNewAddressIsNoChange)
{
    BusLine line({ sensorAt(7, 9600) });
    const Ran r = run(line, { "--address", "5", "set-address", "7", "--timeout-ms", "50" });
    EXPECT_NE(r.status, 0);
    EXPECT_EQ(r.out, "");
    EXPECT_NE(r.err.find("read from address 5 at 9600 baud"), std::string::npos) << r.err;
    // Nothing was written.
    for (const Bytes &b : line.sent)
        EXPECT_NE(b[1], rn::proto::kWriteSingle);
}

TEST(CliSetAddressOnBus, ANewAddressThatAnswersIsRefused)
{
    BusLine line({ sensorAt(5, 9600), sensorAt(7, 9600) });
    const Ran r = run(line, { "--address", "5", "set-address", "7", "--timeout-ms", "50" });
    EXPECT_EQ(r.status, 5);
    EXPECT_EQ(r.out, "");
    EXPECT_NE(r.err.find("address 7 is taken: a sensor answers there; nothing was written"),
        std::string::npos)
        << r.err;
    for (const Bytes &b : line.sent)
        EXPECT_NE(b[1], rn::proto::kWriteSingle);
    EXPECT_EQ(line.sensor(0).address(), 5);
    EXPECT_EQ(line.sensor(1).address(), 7);
}

TEST(CliSetAddressOnBus, LostConfirmationIsAMoveWhenOnlyTheNewAddressAnswers)
{
    BusLine line({ sensorAt(5, 9600) });
    line.lost = { 2 }; // the write's echo, after the read at 5 and the look at 7
    const Ran r = run(line, { "--address", "5", "set-address", "7", "--timeout-ms", "50" });
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "address 5 changed to 7\n");
    EXPECT_NE(r.err.find("answers at address 7 and no longer at 5"), std::string::npos) << r.err;
    EXPECT_EQ(line.sensor(0).address(), 7);
}

TEST(CliSetAddressOnBus, UnheardWriteWithTheOldAddressStillAnsweringCannotBeConfirmed)
{
    BusLine line({ sensorAt(5, 9600) });
    line.unheard = { 2, 3, 4 }; // the write and its retries
    const Ran r = run(line, { "--address", "5", "set-address", "7", "--timeout-ms", "50" });
    EXPECT_EQ(r.status, 4);
    EXPECT_EQ(r.out, "");
    EXPECT_NE(
        r.err.find("address 5 still answers: could not confirm the change"), std::string::npos)
        << r.err;
    EXPECT_EQ(line.sensor(0).address(), 5);
}

TEST(CliSetAddressOnBus, MovedButUnheardSaysHowToFindIt)
{
    BusLine line({ sensorAt(5, 9600) });
    line.lost = { 2, 5, 6, 7 }; // the write's echo, then every read back at 7
    const Ran r = run(line, { "--address", "5", "set-address", "7", "--timeout-ms", "50" });
    EXPECT_EQ(r.status, 4);
    EXPECT_EQ(r.out, "");
    EXPECT_NE(r.err.find("the sensor may have moved to 7"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("'rn6402k-cli read-address'"), std::string::npos) << r.err;
    EXPECT_EQ(line.sensor(0).address(), 7);
}

// --- read and poll on a bus ---

using rn::test::linesOf;

std::size_t occurrences(const std::string &text, const std::string &what)
{
    std::size_t n = 0;
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        ++n;
    return n;
}

// The requests to an address, as indexes into line.sent.
std::vector<std::size_t> requestsTo(const BusLine &line, int address)
{
    std::vector<std::size_t> out;
    for (std::size_t i = 0; i < line.sent.size(); ++i) {
        if (line.sent[i][0] == address)
            out.push_back(i);
    }
    return out;
}

Clock::duration longestPeriod(const BusLine &line, int address)
{
    Clock::duration longest {};
    const std::vector<std::size_t> sent = requestsTo(line, address);
    for (std::size_t k = 1; k < sent.size(); ++k)
        longest = std::max(longest, line.sentTime[sent[k]] - line.sentTime[sent[k - 1]]);
    return longest;
}

std::vector<OnBus> bus(std::initializer_list<int> addresses)
{
    std::vector<OnBus> out;
    for (const int a : addresses)
        out.push_back(sensorAt(a, 9600));
    return out;
}

TEST(CliReadOnBus, EachAddressInOrderAndTheWorstStatus)
{
    BusLine line(bus({ 1, 2, 3 }));
    Ran r = run(line, { "--address", "1-3", "read" });
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out,
        "address 1  25.00 °C  60.00 %RH\naddress 2  25.00 °C  60.00 %RH\n"
        "address 3  25.00 °C  60.00 %RH\n");

    // Address 5 has no sensor: its line says so, the others are read all the same.
    BusLine partly(bus({ 1, 3 }));
    r = run(partly, { "--address", "1,5,3", "read", "--json" });
    EXPECT_EQ(r.status, 4);
    const std::vector<std::string> rows = linesOf(r.out);
    ASSERT_EQ(rows.size(), 3u) << r.out;
    EXPECT_NE(rows[0].find(R"("address": 1, "temperature": 25.00)"), std::string::npos);
    EXPECT_NE(rows[1].find(R"("address": 5, "temperature": null)"), std::string::npos);
    EXPECT_NE(rows[1].find(R"("outcome": "no-reply")"), std::string::npos);
    EXPECT_NE(rows[2].find(R"("address": 3, "temperature": 25.00)"), std::string::npos);
    EXPECT_NE(r.err.find("read from address 5 at 9600 baud"), std::string::npos) << r.err;
    EXPECT_EQ((std::vector<Bytes>(partly.sent.begin(), partly.sent.begin() + 1))[0][0], 1);
    EXPECT_EQ(partly.sent.back()[0], 3);
}

// The wait between one exchange and the next: the 3.5-character silence rounded up to whole ms
// unless given.
TEST(CliReadOnBus, GapBetweenExchanges)
{
    const struct {
        int baud;
        std::vector<std::string> extra;
        int gapMs;
    } cases[] = {
        { 9600, {}, 4 }, // 3.65 ms
        { 1200, {}, 30 }, // 29.2 ms
        { 19200, {}, 2 }, // 1.8 ms
        { 9600, { "--gap-ms", "0" }, 0 },
        { 9600, { "--gap-ms", "25" }, 25 },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.baud);
        BusLine line({ sensorAt(1, c.baud), sensorAt(2, c.baud) });
        std::vector<std::string> args { "--baud", std::to_string(c.baud), "--address", "1,2",
            "read" };
        args.insert(args.end(), c.extra.begin(), c.extra.end());
        BusLine *at = &line;
        // The gap is measured from the first reply's last byte to the second request.
        bool first = true;
        Clock::time_point firstReply {};
        line.silent = [&](int, Clock::duration) {
            if (!first)
                firstReply = at->lastData;
            first = false;
            return false;
        };
        const Ran r = run(line, args);
        ASSERT_EQ(r.status, 0) << r.err;
        ASSERT_EQ(line.sentTime.size(), 2u);
        EXPECT_EQ(
            std::chrono::duration_cast<std::chrono::microseconds>(line.sentTime[1] - firstReply)
                .count(),
            c.gapMs * 1000);
    }
}

// Without --timeout-ms a try waits what the line needs for the reply, not a fixed time.
TEST(CliReadOnBus, TimeoutFromTheLine)
{
    for (const int baud : { 1200, 9600, 19200 }) {
        BusLine line({});
        const Ran r = run(line, { "--baud", std::to_string(baud), "read", "--retries", "0" });
        EXPECT_EQ(r.status, 4);
        EXPECT_NEAR(r.seconds * 1000,
            double(rn::replyDeadline(8, rn::proto::readReplyLength(2), baud).count()), 0.5)
            << baud;
    }
}

// A dead address is tried with its retries once, then once at 1, 2, 4, ... intervals up to
// the cap; the others are read every interval, their period off by at most one try.
TEST(CliPollOnBus, DeadAddressBacksOffAndDoesNotStallTheOthers)
{
    BusLine line(bus({ 1, 2, 3 }));
    line.silent = [](int address, Clock::duration) { return address == 2; };
    RecordingSink sink;
    // Its three tries and their listening (5 × 30 ms) and the other two fit in the interval.
    const Ran r = run(line,
        { "--address", "1-3", "poll", "--interval-ms", "250", "--count", "60", "--max-backoff-s",
            "5", "--timeout-ms", "30" },
        &sink);
    EXPECT_EQ(r.status, 0) << r.err;

    const Clock::time_point start = line.sentTime.front();
    std::vector<long long> slots;
    for (const std::size_t i : requestsTo(line, 2))
        slots.push_back((line.sentTime[i] - start) / 250ms);
    // Three tries in the first interval, then 1, 2, 4, 8, 16 intervals apart, then the cap of 20.
    EXPECT_EQ(slots, (std::vector<long long> { 0, 0, 0, 1, 3, 7, 15, 31, 51 }));

    for (const int address : { 1, 3 }) {
        const std::vector<std::size_t> sent = requestsTo(line, address);
        ASSERT_EQ(sent.size(), 60u) << address;
        // From the second cycle on: the first had the dead one's retries.
        for (std::size_t k = 2; k < sent.size(); ++k) {
            const auto period = std::chrono::duration_cast<std::chrono::microseconds>(
                line.sentTime[sent[k]] - line.sentTime[sent[k - 1]]);
            EXPECT_LE(std::abs(period.count() - 250'000), (30 + 4) * 1000)
                << address << " at " << k;
        }
    }

    // A row each time it is tried, with its outcome; one line when it goes offline, none while
    // it stays.
    const std::vector<std::string> rows = linesOf(r.out);
    EXPECT_EQ(rows.size(), 60u + 60u + 7u);
    EXPECT_EQ(std::count_if(rows.begin(), rows.end(),
                  [](const std::string &row) {
                      return row.find("  address 2  -- °C  -- %RH  no-reply") != std::string::npos;
                  }),
        7);
    EXPECT_EQ(occurrences(r.err, "offline now"), 1u) << r.err;
    EXPECT_EQ(occurrences(r.err, "is back"), 0u) << r.err;
    EXPECT_NE(r.err.find("address 2 at 9600 baud on /dev/ttyBUS: no reply within 30 ms (3 tries); "
                         "offline now"),
        std::string::npos)
        << r.err;
    // The summary per address, then the poll's.
    EXPECT_NE(r.err.find("address 1: 60 polls, 60 ok"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("address 2: 7 polls, 0 ok, 7 no reply, 100.0 % lost"), std::string::npos)
        << r.err;
    EXPECT_NE(r.err.find("rn6402k-cli: 127 polls, 120 ok, 7 no reply"), std::string::npos) << r.err;

    for (const int address : { 1, 3 })
        EXPECT_LE(longestPeriod(line, address), sink.apart) << address;

    ASSERT_GE(sink.events.size(), 4u);
    EXPECT_EQ(sink.events.front(), "start ttyBUS 1 2 3");
    EXPECT_EQ(sink.events[2], "reading 2 no-reply");
    EXPECT_EQ(sink.events[3], "2 offline");
    EXPECT_EQ(sink.events.back(), "finish");
    EXPECT_EQ(std::count(sink.events.begin(), sink.events.end(), "reading 2 no-reply"), 7);
}

// A bus whose round takes longer than the interval: its sensors' readings are as far apart as
// the round, and the sink is told so, not the interval.
TEST(CliPollOnBus, ReadingsApartByTheRoundWhenItOverrunsTheInterval)
{
    BusLine line(bus({ 1, 2, 3, 4, 5, 6, 7, 8 }));
    line.silent = [](int address, Clock::duration) { return address == 8; };
    RecordingSink sink;
    const Ran r = run(line,
        { "--address", "1-8", "poll", "--interval-ms", "50", "--count", "6", "--timeout-ms", "30" },
        &sink);
    EXPECT_EQ(r.status, 0) << r.err;
    for (const int address : { 1, 4, 7 }) {
        const Clock::duration longest = longestPeriod(line, address);
        EXPECT_GT(longest, 50ms) << address;
        EXPECT_LE(longest, sink.apart) << address;
    }
}

// A sensor that dies and comes back: offline once, back once, read every interval again.
TEST(CliPollOnBus, AddressComesBack)
{
    BusLine line(bus({ 1, 2 }));
    line.silent
        = [](int address, Clock::duration at) { return address == 2 && at >= 2s && at < 4s; };
    RecordingSink sink;
    const Ran r = run(line,
        { "--address", "1,2", "poll", "--interval-ms", "200", "--count", "40", "--timeout-ms",
            "30" },
        &sink);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(occurrences(r.err, "offline now"), 1u) << r.err;
    EXPECT_EQ(occurrences(r.err, "is back, after"), 1u) << r.err;
    EXPECT_LT(r.err.find("offline now"), r.err.find("is back"));
    EXPECT_EQ(std::count(sink.events.begin(), sink.events.end(), "2 offline"), 1);
    EXPECT_EQ(std::count(sink.events.begin(), sink.events.end(), "2 online"), 1);
    EXPECT_LT(std::find(sink.events.begin(), sink.events.end(), "2 offline"),
        std::find(sink.events.begin(), sink.events.end(), "2 online"));

    // Offline at 2.0 s, tried once at 2.2, 2.6 and 3.4 s, answering at 5.0 s; each interval
    // again from then on.
    const std::vector<std::size_t> sent = requestsTo(line, 2);
    const Clock::time_point start = line.sentTime.front();
    std::vector<long long> slots;
    for (const std::size_t i : sent)
        slots.push_back((line.sentTime[i] - start) / 200ms);
    std::vector<long long> expected;
    for (long long k = 0; k <= 10; ++k)
        expected.push_back(k);
    expected.insert(expected.end(), { 10, 10, 11, 13, 17 });
    for (long long k = 25; k < 40; ++k)
        expected.push_back(k);
    EXPECT_EQ(slots, expected);
    // A row each time an address was tried: its retries are one.
    EXPECT_EQ(linesOf(r.out).size(), 40u + sent.size() - 2) << r.out;
}

// A poll of one address keeps its lines: no address in the text, a failed read on standard
// error only; offline and back are said there too.
TEST(CliPollOnBus, OneAddressAsBefore)
{
    BusLine line(bus({ 1 }));
    line.silent = [](int, Clock::duration at) { return at >= 200ms && at < 1000ms; };
    // The line's timeout given as such: a retry listens as long again, not the second a
    // timeout of the line's own would have, so the silence outlasts the retries.
    const Ran r
        = run(line, { "poll", "--interval-ms", "100", "--count", "12", "--timeout-ms", "122" });
    EXPECT_EQ(r.status, 0) << r.err;
    const std::vector<std::string> rows = linesOf(r.out);
    EXPECT_EQ(rows.size(), 12u - 2u) << r.out;
    for (const std::string &row : rows)
        EXPECT_TRUE(row.ends_with("  25.00 °C  60.00 %RH")) << row;
    EXPECT_EQ(occurrences(r.err, "offline now"), 1u) << r.err;
    EXPECT_EQ(occurrences(r.err, "is back"), 1u) << r.err;
    EXPECT_EQ(r.err.find("address 1:"), std::string::npos) << r.err;
}

// The unit's status line says how many sensors answer, once each time that changes.
TEST(CliPollOnBus, ServiceStatusCountsTheSensorsOnline)
{
    BusLine line(bus({ 1, 2, 3 }));
    line.silent
        = [](int address, Clock::duration at) { return address == 2 && at >= 1s && at < 2s; };
    RecordingService service;
    const Ran r = run(line,
        { "--address", "1-3", "poll", "--interval-ms", "250", "--count", "20", "--timeout-ms",
            "30" },
        nullptr, &service);
    EXPECT_EQ(r.status, 0) << r.err;
    ASSERT_EQ(service.told.size(), 6u);
    EXPECT_EQ(service.told[0], "READY");
    EXPECT_EQ(service.told[1], "STATUS 3 of 3 sensors online");
    EXPECT_EQ(service.told[2], "STATUS 2 of 3 sensors online");
    EXPECT_EQ(service.told[3], "STATUS 3 of 3 sensors online");
    // Address 2 tried at 1.0 s with its retries, then at 1.25, 1.75 and 2.75 s, answering.
    EXPECT_EQ(service.told[4].rfind("STATUS 56 polls, 53 ok, 3 no reply", 0), 0u)
        << service.told[4];
    EXPECT_EQ(service.told[5], "STOPPING");
}

} // namespace
