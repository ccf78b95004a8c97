// One measurement at a time, end to end: the window's core and the Qt serial component on a
// pseudo-terminal, against the simulated sensor or a peer that writes exactly what a case needs.
#include "liverig.h"
#include "pty.h"
#include "simprocess.h"

#include <QTemporaryDir>
#include <QTest>

using namespace rn;
using namespace rn::test;

namespace {

const QString kSim = QStringLiteral(RN_SIM_PROGRAM);

// A loaded window whose COM4 is the device.
void loadOn(LiveRig &rig, const std::string &device)
{
    QVERIFY(rig.loadOn(device));
    QVERIFY2(rig.comm.portOpen(), rig.ui().label4.caption.c_str());
    QVERIFY(rig.st().portReady);
    QVERIFY(rig.boxes.shown.empty());
}

} // namespace

class E2eMeasurement : public QObject {
    Q_OBJECT

private slots:
    void simulatorReadingsShown_data();
    void simulatorReadingsShown();
    void badRepliesKeepTheReading_data();
    void badRepliesKeepTheReading();
    void unansweredQueriesChangeNothing_data();
    void unansweredQueriesChangeNothing();
    void closedPortReported();
};

void E2eMeasurement::simulatorReadingsShown_data()
{
    QTest::addColumn<QString>("temperature");
    QTest::addColumn<QString>("humidity");
    QTest::addColumn<QString>("shown");

    QTest::newRow("room") << "23.45"
                          << "56.78"
                          << "23.45 56.78";
    QTest::newRow("frost") << "-1.5"
                           << "0"
                           << "-1.50 0.00";
    QTest::newRow("hot and saturated") << "80"
                                       << "100"
                                       << "80.00 100.00";
}

void E2eMeasurement::simulatorReadingsShown()
{
    QFETCH(QString, temperature);
    QFETCH(QString, humidity);
    QFETCH(QString, shown);

    QTemporaryDir logs;
    const QString log = logs.filePath("replies");
    SimProcess sim;
    QVERIFY2(sim.start(kSim,
                 { "--temperature", temperature, "--humidity", humidity, "--reply-log", log }),
        sim.error().c_str());
    LiveRig rig;
    loadOn(rig, sim.device());
    if (QTest::currentTestFailed())
        return;

    rig.core.comDoOnceClick();
    QCOMPARE(lampName(rig.ui().lamp.front), "yellow");
    QCOMPARE(qs(rig.ui().txtCommand.text), "01 03 00 00 00 02 C4 0B ");

    QTRY_COMPARE_WITH_TIMEOUT(lampName(rig.ui().lamp.front), "green", kReplyMs);
    QCOMPARE(rig.values(), shown);
    // What the window shows is what the sensor sent, received in one event.
    const auto replies = readReplyLog(log);
    QCOMPARE(replies.size(), std::size_t(1));
    QCOMPARE(qs(rig.ui().txtState.text), dumpOf(replies[0].bytes));
    QCOMPARE(rig.events, std::vector<std::int16_t> { CommControl::EvReceive });
    QCOMPARE(rig.st().errCount, 1);
    QVERIFY(rig.boxes.shown.empty());
}

void E2eMeasurement::badRepliesKeepTheReading_data()
{
    QTest::addColumn<Bytes>("reply");

    // Each would read 26.00 and 63.00 if it were taken.
    QTest::newRow("corrupted CRC")
        << Bytes { 0x01, 0x03, 0x04, 0x0A, 0x28, 0x18, 0x9C, 0x73, 0x8B };
    QTest::newRow("another address")
        << Bytes { 0x02, 0x03, 0x04, 0x0A, 0x28, 0x18, 0x9C, 0x40, 0x8A };
    QTest::newRow("another function")
        << Bytes { 0x01, 0x04, 0x04, 0x0A, 0x28, 0x18, 0x9C, 0x72, 0x3D };
    QTest::newRow("wrong byte count")
        << Bytes { 0x01, 0x03, 0x02, 0x0A, 0x28, 0x18, 0x9C, 0xFB, 0x8A };
    QTest::newRow("noise before it")
        << Bytes { 0x5A, 0xA5, 0x01, 0x03, 0x04, 0x0A, 0x28, 0x18, 0x9C, 0x73, 0x8A };
}

void E2eMeasurement::badRepliesKeepTheReading()
{
    QFETCH(Bytes, reply);

    Pty line;
    QVERIFY2(line.ok(), line.error().c_str());
    LiveRig rig;
    loadOn(rig, line.slavePath());
    if (QTest::currentTestFailed())
        return;

    // A good reading first, so that there is something to keep.
    rig.core.comDoOnceClick();
    QCOMPARE(takeFromTool(line, 8), kDefaultQuery);
    QVERIFY(line.send(kReply2500));
    QTRY_COMPARE_WITH_TIMEOUT(lampName(rig.ui().lamp.front), "green", kReplyMs);
    QCOMPARE(rig.values(), "25.00 60.00");

    rig.core.comDoOnceClick();
    QCOMPARE(takeFromTool(line, 8), kDefaultQuery);
    QCOMPARE(lampName(rig.ui().lamp.front), "yellow");
    const std::int32_t before = rig.st().errCount;
    QVERIFY(line.send(reply));
    QTRY_COMPARE_WITH_TIMEOUT(qs(rig.ui().txtState.text), dumpOf(reply), kReplyMs);
    QCOMPARE(rig.values(), "25.00 60.00");
    QCOMPARE(lampName(rig.ui().lamp.front), "yellow");
    // One for the event, one for the refused reply.
    QCOMPARE(rig.st().errCount, before + 2);
    QCOMPARE(qs(rig.ui().lblErrCounter.caption), QString::number(before + 2));

    // The line is still good for the next query.
    rig.core.comDoOnceClick();
    QCOMPARE(takeFromTool(line, 8), kDefaultQuery);
    QVERIFY(line.send(kReply2600));
    QTRY_COMPARE_WITH_TIMEOUT(rig.values(), "26.00 63.00", kReplyMs);
    QCOMPARE(lampName(rig.ui().lamp.front), "green");
}

void E2eMeasurement::unansweredQueriesChangeNothing_data()
{
    QTest::addColumn<QStringList>("faults");
    QTest::addColumn<QString>("start");
    QTest::addColumn<int>("arriving"); // bytes of the second reply, fewer than the nine awaited

    // The faults hit every second reply: the first query is answered in full.
    QTest::newRow("exception reply") << QStringList {} << "5" << 5;
    QTest::newRow("reply cut short")
        << QStringList { "--fault-truncate", "5", "--fault-every", "2" } << "0" << 5;
    QTest::newRow("silence") << QStringList { "--fault-silent", "--fault-every", "2" } << "0" << 0;
}

void E2eMeasurement::unansweredQueriesChangeNothing()
{
    QFETCH(QStringList, faults);
    QFETCH(QString, start);
    QFETCH(int, arriving);

    QTemporaryDir logs;
    const QString log = logs.filePath("replies");
    SimProcess sim;
    QVERIFY2(sim.start(kSim,
                 QStringList { "--temperature", "23.45", "--humidity", "56.78", "--reply-log", log }
                     + faults),
        sim.error().c_str());
    LiveRig rig;
    loadOn(rig, sim.device());
    if (QTest::currentTestFailed())
        return;

    rig.core.comDoOnceClick();
    QTRY_COMPARE_WITH_TIMEOUT(lampName(rig.ui().lamp.front), "green", kReplyMs);
    QCOMPARE(rig.values(), "23.45 56.78");

    // Were a stray reply decoded, these would show in the boxes.
    rig.ui().txtTAdj.text = "1";
    rig.ui().txtHAdj.text = "1";
    rig.ui().txtStartID.text = start.toStdString();
    const std::size_t events = rig.events.size();
    const std::int32_t errCount = rig.st().errCount;
    rig.core.comDoOnceClick();
    QCOMPARE(lampName(rig.ui().lamp.front), "yellow");

    if (arriving > 0) {
        QTRY_COMPARE_WITH_TIMEOUT(readReplyLog(log).size(), std::size_t(2), kReplyMs);
        QCOMPARE(readReplyLog(log)[1].bytes.size(), std::size_t(arriving));
        QTRY_COMPARE_WITH_TIMEOUT(rig.comm.inBufferCount(), arriving, kReplyMs);
    } else {
        // Nothing to wait for: give a reply every chance to come.
        QTest::qWait(300);
        QCOMPARE(rig.comm.inBufferCount(), 0);
    }
    QCOMPARE(rig.events.size(), events);
    QCOMPARE(rig.st().errCount, errCount);
    QCOMPARE(qs(rig.ui().txtState.text), "");
    QCOMPARE(rig.values(), "23.45 56.78");
    QCOMPARE(lampName(rig.ui().lamp.front), "yellow");
    QVERIFY(rig.boxes.shown.empty());
}

// The port closed under the window: choosing a port whose device has gone closes the old line,
// and the next query says so instead of sending.
void E2eMeasurement::closedPortReported()
{
    Pty line;
    QVERIFY2(line.ok(), line.error().c_str());
    QTemporaryDir elsewhere;
    LiveRig rig;
    loadOn(rig, line.slavePath());
    if (QTest::currentTestFailed())
        return;
    rig.core.comDoOnceClick();
    QCOMPARE(takeFromTool(line, 8), kDefaultQuery);
    QVERIFY(line.send(kReply2500));
    QTRY_COMPARE_WITH_TIMEOUT(lampName(rig.ui().lamp.front), "green", kReplyMs);

    LiveRig::pointAt(4, elsewhere.filePath("ttyGONE").toStdString());
    rig.core.chooseCombo1(3);
    QVERIFY(!rig.comm.portOpen());
    QVERIFY(rig.boxes.shown.empty());
    QVERIFY(rig.st().portReady); // set after the attempt, failed or not

    const QString command = qs(rig.ui().txtCommand.text);
    rig.core.comDoOnceClick();
    QCOMPARE(rig.boxes.shown.size(), std::size_t(1));
    QCOMPARE(qs(rig.boxes.last()), QStringLiteral("打开串口出错，请确定串口是否已被占用"));
    QCOMPARE(qs(rig.boxes.shown.back().title), qs(kAppTitle));
    QCOMPARE(lampName(rig.ui().lamp.front), "red");
    QVERIFY(!rig.st().portReady);
    QCOMPARE(qs(rig.ui().txtCommand.text), command);
    QCOMPARE(qs(rig.ui().txtState.text), "");
    QCOMPARE(rig.values(), "25.00 60.00");
    QTest::qWait(50);
    QVERIFY(line.available().empty());
}

QTEST_GUILESS_MAIN(E2eMeasurement)
#include "e2e_measurement.moc"
