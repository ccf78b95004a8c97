// The responder with a registry fed by a timer that stands in for the poll loop: every request
// below, good or hostile, is answered or cut off while the timer keeps its interval.
#include "metrics/qt/listenaddress.h"
#include "metrics/qt/metricsserver.h"
#include "metrics/registry.h"

#include <QElapsedTimer>
#include <QEventLoop>
#include <QProcess>
#include <QStandardPaths>
#include <QTcpSocket>
#include <QTest>
#include <QTimer>

#include <algorithm>
#include <memory>
#include <vector>

using namespace std::chrono_literals;

namespace {

constexpr int kPollMs = 50;
// Besides being the server's limit, this is the tests' yardstick: a close within kDeadlineMs / 2,
// 500 ms, counts as made at once, one after about 1000 ms as a timeout. Lowering it brings the two
// too close to tell apart.
constexpr int kDeadlineMs = 1000;
// The tests scale their load from this: idleConnectionsMakeRoom() opens up to three times as many,
// 12, and burstBeyondLimit() relies on its 40 clients being well above it.
constexpr int kMaxConnections = 4;
// Far below the deadline, so a responder that waited on a client would show here.
constexpr qint64 kMaxGapMs = 400;

// What one client received over a whole connection. The accessors parse bytes afresh at each call
// and expect a complete head: without a blank line indexOf() gives -1, so head() is the first byte
// alone and body() starts at offset 3.
struct Answer {
    QByteArray bytes;
    bool closed = false; // by the server, within the wait
    qint64 ms = 0; // from connected to closed

    // "HTTP/1.1 " is nine bytes long, so the code sits at offsets 9 to 11: "HTTP/1.1 404 ..."
    // gives 404. An empty answer gives 0, which matches no status the tests expect. The version is
    // fixed, so a request made with HTTP/1.0 must be answered with a 1.1 status line too.
    int status() const
    {
        if (!bytes.startsWith("HTTP/1.1 "))
            return 0;
        return bytes.mid(9, 3).toInt();
    }
    // The + 2 keeps the line end of the last header, so that requests() can look for a header
    // together with its "\r\n" wherever it stands in the head.
    QByteArray head() const { return bytes.left(bytes.indexOf("\r\n\r\n") + 2); }
    QByteArray body() const { return bytes.mid(bytes.indexOf("\r\n\r\n") + 4); }
    QByteArray header(const QByteArray &name) const
    {
        // Splitting at '\n' leaves a '\r' on each line, which trimmed() removes along with the
        // space after the colon: "Content-Length: 12\r" gives "12". The first match wins, and a
        // missing header gives an empty array, whose toInt() is 0.
        for (const QByteArray &line : head().split('\n')) {
            // The colon is part of the match, so a longer header name that merely starts with this
            // one is passed over.
            if (line.toLower().startsWith(name.toLower() + ':'))
                return line.mid(name.size() + 1).trimmed();
        }
        return {};
    }
};

// A client socket that keeps what it receives and when the server closed it.
class Client {
public:
    // Starts the connection and returns; the rest happens in the slots, which run only while an
    // event loop does. The lambdas hold this, so a Client has to stay at one address, and the
    // tests keep groups of them behind unique_ptr.
    explicit Client(quint16 port)
    {
        QObject::connect(&m_socket, &QTcpSocket::readyRead, [this] {
            if (!m_paused)
                m_answer.bytes += m_socket.readAll();
        });
        // Started here rather than in the constructor, so ms leaves out the time taken to connect.
        QObject::connect(&m_socket, &QTcpSocket::connected, [this] { m_clock.start(); });
        QObject::connect(&m_socket, &QTcpSocket::disconnected, [this] {
            // Takes what is still buffered, as it is for a paused client, before closed is set:
            // whoever waits for closed then finds the bytes complete.
            m_answer.bytes += m_socket.readAll();
            m_answer.closed = true;
            m_answer.ms = m_clock.elapsed();
        });
        // A connection that fails to come up emits no disconnected(), so without this slot the
        // waits would run to their full timeout. The state check passes over errors raised while
        // the socket is still up, and the test of closed keeps a time the other slot has already
        // taken.
        QObject::connect(&m_socket, &QTcpSocket::errorOccurred, [this] {
            if (m_socket.state() == QAbstractSocket::UnconnectedState && !m_answer.closed) {
                m_answer.closed = true;
                m_answer.ms = m_clock.isValid() ? m_clock.elapsed() : 0;
            }
        });
        m_socket.connectToHost(QHostAddress::LocalHost, port);
    }
    // True also for a connection that is already closed again, so a server that cuts a client off
    // at once does not cost the test five seconds. connected() tells whether it is still open.
    bool waitConnected()
    {
        return QTest::qWaitFor(
            [this] {
                return m_socket.state() == QAbstractSocket::ConnectedState || m_answer.closed;
            },
            5000);
    }
    void send(const QByteArray &bytes) { m_socket.write(bytes); }
    // Stops reading, as a client that has stalled: the kernel's buffers fill and stay full.
    void pause()
    {
        // The flag keeps the readyRead slot from emptying the buffer, and the cap on that buffer
        // stops the socket from taking more than 16 KiB out of the kernel. Both are needed:
        // without the cap the whole answer would simply pile up in the client. Call this before
        // sending, or part of the answer may be read first.
        m_paused = true;
        m_socket.setReadBufferSize(16 * 1024);
        m_socket.setSocketOption(QAbstractSocket::ReceiveBufferSizeSocketOption, 16 * 1024);
    }
    void resume()
    {
        m_paused = false;
        // Zero lifts the cap. The readAll() below is needed as well: readyRead was already emitted
        // for the bytes held back, and taking them out lets the socket read on.
        m_socket.setReadBufferSize(0);
        m_socket.setSocketOption(QAbstractSocket::ReceiveBufferSizeSocketOption, 4 << 20);
        m_answer.bytes += m_socket.readAll();
    }
    // Above 0 on a paused client, this shows that the server has begun to answer; on others the
    // readyRead slot empties the buffer.
    qint64 unread() const { return m_socket.bytesAvailable(); }
    bool waitClosed(int ms = 5000)
    {
        // qWaitFor() runs the event loop while it waits, so the client's slots and the poll timer
        // go on.
        return QTest::qWaitFor([this] { return m_answer.closed; }, ms);
    }
    const Answer &answer() const { return m_answer; }
    bool connected() const { return m_socket.state() == QAbstractSocket::ConnectedState; }

private:
    // The socket goes first: closing it on the way out still reaches the others.
    QElapsedTimer m_clock;
    Answer m_answer;
    bool m_paused = false;
    QTcpSocket m_socket;
};

// Gives an Ok reading values that move with the tick, from 20.0 to 20.9 degrees and from 12 to 18
// ms: tick 23 gives 20.3 and 14. For other outcomes the three measured fields stay as Reading
// constructs them.
rn::Reading reading(std::uint8_t address, rn::Outcome outcome, int tick)
{
    rn::Reading r;
    r.time = std::chrono::system_clock::now();
    r.bus = "usb0";
    r.address = address;
    r.outcome = outcome;
    if (outcome == rn::Outcome::Ok) {
        r.temperature = 20.0 + tick % 10 * 0.1;
        r.humidity = 55.5;
        r.rttMs = 12.0 + tick % 7;
    }
    return r;
}

} // namespace

// Qt Test runs init() and cleanup() around each slot and each data row, so every case is also a
// check that the poll timer kept ticking. Server, registry and counters are shared by the cases: a
// test compares m_renders as a difference and has to leave no connection behind that would take a
// place in the next one.
class MetricsHttpTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void cleanupTestCase();

    void listenAddress_data();
    void listenAddress();
    void scrapePassesPromtool();
    void requests_data();
    void requests();
    void requestInPieces();
    void silentClientClosedAtDeadline();
    void slowClientClosedAtDeadline();
    void idleConnectionsMakeRoom_data();
    void idleConnectionsMakeRoom();
    void connectionsBeyondLimitClosedAtOnce();
    void burstBeyondLimit();

private:
    Answer exchange(const QByteArray &request);

    rn::MetricsRegistry m_registry;
    // Its render callback reads m_registry, which is declared before it and so destroyed after it.
    std::unique_ptr<rn::MetricsServer> m_server;
    int m_renders = 0;

    QTimer m_poll;
    QElapsedTimer m_sinceTick;
    int m_ticks = 0;
    // The longest gap of the current case; init() sets it back, and cleanup() folds it into the
    // overall one.
    qint64 m_maxGap = 0;
    qint64 m_maxGapOverall = 0;
};

void MetricsHttpTest::initTestCase()
{
    // The timer records nothing for address 9, so its rn6402k_up stays 0 and the scrape tests have
    // a fixed line to look for.
    m_registry.configure("usb0", 9); // never answers
    m_server = std::make_unique<rn::MetricsServer>(
        [this] {
            ++m_renders;
            return m_registry.render();
        },
        rn::MetricsServer::Limits {
            8192, std::chrono::milliseconds(kDeadlineMs), kMaxConnections });
    // Port 0 lets the system pick a free port, which the clients ask for with serverPort(); test
    // runs side by side do not collide.
    QVERIFY2(m_server->listen(QHostAddress::LocalHost, 0), qPrintable(m_server->errorString()));

    m_poll.setTimerType(Qt::PreciseTimer);
    m_poll.setInterval(kPollMs);
    connect(&m_poll, &QTimer::timeout, this, [this] {
        // The first tick has no predecessor: the clock is invalid until the start() below, so no
        // gap is taken.
        if (m_sinceTick.isValid())
            m_maxGap = std::max(m_maxGap, m_sinceTick.elapsed());
        m_sinceTick.start();
        ++m_ticks;
        m_registry.record(reading(1, rn::Outcome::Ok, m_ticks));
        // Ticks 1 and 2 are Ok, tick 3 is NoReply, and so on, so address 2 keeps going up and down
        // between scrapes while 1 stays good and 3 keeps failing.
        m_registry.record(
            reading(2, m_ticks % 3 ? rn::Outcome::Ok : rn::Outcome::NoReply, m_ticks));
        m_registry.record(reading(3, rn::Outcome::BadCrc, m_ticks));
    });
    m_poll.start();
    // Lets the first ticks happen, so that address 1 already has a temperature when the first
    // scrape comes.
    QTest::qWait(3 * kPollMs);
}

// The clock since the last tick runs on across tests, so a block at a test's start counts.
void MetricsHttpTest::init()
{
    m_maxGap = 0;
}

void MetricsHttpTest::cleanup()
{
    // The gap since the last tick counts too: a loop still blocked at the end would hide there.
    QTest::qWait(2 * kPollMs);
    // Done before the check below, which returns from cleanup() when it fails, so the closing
    // summary includes the gap of a failed case.
    m_maxGapOverall = std::max(m_maxGapOverall, m_maxGap);
    qInfo("longest gap between ticks: %lld ms (interval %d ms)", m_maxGap, kPollMs);
    QVERIFY2(m_maxGap < kMaxGapMs, "the poll timer was held up");
}

void MetricsHttpTest::cleanupTestCase()
{
    qInfo("%d ticks in all, longest gap %lld ms", m_ticks, m_maxGapOverall);
}

// A row with a host must parse to that host and port. A row without one must be refused, and its
// last column is a part of the message to look for; its port is not looked at.
void MetricsHttpTest::listenAddress_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("host"); // empty: an error is expected
    QTest::addColumn<int>("port");
    QTest::addColumn<QString>("error");

    QTest::newRow("v4") << "192.168.1.5:9640"
                        << "192.168.1.5" << 9640 << "";
    QTest::newRow("all v4") << "0.0.0.0:80"
                            << "0.0.0.0" << 80 << "";
    QTest::newRow("port alone is loopback") << "9640"
                                            << "127.0.0.1" << 9640 << "";
    QTest::newRow("localhost") << "localhost:9640"
                               << "127.0.0.1" << 9640 << "";
    QTest::newRow("v6") << "[::1]:9640"
                        << "::1" << 9640 << "";
    QTest::newRow("all v6") << "[::]:65535"
                            << "::" << 65535 << "";
    QTest::newRow("empty") << ""
                           << "" << 0 << "no address";
    QTest::newRow("no address") << ":9640"
                                << "" << 0 << "no address before ':'";
    QTest::newRow("no port") << "127.0.0.1"
                             << "" << 0 << "is not ADDR:PORT";
    QTest::newRow("empty port") << "127.0.0.1:"
                                << "" << 0 << "1 to 65535";
    QTest::newRow("port 0") << "127.0.0.1:0"
                            << "" << 0 << "1 to 65535";
    QTest::newRow("port too big") << "127.0.0.1:65536"
                                  << "" << 0 << "1 to 65535";
    QTest::newRow("bare port too big") << "70000"
                                       << "" << 0 << "1 to 65535, not '70000'";
    // As a number 019641 is 19641 and within range, so this row fails a parser that checks the
    // value alone. The message must quote the digits as they were typed.
    QTest::newRow("six digits") << "127.0.0.1:019641"
                                << "" << 0 << "1 to 65535, not '019641'";
    QTest::newRow("named port") << "127.0.0.1:http"
                                << "" << 0 << "1 to 65535";
    // "::1:9640" is itself a well-formed IPv6 address, so without brackets the port cannot be told
    // from the last group.
    QTest::newRow("v6 unbracketed") << "::1:9640"
                                    << "" << 0 << "in brackets";
    QTest::newRow("v6 no colon") << "[::1]9640"
                                 << "" << 0 << "no port after ']'";
    QTest::newRow("v6 unclosed") << "[::1:9640"
                                 << "" << 0 << "without ']'";
    QTest::newRow("v4 in brackets") << "[127.0.0.1]:9640"
                                    << "" << 0 << "not an IPv6";
    QTest::newRow("host name") << "metrics.example:9640"
                               << "" << 0 << "not an IPv4";
    QTest::newRow("bad v4") << "300.1.1.1:9640"
                            << "" << 0 << "not an IPv4";
}

void MetricsHttpTest::listenAddress()
{
    QFETCH(QString, text);
    QFETCH(QString, host);
    QFETCH(int, port);
    QFETCH(QString, error);

    QString why;
    auto parsed = rn::parseListenAddress(text, &why);
    if (host.isEmpty()) {
        QVERIFY(!parsed);
        QVERIFY2(why.contains(error), qPrintable(why));
        return;
    }
    QVERIFY2(parsed, qPrintable(why));
    // Compared as addresses, not as text, so the spelling in the table does not matter.
    QCOMPARE(parsed->host, QHostAddress(host));
    QCOMPARE(parsed->port, port);
}

// Sends one request on a connection of its own and returns what came back until the server closed
// it. If the server does not close within five seconds, closed is still false, which is why
// requests() checks it first. The answer is returned by value, since the client ends with this
// call.
Answer MetricsHttpTest::exchange(const QByteArray &request)
{
    Client client(m_server->serverPort());
    if (!client.waitConnected())
        return {};
    client.send(request);
    client.waitClosed();
    return client.answer();
}

// A real HTTP client (Python's) scrapes, and promtool lints what it got.
void MetricsHttpTest::scrapePassesPromtool()
{
    // A missing tool fails the test rather than skipping it, so a machine without promtool or
    // python3 cannot pass unnoticed.
    QString promtool = QStandardPaths::findExecutable("promtool");
    QVERIFY2(!promtool.isEmpty(), "promtool not found (Debian package prometheus)");
    QString python = QStandardPaths::findExecutable("python3");
    QVERIFY2(!python.isEmpty(), "python3 not found");

    // The script sends status and Content-Type to stderr and the raw body to stdout, so the body
    // reaches promtool byte for byte.
    QProcess scrape;
    scrape.start(python,
        { "-c",
            "import http.client, sys\n"
            "c = http.client.HTTPConnection('127.0.0.1', int(sys.argv[1]), timeout=10)\n"
            "c.request('GET', '/metrics')\n"
            "r = c.getresponse()\n"
            "body = r.read()\n"
            "sys.stderr.write('%d %s\\n' % (r.status, r.getheader('Content-Type')))\n"
            "sys.stdout.buffer.write(body)\n",
            QString::number(m_server->serverPort()) });
    // QProcess::waitForFinished() would block this thread's event loop, and with it the poll timer
    // and the server's handling of the very request the script is waiting on.
    QVERIFY(QTest::qWaitFor([&] { return scrape.state() == QProcess::NotRunning; }, 20000));
    QByteArray status = scrape.readAllStandardError().trimmed();
    QCOMPARE(scrape.exitCode(), 0);
    QCOMPARE(status, QByteArray("200 text/plain; version=0.0.4; charset=utf-8"));
    QByteArray body = scrape.readAllStandardOutput();
    QVERIFY(body.contains("rn6402k_up{bus=\"usb0\",address=\"9\"} 0\n"));
    QVERIFY(body.contains("rn6402k_temperature_celsius{bus=\"usb0\",address=\"1\"} "));
    QVERIFY(body.contains(
        "rn6402k_read_failures_total{bus=\"usb0\",address=\"3\",outcome=\"bad-crc\"} "));

    QProcess check;
    // With stderr merged in, a lint remark on either channel ends up in said, and the check below
    // accepts no output at all, not just exit code 0.
    check.setProcessChannelMode(QProcess::MergedChannels);
    check.start(promtool, { "check", "metrics" });
    QVERIFY(check.waitForStarted(5000));
    check.write(body);
    // promtool reads its standard input to the end, so it would not finish while the channel is
    // open.
    check.closeWriteChannel();
    QVERIFY(QTest::qWaitFor([&] { return check.state() == QProcess::NotRunning; }, 20000));
    QByteArray said = check.readAll();
    QVERIFY2(check.exitStatus() == QProcess::NormalExit && check.exitCode() == 0 && said.isEmpty(),
        said.constData());
}

void MetricsHttpTest::requests_data()
{
    QTest::addColumn<QByteArray>("request");
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("header"); // one header line the answer must have

    const QByteArray prometheusType = "Content-Type: text/plain; version=0.0.4; charset=utf-8";
    // A head of exactly `size` bytes: the request line, one padding header, the blank line.
    auto headOf = [](qsizetype size) {
        // The request line and "X-Pad: " take 30 bytes and the end takes 4, so a head of 8192
        // bytes carries 8158 of padding. A size below 34 would leave no room for either.
        QByteArray start = "GET /metrics HTTP/1.1\r\nX-Pad: ";
        QByteArray end = "\r\n\r\n";
        return start + QByteArray(size - start.size() - end.size(), 'a') + end;
    };

    QTest::newRow("scrape") << QByteArray("GET /metrics HTTP/1.1\r\nHost: x\r\n\r\n") << 200
                            << prometheusType;
    QTest::newRow("with a query") << QByteArray("GET /metrics?name[]=up HTTP/1.1\r\n\r\n") << 200
                                  << prometheusType;
    // A lone '\n' has to end a line, and two of them the head.
    QTest::newRow("HTTP/1.0, bare line feeds")
        << QByteArray("GET /metrics HTTP/1.0\n\n") << 200 << prometheusType;
    // Together with the next row this pins the cap set in initTestCase(): it includes the blank
    // line and is inclusive, so 8192 bytes pass and 8193 give 431.
    QTest::newRow("head at the cap") << headOf(8192) << 200 << prometheusType;
    QTest::newRow("head past the cap") << headOf(8193) << 431 << QByteArray("Connection: close");
    // No blank line ever comes here, so the cap has to act on the bytes received so far; otherwise
    // the deadline would end the connection with no status.
    QTest::newRow("head without end past the cap") << QByteArray("GET /metrics HTTP/1.1\r\nX-Pad: ")
            + QByteArray(20000, 'a') << 431 << QByteArray("Connection: close");
    QTest::newRow("other path") << QByteArray("GET / HTTP/1.1\r\n\r\n") << 404
                                << QByteArray("Connection: close");
    // Would be served if the path were compared only by its start.
    QTest::newRow("longer path") << QByteArray("GET /metricsx HTTP/1.1\r\n\r\n") << 404
                                 << QByteArray("Connection: close");
    QTest::newRow("POST") << QByteArray("POST /metrics HTTP/1.1\r\nContent-Length: 0\r\n\r\n")
                          << 405 << QByteArray("Allow: GET, HEAD");
    // Counts as a scrape: it must render once, for the length, though the answer carries no body.
    QTest::newRow("HEAD") << QByteArray("HEAD /metrics HTTP/1.1\r\n\r\n") << 200 << prometheusType;
    QTest::newRow("garbage") << QByteArray("GARBAGE\r\n\r\n") << 400
                             << QByteArray("Connection: close");
    QTest::newRow("header without a colon") << QByteArray("GET /metrics HTTP/1.1\r\nHost x\r\n\r\n")
                                            << 400 << QByteArray("Connection: close");
    QTest::newRow("bad Content-Length")
        << QByteArray("GET /metrics HTTP/1.1\r\nContent-Length: x\r\n\r\n") << 400
        << QByteArray("Connection: close");
    QTest::newRow("other version")
        << QByteArray("GET /metrics HTTP/2.0\r\n\r\n") << 505 << QByteArray("Connection: close");
    QTest::newRow("GET with a body")
        << QByteArray("GET /metrics HTTP/1.1\r\nContent-Length: 5\r\n\r\nhello") << 413
        << QByteArray("Connection: close");
}

void MetricsHttpTest::requests()
{
    QFETCH(QByteArray, request);
    QFETCH(int, status);
    QFETCH(QByteArray, header);

    int rendersBefore = m_renders;
    Answer answer = exchange(request);
    QVERIFY2(answer.closed, "the server did not close the connection after its answer");
    QCOMPARE(answer.status(), status);
    // The line end pins the value's end too, so a header with something added to its value does
    // not match.
    QVERIFY2(answer.head().contains(header + "\r\n"), answer.head().constData());
    // Only a scrape renders; no error costs the registry anything.
    QCOMPARE(m_renders - rendersBefore, status == 200 ? 1 : 0);
    if (request.startsWith("HEAD ")) {
        // The scrape's length, and no body.
        QVERIFY(answer.header("Content-Length").toInt() > 0);
        QCOMPARE(answer.body(), QByteArray());
        return;
    }
    // Fails when an answer is cut short, as then fewer bytes arrive than the header announced.
    QCOMPARE(answer.header("Content-Length").toInt(), answer.body().size());
    if (status == 200)
        QVERIFY(answer.body().contains("# TYPE rn6402k_up gauge\n"));
}

// A head that comes in pieces, within the deadline, is one request.
void MetricsHttpTest::requestInPieces()
{
    Client client(m_server->serverPort());
    QVERIFY(client.waitConnected());
    // The cuts fall inside the method, inside the path and between '\r' and '\n', and the blank
    // line comes by itself. The pauses make it likely that each piece is read separately; five of
    // 60 ms are 300 ms, well within the deadline.
    for (QByteArray piece : { "GE", "T /met", "rics HTTP/1.1\r", "\nHost: x\r\n", "\r\n" }) {
        client.send(piece);
        QTest::qWait(60);
    }
    QVERIFY(client.waitClosed());
    QCOMPARE(client.answer().status(), 200);
}

void MetricsHttpTest::silentClientClosedAtDeadline()
{
    Client client(m_server->serverPort());
    QVERIFY(client.waitConnected());
    QVERIFY(client.waitClosed(kDeadlineMs + 3000));
    qInfo("closed after %lld ms", client.answer().ms);
    QVERIFY(client.answer().bytes.isEmpty());
    // The client's clock and the server's deadline do not start at the same instant, so a tenth is
    // allowed: 900 ms is enough. The wait above bounds the other side, at 4000 ms.
    QVERIFY(client.answer().ms >= kDeadlineMs * 9 / 10);
}

// A byte every 100 ms keeps the connection busy but does not buy it more time.
void MetricsHttpTest::slowClientClosedAtDeadline()
{
    Client client(m_server->serverPort());
    QVERIFY(client.waitConnected());
    QTimer drip;
    drip.setInterval(100);
    // 230 bytes at one per 100 ms would take 23 s, and there is no blank line even then. So bytes
    // still unsent at the end show that the server cut the connection off midway.
    QByteArray request = "GET /metrics HTTP/1.1\r\nX-Pad: " + QByteArray(200, 'a');
    qsizetype sent = 0;
    connect(&drip, &QTimer::timeout, [&] {
        if (sent < request.size())
            client.send(request.mid(sent++, 1));
    });
    drip.start();
    QVERIFY(client.waitClosed(kDeadlineMs + 3000));
    qInfo("closed after %lld ms and %lld bytes", client.answer().ms, qlonglong(sent));
    QVERIFY(client.answer().bytes.isEmpty());
    QVERIFY(sent < request.size());
}

void MetricsHttpTest::idleConnectionsMakeRoom_data()
{
    QTest::addColumn<int>("idle"); // connections held open before the scrape
    QTest::addColumn<QByteArray>("sent"); // by each of them

    // Three idle connections leave a fourth place for the scrape, so here nobody has to give way.
    QTest::newRow("one fewer than the limit") << kMaxConnections - 1 << QByteArray();
    QTest::newRow("as many as the limit") << kMaxConnections << QByteArray();
    QTest::newRow("three times the limit") << 3 * kMaxConnections << QByteArray();
    // The head lacks its blank line, so having sent something must not protect a connection any
    // more than silence does.
    QTest::newRow("as many as the limit, half a request each")
        << kMaxConnections << QByteArray("GET /metrics HTTP/1.1\r\nHost: x\r\n");
}

// However many connections a scanner holds open without a whole request, a scrape that sends
// its request at once takes the place of the oldest and is answered.
void MetricsHttpTest::idleConnectionsMakeRoom()
{
    QFETCH(int, idle);
    QFETCH(QByteArray, sent);

    std::vector<std::unique_ptr<Client>> held;
    for (int i = 0; i < idle; ++i) {
        held.push_back(std::make_unique<Client>(m_server->serverPort()));
        QVERIFY(held.back()->waitConnected());
        held.back()->send(sent);
        // One at a time, so the order they came in is the order of their age.
        if (i < kMaxConnections)
            QVERIFY(QTest::qWaitFor([&] { return m_server->connections() == i + 1; }, 2000));
        else
            QVERIFY2(held[i - kMaxConnections]->waitClosed(kDeadlineMs / 2),
                "the oldest did not make room");
        QVERIFY(m_server->connections() <= kMaxConnections);
    }

    int rendersBefore = m_renders;
    Client scrape(m_server->serverPort());
    QVERIFY(scrape.waitConnected());
    scrape.send("GET /metrics HTTP/1.1\r\nHost: x\r\n\r\n");
    // Half the deadline, so an answer that had to wait for an idle connection to time out comes
    // too late to pass.
    QVERIFY2(scrape.waitClosed(kDeadlineMs / 2), "the scrape waited for the idle ones' deadline");
    QCOMPARE(scrape.answer().status(), 200);
    QCOMPARE(scrape.answer().header("Content-Length").toInt(), scrape.answer().body().size());
    QVERIFY(scrape.answer().body().contains("rn6402k_up{bus=\"usb0\",address=\"9\"} 0\n"));
    QVERIFY(scrape.answer().body().contains(
        "rn6402k_temperature_celsius{bus=\"usb0\",address=\"1\"} "));
    // Exactly one: the half requests of the held connections must not render anything.
    QCOMPARE(m_renders - rendersBefore, 1);
    QVERIFY(m_server->connections() <= kMaxConnections);

    // The oldest gave way at once and got nothing; the others wait out their deadline.
    const int gaveWay = std::max(0, idle - kMaxConnections + 1);
    // With 12 held, the first nine are gone: eight pushed out by later idle ones and one by the
    // scrape. With 4 it is one, with 3 none.
    for (int i = 0; i < idle; ++i) {
        const Client &client = *held[i];
        if (i < gaveWay) {
            QVERIFY(held[i]->waitClosed(kDeadlineMs / 2));
            QVERIFY2(client.answer().ms < kDeadlineMs / 2, qPrintable(QString::number(i)));
        } else {
            // True only until the survivors' own deadline runs out, so nothing slow may be put
            // between opening them and this check.
            QVERIFY2(client.connected(), qPrintable(QString::number(i)));
        }
        QVERIFY(client.answer().bytes.isEmpty());
    }
    for (const auto &client : held) {
        QVERIFY(client->waitClosed(kDeadlineMs + 3000));
        QVERIFY(client->answer().bytes.isEmpty());
    }
    // The clients see the close before the server has necessarily dropped its count; waiting for 0
    // gives the next case all its places.
    QVERIFY(QTest::qWaitFor([&] { return m_server->connections() == 0; }, 2000));
}

// A connection whose answer is on its way keeps its place: with every place taken by one, a
// newcomer is closed at once, and they still get their answers whole.
void MetricsHttpTest::connectionsBeyondLimitClosedAtOnce()
{
    constexpr int kPlaces = 2;
    // Far more than the kernel buffers between a server and a client that has stopped reading.
    const std::string big(16 << 20, 'x');
    // A server of its own, because the shared one's short answers would fit into the kernel's
    // buffers and be finished despite the stalled readers. Its deadline of 3000 ms also means that
    // a close within the 500 ms allowed to the extra client cannot be a timeout.
    rn::MetricsServer server([&] { return big; },
        rn::MetricsServer::Limits { 8192, std::chrono::milliseconds(3 * kDeadlineMs), kPlaces });
    QVERIFY2(server.listen(QHostAddress::LocalHost, 0), qPrintable(server.errorString()));

    std::vector<std::unique_ptr<Client>> held;
    for (int i = 0; i < kPlaces; ++i) {
        held.push_back(std::make_unique<Client>(server.serverPort()));
        QVERIFY(held.back()->waitConnected());
        held.back()->pause();
        held.back()->send("GET /metrics HTTP/1.1\r\n\r\n");
    }
    // Unread bytes on both clients show that both requests were taken and both answers are under
    // way. Without this wait the newcomer might meet a connection that is still idle and take its
    // place.
    QVERIFY2(QTest::qWaitFor(
                 [&] {
                     return std::all_of(held.begin(), held.end(),
                         [](const auto &client) { return client->unread() > 0; });
                 },
                 2000),
        "the answers did not begin");

    // One more, even a proper scrape, is closed well before the deadline and gets nothing.
    Client extra(server.serverPort());
    // The result is left aside: the server may close this connection before or after the client
    // has seen it come up, and either is fine.
    extra.waitConnected();
    extra.send("GET /metrics HTTP/1.1\r\n\r\n");
    QVERIFY(extra.waitClosed(kDeadlineMs / 2));
    QVERIFY(extra.answer().bytes.isEmpty());
    for (const auto &client : held)
        QVERIFY(client->connected());

    for (const auto &client : held)
        client->resume();
    // A loop of its own rather than qWaitFor's naps, so the answers drain at loopback speed.
    QEventLoop drain;
    QTimer check;
    connect(&check, &QTimer::timeout, &drain, [&] {
        if (std::all_of(held.begin(), held.end(),
                [](const auto &client) { return client->answer().closed; }))
            drain.quit();
    });
    check.start(1);
    // Ends the loop after ten seconds if an answer gets stuck, so the checks below fail instead of
    // the test hanging. With drain as its context the timer cannot fire once the loop object is
    // gone.
    QTimer::singleShot(10000, &drain, &QEventLoop::quit);
    drain.exec();
    for (const auto &client : held) {
        QVERIFY(client->answer().closed);
        QCOMPARE(client->answer().status(), 200);
        QCOMPARE(client->answer().body().size(), qsizetype(big.size()));
    }

    // Once they are done, scrapes are served again.
    QVERIFY(QTest::qWaitFor([&] { return server.connections() == 0; }, 2000));
    Client again(server.serverPort());
    QVERIFY(again.waitConnected());
    again.send("GET /metrics HTTP/1.1\r\n\r\n");
    QVERIFY(again.waitClosed());
    QCOMPARE(again.answer().status(), 200);
}

// Many scrapes at once: each is answered whole or closed with nothing, never half.
void MetricsHttpTest::burstBeyondLimit()
{
    // Ten times the limit. All the connections are begun before the event loop runs again, so they
    // reach the server together.
    constexpr int kClients = 40;
    std::vector<std::unique_ptr<Client>> clients;
    for (int i = 0; i < kClients; ++i)
        clients.push_back(std::make_unique<Client>(m_server->serverPort()));
    for (const auto &client : clients) {
        // A connection may already have been closed by the time its turn comes, so this is not
        // checked; such a client counts as refused below.
        client->waitConnected();
        client->send("GET /metrics HTTP/1.1\r\n\r\n");
    }
    int served = 0;
    int refused = 0;
    for (const auto &client : clients) {
        QVERIFY(client->waitClosed());
        const Answer &answer = client->answer();
        if (answer.bytes.isEmpty()) {
            ++refused;
            continue;
        }
        QCOMPARE(answer.status(), 200);
        QCOMPARE(answer.header("Content-Length").toInt(), answer.body().size());
        ++served;
    }
    qInfo("%d served, %d refused", served, refused);
    // How many are served depends on timing, but as many as there are places must get through.
    QVERIFY(served >= kMaxConnections);
    QCOMPARE(served + refused, kClients);
    QVERIFY(QTest::qWaitFor([&] { return m_server->connections() == 0; }, 2000));
    // After the rush a plain scrape must still find a place and be answered.
    QCOMPARE(exchange("GET /metrics HTTP/1.1\r\n\r\n").status(), 200);
}

// Supplies a main() with a QCoreApplication, which sockets, timers and processes need, but no GUI.
// The .moc is included because the Q_OBJECT class is defined in this source file.
QTEST_GUILESS_MAIN(MetricsHttpTest)
#include "metrics_http.moc"
