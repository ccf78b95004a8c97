// rn6402k-cli against pymodbus's RTU server, a Modbus peer the project did not write: ids 1 and
// 2 answer 25.00 °C and 60.00 %RH from their holding and input registers, any other id is
// silent, and a write to the address register is taken as any standard server takes it.

#include "lines.h"
#include "pymodbusprocess.h"

#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>
#include <regex>
#include <string>
#include <vector>

namespace {

using rn::test::PymodbusProcess;

constexpr int kPatienceMs = 30000; // a loaded machine is slow, never wrong
const std::string kTime = R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}[+-]\d\d:\d\d)";
const std::string kReading = "25.00 °C  60.00 %RH";
const std::string kHint = "rn6402k-cli: check the wiring (A and B), the power, the address "
                          "(read-address or scan finds it) and the baud rate\n";

struct Ran {
    int status = -1;
    std::string out;
    std::string err;
};

using rn::test::linesOf;

bool matches(const std::string &text, const std::string &pattern)
{
    return std::regex_match(text, std::regex(pattern));
}

// One server for the whole suite: it keeps no state the cases change but the address register,
// which only set-address writes and nothing reads.
class PeerCli : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        s_peer = new PymodbusProcess;
        s_started = s_peer->start(RN_PEER_PYTHON, RN_PEER_SCRIPT, "1,2");
    }
    static void TearDownTestSuite()
    {
        delete s_peer;
        s_peer = nullptr;
    }
    void SetUp() override
    {
        if (!s_started && s_peer->unavailable())
            GTEST_SKIP() << "no pymodbus to test against: " << s_peer->error();
        ASSERT_TRUE(s_started) << s_peer->error();
    }

    static const std::string &device() { return s_peer->device(); }

    static Ran cli(const std::vector<std::string> &args)
    {
        QStringList arguments { "--device", QString::fromStdString(device()) };
        for (const std::string &a : args)
            arguments << QString::fromStdString(a);
        QProcess p;
        p.start(RN_CLI_PROGRAM, arguments);
        Ran ran;
        if (!p.waitForFinished(kPatienceMs)) {
            p.kill();
            p.waitForFinished();
            ran.err = "did not end";
            return ran;
        }
        ran.status = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
        ran.out = p.readAllStandardOutput().toStdString();
        ran.err = p.readAllStandardError().toStdString();
        return ran;
    }

    static inline PymodbusProcess *s_peer = nullptr;
    static inline bool s_started = false;
};

// Where the peer answers, its interpreter gets a second to do so on a loaded machine; where it is
// silent, the default wait stays, as the messages name it.
struct OneShot {
    const char *name;
    std::vector<std::string> args;
    int status;
    std::string out; // the whole of standard output, as a pattern
    std::vector<std::string> err; // lines standard error holds, each whole
};

void PrintTo(const OneShot &c, std::ostream *os)
{
    *os << c.name;
}

class PeerCliOneShot : public PeerCli, public ::testing::WithParamInterface<OneShot> { };

TEST_P(PeerCliOneShot, StatusOutputAndMessages)
{
    const OneShot &c = GetParam();
    const Ran ran = cli(c.args);
    EXPECT_EQ(ran.status, c.status) << ran.err;
    EXPECT_TRUE(matches(ran.out, c.out)) << ran.out;
    // With -v every line has its time; the frames are what the peer saw and said.
    std::vector<std::string> said;
    for (const std::string &line : linesOf(ran.err))
        said.push_back(std::regex_replace(line, std::regex("^" + kTime + " "), ""));
    for (const std::string &line : c.err) {
        EXPECT_NE(std::find(said.begin(), said.end(), line), said.end())
            << "no line \"" << line << "\" in:\n"
            << ran.err;
    }
    if (c.err.empty()) {
        EXPECT_EQ(ran.err, "");
    }
}

INSTANTIATE_TEST_SUITE_P(Peer, PeerCliOneShot,
    ::testing::Values(OneShot { "read", { "--address", "1", "read", "--timeout-ms", "1000" }, 0,
                          kReading + "\n", {} },
        OneShot { "readJson", { "--address", "1", "read", "--json", "--timeout-ms", "1000" }, 0,
            R"(\{"time": ")" + kTime
                + R"(", "address": 1, "temperature": 25\.00, "humidity": 60\.00, "rtt_ms": \d+\.\d, "outcome": "ok"\}\n)",
            {} },
        OneShot { "holdingRegisters", { "-v", "--address", "1", "read", "--timeout-ms", "1000" }, 0,
            kReading + "\n",
            { "sent 01 03 00 00 00 02 C4 0B", "received 01 03 04 09 C4 17 70 B6 46" } },
        OneShot { "inputRegisters",
            { "-v", "--address", "1", "--function", "4", "read", "--timeout-ms", "1000" }, 0,
            kReading + "\n",
            { "sent 01 04 00 00 00 02 71 CB", "received 01 04 04 09 C4 17 70 B7 F1" } },
        OneShot { "secondId", { "--address", "2", "read", "--json", "--timeout-ms", "1000" }, 0,
            R"(\{"time": ")" + kTime
                + R"(", "address": 2, "temperature": 25\.00, "humidity": 60\.00, "rtt_ms": \d+\.\d, "outcome": "ok"\}\n)",
            {} }),
    [](const auto &info) { return std::string(info.param.name); });

TEST_F(PeerCli, WrongAddressIsNoReplyWithTheHint)
{
    const Ran ran = cli({ "--address", "5", "read" });
    EXPECT_EQ(ran.status, 4);
    EXPECT_EQ(ran.out, "");
    EXPECT_EQ(ran.err,
        "rn6402k-cli: read from address 5 at 9600 baud on " + device()
            + ": no reply within 122 ms (3 tries)\n" + kHint);
}

// Three rows in each output, the same readings in both.
TEST_F(PeerCli, PollWritesCsvAndInflux)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString csv = dir.filePath("readings.csv");
    const Ran ran = cli({ "--address", "1", "poll", "--count", "3", "--interval-ms", "100",
        "--timeout-ms", "1000", "--csv", csv.toStdString(), "--influx", "-" });
    ASSERT_EQ(ran.status, 0) << ran.err;

    const std::string port = QFileInfo(QString::fromStdString(device())).fileName().toStdString();
    const std::vector<std::string> influx = linesOf(ran.out);
    ASSERT_EQ(influx.size(), 3u) << ran.out;
    const std::regex influxRow("rn6402k,port=" + port
        + R"(,address=1 temperature=25\.00,humidity=60\.00,rtt_ms=(\d+\.\d),outcome="ok" (\d{19}))");

    QFile file(csv);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const std::vector<std::string> rows = linesOf(file.readAll().toStdString());
    ASSERT_EQ(rows.size(), 4u);
    EXPECT_EQ(rows[0], "time,address,temperature,humidity,outcome,rtt_ms");
    const std::regex csvRow("(" + kTime + R"(),1,25\.00,60\.00,ok,(\d+\.\d))");
    for (std::size_t i = 0; i < 3; ++i) {
        std::smatch in;
        std::smatch row;
        ASSERT_TRUE(std::regex_match(influx[i], in, influxRow)) << influx[i];
        ASSERT_TRUE(std::regex_match(rows[i + 1], row, csvRow)) << rows[i + 1];
        EXPECT_EQ(in[1], row[2]) << "the round trip of read " << i;
    }
    EXPECT_TRUE(matches(
        ran.err, R"(rn6402k-cli: 3 polls, 3 ok, 0\.0 % lost, rtt min/median/max [\d./]+ ms\n)"))
        << ran.err;
}

// Address 3 is not served: its rows say so, it is said offline once, and the others go on.
TEST_F(PeerCli, UnservedAddressGoesOffline)
{
    const Ran ran = cli({ "--address", "1-3", "poll", "--count", "2", "--interval-ms", "200" });
    EXPECT_EQ(ran.status, 0) << ran.err;
    const std::vector<std::string> rows = linesOf(ran.out);
    ASSERT_EQ(rows.size(), 6u) << ran.out;
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const int address = int(i % 3) + 1;
        const std::string rest = address == 3 ? "-- °C  -- %RH  no-reply" : kReading;
        EXPECT_TRUE(matches(rows[i], kTime + "  address " + std::to_string(address) + "  " + rest))
            << rows[i];
    }
    const std::vector<std::string> said = linesOf(ran.err);
    ASSERT_EQ(said.size(), 5u) << ran.err;
    EXPECT_TRUE(matches(said[0],
        "rn6402k-cli: " + kTime + " address 3 at 9600 baud on " + device()
            + R"(: no reply within 122 ms \(3 tries\); offline now, tried once at growing intervals up to 60 s until it answers)"))
        << said[0];
    EXPECT_TRUE(matches(said[1], R"(rn6402k-cli: address 1: 2 polls, 2 ok, 0\.0 % lost, .*)"))
        << said[1];
    EXPECT_TRUE(matches(said[2], R"(rn6402k-cli: address 2: 2 polls, 2 ok, 0\.0 % lost, .*)"))
        << said[2];
    EXPECT_EQ(said[3], "rn6402k-cli: address 3: 2 polls, 0 ok, 2 no reply, 100.0 % lost");
    EXPECT_TRUE(matches(said[4], R"(rn6402k-cli: 6 polls, 4 ok, 2 no reply, 33\.3 % lost, .*)"))
        << said[4];
}

// A standard server answers the write from the id it has and keeps it: the new address stays
// silent, so the change must not be reported as made.
TEST_F(PeerCli, SetAddressAnsweredFromTheOldIdIsNotConfirmed)
{
    const Ran ran = cli({ "-v", "--address", "1", "set-address", "9" });
    EXPECT_EQ(ran.status, 4) << ran.err;
    EXPECT_EQ(ran.out, "");
    EXPECT_NE(ran.err.find("sent 01 06 0B 00 00 09 4B E8\n"), std::string::npos) << ran.err;
    EXPECT_NE(ran.err.find("received 01 06 0B 00 00 09 4B E8\n"), std::string::npos) << ran.err;
    EXPECT_NE(ran.err.find("sent 09 03 00 00 00 02 C5 43\n"), std::string::npos) << ran.err;
    EXPECT_TRUE(ran.err.ends_with("and address 1 still answers: could not confirm the change\n"))
        << ran.err;

    // And so it is: the old address answers, the new one does not.
    EXPECT_EQ(cli({ "--address", "1", "read" }).out, kReading + "\n");
    EXPECT_EQ(cli({ "--address", "9", "read", "--retries", "0" }).status, 4);
}

} // namespace
