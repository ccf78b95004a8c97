// The command-line program's scan and address change on a bus of simulated sensors, each at its
// own rate, on a clock of the line's own: replies take their wire time, several at once collide.

#include "cli/commands.h"
#include "cli/options.h"
#include "output/rowwriter.h"
#include "protocol/outcome.h"
#include "protocol/sensorprotocol.h"
#include "sim/sensor.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <set>
#include <string>
#include <vector>

namespace {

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
        m_pending.clear();
        if (unheard.contains(index))
            return true;
        for (OnBus &s : m_sensors) {
            if (s.baud != m_baud)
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

Ran run(BusLine &line, std::vector<std::string> args)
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

TEST(CliSetAddressOnBus, LostConfirmationIsAMoveWhenOnlyTheNewAddressAnswers)
{
    BusLine line({ sensorAt(5, 9600) });
    line.lost = { 1 }; // the write's echo
    const Ran r = run(line, { "--address", "5", "set-address", "7", "--timeout-ms", "50" });
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "address 5 changed to 7\n");
    EXPECT_NE(r.err.find("answers at address 7 and no longer at 5"), std::string::npos) << r.err;
    EXPECT_EQ(line.sensor(0).address(), 7);
}

TEST(CliSetAddressOnBus, UnheardWriteWithTheOldAddressStillAnsweringCannotBeConfirmed)
{
    BusLine line({ sensorAt(5, 9600) });
    line.unheard = { 1, 2, 3 }; // the write and its retries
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
    line.lost = { 1, 4, 5, 6 }; // the write's echo, then every read back at 7
    const Ran r = run(line, { "--address", "5", "set-address", "7", "--timeout-ms", "50" });
    EXPECT_EQ(r.status, 4);
    EXPECT_EQ(r.out, "");
    EXPECT_NE(r.err.find("the sensor may have moved to 7"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("'rn6402k-cli read-address'"), std::string::npos) << r.err;
    EXPECT_EQ(line.sensor(0).address(), 7);
}

} // namespace
