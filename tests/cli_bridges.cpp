// rn6402k-cli poll feeding an MQTT broker and a Prometheus scrape, end to end: the program against
// the simulated sensor, a mosquitto broker of the test's own, and raw HTTP clients.
#include "mqttrig.h"
#include "simprocess.h"

#include <QDateTime>
#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QStandardPaths>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <fstream>
#include <regex>
#include <sstream>
#include <thread>

namespace {

using namespace rn::test;

const QString kCli = RN_CLI_PROGRAM;

// The program as a child; its standard output and error gathered while the test's loop runs.
class Cli {
public:
    ~Cli()
    {
        if (m_p.state() != QProcess::NotRunning) {
            m_p.kill();
            m_p.waitForFinished(5000);
        }
    }

    bool start(const QStringList &args,
        const QProcessEnvironment &env = QProcessEnvironment::systemEnvironment())
    {
        m_p.setProcessEnvironment(env);
        m_p.start(kCli, args);
        return m_p.waitForStarted(10000);
    }
    // Started by another program that runs it: wrapper's words, then the program and args.
    bool startThrough(const QStringList &wrapper, const QStringList &args)
    {
        m_p.start(wrapper.front(), wrapper.mid(1) + QStringList { kCli } + args);
        return m_p.waitForStarted(10000);
    }
    qint64 pid() const { return m_p.processId(); }
    bool running() const { return m_p.state() != QProcess::NotRunning; }
    void signal(int sig) { ::kill(static_cast<pid_t>(m_p.processId()), sig); }

    // Its exit status (128 + the signal that ended it), or -1 when it goes on past the limit.
    int wait(std::chrono::milliseconds limit = 30s)
    {
        if (!waitFor([&] { return !running(); }, limit))
            return -1;
        gather();
        return m_p.exitStatus() == QProcess::CrashExit ? 128 + SIGKILL : m_p.exitCode();
    }

    const std::string &out()
    {
        gather();
        return m_out;
    }
    const std::string &err()
    {
        gather();
        return m_err;
    }
    // The JSON lines of good reads printed so far, whole lines only.
    std::vector<std::string> goodLines()
    {
        std::vector<std::string> good;
        std::istringstream in(out());
        std::string line;
        while (std::getline(in, line) && !in.eof())
            if (line.find("\"outcome\": \"ok\"") != std::string::npos)
                good.push_back(line);
        return good;
    }

private:
    void gather()
    {
        m_out += m_p.readAllStandardOutput().toStdString();
        m_err += m_p.readAllStandardError().toStdString();
    }

    QProcess m_p;
    std::string m_out;
    std::string m_err;
};

std::vector<std::string> payloads(const std::vector<Message> &messages)
{
    std::vector<std::string> out;
    for (const Message &m : messages)
        out.push_back(m.payload);
    return out;
}

// A simulated sensor reachable as <dir>/hall.tty, so that its bus id is hall_tty.
bool startSim(SimProcess &sim, const QTemporaryDir &dir, const QStringList &more = {})
{
    return sim.start(RN_SIM_PROGRAM, QStringList { "--link", dir.filePath("hall.tty") } + more);
}

QStringList hallArgs(const QTemporaryDir &dir)
{
    return { "--device", dir.filePath("hall.tty"), "--timeout-ms", "80", "--retries", "0", "poll",
        "--json" };
}

TEST(CliMqtt, DiscoveryStatesAvailabilityAndHomeAssistantRestart)
{
    Broker broker;
    ASSERT_TRUE(broker.start());
    QTemporaryDir dir;
    SimProcess sim;
    // 5 answers, 2 silent, then answers again: offline at round 6, tried again one interval
    // later (silent), then two intervals later, at round 9 (back).
    ASSERT_TRUE(startSim(sim, dir, { "--die", "1:5:2" })) << sim.error();
    Subscriber sub;
    ASSERT_TRUE(sub.connect(broker.port(), { "homeassistant/#", "rn6402k/#" }));

    Cli cli;
    ASSERT_TRUE(cli.start(hallArgs(dir)
        + QStringList { "--interval-ms", "150", "--count", "18", "--mqtt",
            QStringLiteral("mqtt://127.0.0.1:%1").arg(broker.port()) }));
    ASSERT_TRUE(waitFor([&] { return sub.configs().size() == 2; }, 10s)) << cli.err();
    ASSERT_TRUE(waitFor([&] { return !sub.on("rn6402k/hall_tty/1/state").empty(); }, 10s));
    // Home Assistant restarted: every config again.
    sub.publish("homeassistant/status", "online");
    EXPECT_TRUE(waitFor([&] { return sub.configs().size() == 4; }, 10s));
    ASSERT_EQ(cli.wait(), 0) << cli.err();

    // Each good read is its state, as the program printed it, in order; a failed one is not.
    const std::vector<std::string> good = cli.goodLines();
    EXPECT_EQ(good.size(), 5u + 10u) << cli.out();
    EXPECT_EQ(payloads(sub.on("rn6402k/hall_tty/1/state")), good);
    EXPECT_EQ(payloads(sub.on("rn6402k/hall_tty/1/availability")),
        (std::vector<std::string> { "online", "offline", "online" }));
    EXPECT_EQ(payloads(sub.on("rn6402k/hall_tty/status")),
        (std::vector<std::string> { "online", "offline" }));
    EXPECT_EQ(cli.err().find("MQTT"), std::string::npos) << cli.err();
    // The sensor is online again before the first state that shows it back.
    bool away = false;
    bool announced = false;
    for (const Message &m : sub.messages()) {
        if (m.topic == "rn6402k/hall_tty/1/availability") {
            announced = away && m.payload == "online";
            away = away || m.payload == "offline";
        } else if (away && m.topic == "rn6402k/hall_tty/1/state") {
            EXPECT_TRUE(announced) << "a state came back before the sensor's availability";
            break;
        }
    }
    EXPECT_TRUE(away);

    // What a newcomer reads: the configs, the bridge offline, the sensor's last availability.
    Subscriber late;
    ASSERT_TRUE(late.connect(broker.port(), { "homeassistant/#", "rn6402k/#" }));
    ASSERT_TRUE(waitFor([&] { return late.messages().size() == 4; }));
    for (const Message &m : late.messages())
        EXPECT_TRUE(m.retained) << m.topic;
    EXPECT_EQ(payloads(late.on("rn6402k/hall_tty/status")), std::vector<std::string> { "offline" });
    EXPECT_EQ(payloads(late.on("rn6402k/hall_tty/1/availability")),
        std::vector<std::string> { "online" });
    for (const Message &m : late.configs()) {
        SCOPED_TRACE(m.topic);
        const QJsonObject c
            = QJsonDocument::fromJson(QByteArray::fromStdString(m.payload)).object();
        const QString kind = c["device_class"].toString();
        ASSERT_TRUE(kind == "temperature" || kind == "humidity") << m.payload;
        EXPECT_EQ(c["unit_of_measurement"].toString(), kind == "temperature" ? "°C" : "%");
        EXPECT_EQ(c["state_class"].toString(), "measurement");
        EXPECT_EQ(c["unique_id"].toString(), "rn6402k_hall_tty_1_" + kind);
        EXPECT_EQ(
            m.topic, "homeassistant/sensor/rn6402k_hall_tty_1_" + kind.toStdString() + "/config");
        EXPECT_EQ(c["state_topic"].toString(), "rn6402k/hall_tty/1/state");
        EXPECT_EQ(c["value_template"].toString(), "{{ value_json." + kind + " }}");
        const QJsonArray availability = c["availability"].toArray();
        ASSERT_EQ(availability.size(), 2);
        EXPECT_EQ(availability[0].toObject()["topic"].toString(), "rn6402k/hall_tty/status");
        EXPECT_EQ(
            availability[1].toObject()["topic"].toString(), "rn6402k/hall_tty/1/availability");
        EXPECT_EQ(c["availability_mode"].toString(), "all");
        EXPECT_EQ(c["expire_after"].toInt(),
            1); // 150 ms apart and one silent try of 80 ms, three times, whole seconds up
        EXPECT_EQ(c["device"].toObject()["model"].toString(), "RN6402K");
        EXPECT_FALSE(c["device"].toObject()["sw_version"].toString().isEmpty());
        EXPECT_EQ(c["origin"].toObject()["name"].toString(), "rn6402k-cli");
    }
}

// A broker that is not there is said while polling, once, and the readings are all taken.
// A poll's --json lines all good reads, none later after the one before than the interval
// allows (a skipped interval leaves a gap of two); how many there are.
int rowsAtTheirPace(const std::string &out, int intervalMs)
{
    QDateTime last;
    int rows = 0;
    std::istringstream in(out);
    std::string line;
    while (std::getline(in, line)) {
        const QJsonObject row = QJsonDocument::fromJson(QByteArray::fromStdString(line)).object();
        EXPECT_EQ(row["outcome"].toString(), "ok") << line;
        const QDateTime t = QDateTime::fromString(row["time"].toString(), Qt::ISODateWithMs);
        EXPECT_TRUE(t.isValid()) << line;
        if (last.isValid()) {
            EXPECT_LT(last.msecsTo(t), intervalMs * 19 / 10) << line;
        }
        last = t;
        ++rows;
    }
    return rows;
}

// A broker not reached is said once, as a warning into the journal, and not at all when quiet.
TEST(CliMqtt, UnreachedBrokerSaidOnce)
{
    // Standard error as the journal's stream, as systemd hands it over: JOURNAL_STREAM names it.
    const QStringList intoTheJournal { "sh", "-c",
        R"(JOURNAL_STREAM=$(stat -L -c %d:%i /proc/self/fd/2) exec "$@")", "sh" };
    const struct {
        const char *name;
        QStringList wrapper;
        QStringList more;
        const char *said; // nullptr: nothing about the broker
    } cases[] = {
        { "plain", {}, {}, "rn6402k-cli: the MQTT broker 127.0.0.1:" },
        { "into the journal", intoTheJournal, {}, "<4>rn6402k-cli: the MQTT broker 127.0.0.1:" },
        { "quiet", {}, { "--quiet" }, nullptr },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir dir;
        SimProcess sim;
        ASSERT_TRUE(startSim(sim, dir)) << sim.error();
        Cli cli;
        // Nothing listens on a free port; the poll lasts past the 5 s a broker has to be reached.
        const QStringList args = hallArgs(dir)
            + QStringList { "--interval-ms", "1000", "--count", "7", "--mqtt",
                  QStringLiteral("mqtt://127.0.0.1:%1").arg(freePort()) }
            + c.more;
        ASSERT_TRUE(c.wrapper.isEmpty() ? cli.start(args) : cli.startThrough(c.wrapper, args));
        EXPECT_EQ(cli.wait(), 0) << cli.err();
        const std::string err = cli.err();
        EXPECT_EQ(cli.goodLines().size(), 7u) << err;
        if (!c.said) {
            EXPECT_EQ(err, "");
            continue;
        }
        const std::string said = "is not reached yet (Connection refused)";
        const auto first = err.find(said);
        ASSERT_NE(first, std::string::npos) << err;
        EXPECT_EQ(err.find(said, first + 1), std::string::npos) << err;
        EXPECT_EQ(err.rfind(c.said, first), err.rfind('\n', first) + 1) << err;
        EXPECT_NE(err.find("7 polls, 7 ok"), std::string::npos) << err;
        EXPECT_NE(err.find("7 MQTT readings not sent"), std::string::npos) << err;
    }
}

// A name server on port 53 of a loopback address of its own that answers each query after a
// delay, or never: the A record 127.0.0.1, no other record.
class NameServer {
public:
    // Of this process, so that test runs side by side do not meet.
    explicit NameServer(int answerAfterMs)
        : m_after(answerAfterMs), m_address(QStringLiteral("127.53.%1.%2")
                                                .arg((::getpid() >> 8) & 0xff)
                                                .arg(::getpid() & 0xff)
                                                .toStdString())
    {
    }
    ~NameServer()
    {
        m_done = true;
        if (m_thread.joinable())
            m_thread.join();
        if (m_socket >= 0)
            ::close(m_socket);
    }

    bool start()
    {
        m_socket = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_in at {};
        at.sin_family = AF_INET;
        at.sin_port = htons(53);
        ::inet_pton(AF_INET, m_address.c_str(), &at.sin_addr);
        if (m_socket < 0 || ::bind(m_socket, reinterpret_cast<sockaddr *>(&at), sizeof at) != 0)
            return false;
        m_thread = std::thread([this] { serve(); });
        return true;
    }
    const std::string &address() const { return m_address; }

private:
    struct Due {
        std::chrono::steady_clock::time_point at;
        std::string reply;
        sockaddr_in peer;
    };

    void serve()
    {
        std::vector<Due> due;
        while (!m_done) {
            pollfd p { m_socket, POLLIN, 0 };
            if (::poll(&p, 1, 10) > 0) {
                char query[512];
                sockaddr_in peer {};
                socklen_t length = sizeof peer;
                const auto n = ::recvfrom(
                    m_socket, query, sizeof query, 0, reinterpret_cast<sockaddr *>(&peer), &length);
                if (n > 12 && m_after >= 0)
                    due.push_back(
                        { std::chrono::steady_clock::now() + std::chrono::milliseconds(m_after),
                            reply(std::string(query, std::size_t(n))), peer });
            }
            const auto now = std::chrono::steady_clock::now();
            for (auto d = due.begin(); d != due.end();) {
                if (d->at > now) {
                    ++d;
                    continue;
                }
                ::sendto(m_socket, d->reply.data(), d->reply.size(), 0,
                    reinterpret_cast<const sockaddr *>(&d->peer), sizeof d->peer);
                d = due.erase(d);
            }
        }
    }

    // The query's id and question; for type A, one answer.
    static std::string reply(const std::string &query)
    {
        std::size_t end = 12;
        while (end < query.size() && query[end] != 0)
            end += std::size_t(static_cast<unsigned char>(query[end])) + 1;
        end += 5; // the root label, type and class
        const bool a = end <= query.size() && query[end - 4] == 0 && query[end - 3] == 1;
        std::string out = query.substr(0, 2) + std::string("\x81\x80\x00\x01\x00", 5)
            + char(a ? 1 : 0) + std::string(4, '\0') + query.substr(12, end - 12);
        if (a)
            out += std::string(
                "\xc0\x0c\x00\x01\x00\x01\x00\x00\x00\x3c\x00\x04\x7f\x00\x00\x01", 16);
        return out;
    }

    const int m_after;
    const std::string m_address;
    int m_socket = -1;
    std::atomic<bool> m_done { false };
    std::thread m_thread;
};

// A broker named by a host whose name server answers late or never: each try to reach it
// waits that long, and polling keeps its pace meanwhile. The program runs in a mount namespace
// of its own, whose resolv.conf names the server on loopback.
TEST(CliMqtt, ASlowOrSilentNameServerHoldsUpNoPoll)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root, for a resolv.conf of its own and port 53";
    const QString unshare = QStandardPaths::findExecutable("unshare");
    ASSERT_FALSE(unshare.isEmpty()) << "unshare not found (Debian package util-linux)";
    const struct {
        const char *name;
        int answerAfterMs; // never when negative
    } cases[] = {
        // Three tries at least, two seconds each, in the seven seconds of polling; the broker
        // not reached is said after five.
        { "never answers", -1 },
        // Each lookup of the name takes 1.5 s: the broker's own, once its address is known,
        // takes none.
        { "answers in 1.5 s", 1500 },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        NameServer names(c.answerAfterMs);
        ASSERT_TRUE(names.start()) << std::strerror(errno);
        Broker broker;
        ASSERT_TRUE(broker.start());
        QTemporaryDir dir;
        QFile resolv(dir.filePath("resolv.conf"));
        ASSERT_TRUE(resolv.open(QIODevice::WriteOnly));
        resolv.write(
            ("nameserver " + names.address() + "\noptions timeout:2 attempts:1\n").c_str());
        resolv.close();
        SimProcess sim;
        ASSERT_TRUE(startSim(sim, dir)) << sim.error();

        Cli cli;
        const int intervalMs = 200;
        ASSERT_TRUE(cli.startThrough(
            { unshare, "--mount", "sh", "-c", R"(mount --bind "$0" /etc/resolv.conf && exec "$@")",
                resolv.fileName() },
            hallArgs(dir)
                + QStringList { "--interval-ms", QString::number(intervalMs), "--count", "35",
                    "--mqtt", QStringLiteral("mqtt://broker.example.org:%1").arg(broker.port()) }));
        EXPECT_EQ(cli.wait(), 0) << cli.err();
        EXPECT_EQ(rowsAtTheirPace(cli.out(), intervalMs), 35) << cli.err();
        EXPECT_NE(cli.err().find("35 polls, 35 ok"), std::string::npos) << cli.err();
        const std::string unreached = QStringLiteral("broker.example.org:%1 is not reached yet (")
                                          .arg(broker.port())
                                          .toStdString();
        if (c.answerAfterMs < 0) {
            EXPECT_NE(cli.err().find(unreached), std::string::npos) << cli.err();
        } else {
            // Reached within the 5 s, and every reading went out.
            EXPECT_EQ(cli.err().find(unreached), std::string::npos) << cli.err();
            EXPECT_EQ(cli.err().find("not sent"), std::string::npos) << cli.err();
        }
    }
}

// The password never on the command line, the bridge's last will when the program is killed, and
// a refused login said on stderr and in the summary.
TEST(CliMqtt, LoginLastWillAndThePasswordKeptOutOfSight)
{
    const std::string secret = "s3cret-pass";
    Broker broker("allow_anonymous false\npassword_file %DIR%/passwd\n");
    {
        QProcess p;
        p.start(RN_MOSQUITTO_PASSWD,
            { "-c", "-b", QDir(broker.dir()).filePath("passwd"), "bridge",
                QString::fromStdString(secret) });
        ASSERT_TRUE(p.waitForFinished(30000) && p.exitCode() == 0);
    }
    ASSERT_TRUE(broker.start());
    QTemporaryDir dir;
    SimProcess sim;
    ASSERT_TRUE(startSim(sim, dir)) << sim.error();
    Subscriber sub;
    sub.login("bridge", secret);
    ASSERT_TRUE(sub.connect(broker.port(), { "rn6402k/#" }));

    const auto fileWith = [&](const char *name, const std::string &text) {
        const QString path = dir.filePath(name);
        std::ofstream(path.toStdString()) << text << "\n";
        ::chmod(path.toLocal8Bit().constData(), 0600);
        return path;
    };
    const QString url = QStringLiteral("mqtt://127.0.0.1:%1").arg(broker.port());
    const QStringList base = hallArgs(dir)
        + QStringList { "--interval-ms", "200", "--mqtt", url, "--mqtt-user", "bridge" };

    struct Case {
        const char *name;
        bool inEnvironment; // else in a file
    };
    for (const Case c : { Case { "file", false }, Case { "environment", true } }) {
        SCOPED_TRACE(c.name);
        sub.clear();
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        QStringList args = base;
        if (c.inEnvironment)
            env.insert("RN6402K_MQTT_PASSWORD", QString::fromStdString(secret));
        else
            args << "--mqtt-password-file" << fileWith("pw", secret);
        Cli cli;
        ASSERT_TRUE(cli.start(args, env));
        ASSERT_TRUE(waitFor([&] { return !sub.on("rn6402k/hall_tty/1/state").empty(); }, 10s))
            << cli.err();
        const auto procFile = [&](const char *what) {
            std::ifstream in("/proc/" + std::to_string(cli.pid()) + "/" + what, std::ios::binary);
            return std::string(std::istreambuf_iterator<char>(in), {});
        };
        const std::string cmdline = procFile("cmdline");
        ASSERT_NE(cmdline.find("bridge"), std::string::npos); // it is the right process
        EXPECT_EQ(cmdline.find(secret), std::string::npos);
        if (!c.inEnvironment) {
            EXPECT_EQ(procFile("environ").find(secret), std::string::npos);
        }

        cli.signal(SIGKILL);
        EXPECT_EQ(cli.wait(), 128 + SIGKILL);
        // The broker says it for the bridge, once the connection is seen gone.
        EXPECT_TRUE(waitFor(
            [&] {
                const auto s = sub.on("rn6402k/hall_tty/status");
                return !s.empty() && s.back().payload == "offline";
            },
            10s));
    }

    Cli refused;
    ASSERT_TRUE(refused.start(base
        + QStringList { "--count", "8", "--mqtt-password-file", fileWith("wrong", "not it") }));
    EXPECT_EQ(refused.wait(), 0) << refused.err(); // the readings were taken all the same
    const std::string err = refused.err();
    const std::string said = "refused the login";
    const auto first = err.find(said);
    ASSERT_NE(first, std::string::npos) << err;
    const auto summary = err.find("8 polls, 8 ok");
    ASSERT_NE(summary, std::string::npos) << err;
    // Once as it happened, once in the summary.
    EXPECT_EQ(err.find(said, first + 1), err.find(said, summary)) << err;
    EXPECT_LT(first, summary);
}

// Readings taken while the broker is away go out in order once it is back, none lost.
TEST(CliMqtt, ReadingsWhileTheBrokerIsAwayArriveInOrder)
{
    Broker broker("persistence true\npersistence_location %DIR%/\n");
    ASSERT_TRUE(broker.start());
    QTemporaryDir dir;
    SimProcess sim;
    ASSERT_TRUE(startSim(sim, dir)) << sim.error();
    // A session the broker keeps, so that what comes while the subscriber reconnects waits for it.
    Subscriber sub("rn-test-durable");
    ASSERT_TRUE(sub.connect(broker.port(), { "rn6402k/hall_tty/1/state" }));

    Cli cli;
    ASSERT_TRUE(cli.start(hallArgs(dir)
        + QStringList { "--interval-ms", "100", "--mqtt",
            QStringLiteral("mqtt://127.0.0.1:%1").arg(broker.port()) }));
    ASSERT_TRUE(waitFor([&] { return sub.messages().size() >= 3; }, 10s)) << cli.err();
    broker.stop();
    const std::size_t before = cli.goodLines().size();
    ASSERT_TRUE(waitFor([&] { return cli.goodLines().size() >= before + 12; }, 10s));
    ASSERT_TRUE(broker.start());
    const std::size_t taken = cli.goodLines().size();
    ASSERT_TRUE(waitFor([&] { return sub.messages().size() >= taken; }, 20s))
        << sub.messages().size() << " of " << taken;
    cli.signal(SIGTERM);
    EXPECT_EQ(cli.wait(), 0) << cli.err();
    const std::vector<std::string> good = cli.goodLines();
    // QoS 1 is at least once: a state in flight when the broker went may come twice, next to
    // itself (each has its own time).
    const auto once = [&] {
        std::vector<std::string> got = payloads(sub.messages());
        got.erase(std::unique(got.begin(), got.end()), got.end());
        return got;
    };
    ASSERT_TRUE(waitFor([&] { return once().size() >= good.size(); }));
    EXPECT_EQ(once(), good);
    EXPECT_EQ(cli.err().find("MQTT"), std::string::npos) << cli.err();
}

// A poll every 100 ms bridged to a broker of its own, its states reaching a subscriber.
class CliMqttBridged : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(broker.start());
        ASSERT_TRUE(startSim(sim, dir)) << sim.error();
        ASSERT_TRUE(sub.connect(broker.port(), { "rn6402k/hall_tty/1/state" }));
        ASSERT_TRUE(cli.start(hallArgs(dir)
            + QStringList { "--interval-ms", "100", "--no-ha-discovery", "--mqtt",
                QStringLiteral("mqtt://127.0.0.1:%1").arg(broker.port()) }));
        ASSERT_TRUE(waitFor([&] { return sub.messages().size() >= 3; }, 10s)) << cli.err();
    }

    Broker broker;
    QTemporaryDir dir;
    SimProcess sim;
    Subscriber sub;
    Cli cli;
};

// A broker that goes away later, for longer than a restart takes, is said too, and said back.
TEST_F(CliMqttBridged, ABrokerThatGoesAwayLaterIsSaidAndSaidBack)
{
    broker.stop();
    const std::string away
        = "the MQTT broker 127.0.0.1:" + std::to_string(broker.port()) + " went away (";
    ASSERT_TRUE(waitFor([&] { return cli.err().find(away) != std::string::npos; }, 20s))
        << cli.err();
    ASSERT_TRUE(broker.start());
    ASSERT_TRUE(waitFor([&] { return cli.err().find("is reached") != std::string::npos; }, 10s))
        << cli.err();
    cli.signal(SIGTERM);
    EXPECT_EQ(cli.wait(), 0) << cli.err();
    EXPECT_EQ(cli.err().find(away), cli.err().rfind(away)) << cli.err();
}

// TLS files that cannot be read are said before polling starts, as a usage error, not as a TLS
// failure at every try to connect.
TEST(CliMqtt, UnreadableTlsFilesRefusedAtTheStart)
{
    QTemporaryDir dir;
    SimProcess sim;
    ASSERT_TRUE(startSim(sim, dir)) << sim.error();
    const struct {
        QStringList args;
        const char *said;
    } cases[] = {
        { { "--mqtt-cafile", dir.filePath("none.pem") },
            "cannot read --mqtt-cafile %1/none.pem: No such file or directory" },
        { { "--mqtt-cafile", dir.path() }, "cannot read --mqtt-cafile %1: it is a folder" },
        { { "--mqtt-cert", dir.filePath("none.crt"), "--mqtt-key", dir.filePath("hall.tty") },
            "cannot read --mqtt-cert %1/none.crt" },
    };
    for (const auto &c : cases) {
        Cli cli;
        ASSERT_TRUE(cli.start(hallArgs(dir)
            + QStringList { "--count", "1", "--mqtt",
                QStringLiteral("mqtts://127.0.0.1:%1").arg(freePort()) }
            + c.args));
        EXPECT_EQ(cli.wait(), 2) << cli.err();
        EXPECT_NE(cli.err().find(QString(c.said).arg(dir.path()).toStdString()), std::string::npos)
            << cli.err();
        EXPECT_TRUE(cli.goodLines().empty());
    }
}

// A broker that hangs keeps the connection open: the states sent into it are not acknowledged,
// and a stop then counts them rather than let them pass for delivered.
TEST_F(CliMqttBridged, StatesAHungBrokerNeverAcknowledgedAreCounted)
{
    broker.pause();
    const std::size_t before = cli.goodLines().size();
    ASSERT_TRUE(waitFor([&] { return cli.goodLines().size() >= before + 5; }, 10s));
    cli.signal(SIGTERM);
    EXPECT_EQ(cli.wait(), 0) << cli.err();
    broker.resume();
    const std::string err = cli.err();
    std::smatch count;
    ASSERT_TRUE(std::regex_search(
        err, count, std::regex("(\\d+) MQTT readings? not acknowledged by the broker\n")))
        << err;
    EXPECT_GE(std::stoul(count[1]), 5u) << err;
    EXPECT_EQ(err.find("not sent"), std::string::npos) << err;
}

// --- Prometheus ---

int connectTo(int port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr {};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<std::uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// Everything the server sends until it closes, or until the limit; closed tells which.
std::string readAll(int fd, std::chrono::milliseconds limit, bool *closed = nullptr)
{
    std::string got;
    const auto end = std::chrono::steady_clock::now() + limit;
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            end - std::chrono::steady_clock::now());
        pollfd p { fd, POLLIN, 0 };
        if (left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) <= 0)
            break;
        char buffer[4096];
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n <= 0) {
            if (closed)
                *closed = true;
            return got;
        }
        got.append(buffer, static_cast<std::size_t>(n));
    }
    if (closed)
        *closed = false;
    return got;
}

std::string ask(int port, const std::string &request)
{
    const int fd = connectTo(port);
    if (fd < 0)
        return "cannot connect";
    if (!request.empty())
        (void)::write(fd, request.data(), request.size());
    std::string got = readAll(fd, 10s);
    ::close(fd);
    return got;
}

std::string statusLine(const std::string &answer)
{
    return answer.substr(0, answer.find("\r\n"));
}

TEST(CliMetrics, ScrapesAndHostileClientsWhilePollingKeepsItsInterval)
{
    const QString promtool = QStandardPaths::findExecutable("promtool");
    ASSERT_FALSE(promtool.isEmpty()) << "promtool not found (Debian package prometheus)";
    QTemporaryDir dir;
    SimProcess sim;
    ASSERT_TRUE(startSim(sim, dir)) << sim.error();
    const int port = freePort();
    Cli cli;
    const int intervalMs = 200;
    ASSERT_TRUE(cli.start(hallArgs(dir)
        + QStringList { "--interval-ms", QString::number(intervalMs), "--metrics-listen",
            QStringLiteral("127.0.0.1:%1").arg(port) }));
    ASSERT_TRUE(waitFor([&] { return cli.goodLines().size() >= 2; }, 10s)) << cli.err();

    // A scrape of the running poll passes promtool and shows the sensor up.
    const std::string scrape = ask(port, "GET /metrics HTTP/1.1\r\nHost: x\r\n\r\n");
    ASSERT_EQ(statusLine(scrape), "HTTP/1.1 200 OK") << scrape;
    const std::string body = scrape.substr(scrape.find("\r\n\r\n") + 4);
    EXPECT_NE(body.find("rn6402k_up{bus=\"hall_tty\",address=\"1\"} 1"), std::string::npos) << body;
    EXPECT_NE(body.find("rn6402k_temperature_celsius{bus=\"hall_tty\",address=\"1\"} 25"),
        std::string::npos)
        << body;
    QProcess check;
    check.start(promtool, { "check", "metrics" });
    check.write(QByteArray::fromStdString(body));
    check.closeWriteChannel();
    ASSERT_TRUE(check.waitForFinished(30000));
    EXPECT_EQ(check.exitCode(), 0) << check.readAll().toStdString();

    const struct {
        const char *name;
        std::string request;
        const char *answer;
        int idle = 0; // silent connections held open meanwhile, opened first
        const char *body = "";
    } cases[] = {
        { "other path", "GET /other HTTP/1.1\r\n\r\n", "HTTP/1.1 404" },
        { "other method", "POST /metrics HTTP/1.1\r\nContent-Length: 0\r\n\r\n", "HTTP/1.1 405" },
        { "oversized", "GET /metrics HTTP/1.1\r\nX: " + std::string(20000, 'a') + "\r\n\r\n",
            "HTTP/1.1 431" },
        { "scrape past as many idle as the limit", "GET /metrics HTTP/1.1\r\n\r\n", "HTTP/1.1 200",
            16, "rn6402k_up{bus=\"hall_tty\",address=\"1\"} 1" },
        { "scrape past more idle than the limit", "GET /metrics HTTP/1.1\r\n\r\n", "HTTP/1.1 200",
            40, "rn6402k_up{bus=\"hall_tty\",address=\"1\"} 1" },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<int> idle;
        for (int i = 0; i < c.idle; ++i)
            idle.push_back(connectTo(port));
        const std::string answer = ask(port, c.request);
        EXPECT_EQ(statusLine(answer).rfind(c.answer, 0), 0u) << answer;
        EXPECT_NE(answer.find(c.body), std::string::npos) << answer;
        for (const int fd : idle) {
            EXPECT_GE(fd, 0);
            ::close(fd);
        }
    }

    // Many at once, all silent: those beyond the limit are closed at once, the rest when their
    // time is up, and none gets an answer.
    std::vector<int> crowd;
    for (int i = 0; i < 40; ++i)
        crowd.push_back(connectTo(port));
    int closedSoon = 0;
    for (const int fd : crowd) {
        ASSERT_GE(fd, 0);
        bool closed = false;
        EXPECT_EQ(readAll(fd, 300ms, &closed), "");
        closedSoon += closed ? 1 : 0;
    }
    EXPECT_GE(closedSoon, 40 - 16);
    EXPECT_LT(closedSoon, 40);
    for (const int fd : crowd) {
        bool closed = false;
        EXPECT_EQ(readAll(fd, 15s, &closed), "");
        EXPECT_TRUE(closed);
        ::close(fd);
    }
    // Served again once they are gone.
    EXPECT_EQ(statusLine(ask(port, "GET /metrics HTTP/1.1\r\n\r\n")), "HTTP/1.1 200 OK");

    cli.signal(SIGTERM);
    EXPECT_EQ(cli.wait(), 0) << cli.err();
    // No interval missed meanwhile; the silent clients alone took five seconds.
    EXPECT_GT(rowsAtTheirPace(cli.out(), intervalMs), 25);
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
