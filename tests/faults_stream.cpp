// Hostile input while a measurement is pending: garbage, a flood, bytes one at a time. The
// window's core and the Qt serial component on a pseudo-terminal whose far end writes them.
// The event loop must keep turning, memory must stay bounded, and only a reply that passes the
// check may reach the value boxes.
#include "liverig.h"
#include "pty.h"

#include <QFile>
#include <QTest>

#include <atomic>
#include <chrono>
#include <random>
#include <thread>

#include <sys/ioctl.h>

using namespace rn;
using namespace rn::test;

namespace {

constexpr double kLongestStallMs = 100;
constexpr long kMemoryBoundKb = 32 * 1024;

Bytes garbage(std::size_t size, unsigned seed)
{
    std::mt19937 rng(seed);
    std::uniform_int_distribution<int> byte(0, 255);
    Bytes out(size);
    for (auto &b : out)
        b = static_cast<std::uint8_t>(byte(rng));
    return out;
}

// Kilobytes of this process in /proc/self/status ("VmRSS", "VmHWM").
long statusKb(const char *field)
{
    QFile f(QStringLiteral("/proc/self/status"));
    if (!f.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : f.readAll().split('\n'))
        if (line.startsWith(field))
            return line.mid(qsizetype(std::strlen(field)) + 1)
                .trimmed()
                .split(' ')
                .value(0)
                .toLong();
    return -1;
}

// Lets the high-water mark start again from the current size.
void resetPeakMemory()
{
    QFile f(QStringLiteral("/proc/self/clear_refs"));
    if (f.open(QIODevice::WriteOnly))
        f.write("5");
}

// The longest the event loop went without running a 10 ms timer.
class Heartbeat {
public:
    Heartbeat()
    {
        m_timer.setTimerType(Qt::PreciseTimer);
        m_timer.setInterval(10);
        QObject::connect(&m_timer, &QTimer::timeout, [this] { beat(); });
    }
    void start()
    {
        m_last = Clock::now();
        m_timer.start();
    }
    void stop()
    {
        beat();
        m_timer.stop();
    }
    double longestGapMs() const
    {
        return std::chrono::duration<double, std::milli>(m_longest).count();
    }

private:
    using Clock = std::chrono::steady_clock;
    void beat()
    {
        const auto now = Clock::now();
        m_longest = std::max(m_longest, now - m_last);
        m_last = now;
    }
    QTimer m_timer;
    Clock::time_point m_last;
    Clock::duration m_longest {};
};

// Bytes written on the line that nobody has read yet.
int unread(const Pty &line)
{
    int n = 0;
    return ::ioctl(line.slaveFd(), FIONREAD, &n) == 0 ? n : -1;
}

} // namespace

class FaultsStream : public QObject {
    Q_OBJECT

private slots:
    void hostileInput_data();
    void hostileInput();
};

void FaultsStream::hostileInput_data()
{
    QTest::addColumn<Bytes>("bytes");
    QTest::addColumn<int>("chunk");
    QTest::addColumn<int>("gapMs");
    QTest::addColumn<QString>("shown"); // the boxes afterwards

    QTest::newRow("garbage") << garbage(64 * 1024, 1) << 4096 << 1 << "25.00 60.00";
    QTest::newRow("flood of 4 MiB") << garbage(4 * 1024 * 1024, 2) << 65536 << 0 << "25.00 60.00";
    QTest::newRow("garbage byte by byte") << garbage(40, 3) << 1 << 10 << "25.00 60.00";
    QTest::newRow("reply byte by byte") << kReply2600 << 1 << 15 << "26.00 63.00";
}

void FaultsStream::hostileInput()
{
    QFETCH(Bytes, bytes);
    QFETCH(int, chunk);
    QFETCH(int, gapMs);
    QFETCH(QString, shown);

    Pty line;
    QVERIFY2(line.ok(), line.error().c_str());
    LiveRig rig;
    QVERIFY(rig.loadOn(line.slavePath()));
    QVERIFY2(rig.comm.portOpen(), rig.ui().label4.caption.c_str());

    rig.core.comDoOnceClick();
    QCOMPARE(takeFromTool(line, 8), kDefaultQuery);
    QVERIFY(line.send(kReply2500));
    QTRY_COMPARE_WITH_TIMEOUT(rig.values(), "25.00 60.00", kReplyMs);

    rig.core.comDoOnceClick();
    QCOMPARE(takeFromTool(line, 8), kDefaultQuery);

    Heartbeat heartbeat;
    resetPeakMemory();
    const long before = statusKb("VmRSS:");
    heartbeat.start();
    std::atomic<bool> written = false;
    std::atomic<bool> failed = false;
    std::thread writer([&] {
        for (std::size_t at = 0; at < bytes.size(); at += std::size_t(chunk)) {
            const std::size_t n = std::min(std::size_t(chunk), bytes.size() - at);
            if (!line.send(bytes.data() + at, n, 30000)) {
                failed = true;
                break;
            }
            if (gapMs > 0)
                std::this_thread::sleep_for(std::chrono::milliseconds(gapMs));
        }
        written = true;
    });
    const bool drained = QTest::qWaitFor([&] { return written && unread(line) == 0; }, 60000);
    writer.join();
    QVERIFY(drained);
    QVERIFY(!failed);
    // Whatever was read last is handled on the next passes of the loop.
    QTest::qWait(50);
    heartbeat.stop();

    QTRY_COMPARE_WITH_TIMEOUT(rig.values(), shown, kReplyMs);
    QCOMPARE(lampName(rig.ui().lamp.front), shown == "25.00 60.00" ? "yellow" : "green");
    QVERIFY2(heartbeat.longestGapMs() < kLongestStallMs,
        qPrintable(
            QStringLiteral("the event loop stalled for %1 ms").arg(heartbeat.longestGapMs())));
    const long peak = statusKb("VmHWM:");
    QVERIFY(before > 0 && peak > 0);
    qInfo("longest stall %.1f ms, memory peak %ld KiB above the start, %d events",
        heartbeat.longestGapMs(), peak - before, int(rig.events.size()));
    QVERIFY2(peak - before < kMemoryBoundKb,
        qPrintable(QStringLiteral("memory grew by %1 KiB").arg(peak - before)));
    QVERIFY(rig.boxes.shown.empty());

    // Afterwards the line is as good as before.
    rig.core.comDoOnceClick();
    QCOMPARE(takeFromTool(line, 8), kDefaultQuery);
    QVERIFY(line.send(kReply2500));
    QTRY_COMPARE_WITH_TIMEOUT(lampName(rig.ui().lamp.front), "green", kReplyMs);
    QCOMPARE(rig.values(), "25.00 60.00");
}

QTEST_GUILESS_MAIN(FaultsStream)
#include "faults_stream.moc"
