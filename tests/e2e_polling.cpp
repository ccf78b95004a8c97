// Cyclic polling and the configuration commands, end to end: the window's core, the Qt serial
// component and the polling timer as the view runs it, against the simulated sensor on a
// pseudo-terminal.
#include "liverig.h"
#include "pty.h"
#include "simprocess.h"

#include <QTemporaryDir>
#include <QTest>

using namespace rn;
using namespace rn::test;

namespace {

const QString kSim = QStringLiteral(RN_SIM_PROGRAM);

// A register of a logged reply as the window shows it with no correction.
QString reading(const Bytes &reply, std::size_t at)
{
    const int value = reply[at] * 256 + reply[at + 1];
    return QString::number(value / 100.0, 'f', 2);
}

// A simulator with a reply log, and a window loaded on it.
struct Bench {
    explicit Bench(const QStringList &options)
    {
        log = logs.filePath("replies");
        started = sim.start(kSim, QStringList { "--reply-log", log } + options);
        if (!started)
            return;
        rig.loadOn(sim.device());
    }

    std::vector<LoggedReply> replies() const { return readReplyLog(log); }

    // Waits until the last reply has left the sensor in full and every byte of it that the
    // receive event did not take has reached the window's buffer, so that the next request
    // starts on a quiet line.
    bool settled(std::size_t count)
    {
        const QDeadlineTimer deadline(kReplyMs);
        while (!deadline.hasExpired()) {
            const auto all = replies();
            if (all.size() >= count) {
                const int taken = int(rig.ui().txtState.text.size() / 3);
                if (rig.comm.inBufferCount() + taken == int(all[count - 1].bytes.size()))
                    return true;
            }
            QTest::qWait(5);
        }
        return false;
    }

    QTemporaryDir logs;
    QString log;
    SimProcess sim;
    bool started = false;
    LiveRig rig;
};

#define START(bench)                                                                               \
    QVERIFY2((bench).started, (bench).sim.error().c_str());                                        \
    QVERIFY2((bench).rig.comm.portOpen(), (bench).rig.ui().label4.caption.c_str())

} // namespace

class E2ePolling : public QObject {
    Q_OBJECT

private slots:
    void pollingShowsEveryReply();
    void calibrationOffsetShiftsTheReading_data();
    void calibrationOffsetShiftsTheReading();
    void addressChangeRedirectsQueries();
    void readAddressFindsTheSensor();
    void configurationSupersededByTheNextTick();
    void configurationReplyFromTheLine_data();
    void configurationReplyFromTheLine();
};

void E2ePolling::pollingShowsEveryReply()
{
    // Drifting readings; 19200 baud on the wire leaves the exchange well inside the 50 ms, while
    // the window's line stays at 9600.
    Bench b({ "--baud", "19200", "--any-baud" });
    START(b);
    LiveRig &rig = b.rig;

    struct Shown {
        QString dump, values;
    };
    std::vector<Shown> shown;
    std::size_t handled = 0;
    rig.observe = [&] {
        if (rig.events.size() == handled)
            return;
        handled = rig.events.size();
        shown.push_back({ qs(rig.ui().txtState.text), rig.values() });
    };

    rig.ui().txtTimerSet.text = "50";
    rig.core.cmdOneMClick();
    QVERIFY(rig.timer.timer().isActive());
    QCOMPARE(rig.timer.timer().interval(), 50);
    QCOMPARE(qs(rig.ui().lblCounter.caption), "1");
    QCOMPARE(qs(rig.ui().lblErrCounter.caption), "1");

    QTRY_VERIFY_WITH_TIMEOUT(rig.polls() >= 61, 30000);
    rig.core.cmdStopOnceClick();
    QVERIFY(!rig.timer.timer().isActive());
    const int polls = rig.polls() - 1;

    // Drained: every poll answered once, every answer counted and shown.
    QTRY_COMPARE_WITH_TIMEOUT(int(b.replies().size()), polls, kReplyMs);
    QTRY_COMPARE_WITH_TIMEOUT(rig.st().errCount, polls + 1, kReplyMs);
    QCOMPARE(qs(rig.ui().lblErrCounter.caption), qs(rig.ui().lblCounter.caption));
    QCOMPARE(rig.polls(), polls + 1);
    QCOMPARE(rig.events, std::vector<std::int16_t>(std::size_t(polls), CommControl::EvReceive));

    const auto replies = b.replies();
    QCOMPARE(shown.size(), replies.size());
    for (std::size_t i = 0; i < replies.size(); ++i) {
        const Bytes &r = replies[i].bytes;
        QCOMPARE(r.size(), std::size_t(9));
        QCOMPARE(shown[i].dump, dumpOf(r));
        QCOMPARE(shown[i].values, reading(r, 3) + " " + reading(r, 5));
    }
    QCOMPARE(lampName(rig.ui().lamp.front), "green");
    QVERIFY(rig.boxes.shown.empty());
}

void E2ePolling::calibrationOffsetShiftsTheReading_data()
{
    QTest::addColumn<int>("index");
    QTest::addColumn<QString>("offset");
    QTest::addColumn<QString>("request");
    QTest::addColumn<QString>("shown");

    QTest::newRow("temperature +1.50") << 0 << "150"
                                       << "FA 06 0A 00 00 96 1F F7 "
                                       << "24.95 56.78";
    QTest::newRow("humidity -2.00") << 1 << "-200"
                                    << "FA 06 0A 02 FF 38 7E 7B "
                                    << "23.45 54.78";
}

void E2ePolling::calibrationOffsetShiftsTheReading()
{
    QFETCH(int, index);
    QFETCH(QString, offset);
    QFETCH(QString, request);
    QFETCH(QString, shown);

    Bench b({ "--temperature", "23.45", "--humidity", "56.78" });
    START(b);
    LiveRig &rig = b.rig;

    rig.core.comDoOnceClick();
    QTRY_COMPARE_WITH_TIMEOUT(rig.values(), "23.45 56.78", kReplyMs);
    QVERIFY(b.settled(1));

    rig.ui().txtsetValue[std::size_t(index)].text = offset.toStdString();
    rig.core.cmdSetClick(index);
    QCOMPARE(qs(rig.ui().txtCommand.text), request);
    // The sensor echoes the write from its own address.
    QTRY_VERIFY_WITH_TIMEOUT(qs(rig.ui().txtState.text).startsWith(" 01 06 0A"), kReplyMs);
    QCOMPARE(qs(rig.ui().txtSetID[0].text), "1");
    QCOMPARE(qs(rig.ui().txtStationID.text), "1");
    QVERIFY(b.settled(2));

    rig.core.comDoOnceClick();
    QCOMPARE(lampName(rig.ui().lamp.front), "yellow");
    QTRY_COMPARE_WITH_TIMEOUT(lampName(rig.ui().lamp.front), "green", kReplyMs);
    QCOMPARE(rig.values(), shown);
    QVERIFY(rig.boxes.shown.empty());
}

void E2ePolling::addressChangeRedirectsQueries()
{
    Bench b({ "--temperature", "23.45", "--humidity", "56.78" });
    START(b);
    LiveRig &rig = b.rig;

    rig.ui().txtSetID[0].text = "1";
    rig.ui().txtSetID[1].text = "7";
    rig.core.cmdChangeIDClick();
    QCOMPARE(qs(rig.ui().txtCommand.text), "01 06 0B 00 00 07 CA 2C ");
    QTRY_COMPARE_WITH_TIMEOUT(qs(rig.ui().txtSetID[0].text), "7", kReplyMs);
    QCOMPARE(qs(rig.ui().txtStationID.text), "7");
    QVERIFY(qs(rig.ui().txtState.text).startsWith(" 07 06 0B 00 00 07"));
    QVERIFY(b.settled(1));

    rig.core.comDoOnceClick();
    QCOMPARE(qs(rig.ui().txtCommand.text), "07 03 00 00 00 02 C4 6D ");
    QTRY_COMPARE_WITH_TIMEOUT(lampName(rig.ui().lamp.front), "green", kReplyMs);
    QVERIFY(qs(rig.ui().txtState.text).startsWith(" 07 03 04"));
    QCOMPARE(rig.values(), "23.45 56.78");
    QVERIFY(rig.boxes.shown.empty());
}

void E2ePolling::readAddressFindsTheSensor()
{
    Bench b({ "--address", "12", "--temperature", "23.45", "--humidity", "56.78" });
    START(b);
    LiveRig &rig = b.rig;

    rig.core.cmdReadAddClick();
    QCOMPARE(qs(rig.ui().txtCommand.text), "FA 25 02 00 00 01 99 FE ");
    QTRY_COMPARE_WITH_TIMEOUT(qs(rig.ui().txtSetID[0].text), "12", kReplyMs);
    QCOMPARE(qs(rig.ui().txtStationID.text), "12");
    QVERIFY(qs(rig.ui().txtState.text).startsWith(" 0C 25 02 00 0C"));
    QVERIFY(b.settled(1));

    // The captured address is the one the next query goes to.
    rig.core.comDoOnceClick();
    QCOMPARE(qs(rig.ui().txtCommand.text), "0C 03 00 00 00 02 C5 16 ");
    QTRY_COMPARE_WITH_TIMEOUT(lampName(rig.ui().lamp.front), "green", kReplyMs);
    QCOMPARE(rig.values(), "23.45 56.78");
}

// The sensor takes longer to answer than the poll interval: the tick after the command sends
// the next query, and the command's reply, arriving later, is not taken for an address.
void E2ePolling::configurationSupersededByTheNextTick()
{
    // Wide margins on both sides, so a loaded machine cannot move the command next to a query.
    Bench b({ "--address", "12", "--turnaround-ms", "500" });
    START(b);
    LiveRig &rig = b.rig;

    rig.ui().txtTimerSet.text = "300";
    rig.core.cmdOneMClick();
    QTRY_VERIFY_WITH_TIMEOUT(rig.polls() >= 3, kReplyMs);
    // Between two ticks: a command right behind a query would merge with it into one frame.
    const int tick = rig.polls();
    QTRY_VERIFY_WITH_TIMEOUT(rig.polls() > tick, kReplyMs);
    QTest::qWait(50);

    rig.core.cmdReadAddClick();
    QCOMPARE(rig.st().opMode, rn::Operation::Configuration);
    const int tickBefore = rig.polls();
    QTRY_COMPARE_WITH_TIMEOUT(rig.st().opMode, rn::Operation::Measurement, kReplyMs);
    QVERIFY(rig.polls() > tickBefore);

    // The sensor did answer, after the next query had replaced the command.
    QTRY_COMPARE_WITH_TIMEOUT(b.replies().size(), std::size_t(1), kReplyMs);
    QCOMPARE(b.replies()[0].bytes, (Bytes { 0x0C, 0x25, 0x02, 0x00, 0x0C, 0x9E, 0xC8 }));
    const int tickAfterReply = rig.polls();
    QTRY_VERIFY_WITH_TIMEOUT(rig.polls() >= tickAfterReply + 2, kReplyMs);
    rig.core.cmdStopOnceClick();

    QCOMPARE(qs(rig.ui().txtSetID[0].text), "1");
    QCOMPARE(qs(rig.ui().txtStationID.text), "1");
    QVERIFY(rig.events.empty());
    QCOMPARE(rig.st().errCount, 1);
    QVERIFY(rig.boxes.shown.empty());
}

void E2ePolling::configurationReplyFromTheLine_data()
{
    QTest::addColumn<int>("command"); // 0 read address, 1 change to 9, 2 temperature offset
    QTest::addColumn<Bytes>("reply");
    QTest::addColumn<int>("split"); // bytes in the first piece; 0: all at once
    QTest::addColumn<QString>("address"); // what txtSetID(0) and txtStationID show after

    const Bytes read { 0x07, 0x25, 0x02, 0x00, 0x07, 0x7A, 0xCE };
    const Bytes change { 0x09, 0x06, 0x0B, 0x00, 0x00, 0x09, 0x4A, 0xA0 };
    const Bytes offset { 0x01, 0x06, 0x0A, 0x00, 0xFF, 0xB0, 0xCA, 0x56 };
    QTest::newRow("address read") << 0 << read << 0 << "7";
    QTest::newRow("address read in two pieces") << 0 << read << 6 << "7";
    QTest::newRow("address change") << 1 << change << 0 << "9";
    QTest::newRow("address change in two pieces") << 1 << change << 6 << "9";
    QTest::newRow("offset") << 2 << offset << 0 << "1";
    QTest::newRow("offset in two pieces") << 2 << offset << 6 << "1";
    // What polling at address 7 left on the line when the flush cut a reply's head off.
    QTest::newRow("a measurement reply's tail")
        << 0 << Bytes { 0x04, 0x09, 0xC4, 0x17, 0x70, 0xD0 } << 0 << "2";
}

// Scripted replies on a pseudo-terminal, whole or split after the sixth byte, where the receive
// event fires before the CRC has come.
void E2ePolling::configurationReplyFromTheLine()
{
    QFETCH(int, command);
    QFETCH(Bytes, reply);
    QFETCH(int, split);
    QFETCH(QString, address);

    Pty line;
    QVERIFY2(line.ok(), line.error().c_str());
    LiveRig rig;
    rig.loadOn(line.slavePath());
    QVERIFY2(rig.comm.portOpen(), rig.ui().label4.caption.c_str());
    rig.ui().txtSetID[0].text = "2";
    rig.ui().txtStationID.text = "2";
    rig.ui().txtSetID[1].text = "9";
    const int events = rig.st().errCount;

    if (command == 0)
        rig.core.cmdReadAddClick();
    else if (command == 1)
        rig.core.cmdChangeIDClick();
    else
        rig.core.cmdSetClick(0);
    QCOMPARE(rn::test::takeFromTool(line, 8).size(), std::size_t(8));

    const std::size_t first = split > 0 ? std::size_t(split) : reply.size();
    QVERIFY(line.send(Bytes(reply.begin(), reply.begin() + first)));
    QTRY_COMPARE_WITH_TIMEOUT(rig.st().errCount, events + 1, kReplyMs);
    if (first < reply.size()) {
        QVERIFY(line.send(Bytes(reply.begin() + first, reply.end())));
        QTRY_COMPARE_WITH_TIMEOUT(rig.comm.inBufferCount(), int(reply.size() - first), kReplyMs);
    }
    QTest::qWait(20);

    QCOMPARE(qs(rig.ui().txtSetID[0].text), address);
    QCOMPARE(qs(rig.ui().txtStationID.text), address);
    QCOMPARE(qs(rig.ui().txtState.text), dumpOf(Bytes(reply.begin(), reply.begin() + first)));
    QCOMPARE(lampName(rig.ui().lamp.front), "green");
    QCOMPARE(rig.st().errCount, events + 1);
    QVERIFY(rig.boxes.shown.empty());
}

QTEST_GUILESS_MAIN(E2ePolling)
#include "e2e_polling.moc"
