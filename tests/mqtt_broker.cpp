// The MQTT publisher against a real mosquitto broker started by the test on a free loopback port;
// a libmosquitto subscriber on its own thread sees what arrives.
#include "mqtt/qt/mqttpublisher.h"
#include "mqttrig.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>
#include <mosquitto.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;
using namespace rn::test;

// ADD_FAILURE records the failure but does not leave the function, so the result is handed back
// and callers wrap the call in ASSERT_TRUE to end the test. The tool's own output goes into the
// message.
bool run(const QString &program, const QStringList &args)
{
    QProcess p;
    // With stderr merged into stdout, the readAll() below also picks up what a tool says about its
    // own failure.
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(program, args);
    // waitForFinished is false both for a program that could not be started and for one still
    // running after 30 seconds; the exit code counts only once it has finished.
    if (!p.waitForFinished(30000) || p.exitCode() != 0) {
        ADD_FAILURE() << program.toStdString() << " " << args.join(' ').toStdString() << ": "
                      << p.readAll().toStdString();
        return false;
    }
    return true;
}

// Gives the settings the tests share: plain TCP to loopback. Tests change fields of the returned
// copy before they construct the publisher from it. The bus becomes the second topic level, so
// "ttyUSB0" leads to "rn6402k/ttyUSB0/status".
rn::MqttOptions optionsFor(int port, const std::string &bus)
{
    rn::MqttOptions o;
    o.broker = { "127.0.0.1", port, false };
    o.topics = { "rn6402k", bus };
    o.swVersion = "17.4.6";
    // Reconnect delays this short let several attempts fit into the one-second waits of the login
    // and TLS tests, which check that a repeated failure is reported once.
    o.reconnectMin = 50ms;
    o.reconnectMax = 200ms;
    return o;
}

// Tallies the publisher's signals so that a test can check how often something was said, not just
// that it was. It is created before start(), so that nothing emitted from then on is missed.
struct Events {
    int connected = 0;
    int overflowed = 0;
    int stopped = 0;
    QStringList failures;

    // The lambdas hold this, so the object has to stay at its address for as long as the publisher
    // can emit.
    explicit Events(rn::MqttPublisher &p)
    {
        QObject::connect(&p, &rn::MqttPublisher::connected, [this] { ++connected; });
        QObject::connect(&p, &rn::MqttPublisher::queueOverflowed, [this] { ++overflowed; });
        QObject::connect(&p, &rn::MqttPublisher::stopped, [this] { ++stopped; });
        QObject::connect(
            &p, &rn::MqttPublisher::failed, [this](const QString &why) { failures << why; });
    }
};

// Follows one publisher through a whole life against one broker: discovery on connecting, live
// updates, a sensor added late, Home Assistant's return and a clean stop. The steps build on each
// other; the counts of configs depend on which sensors have been added so far.
TEST(MqttBroker, DiscoveryStatesAvailabilityAndCleanStop)
{
    Broker broker;
    ASSERT_TRUE(broker.start());
    rn::MqttOptions o = optionsFor(broker.port(), "ttyUSB0");
    // This interval leads to the expire_after of 5 checked below: three intervals are 4500 ms,
    // rounded up to whole seconds.
    o.readingsApartMs = 1500;
    rn::MqttPublisher publisher(o);
    Events events(publisher);
    // Both sensors are added before there is a connection, so their configs have to be sent once
    // it is made.
    publisher.addSensor(1);
    publisher.addSensor(2);
    ASSERT_TRUE(publisher.start());
    ASSERT_TRUE(waitFor([&] { return publisher.isConnected(); }));
    // Let what the connect sent reach the broker before a subscriber asks for retained messages.
    waitFor([] { return false; }, 200ms);

    Subscriber sub;
    ASSERT_TRUE(sub.connect(broker.port(), { "homeassistant/#", "rn6402k/#" }));
    // Each subscription brings its own retained messages.
    ASSERT_TRUE(waitFor(
        [&] { return sub.configs().size() == 4 && !sub.on("rn6402k/ttyUSB0/status").empty(); }));
    std::set<std::string> topics;
    for (const Message &m : sub.configs()) {
        SCOPED_TRACE(m.topic);
        // The broker sets this flag when it delivers a stored message to a new subscription, so it
        // shows that the config was published as retained.
        EXPECT_TRUE(m.retained);
        topics.insert(m.topic);
        const QJsonObject json
            = QJsonDocument::fromJson(QByteArray::fromStdString(m.payload)).object();
        const QString deviceClass = json["device_class"].toString();
        EXPECT_TRUE(deviceClass == "temperature" || deviceClass == "humidity") << m.payload;
        // The topic is rebuilt from the payload's own unique_id, so the two cannot drift apart
        // unnoticed.
        EXPECT_EQ(m.topic,
            "homeassistant/sensor/" + json["unique_id"].toString().toStdString() + "/config");
        EXPECT_EQ(json["expire_after"].toInt(), 5);
        EXPECT_TRUE(json["state_topic"].toString().startsWith("rn6402k/ttyUSB0/"));
    }
    const std::set<std::string> expected {
        "homeassistant/sensor/rn6402k_ttyUSB0_1_temperature/config",
        "homeassistant/sensor/rn6402k_ttyUSB0_1_humidity/config",
        "homeassistant/sensor/rn6402k_ttyUSB0_2_temperature/config",
        "homeassistant/sensor/rn6402k_ttyUSB0_2_humidity/config",
    };
    // Comparing sets ignores arrival order yet still catches a repeat: four messages with one
    // topic twice would leave only three entries.
    EXPECT_EQ(topics, expected);
    const auto status = sub.on("rn6402k/ttyUSB0/status");
    ASSERT_EQ(status.size(), 1u);
    EXPECT_EQ(status[0].payload, "online");
    EXPECT_TRUE(status[0].retained);

    // Availability follows the sensor, retained.
    for (const bool available : { true, false, true }) {
        publisher.setAvailable(1, available);
        EXPECT_TRUE(waitFor([&] {
            return lastIs(sub, "rn6402k/ttyUSB0/1/availability", available ? "online" : "offline");
        }));
    }
    // The state as given, on the sensor's topic.
    const std::string state
        = R"({"time":"2026-01-01T00:00:00Z","temperature":25.1,"humidity":60.2})";
    // The whole string is compared on arrival, so a publisher that parsed and rewrote the JSON,
    // changing spacing or key order, would fail here.
    publisher.publishState(2, state);
    EXPECT_TRUE(waitFor([&] { return lastIs(sub, "rn6402k/ttyUSB0/2/state", state); }));

    // A sensor found later is announced at once.
    publisher.addSensor(3);
    // The 4 configs already received plus 2 for the new sensor.
    EXPECT_TRUE(waitFor([&] { return sub.configs().size() == 6; }));

    // Home Assistant coming back asks for discovery again.
    sub.clear();
    sub.publish("homeassistant/status", "offline");
    // That nothing happens cannot be waited for, so a predicate that is never true serves as a
    // fixed pause before the check.
    waitFor([] { return false; }, 200ms);
    EXPECT_TRUE(sub.configs().empty());
    sub.publish("homeassistant/status", "online");
    EXPECT_TRUE(waitFor([&] { return sub.configs().size() == 6; }));

    publisher.stop();
    // The end of the shutdown is taken from the stopped signal, not from the return of stop().
    ASSERT_TRUE(waitFor([&] { return events.stopped == 1; }));
    // After a clean MQTT disconnect the broker discards the last will, so this "offline" has to be
    // published by the publisher itself.
    EXPECT_TRUE(waitFor([&] { return lastIs(sub, "rn6402k/ttyUSB0/status", "offline"); }));
    // offline stays: it is what a newcomer reads.
    Subscriber late;
    // This subscriber joins after the message was sent, so it can get it only if it was retained.
    ASSERT_TRUE(late.connect(broker.port(), { "rn6402k/ttyUSB0/status" }));
    EXPECT_TRUE(waitFor([&] { return lastIs(late, "rn6402k/ttyUSB0/status", "offline"); }));
    EXPECT_TRUE(events.failures.isEmpty()) << events.failures.join('\n').toStdString();
}

// With a discovery prefix of its own, Home Assistant's birth message may come under that prefix
// or still at homeassistant/status: either asks for discovery again.
TEST(MqttBroker, BirthUnderEitherPrefixAsksForDiscovery)
{
    Broker broker;
    ASSERT_TRUE(broker.start());
    rn::MqttOptions o = optionsFor(broker.port(), "ttyUSB0");
    // Discovery moves to "ha/sensor/...", while the state topics keep their own prefix.
    o.haPrefix = "ha";
    rn::MqttPublisher publisher(o);
    Events events(publisher);
    publisher.addSensor(1);
    ASSERT_TRUE(publisher.start());
    ASSERT_TRUE(waitFor([&] { return publisher.isConnected(); }));
    waitFor([] { return false; }, 200ms);
    Subscriber sub;
    // The filter leaves out "ha/status", so the birth message published below is not counted among
    // the configs.
    ASSERT_TRUE(sub.connect(broker.port(), { "ha/sensor/#" }));
    ASSERT_TRUE(waitFor([&] { return sub.messages().size() == 2; }));
    for (const char *birth : { "ha/status", "homeassistant/status" }) {
        // Without clearing, the two configs of the previous round would satisfy the wait at once
        // and the second birth topic would go untested.
        sub.clear();
        sub.publish(birth, "online");
        EXPECT_TRUE(waitFor([&] { return sub.messages().size() == 2; })) << birth;
    }
    publisher.stop();
    EXPECT_TRUE(waitFor([&] { return events.stopped == 1; }));
}

// The publisher runs in a child process because SIGKILL would otherwise end the test too. A killed
// process sends no MQTT disconnect, so the "offline" at the end has to be the will the broker
// holds for it.
TEST(MqttBroker, LastWillAfterTheBridgeIsKilled)
{
    Broker broker;
    ASSERT_TRUE(broker.start());
    QProcess child;
    child.start(RN_MQTT_CHILD, { QString::number(broker.port()), "killed" });
    ASSERT_TRUE(child.waitForStarted());
    ASSERT_TRUE(child.waitForReadyRead(5000));
    // The child's line of output is the handshake: killing it before it has connected would leave
    // the broker with no will to publish.
    ASSERT_EQ(child.readLine().trimmed(), "connected");

    Subscriber sub;
    ASSERT_TRUE(sub.connect(broker.port(), { "rn6402k/killed/status" }));
    // Seeing "online" first makes the later "offline" a real change and not a leftover value.
    ASSERT_TRUE(waitFor([&] { return lastIs(sub, "rn6402k/killed/status", "online"); }));
    ::kill(static_cast<pid_t>(child.processId()), SIGKILL);
    child.waitForFinished();
    EXPECT_TRUE(waitFor([&] { return lastIs(sub, "rn6402k/killed/status", "offline"); }));
}

// The first case fills the queue of 5 exactly and loses nothing. The second publishes n = 0 to 7,
// so the 3 oldest are dropped and 3 to 7 arrive, in that order.
TEST(MqttBroker, StatesWhileTheBrokerIsAwayArriveInOrder)
{
    struct Case {
        int published;
        int dropped;
    };
    constexpr int queueSize = 5;
    for (const Case c : { Case { 5, 0 }, Case { 8, 3 } }) {
        SCOPED_TRACE(c.published);
        Broker broker;
        ASSERT_TRUE(broker.start());
        rn::MqttOptions o = optionsFor(broker.port(), "away");
        o.queueSize = queueSize;
        rn::MqttPublisher publisher(o);
        Events events(publisher);
        publisher.addSensor(1);
        ASSERT_TRUE(publisher.start());
        ASSERT_TRUE(waitFor([&] { return publisher.isConnected(); }));

        broker.stop();
        // The publisher has to notice the loss first; a state published earlier might go to the
        // dying connection instead of the queue.
        ASSERT_TRUE(waitFor([&] { return !publisher.isConnected(); }));
        for (int i = 0; i < c.published; ++i)
            publisher.publishState(1, "{\"n\":" + std::to_string(i) + "}");
        EXPECT_EQ(publisher.dropped(), static_cast<std::uint64_t>(c.dropped));
        // One overflow signal covers the outage: three dropped states still give a count of 1.
        EXPECT_EQ(events.overflowed, c.dropped > 0 ? 1 : 0);
        // Attempts fail while it is away; nothing sent yet, nothing said.
        waitFor([] { return false; }, 300ms);
        // The queue holds the smaller of its size and the number published, which is 5 in both
        // cases. Failed attempts to reconnect must not use up any of it.
        EXPECT_EQ(publisher.queued(),
            static_cast<std::size_t>(queueSize < c.published ? queueSize : c.published));

        // The event loop does not run here, so the publisher cannot reconnect before the
        // subscriber is in place.
        ASSERT_TRUE(broker.start());
        Subscriber sub;
        ASSERT_TRUE(sub.connect(broker.port(), { "rn6402k/away/1/state" }));
        ASSERT_TRUE(waitFor([&] { return publisher.isConnected(); }));
        const int expected = c.published - c.dropped;
        // At least the expected number is awaited, then a pause leaves time for surplus messages,
        // so that the exact count after it also catches duplicates.
        ASSERT_TRUE(waitFor([&] { return static_cast<int>(sub.messages().size()) >= expected; }));
        waitFor([] { return false; }, 200ms);
        const auto got = sub.messages();
        ASSERT_EQ(static_cast<int>(got.size()), expected);
        // The offset skips what was dropped: with 3 dropped, the first message received must be n
        // = 3.
        for (int i = 0; i < expected; ++i)
            EXPECT_EQ(got[i].payload, "{\"n\":" + std::to_string(c.dropped + i) + "}");
        EXPECT_EQ(publisher.queued(), 0u);
        EXPECT_TRUE(events.failures.isEmpty());
    }
}

TEST(MqttBroker, LoginAcceptedOrRefusedOnce)
{
    // The password file is named in the configuration before it exists. It has to be written into
    // the broker's directory before start(), since mosquitto loads it on starting.
    Broker real("allow_anonymous false\npassword_file %DIR%/passwd\n");
    // -c creates the file and -b takes the password from the command line instead of asking for
    // it. The arguments go to the program without a shell, so the space in the password needs no
    // quoting.
    ASSERT_TRUE(run(RN_MOSQUITTO_PASSWD,
        { "-c", "-b", QDir(real.dir()).filePath("passwd"), "bridge", "right pass" }));
    ASSERT_TRUE(real.start());

    struct Case {
        const char *user;
        const char *password;
        bool accepted;
    };
    const Case cases[] = {
        { "bridge", "right pass", true }, { "bridge", "wrong", false },
        { "", "", false }, // anonymous
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.user) + "/" + c.password);
        rn::MqttOptions o = optionsFor(real.port(), "login");
        o.user = c.user;
        o.password = c.password;
        rn::MqttPublisher publisher(o);
        Events events(publisher);
        ASSERT_TRUE(publisher.start());
        if (c.accepted) {
            EXPECT_TRUE(waitFor([&] { return publisher.isConnected(); }));
            EXPECT_TRUE(events.failures.isEmpty());
            continue;
        }
        // Several retry periods: said once, never connected.
        waitFor([] { return false; }, 1000ms);
        EXPECT_FALSE(publisher.isConnected());
        EXPECT_EQ(events.connected, 0);
        // The publisher keeps retrying during the pause, yet the refusal may be reported only
        // once. ASSERT is used because the next check reads the first entry.
        ASSERT_EQ(events.failures.size(), 1) << events.failures.join('\n').toStdString();
        EXPECT_TRUE(events.failures[0].contains("refused the login"))
            << events.failures[0].toStdString();
    }
}

// Builds a small certificate authority, signs a server and a client certificate with it, and tries
// one listener that only presents a certificate and one that also demands the client's. A plain
// listener lets the subscriber watch what came in over TLS.
TEST(MqttBroker, TlsChecksTheBrokersCertificate)
{
    QTemporaryDir pki;
    ASSERT_TRUE(pki.isValid());
    const auto path = [&](const char *name) { return pki.filePath(name); };
    // -nodes leaves the private keys unencrypted, so neither openssl nor the broker stops to ask
    // for a passphrase.
    const QStringList ec { "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes" };
    ASSERT_TRUE(run(RN_OPENSSL,
        QStringList { "req", "-x509" } + ec
            + QStringList { "-keyout", path("ca.key"), "-out", path("ca.crt"), "-subj",
                "/CN=rn test CA", "-days", "2" }));
    QFile ext(path("ext.cnf"));
    ASSERT_TRUE(ext.open(QIODevice::WriteOnly));
    ext.write("subjectAltName=IP:127.0.0.1,DNS:localhost\n");
    // Closing flushes the buffered text; openssl reads the file from another process.
    ext.close();
    for (const char *who : { "server", "client" }) {
        const QString key = path(who) + ".key", csr = path(who) + ".csr", crt = path(who) + ".crt";
        ASSERT_TRUE(run(RN_OPENSSL,
            QStringList { "req" } + ec
                + QStringList {
                    "-keyout", key, "-out", csr, "-subj", QStringLiteral("/CN=%1").arg(who) }));
        // This needs the CA's certificate and key from the step above. -CAcreateserial creates the
        // CA's serial number file if there is none yet.
        ASSERT_TRUE(run(RN_OPENSSL,
            { "x509", "-req", "-in", csr, "-CA", path("ca.crt"), "-CAkey", path("ca.key"),
                "-CAcreateserial", "-out", crt, "-days", "2", "-extfile", path("ext.cnf") }));
    }

    const int tlsPort = freePort();
    const int mutualPort = freePort();
    // The two numeric arg() calls fill the lowest markers first, %1 and then %2. The last call
    // replaces %3 to %5 in a single pass, so a percent sign in one path cannot be taken for a
    // marker. Both listeners use the same three files.
    Broker broker(QStringLiteral("allow_anonymous true\n"
                                 "listener %1 127.0.0.1\ncafile %3\ncertfile %4\nkeyfile %5\n"
                                 "listener %2 127.0.0.1\ncafile %3\ncertfile %4\nkeyfile %5\n"
                                 "require_certificate true\n")
                      .arg(tlsPort)
                      .arg(mutualPort)
                      .arg(path("ca.crt"), path("server.crt"), path("server.key")));
    ASSERT_TRUE(broker.start());
    // Allows about two seconds (200 times 10 ms) for both TLS ports to open. If one never does,
    // the loop simply ends and the cases below show it.
    for (int i = 0; i < 200 && !(listening(tlsPort) && listening(mutualPort)); ++i)
        QThread::msleep(10);
    Subscriber sub;
    ASSERT_TRUE(sub.connect(broker.port(), { "rn6402k/#" }));

    struct Case {
        // The name also serves as bus id, so each case has topics of its own, such as
        // "rn6402k/tls/4/state", and one case's message cannot satisfy another.
        const char *name;
        int port;
        bool ownCa; // else the system's store, which does not know the test CA
        bool clientCert;
        bool accepted;
    };
    const Case cases[] = {
        { "tls", tlsPort, true, false, true },
        { "untrusted", tlsPort, false, false, false },
        { "mutual", mutualPort, true, true, true },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        rn::MqttOptions o = optionsFor(c.port, c.name);
        o.broker.tls = true;
        if (c.ownCa)
            o.caFile = path("ca.crt").toStdString();
        if (c.clientCert) {
            o.certFile = path("client.crt").toStdString();
            o.keyFile = path("client.key").toStdString();
        }
        rn::MqttPublisher publisher(o);
        Events events(publisher);
        publisher.addSensor(4);
        ASSERT_TRUE(publisher.start());
        const std::string state = std::string("{\"over\":\"") + c.name + "\"}";
        const std::string topic = std::string("rn6402k/") + c.name + "/4/state";
        if (c.accepted) {
            ASSERT_TRUE(waitFor([&] { return publisher.isConnected(); }));
            publisher.publishState(4, state);
            EXPECT_TRUE(waitFor([&] { return lastIs(sub, topic, state); }));
            EXPECT_TRUE(events.failures.isEmpty()) << events.failures.join('\n').toStdString();
            continue;
        }
        waitFor([] { return false; }, 1000ms);
        EXPECT_FALSE(publisher.isConnected());
        ASSERT_EQ(events.failures.size(), 1);
        EXPECT_TRUE(events.failures[0].contains("TLS")) << events.failures[0].toStdString();
    }
}

// Failure is checked right after start() with no waiting in between, so the error has to be
// signalled from within the call itself.
TEST(MqttBroker, ClientCertificateWithoutKeyIsAnError)
{
    rn::MqttOptions o = optionsFor(1, "x");
    o.broker.tls = true;
    o.certFile = "/nonexistent.crt";
    rn::MqttPublisher publisher(o);
    Events events(publisher);
    EXPECT_FALSE(publisher.start());
    EXPECT_EQ(events.failures.size(), 1);
}

// A peer that is not a broker answers the CONNECT with bytes of its own and closes: a web server
// (or a websockets listener) on the port named, or one that dies in the middle of its CONNACK.
// The reason said is the closed connection, not an error the system never reported.
TEST(MqttBroker, APeerThatAnswersAndClosesIsNamedAsSuch)
{
    const struct {
        const char *name;
        // A std::string with an explicit length is needed because the short CONNACK contains a
        // zero byte: built from a plain literal it would end after two bytes instead of three.
        std::string bytes;
    } answers[] = {
        { "a web server", "HTTP/1.1 400 Bad Request\r\n\r\n" },
        { "a CONNACK one byte short", std::string("\x20\x02\x00", 3) },
    };
    for (const auto &c : answers) {
        SCOPED_TRACE(c.name);
        const std::string &answer = c.bytes;
        const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
        ASSERT_GE(listener, 0);
        // The port is left at zero, so the system picks a free one at bind; getsockname then
        // writes it back into addr for the publisher to use. The socket listens before the
        // publisher starts, so the connection is not refused.
        sockaddr_in addr {};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr *>(&addr), sizeof addr), 0);
        ASSERT_EQ(::listen(listener, 8), 0);
        socklen_t len = sizeof addr;
        ::getsockname(listener, reinterpret_cast<sockaddr *>(&addr), &len);
        std::atomic<bool> done { false };
        // Gives every connection the same answer, because the publisher may try again. Polling for
        // 20 ms at a time, rather than blocking in accept, lets the loop notice done soon after it
        // is set.
        std::thread peer([&] {
            while (!done) {
                pollfd p { listener, POLLIN, 0 };
                if (::poll(&p, 1, 20) <= 0)
                    continue;
                const int fd = ::accept(listener, nullptr, nullptr);
                if (fd < 0)
                    continue;
                char request[256];
                // The CONNECT is read before closing because closing a socket with unread data can
                // reset the connection, and the client would then see an error instead of a plain
                // close.
                [[maybe_unused]] const auto got = ::read(fd, request, sizeof request);
                [[maybe_unused]] const auto sent = ::write(fd, answer.data(), answer.size());
                ::close(fd);
            }
        });

        rn::MqttPublisher publisher(optionsFor(ntohs(addr.sin_port), "peer"));
        ASSERT_TRUE(publisher.start());
        EXPECT_TRUE(waitFor([&] { return !publisher.connectError().isEmpty(); }));
        EXPECT_FALSE(publisher.isConnected());
        EXPECT_EQ(publisher.connectError(), "it closed the connection");
        publisher.stop();
        // The order matters: the thread uses the listener and the answer by reference, so it is
        // told to finish and joined before the socket is closed and the variables go out of scope.
        done = true;
        peer.join();
        ::close(listener);
    }
}

} // namespace

int main(int argc, char **argv)
{
    // The application object has to exist before any test runs, since Qt's event loop depends on
    // it.
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
