// The serial component on real pseudo-terminal pairs: opening, framing, receive events, exclusive
// access, open errors, hang-up and floods.

#include "model/settingstext.h"
#include "pty.h"
#include "serial/qt/qtcommport.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QSerialPort>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <thread>

#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

using rn::CommControl;
using rn::OpenError;
using rn::QtCommPort;
using rn::test::Pty;

// gcc says so with __SANITIZE_ADDRESS__, clang only through __has_feature.
#if defined(__SANITIZE_ADDRESS__)
#define RN_UNDER_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define RN_UNDER_ASAN 1
#endif
#endif
#ifndef RN_UNDER_ASAN
#define RN_UNDER_ASAN 0
#endif

namespace {

using Bytes = std::vector<std::uint8_t>;

constexpr int kWait = 10000; // ms: generous, a loaded machine may be slow

void pointCom(int port, const std::string &path)
{
    qputenv(QByteArray("RN6402K_COM") + QByteArray::number(port), QByteArray::fromStdString(path));
}

// The port open on the line as COM7.
[[nodiscard]] bool openAsCom7(QtCommPort &port, const Pty &line)
{
    pointCom(7, line.slavePath());
    return port.setCommPort(7) && port.setPortOpen(true);
}

void clearCom(int port)
{
    qunsetenv(QByteArray("RN6402K_COM") + QByteArray::number(port));
}

Bytes bytesOf(const QByteArray &a)
{
    return Bytes(a.begin(), a.end());
}

// The kernel's termios2, which carries the line speed as a number (also for 14400, which has no
// B constant); glibc's struct termios has a different size.
struct KernelTermios2 {
    tcflag_t c_iflag, c_oflag, c_cflag, c_lflag;
    cc_t c_line;
    cc_t c_cc[19];
    speed_t c_ispeed, c_ospeed;
};

// What the log's handler does with the bytes of a receive event.
enum class Take {
    Nothing,
    Input, // a reader that keeps every byte
    InputAndFlush, // the receive handler: Input, then InBufferCount = 0
};

// Every event the component raises, with the bytes buffered at that moment.
struct EventLog {
    QList<int> codes;
    QList<int> buffered;
    Bytes taken;
    std::function<void(const Bytes &)> sink; // takes the bytes instead of `taken` when set
    bool stillOpenOnLoss = false;

    void attach(QtCommPort &port, Take take)
    {
        port.onComm = [this, &port, take] {
            codes << port.commEvent();
            buffered << port.inBufferCount();
            if (port.commEvent() == CommControl::EventDeviceLost)
                stillOpenOnLoss = port.portOpen();
            if (take != Take::Nothing && port.commEvent() == CommControl::EvReceive) {
                const Bytes in = port.input();
                if (sink)
                    sink(in);
                else
                    taken.insert(taken.end(), in.begin(), in.end());
                if (take == Take::InputAndFlush)
                    port.setInBufferCount(0);
            }
        };
    }
    int count(int code) const { return static_cast<int>(codes.count(code)); }
};

constexpr std::size_t kEndless = SIZE_MAX;

// Writes a byte pattern (position modulo 251, so order and gaps show) to the master from its
// own thread until `limit` bytes are out or it is stopped.
class Flooder {
public:
    Flooder(Pty &line, std::size_t limit) : m_thread([this, &line, limit] { run(line, limit); }) { }
    ~Flooder() { stop(); }
    void stop()
    {
        m_stop = true;
        if (m_thread.joinable())
            m_thread.join();
    }
    std::size_t written() const { return m_written; }
    static std::uint8_t at(std::size_t i) { return static_cast<std::uint8_t>(i % 251); }

private:
    void run(Pty &line, std::size_t limit)
    {
        std::vector<std::uint8_t> chunk(16 * 1024);
        while (!m_stop && m_written < limit) {
            const std::size_t n = std::min(chunk.size(), limit - m_written);
            for (std::size_t i = 0; i < n; ++i)
                chunk[i] = at(m_written + i);
            std::size_t done = 0;
            while (!m_stop && done < n) {
                const ssize_t w = ::write(line.masterFd(), chunk.data() + done, n - done);
                if (w > 0) {
                    done += static_cast<std::size_t>(w);
                    m_written += static_cast<std::size_t>(w);
                } else if (w < 0 && errno != EAGAIN && errno != EINTR) {
                    return;
                } else {
                    // A pty master is not always woken when room comes: poll briefly, which
                    // also keeps stop() prompt.
                    pollfd p { line.masterFd(), POLLOUT, 0 };
                    ::poll(&p, 1, 2);
                }
            }
        }
    }

    std::atomic<bool> m_stop { false };
    std::atomic<std::size_t> m_written { 0 };
    std::thread m_thread;
};

long residentBytes()
{
    QFile statm(QStringLiteral("/proc/self/statm"));
    if (!statm.open(QIODevice::ReadOnly))
        return 0;
    const QList<QByteArray> fields = statm.readAll().split(' ');
    return fields.size() > 1 ? fields[1].toLong() * ::sysconf(_SC_PAGESIZE) : 0;
}

// Bytes on the line that the port has not read yet.
int pendingOnLine(const Pty &line)
{
    int n = 0;
    ::ioctl(line.slaveFd(), TIOCINQ, &n);
    return n;
}

} // namespace

Q_DECLARE_METATYPE(Take)

class TestCommPort : public QObject {
    Q_OBJECT

private slots:
    void init();

    void settingsText_data();
    void settingsText();
    void portNumbers();
    void opensAt8N1_data();
    void opensAt8N1();
    void devicePathOrPortNumber();
    void receiveEvents_data();
    void receiveEvents();
    void armingOverBufferedBytes();
    void bytesShortOfTheThreshold();
    void pacedReplyTakenInFewReads_data();
    void pacedReplyTakenInFewReads();
    void staleBytesDropped();
    void flushDropsWhatTheDriverHolds();
    void flushShowsUnreadBytesToTheTap();
    void secondOpenerRefused();
    void openErrors_data();
    void openErrors();
    void permissionDenied();
    void symlinkFollowedAtEachOpening();
    void peerVanishing();
    void floodStaysBounded_data();
    void floodStaysBounded();
};

// Every test names its own devices; none inherits an override.
void TestCommPort::init()
{
    for (int port : { 7, 8, 9, 17 })
        clearCom(port);
}

void TestCommPort::settingsText_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("expected"); // settings() afterwards; empty: refused

    QTest::newRow("9600") << "9600,N,8,1"
                          << "9600,N,8,1";
    QTest::newRow("4800") << "4800,N,8,1"
                          << "4800,N,8,1";
    QTest::newRow("14400") << "14400,N,8,1"
                           << "14400,N,8,1";
    QTest::newRow("1200") << "1200,N,8,1"
                          << "1200,N,8,1";
    QTest::newRow("lower-case parity") << "9600,n,8,1"
                                       << "9600,N,8,1";
    QTest::newRow("blanks around fields") << " 4800, N ,8, 1"
                                          << "4800,N,8,1";
    QTest::newRow("empty") << "" << QString();
    QTest::newRow("rate only") << "9600" << QString();
    QTest::newRow("stop bits missing") << "9600,N,8" << QString();
    QTest::newRow("extra field") << "9600,N,8,1,1" << QString();
    QTest::newRow("even parity") << "9600,E,8,1" << QString();
    QTest::newRow("seven data bits") << "9600,N,7,1" << QString();
    QTest::newRow("two stop bits") << "9600,N,8,2" << QString();
    QTest::newRow("fields run together") << "9600,,8N,1" << QString();
    QTest::newRow("rate not a number") << "fast,N,8,1" << QString();
    QTest::newRow("rate zero") << "0,N,8,1" << QString();
    QTest::newRow("rate negative") << "-9600,N,8,1" << QString();
    QTest::newRow("blank inside the rate") << "96 00,N,8,1" << QString();
    QTest::newRow("rate too large") << "99999999,N,8,1" << QString();
}

void TestCommPort::settingsText()
{
    QFETCH(QString, text);
    QFETCH(QString, expected);

    QtCommPort port;
    QVERIFY(setSettings(port, "19200,N,8,1"));
    QCOMPARE(setSettings(port, text.toStdString()), !expected.isEmpty());
    QCOMPARE(QString::fromStdString(rn::settingsText(port.lineSettings())),
        expected.isEmpty() ? QStringLiteral("19200,N,8,1") : expected);
}

void TestCommPort::portNumbers()
{
    const struct {
        int number;
        bool accepted;
    } cases[] = { { 1, true }, { 16, true }, { 17, true }, { 255, true }, { 0, false },
        { -1, false }, { 256, false }, { 32767, false } };
    for (const auto &c : cases) {
        QtCommPort port;
        QVERIFY(port.setCommPort(5));
        QCOMPARE(port.setCommPort(static_cast<std::int16_t>(c.number)), c.accepted);
        QCOMPARE(int(port.commPort()), c.accepted ? c.number : 5);
    }
}

void TestCommPort::opensAt8N1_data()
{
    QTest::addColumn<int>("rate");
    QTest::addColumn<int>("changedTo"); // applied while the port is open

    QTest::newRow("4800") << 4800 << 19200;
    QTest::newRow("9600") << 9600 << 4800;
    QTest::newRow("14400") << 14400 << 9600;
    QTest::newRow("19200") << 19200 << 14400;
    QTest::newRow("1200") << 1200 << 9600;
}

void TestCommPort::opensAt8N1()
{
    QFETCH(int, rate);
    QFETCH(int, changedTo);

    Pty line;
    QVERIFY2(line.ok(), line.error().c_str());
    pointCom(7, line.slavePath());

    const auto lineSpeed = [&line]() -> int {
        KernelTermios2 t {};
        if (::ioctl(line.slaveFd(), _IOR('T', 0x2A, KernelTermios2), &t) != 0)
            return -1;
        return static_cast<int>(t.c_ospeed);
    };

    QtCommPort port;
    QVERIFY(port.setCommPort(7));
    QVERIFY(setSettings(port, std::to_string(rate) + ",N,8,1"));
    QVERIFY(port.setPortOpen(true));
    QVERIFY(port.portOpen());
    QCOMPARE(port.status().device, line.slavePath());
    QVERIFY(port.status().open);
    QCOMPARE(port.status().lastError, OpenError::None);
    QCOMPARE(port.openDevice(), QString::fromStdString(line.slavePath()));

    termios tio {};
    QCOMPARE(::tcgetattr(line.slaveFd(), &tio), 0);
    QCOMPARE(lineSpeed(), rate);
    QCOMPARE(tio.c_cflag & CSIZE, tcflag_t(CS8));
    QCOMPARE(tio.c_cflag & (PARENB | CSTOPB | CRTSCTS), tcflag_t(0));
    QCOMPARE(tio.c_iflag & (IXON | IXOFF), tcflag_t(0));

    // Both directions carry every byte value unchanged.
    Bytes all(256);
    for (int i = 0; i < 256; ++i)
        all[i] = static_cast<std::uint8_t>(i);
    QVERIFY(port.output(all));
    QCOMPARE(line.receive(all.size()), all);
    QVERIFY(port.setRThreshold(256));
    EventLog log;
    log.attach(port, Take::InputAndFlush);
    QVERIFY(line.send(all));
    QTRY_COMPARE_WITH_TIMEOUT(log.codes, QList<int> { CommControl::EvReceive }, kWait);
    QCOMPARE(log.taken, all);

    // A new rate takes effect while open; a refused text changes nothing.
    QVERIFY(setSettings(port, std::to_string(changedTo) + ",N,8,1"));
    QCOMPARE(lineSpeed(), changedTo);
    QVERIFY(!setSettings(port, "9600,E,8,1"));
    QCOMPARE(lineSpeed(), changedTo);

    // The port number stays while open, and a second opening of the same component is refused.
    QVERIFY(!port.setCommPort(8));
    QCOMPARE(int(port.commPort()), 7);
    QVERIFY(!port.setPortOpen(true));
    QVERIFY(port.portOpen());

    QVERIFY(port.setPortOpen(false));
    QVERIFY(!port.portOpen());
    QVERIFY(!port.status().open);
    QVERIFY(!port.output({ 0x01 }));
    QVERIFY(port.setPortOpen(false)); // closing a closed port is harmless
}

// A device given by its path is opened as such, with no port number's mapping in between; a
// port number set later counts instead.
void TestCommPort::devicePathOrPortNumber()
{
    Pty first, second;
    QVERIFY2(
        first.ok() && second.ok(), first.ok() ? second.error().c_str() : first.error().c_str());
    pointCom(7, second.slavePath());

    QtCommPort port;
    QVERIFY(!port.setDevice(""));
    QVERIFY(port.setDevice(first.slavePath()));
    QCOMPARE(port.status().device, first.slavePath());
    QVERIFY(port.setPortOpen(true));
    QCOMPARE(port.openDevice(), QString::fromStdString(first.slavePath()));
    QVERIFY(port.output({ 0x5A }));
    QCOMPARE(first.receive(1), Bytes { 0x5A });
    QVERIFY(!port.setDevice(second.slavePath())); // not while open
    QVERIFY(!port.setCommPort(7));

    QVERIFY(port.setPortOpen(false));
    QVERIFY(port.setCommPort(7));
    QCOMPARE(port.status().device, second.slavePath());
    QVERIFY(port.setPortOpen(true));
    QCOMPARE(port.openDevice(), QString::fromStdString(second.slavePath()));

    QVERIFY(port.setPortOpen(false));
    QVERIFY(port.setDevice("/nonexistent/rn6402k/ttyUSB0"));
    QVERIFY(!port.setPortOpen(true));
    QCOMPARE(port.status().lastError, OpenError::NotFound);
    QCOMPARE(port.status().device, std::string("/nonexistent/rn6402k/ttyUSB0"));
}

void TestCommPort::receiveEvents_data()
{
    QTest::addColumn<int>("threshold");
    QTest::addColumn<QByteArrayList>("pieces"); // each one read before the next is written
    QTest::addColumn<bool>("drain");
    QTest::addColumn<QList<int>>("buffered"); // bytes buffered at each receive event

    const QByteArray reply = QByteArray::fromHex("01030409c41770b646");
    QByteArrayList oneByOne;
    for (char c : reply)
        oneByOne << QByteArray(1, c);
    QByteArray all(256, 0);
    for (int i = 0; i < 256; ++i)
        all[i] = static_cast<char>(i);

    QTest::newRow("one byte at threshold 1")
        << 1 << QByteArrayList { "\x7f" } << true << QList<int> { 1 };
    QTest::newRow("reply in one piece")
        << 9 << QByteArrayList { reply } << true << QList<int> { 9 };
    QTest::newRow("reply one byte at a time") << 9 << oneByOne << true << QList<int> { 9 };
    QTest::newRow("reply in three pieces")
        << 9 << QByteArrayList { reply.left(3), reply.mid(3, 3), reply.mid(6) } << true
        << QList<int> { 9 };
    QTest::newRow("last piece passes the threshold")
        << 6 << QByteArrayList { reply.left(4), reply.mid(4, 4) } << true << QList<int> { 8 };
    QTest::newRow("two replies back to back")
        << 6 << QByteArrayList { reply.left(6), reply.left(6) } << true << QList<int> { 6, 6 };
    QTest::newRow("threshold not reached")
        << 9 << QByteArrayList { reply.left(5), reply.mid(5, 3) } << true << QList<int> {};
    QTest::newRow("disarmed") << 0 << QByteArrayList { reply } << true << QList<int> {};
    QTest::newRow("handler leaves the bytes")
        << 1 << QByteArrayList { "\x01", "\x02", "\x03" } << false << QList<int> { 1, 2, 3 };
    QTest::newRow("every byte value")
        << 256 << QByteArrayList { all.left(100), all.mid(100) } << true << QList<int> { 256 };
}

void TestCommPort::receiveEvents()
{
    QFETCH(int, threshold);
    QFETCH(QByteArrayList, pieces);
    QFETCH(bool, drain);
    QFETCH(QList<int>, buffered);

    Pty line;
    QVERIFY2(line.ok(), line.error().c_str());
    pointCom(7, line.slavePath());
    QtCommPort port;
    // The tap sees each byte as it comes, before any event about it, and takes none.
    Bytes tapped;
    port.onTakenIn = [&tapped](std::span<const std::uint8_t> chunk) {
        tapped.insert(tapped.end(), chunk.begin(), chunk.end());
    };
    QVERIFY(port.setCommPort(7));
    QVERIFY(port.setPortOpen(true));
    QVERIFY(port.setRThreshold(static_cast<std::int16_t>(threshold)));
    EventLog log;
    log.attach(port, drain ? Take::InputAndFlush : Take::Nothing);
    QList<bool> tapCaughtUp;
    port.onComm = [&, handler = port.onComm] {
        tapCaughtUp << (tapped.size() == log.taken.size() + std::size_t(port.inBufferCount()));
        handler();
    };

    QByteArray sent;
    for (const QByteArray &piece : pieces) {
        QVERIFY(line.send(bytesOf(piece)));
        sent += piece;
        // The gap: this piece is taken in before the next one is written (the buffer count
        // would also count what the driver still holds).
        QTRY_COMPARE_WITH_TIMEOUT(int(tapped.size()), int(sent.size()), kWait);
    }
    QTRY_COMPARE_WITH_TIMEOUT(int(log.codes.size()), int(buffered.size()), kWait);
    QTest::qWait(50); // room for a stray event to show
    QCOMPARE(log.buffered, buffered);
    QCOMPARE(log.codes, QList<int>(buffered.size(), CommControl::EvReceive));
    QCOMPARE(tapped, bytesOf(sent));
    QCOMPARE(tapCaughtUp, QList<bool>(buffered.size(), true));
    if (drain) {
        const Bytes rest = port.input();
        Bytes all = log.taken;
        all.insert(all.end(), rest.begin(), rest.end());
        QCOMPARE(all, bytesOf(sent));
    }
}

void TestCommPort::armingOverBufferedBytes()
{
    Pty line;
    QVERIFY2(line.ok(), line.error().c_str());
    QtCommPort port;
    QVERIFY(openAsCom7(port, line));
    EventLog log;
    log.attach(port, Take::Nothing);

    QVERIFY(line.send({ 1, 2, 3, 4, 5 }));
    QTRY_COMPARE_WITH_TIMEOUT(port.inBufferCount(), 5, kWait);
    QVERIFY(log.codes.isEmpty());

    // Arming above the count raises nothing; arming at or below it raises one event, later.
    QVERIFY(port.setRThreshold(6));
    QTest::qWait(50);
    QVERIFY(log.codes.isEmpty());
    QVERIFY(port.setRThreshold(3));
    QVERIFY(log.codes.isEmpty()); // not from inside the call
    QTRY_COMPARE_WITH_TIMEOUT(log.codes, QList<int> { CommControl::EvReceive }, kWait);
    QCOMPARE(log.buffered, QList<int> { 5 });

    // Taking the bytes never raises anything.
    QCOMPARE(port.input(), (Bytes { 1, 2, 3, 4, 5 }));
    QCOMPARE(port.inBufferCount(), 0);
    QTest::qWait(50);
    QCOMPARE(log.codes.size(), 1);

    // InputLen n hands out n bytes at a time; 0 everything.
    QVERIFY(port.setRThreshold(0));
    QVERIFY(line.send({ 6, 7, 8 }));
    QTRY_COMPARE_WITH_TIMEOUT(port.inBufferCount(), 3, kWait);
    QVERIFY(port.setInputLen(2));
    QCOMPARE(port.input(), (Bytes { 6, 7 }));
    QVERIFY(port.setInputLen(0));
    QCOMPARE(port.input(), (Bytes { 8 }));
    QVERIFY(!port.setInputLen(-1));

    // InBufferCount 0 discards; other counts are refused.
    QVERIFY(line.send({ 9, 9 }));
    QTRY_COMPARE_WITH_TIMEOUT(port.inBufferCount(), 2, kWait);
    QVERIFY(!port.setInBufferCount(1));
    QCOMPARE(port.inBufferCount(), 2);
    QVERIFY(port.setInBufferCount(0));
    QCOMPARE(port.inBufferCount(), 0);
    QVERIFY(!port.setRThreshold(-1));
    QCOMPARE(int(port.rThreshold()), 0);
}

// Bytes short of the threshold may wait in the driver: they still count as buffered, and taking
// the buffer takes them, in order, before what comes later.
void TestCommPort::pacedReplyTakenInFewReads_data()
{
    QTest::addColumn<int>("sent"); // bytes written at 9600 baud's pace, one every 1.04 ms
    QTest::addColumn<int>("awaited"); // what the watcher awaits of them
    QTest::addColumn<int>("mostReads");

    QTest::newRow("whole reply awaited") << 9 << 9 << 3;
    QTest::newRow("part of it awaited, then the rest") << 9 << 5 << 6;
    QTest::newRow("reply stops short of what is awaited") << 4 << 9 << 3;
    QTest::newRow("more than awaited") << 12 << 9 << 6;
}

// A reply that trickles in is left in the driver while the rest of it is on its way, then taken
// whole; one that stops short is taken all the same, soon after its last byte.
void TestCommPort::pacedReplyTakenInFewReads()
{
    QFETCH(int, sent);
    QFETCH(int, awaited);
    QFETCH(int, mostReads);

    Pty line;
    QVERIFY2(line.ok(), line.error().c_str());
    QtCommPort port;
    Bytes tapped;
    int reads = 0;
    port.onTakenIn = [&](std::span<const std::uint8_t> chunk) {
        tapped.insert(tapped.end(), chunk.begin(), chunk.end());
        ++reads;
    };
    port.tapAwaits
        = [&] { return std::size_t(awaited) - std::min<std::size_t>(awaited, tapped.size()); };
    QVERIFY(openAsCom7(port, line));
    port.watchChanged();

    Bytes reply;
    for (int i = 0; i < sent; ++i)
        reply.push_back(static_cast<std::uint8_t>(0x10 + i));
    std::atomic<std::int64_t> lastWrittenNs { 0 };
    std::thread writer([&] {
        auto at = std::chrono::steady_clock::now();
        for (std::uint8_t b : reply) {
            std::this_thread::sleep_until(at);
            (void)line.send({ b });
            at += std::chrono::microseconds(1042);
        }
        lastWrittenNs = std::chrono::steady_clock::now().time_since_epoch().count();
    });
    QTRY_COMPARE_WITH_TIMEOUT(tapped.size(), reply.size(), kWait);
    const auto takenNs = std::chrono::steady_clock::now().time_since_epoch().count();
    writer.join();
    QTest::qWait(30); // room for a stray byte or a doubled chunk to show
    QCOMPARE(tapped, reply);
    QVERIFY2(reads <= mostReads, qPrintable(QStringLiteral("%1 reads").arg(reads)));
    // Soon, not at some later wake-up: a generous bound for a loaded machine.
    QVERIFY((takenNs - lastWrittenNs) / 1'000'000 < 50);
}

void TestCommPort::bytesShortOfTheThreshold()
{
    Pty line;
    QVERIFY2(line.ok(), line.error().c_str());
    QtCommPort port;
    QVERIFY(openAsCom7(port, line));
    QVERIFY(port.setRThreshold(9));
    EventLog log;
    log.attach(port, Take::Nothing);

    QVERIFY(line.send({ 1, 2, 3, 4, 5 }));
    QTRY_COMPARE_WITH_TIMEOUT(port.inBufferCount(), 5, kWait);
    QTest::qWait(50);
    QVERIFY(log.codes.isEmpty());
    QCOMPARE(port.input(), (Bytes { 1, 2, 3, 4, 5 }));
    QCOMPARE(port.inBufferCount(), 0);

    // The rest of a reply after part of it was taken, then a whole one: each raises its event
    // with the bytes that came, and nothing is lost or doubled.
    QVERIFY(line.send({ 6, 7, 8 }));
    QTRY_COMPARE_WITH_TIMEOUT(port.inBufferCount(), 3, kWait);
    QVERIFY(line.send({ 9, 10, 11, 12, 13, 14 }));
    QTRY_COMPARE_WITH_TIMEOUT(log.codes, QList<int> { CommControl::EvReceive }, kWait);
    QCOMPARE(log.buffered, QList<int> { 9 });
    QCOMPARE(port.input(), (Bytes { 6, 7, 8, 9, 10, 11, 12, 13, 14 }));
    const Bytes reply = bytesOf(QByteArray::fromHex("01030409c41770b646"));
    QVERIFY(line.send(reply));
    QTRY_COMPARE_WITH_TIMEOUT(log.codes.size(), 2, kWait);
    QCOMPARE(log.buffered, (QList<int> { 9, 9 }));
    QCOMPARE(port.input(), reply);
}

void TestCommPort::staleBytesDropped()
{
    Pty line;
    QVERIFY2(line.ok(), line.error().c_str());
    pointCom(7, line.slavePath());
    QtCommPort port;
    QVERIFY(port.setCommPort(7));
    QVERIFY(port.setRThreshold(1));
    EventLog log;
    log.attach(port, Take::InputAndFlush);

    // Written before the first opening, then between a close and the next opening. The byte
    // sent after each opening must be the first and only one to come.
    const Bytes stale[] = { { 0xAA, 0xBB, 0xCC }, { 0xDD, 0xEE } };
    std::uint8_t marker = 0x01;
    for (const Bytes &old : stale) {
        QVERIFY(line.send(old));
        QTRY_COMPARE_WITH_TIMEOUT(pendingOnLine(line), int(old.size()), kWait);
        QVERIFY(port.setPortOpen(true));
        QVERIFY(line.send({ marker }));
        QTRY_COMPARE_WITH_TIMEOUT(log.taken, Bytes { marker }, kWait);
        QTest::qWait(50);
        QCOMPARE(log.taken, Bytes { marker });
        QVERIFY(port.setPortOpen(false));
        log.taken.clear();
        ++marker;
    }
    QCOMPARE(log.count(CommControl::EvReceive), 2);
}

void TestCommPort::flushDropsWhatTheDriverHolds()
{
    Pty line;
    QVERIFY2(line.ok(), line.error().c_str());
    QtCommPort port;
    QVERIFY(openAsCom7(port, line));
    QVERIFY(port.setRThreshold(1));
    EventLog log;
    log.attach(port, Take::InputAndFlush);

    // Arrived while the event loop did not run: the driver holds them, Qt has not read them.
    QVERIFY(line.send({ 0xAA, 0xBB, 0xCC }));
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kWait);
    while (pendingOnLine(line) < 3 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    QCOMPARE(pendingOnLine(line), 3);
    // Received all the same: the buffer count includes what the driver holds.
    QCOMPARE(port.inBufferCount(), 3);
    QCOMPARE(log.count(CommControl::EvReceive), 0);

    // A request's flush throws them away with the rest.
    QVERIFY(port.setInBufferCount(0));
    QCOMPARE(port.inBufferCount(), 0);
    QVERIFY(line.send({ 0x01 }));
    QTRY_COMPARE_WITH_TIMEOUT(log.taken, Bytes { 0x01 }, kWait);
    QTest::qWait(50);
    QCOMPARE(log.taken, Bytes { 0x01 });
    QCOMPARE(log.count(CommControl::EvReceive), 1);
}

// Discarding the input discards what the driver holds too; the tap still sees it go, once.
void TestCommPort::flushShowsUnreadBytesToTheTap()
{
    Pty line;
    QVERIFY2(line.ok(), line.error().c_str());
    QtCommPort port;
    QVERIFY(openAsCom7(port, line));
    QVERIFY(port.setRThreshold(1));
    EventLog log;
    log.attach(port, Take::InputAndFlush);
    Bytes tapped;
    port.onTakenIn = [&tapped](std::span<const std::uint8_t> chunk) {
        tapped.insert(tapped.end(), chunk.begin(), chunk.end());
    };

    // On the line, not yet read: the event loop does not run meanwhile.
    const Bytes unread { 0x01, 0x83, 0x02, 0xC0, 0xF1 };
    QVERIFY(line.send(unread));
    for (int i = 0; i < 500 && pendingOnLine(line) < int(unread.size()); ++i)
        QThread::msleep(2);
    QCOMPARE(pendingOnLine(line), int(unread.size()));
    QVERIFY(tapped.empty());

    QVERIFY(port.setInBufferCount(0));
    QCOMPARE(tapped, unread);
    QCOMPARE(pendingOnLine(line), 0);
    QTest::qWait(50);
    QCOMPARE(tapped, unread);
    QVERIFY(log.codes.isEmpty());
    QCOMPARE(port.inBufferCount(), 0);

    // The line goes on as before.
    QVERIFY(line.send({ 0x7F }));
    QTRY_COMPARE_WITH_TIMEOUT(log.taken, Bytes { 0x7F }, kWait);
    QCOMPARE(tapped, (Bytes { 0x01, 0x83, 0x02, 0xC0, 0xF1, 0x7F }));
}

void TestCommPort::secondOpenerRefused()
{
    Pty line;
    QVERIFY2(line.ok(), line.error().c_str());
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString link = dir.filePath(QStringLiteral("by-id-adapter"));
    QVERIFY(QFile::link(QString::fromStdString(line.slavePath()), link));
    pointCom(7, line.slavePath());
    pointCom(8, link.toStdString());

    QtCommPort first;
    QVERIFY(first.setCommPort(7));
    QVERIFY(first.setPortOpen(true));
    EventLog log;
    log.attach(first, Take::InputAndFlush);
    QVERIFY(first.setRThreshold(1));

    // The same device by its own path and through a symlink (the lock is the real device's).
    for (int number : { 7, 8 }) {
        QtCommPort second;
        QVERIFY(second.setCommPort(static_cast<std::int16_t>(number)));
        QVERIFY(!second.setPortOpen(true));
        QVERIFY(!second.portOpen());
        QCOMPARE(second.status().lastError, OpenError::Busy);
        QVERIFY(!second.status().lastErrorText.empty());
    }
    // The holder is untouched.
    QVERIFY(first.portOpen());
    QVERIFY(line.send({ 0x42 }));
    QTRY_COMPARE_WITH_TIMEOUT(log.taken, Bytes { 0x42 }, kWait);
    QVERIFY(first.setPortOpen(false));

    // Another process holding the port.
    QProcess holder;
    holder.start(QCoreApplication::applicationFilePath(),
        { QStringLiteral("--hold"), QString::fromStdString(line.slavePath()) });
    QVERIFY(holder.waitForStarted(kWait));
    QByteArray said;
    QTRY_VERIFY_WITH_TIMEOUT((said += holder.readAllStandardOutput()).contains("held")
            || holder.state() == QProcess::NotRunning,
        kWait);
    QVERIFY2(holder.state() == QProcess::Running, holder.readAllStandardError().constData());
    QVERIFY(!first.setPortOpen(true));
    QCOMPARE(first.status().lastError, OpenError::Busy);

    // Killed, it leaves a stale lock behind that the next opening takes over.
    holder.kill();
    QVERIFY(holder.waitForFinished(kWait));
    QVERIFY(first.setPortOpen(true));
    QCOMPARE(first.status().lastError, OpenError::None);
    QVERIFY(first.status().lastErrorText.empty());
}

void TestCommPort::openErrors_data()
{
    QTest::addColumn<int>("number");
    QTest::addColumn<QString>("path"); // "" leaves the port's own mapping; <...> made here
    QTest::addColumn<int>("expected");

    QTest::newRow("missing device")
        << 7 << "/nonexistent/rn6402k/ttyUSB0" << int(OpenError::NotFound);
    QTest::newRow("dangling symlink") << 7 << "<dangling>" << int(OpenError::NotFound);
    QTest::newRow("port without a device path") << 17 << "" << int(OpenError::NoSuchPort);
    // Paths of this test's own: the lock file of a shared one may be another test's.
    QTest::newRow("not a terminal") << 7 << "<file>" << int(OpenError::Other);
    QTest::newRow("a directory") << 7 << "<directory>" << int(OpenError::Other);
    QTest::newRow("path longer than the system takes")
        << 7 << "/dev/" + QString(5000, QLatin1Char('d')) << int(OpenError::PathTooLong);
}

void TestCommPort::openErrors()
{
    QFETCH(int, number);
    QFETCH(QString, path);
    QFETCH(int, expected);

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    if (path == QLatin1String("<dangling>")) {
        path = dir.filePath(QStringLiteral("gone"));
        QVERIFY(QFile::link(QStringLiteral("/nonexistent/rn6402k/ttyACM0"), path));
    } else if (path == QLatin1String("<file>")) {
        path = dir.filePath(QStringLiteral("plain"));
        QFile plain(path);
        QVERIFY(plain.open(QIODevice::WriteOnly));
    } else if (path == QLatin1String("<directory>")) {
        path = dir.filePath(QStringLiteral("folder"));
        QVERIFY(QDir().mkdir(path));
    }
    if (!path.isEmpty())
        pointCom(number, path.toStdString());

    QtCommPort port;
    QVERIFY(port.setCommPort(static_cast<std::int16_t>(number)));
    EventLog log;
    log.attach(port, Take::InputAndFlush);
    QVERIFY(!port.setPortOpen(true));
    QVERIFY(!port.portOpen());
    const rn::PortStatus status = port.status();
    QCOMPARE(int(status.lastError), expected);
    QVERIFY(!status.lastErrorText.empty());
    QCOMPARE(QString::fromStdString(status.device), path);
    QVERIFY(!status.open);
    QVERIFY(!port.output({ 0x01 }));
    QTest::qWait(20);
    QVERIFY(log.codes.isEmpty()); // a failed opening is no event
}

void TestCommPort::permissionDenied()
{
    Pty line;
    QVERIFY2(line.ok(), line.error().c_str());
    QTemporaryDir dir;
    QVERIFY(dir.isValid());

    QtCommPort port;
    QVERIFY(port.setCommPort(7));
    if (::geteuid() == 0) {
        // Root opens anything: try as an ordinary user, which is who runs the tool. Not by the
        // line's own path: Qt's lock file is named after the path, and the one of /dev/pts/N
        // may be left by an earlier holder of that number, killed or still trying it, which
        // this user cannot take over, so the opening would read as busy. A node of the same
        // device in this test's folder has a lock name of its own.
        struct stat st { };
        QVERIFY(::fstat(line.slaveFd(), &st) == 0);
        const QByteArray node = dir.filePath(QStringLiteral("ttyRN")).toLocal8Bit();
        QVERIFY2(::mknod(node.constData(), S_IFCHR | 0600, st.st_rdev) == 0, std::strerror(errno));
        QVERIFY(::chmod(dir.path().toLocal8Bit().constData(), 0711) == 0);
        pointCom(7, node.toStdString());
        if (::seteuid(65534) != 0)
            QSKIP("cannot switch to an unprivileged user here");
        const bool opened = port.setPortOpen(true);
        QVERIFY(::seteuid(0) == 0);
        QVERIFY(!opened);
    } else {
        pointCom(7, line.slavePath());
        QVERIFY(::chmod(line.slavePath().c_str(), 0) == 0);
        QVERIFY(!port.setPortOpen(true));
    }
    QCOMPARE(port.status().lastError, OpenError::PermissionDenied);
    QVERIFY(!port.portOpen());
}

void TestCommPort::symlinkFollowedAtEachOpening()
{
    Pty before, after;
    QVERIFY2(before.ok(), before.error().c_str());
    QVERIFY2(after.ok(), after.error().c_str());
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString link = dir.filePath(QStringLiteral("ttyRN"));
    QVERIFY(QFile::link(QString::fromStdString(before.slavePath()), link));
    pointCom(9, link.toStdString());

    QtCommPort port;
    QVERIFY(port.setCommPort(9));
    QVERIFY(port.setRThreshold(1));
    EventLog log;
    log.attach(port, Take::InputAndFlush);

    QVERIFY(port.setPortOpen(true));
    QCOMPARE(port.openDevice(), QString::fromStdString(before.slavePath()));
    QCOMPARE(QString::fromStdString(port.status().device), link);
    QVERIFY(before.send({ 0x11 }));
    QTRY_COMPARE_WITH_TIMEOUT(log.taken, Bytes { 0x11 }, kWait);
    QVERIFY(port.setPortOpen(false));

    // Re-pointed while the port is closed: the next opening takes the new device.
    QVERIFY(QFile::remove(link));
    QVERIFY(QFile::link(QString::fromStdString(after.slavePath()), link));
    QVERIFY(port.setPortOpen(true));
    QCOMPARE(port.openDevice(), QString::fromStdString(after.slavePath()));
    QVERIFY(before.send({ 0x22 }));
    QVERIFY(after.send({ 0x33 }));
    QTRY_COMPARE_WITH_TIMEOUT(log.taken, (Bytes { 0x11, 0x33 }), kWait);
    QVERIFY(port.output({ 0x44 }));
    QCOMPARE(after.receive(1), Bytes { 0x44 });
    QVERIFY(before.available().empty());
}

void TestCommPort::peerVanishing()
{
    auto line = std::make_unique<Pty>();
    QVERIFY2(line->ok(), line->error().c_str());
    pointCom(7, line->slavePath());

    QtCommPort port;
    QVERIFY(port.setCommPort(7));
    QVERIFY(port.setPortOpen(true));
    QVERIFY(port.setRThreshold(1));
    EventLog log;
    log.attach(port, Take::InputAndFlush);
    QVERIFY(line->send({ 0x01, 0x02 }));
    QTRY_COMPARE_WITH_TIMEOUT(log.taken, (Bytes { 0x01, 0x02 }), kWait);

    // Writing finds the hang-up first: refused at once, the event still comes from the loop.
    line->closeMaster();
    QVERIFY(!port.output({ 0x03 }));
    QVERIFY(!port.portOpen());
    QCOMPARE(log.count(CommControl::EventDeviceLost), 0);
    QTRY_COMPARE_WITH_TIMEOUT(log.count(CommControl::EventDeviceLost), 1, kWait);
    QVERIFY(!log.stillOpenOnLoss);
    QVERIFY(!port.portOpen());
    QVERIFY(!port.status().open);
    QVERIFY(!port.output({ 0x03 }));

    // No flood behind it: still the one event after a while.
    QTest::qWait(300);
    QCOMPARE(log.codes, (QList<int> { CommControl::EvReceive, CommControl::EventDeviceLost }));

    // The hung-up line cannot be opened again, and that failure raises nothing.
    QVERIFY(!port.setPortOpen(true));
    QVERIFY(port.status().lastError != OpenError::None);

    // A device back on the port opens and works.
    line = std::make_unique<Pty>();
    QVERIFY2(line->ok(), line->error().c_str());
    pointCom(7, line->slavePath());
    QVERIFY(port.setPortOpen(true));
    QCOMPARE(port.status().lastError, OpenError::None);
    QVERIFY(line->send({ 0x05 }));
    QTRY_COMPARE_WITH_TIMEOUT(log.taken, (Bytes { 0x01, 0x02, 0x05 }), kWait);
    QVERIFY(port.output({ 0x06 }));
    QCOMPARE(line->receive(1), Bytes { 0x06 });
    QCOMPARE(log.count(CommControl::EventDeviceLost), 1);
}

void TestCommPort::floodStaysBounded_data()
{
    QTest::addColumn<int>("threshold");
    QTest::addColumn<Take>("take");

    QTest::newRow("nobody armed") << 0 << Take::Nothing;
    QTest::newRow("handler leaves the bytes") << 1 << Take::Nothing;
    QTest::newRow("reader keeps up") << 1 << Take::Input;
    QTest::newRow("receive handler") << 9 << Take::InputAndFlush;
}

void TestCommPort::floodStaysBounded()
{
    QFETCH(int, threshold);
    QFETCH(Take, take);
    constexpr std::size_t kFlood = 4 * 1024 * 1024;
    constexpr int kCap = QtCommPort::kInBufferSize;

    Pty line;
    QVERIFY2(line.ok(), line.error().c_str());
    QtCommPort port;
    QVERIFY(openAsCom7(port, line));
    QVERIFY(port.setRThreshold(static_cast<std::int16_t>(threshold)));
    EventLog log;
    log.attach(port, take);
    std::size_t taken = 0;
    bool inOrder = true;
    log.sink = [&](const Bytes &in) {
        for (std::uint8_t b : in)
            inOrder = inOrder && b == Flooder::at(taken++);
    };

    // The event loop must keep turning while the bytes pour in.
    int ticks = 0;
    int maxBuffered = 0;
    long maxResident = 0;
    auto last = std::chrono::steady_clock::now();
    std::chrono::steady_clock::duration longestGap {};
    QTimer sampler;
    sampler.setInterval(10);
    connect(&sampler, &QTimer::timeout, [&] {
        const auto now = std::chrono::steady_clock::now();
        longestGap = std::max(longestGap, now - last);
        last = now;
        ++ticks;
        maxBuffered = std::max(maxBuffered, port.inBufferCount());
        maxResident = std::max(maxResident, residentBytes());
    });
    const long residentBefore = residentBytes();
    sampler.start();

    // The flood goes on until the loop has turned often enough: a reader that kept the loop
    // to itself while bytes keep coming would never let it stop.
    Flooder flood(line, kEndless);
    const int ticksAtStart = ticks;
    QTRY_VERIFY_WITH_TIMEOUT(flood.written() >= kFlood && ticks >= ticksAtStart + 20, 60000);
    flood.stop();
    QTRY_COMPARE_WITH_TIMEOUT(pendingOnLine(line), 0, kWait);
    if (take == Take::Input)
        QTRY_COMPARE_WITH_TIMEOUT(taken, flood.written(), kWait);
    QTest::qWait(50);
    sampler.stop();
    maxBuffered = std::max(maxBuffered, port.inBufferCount());
    qInfo("flood of %zu bytes: longest pause of the event loop %lld ms, resident memory %+ld KiB",
        flood.written(),
        static_cast<long long>(
            std::chrono::duration_cast<std::chrono::milliseconds>(longestGap).count()),
        (maxResident - residentBefore) / 1024);

    QVERIFY(maxBuffered <= kCap);
    // AddressSanitizer keeps freed memory in quarantine: there the resident size says nothing.
#if !RN_UNDER_ASAN
    QVERIFY2(maxResident - residentBefore < 2 * 1024 * 1024,
        qPrintable(
            QStringLiteral("resident memory grew by %1 bytes").arg(maxResident - residentBefore)));
#endif
    for (int code : log.codes)
        QVERIFY(code == CommControl::EvReceive || code == CommControl::EventRxOver);

    if (take == Take::InputAndFlush) {
        // Its flush drops what the driver holds: gaps, but never an overflow.
        QCOMPARE(log.count(CommControl::EventRxOver), 0);
        QVERIFY(log.count(CommControl::EvReceive) >= 1);
        return;
    }
    if (take == Take::Input) {
        // A reader that keeps up loses nothing.
        QCOMPARE(log.count(CommControl::EventRxOver), 0);
        QVERIFY(inOrder);
        return;
    }

    // The oldest bytes are kept, the rest reported dropped once.
    QCOMPARE(port.inBufferCount(), kCap);
    QCOMPARE(log.count(CommControl::EventRxOver), 1);
    if (threshold >= 1)
        QVERIFY(log.count(CommControl::EvReceive) >= 1);
    const Bytes kept = port.input();
    QCOMPARE(int(kept.size()), kCap);
    bool prefix = true;
    for (std::size_t i = 0; i < kept.size() && prefix; ++i)
        prefix = kept[i] == Flooder::at(i);
    QVERIFY(prefix);

    // Emptied, the buffer can fill and overflow again: one more report.
    Flooder again(line, kCap + 4096);
    QTRY_VERIFY_WITH_TIMEOUT(again.written() == std::size_t(kCap) + 4096, kWait);
    QTRY_COMPARE_WITH_TIMEOUT(log.count(CommControl::EventRxOver), 2, kWait);
    QCOMPARE(port.inBufferCount(), kCap);
}

// A second process holding a port: `--hold <path>` opens it and waits until killed or stdin
// closes.
static int holdPort(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QSerialPort serial(QString::fromLocal8Bit(argv[2]));
    if (!serial.open(QIODevice::ReadWrite)) {
        std::fprintf(stderr, "cannot hold %s: %s\n", argv[2], qPrintable(serial.errorString()));
        return 2;
    }
    std::puts("held");
    std::fflush(stdout);
    char c;
    while (::read(STDIN_FILENO, &c, 1) > 0) { }
    return 0;
}

int main(int argc, char **argv)
{
    if (argc == 3 && std::strcmp(argv[1], "--hold") == 0)
        return holdPort(argc, argv);
    QCoreApplication app(argc, argv);
    TestCommPort test;
    return QTest::qExec(&test, argc, argv);
}

#include "serial_commport.moc"
