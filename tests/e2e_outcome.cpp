// The footer's outcome of each exchange, end to end: the window's core and the Qt serial
// component on a pseudo-terminal, against the simulated sensor and its fault switches (or a peer
// that writes what the simulator cannot), with the lamp, counters, boxes and dump as the window
// shows them without the footer.
#include "liverig.h"
#include "pty.h"
#include "simprocess.h"

#include <QRegularExpression>
#include <QTest>

#include <span>

using namespace rn;
using namespace rn::test;

namespace {

const QString kSim = QStringLiteral(RN_SIM_PROGRAM);

} // namespace

class E2eOutcome : public QObject {
    Q_OBJECT

private slots:
    void footerSaysWhatHappened_data();
    void footerSaysWhatHappened();
};

void E2eOutcome::footerSaysWhatHappened_data()
{
    QTest::addColumn<QStringList>("sim"); // the simulator's fault switches
    QTest::addColumn<Bytes>("peer"); // instead of the simulator, a peer that answers with these
    QTest::addColumn<bool>("readAddress"); // 读地址 rather than 单次
    QTest::addColumn<bool>("vanish"); // the simulator killed once the request is out
    QTest::addColumn<int>("arriving"); // bytes the line brings back
    QTest::addColumn<QString>("outcome"); // the footer after " | ", as a pattern
    // The window as it is without the footer:
    QTest::addColumn<QString>("lamp");
    QTest::addColumn<QList<int>>("events");
    QTest::addColumn<int>("errCount"); // every event, and a refused reply once more
    QTest::addColumn<QString>("values");
    QTest::addColumn<QString>("dump"); // "all" that arrived, its "start", or "none"

    const int receive = CommControl::EvReceive;
    const QString untouched = "0 0";
    const Bytes fromAddress2 { 0x02, 0x03, 0x04, 0x0A, 0x28, 0x18, 0x9C, 0x40, 0x8A };

    QTest::newRow("normal") << QStringList {} << Bytes {} << false << false << 9
                            << "应答正常 \\(\\d+ ms\\)"
                            << "green" << QList<int> { receive } << 1 << "23.45 56.78"
                            << "all";
    QTest::newRow("silent") << QStringList { "--fault-silent" } << Bytes {} << false << false << 0
                            << "无应答 \\(122 ms 内\\)"
                            << "yellow" << QList<int> {} << 0 << untouched << "none";
    // Short of the nine bytes awaited: no receive event, only the footer tells.
    QTest::newRow("truncated") << QStringList { "--fault-truncate", "5" } << Bytes {} << false
                               << false << 5 << "应答不完整 \\(收到 5 字节\\)"
                               << "yellow" << QList<int> {} << 0 << untouched << "none";
    // Fewer than an exception's five: the component may still hold them when the deadline
    // comes.
    QTest::newRow("truncated early") << QStringList { "--fault-truncate", "3" } << Bytes {} << false
                                     << false << 3 << "应答不完整 \\(收到 3 字节\\)"
                                     << "yellow" << QList<int> {} << 0 << untouched << "none";
    QTest::newRow("bad CRC") << QStringList { "--fault-corrupt-crc" } << Bytes {} << false << false
                             << 9 << "CRC 错误"
                             << "yellow" << QList<int> { receive } << 2 << untouched << "all";
    QTest::newRow("other address")
        << QStringList {} << fromAddress2 << false << false << 9 << "应答来自地址 2"
        << "yellow" << QList<int> { receive } << 2 << untouched << "all";
    QTest::newRow("exception 02") << QStringList { "--fault-exception", "2" } << Bytes {} << false
                                  << false << 5 << "异常应答 02 非法数据地址"
                                  << "yellow" << QList<int> {} << 0 << untouched << "none";
    QTest::newRow("exception 04") << QStringList { "--fault-exception", "4" } << Bytes {} << false
                                  << false << 5 << "异常应答 04 从站设备故障"
                                  << "yellow" << QList<int> {} << 0 << untouched << "none";
    // The echo and the reply, 17 bytes; the event comes at nine and finds the echo first.
    QTest::newRow("echo") << QStringList { "--fault-echo" } << Bytes {} << false << false << 17
                          << "收到请求回显"
                          << "yellow" << QList<int> { receive } << 2 << untouched << "start";
    QTest::newRow("device vanished")
        << QStringList { "--fault-silent" } << Bytes {} << false << true << 0 << "设备已断开"
        << "yellow" << QList<int> { CommControl::EventDeviceLost } << 1 << untouched << "none";
    // After the deadline, before the next request: late, with the time from the request.
    QTest::newRow("late") << QStringList { "--turnaround-ms", "700" } << Bytes {} << false << false
                          << 9 << "应答迟到 \\(7\\d\\d ms\\)"
                          << "green" << QList<int> { receive } << 1 << "23.45 56.78"
                          << "all";
    // Its event comes at six bytes, before the reply is whole; the outcome waits for all seven.
    QTest::newRow("address read") << QStringList {} << Bytes {} << true << false << 7
                                  << "应答正常 \\(\\d+ ms，地址 1\\)"
                                  << "green" << QList<int> { receive } << 1 << untouched << "start";
}

void E2eOutcome::footerSaysWhatHappened()
{
    QFETCH(QStringList, sim);
    QFETCH(Bytes, peer);
    QFETCH(bool, readAddress);
    QFETCH(bool, vanish);
    QFETCH(int, arriving);
    QFETCH(QString, outcome);
    QFETCH(QString, lamp);
    QFETCH(QList<int>, events);
    QFETCH(int, errCount);
    QFETCH(QString, values);
    QFETCH(QString, dump);

    SimProcess sensor;
    Pty line;
    std::string device;
    if (peer.empty()) {
        QVERIFY2(sensor.start(
                     kSim, QStringList { "--temperature", "23.45", "--humidity", "56.78" } + sim),
            sensor.error().c_str());
        device = sensor.device();
    } else {
        QVERIFY2(line.ok(), line.error().c_str());
        device = line.slavePath();
    }
    LiveRig rig;
    QVERIFY(rig.loadOn(device));
    QVERIFY2(rig.comm.portOpen(), rig.ui().label4.caption.c_str());
    const QString settings = qs("COM4 " + device + " 9600 8N1 ");
    QCOMPARE(qs(rig.ui().label4.caption), settings + "已打开");
    QCOMPARE(rig.st().errCount, 0);

    // Everything the line brings back, as the component takes it in.
    Bytes arrived;
    rig.comm.onTakenIn = [&arrived, tap = rig.comm.onTakenIn](std::span<const std::uint8_t> b) {
        arrived.insert(arrived.end(), b.begin(), b.end());
        tap(b);
    };

    if (readAddress)
        rig.core.cmdReadAddClick();
    else
        rig.core.comDoOnceClick();
    const QString request = qs(rig.ui().txtCommand.text);
    if (!peer.empty()) {
        QCOMPARE(takeFromTool(line, 8).size(), std::size_t(8));
        QVERIFY(line.send(peer));
    }
    if (vanish)
        sensor.kill();

    const QRegularExpression said("^" + QRegularExpression::escape(settings)
        + (vanish ? "未打开" : "已打开") + " \\| " + outcome + "$");
    QTRY_VERIFY2_WITH_TIMEOUT(said.match(qs(rig.ui().label4.caption)).hasMatch(),
        rig.ui().label4.caption.c_str(), kReplyMs);
    // Whatever is still on its way, and any event it raises. Bytes nobody waits for may stay
    // with the driver until asked for.
    QTRY_COMPARE_WITH_TIMEOUT((rig.comm.takeInHeld(), int(arrived.size())), arriving, kReplyMs);
    QTest::qWait(50);
    QVERIFY2(said.match(qs(rig.ui().label4.caption)).hasMatch(), rig.ui().label4.caption.c_str());

    QCOMPARE(lampName(rig.ui().lamp.front), qPrintable(lamp));
    QList<int> raised;
    for (std::int16_t code : rig.events)
        raised << code;
    QCOMPARE(raised, events);
    QCOMPARE(rig.st().errCount, errCount);
    QCOMPARE(qs(rig.ui().lblErrCounter.caption), QString::number(rig.st().errCount));
    QCOMPARE(qs(rig.ui().lblCounter.caption), "0");
    QCOMPARE(rig.values(), values);
    QCOMPARE(qs(rig.ui().txtCommand.text), request);
    QVERIFY(rig.boxes.shown.empty());
    const QString shown = qs(rig.ui().txtState.text);
    if (dump == "all") {
        QCOMPARE(shown, dumpOf(arrived));
    } else if (dump == "start") {
        QVERIFY2(!shown.isEmpty() && dumpOf(arrived).startsWith(shown), qPrintable(shown));
        QVERIFY(shown.size() >= 3 * rig.comm.rThreshold());
    } else {
        QCOMPARE(shown, "");
    }

    // The round trip is at least the sensor's time on the wire: gap, turnaround, reply.
    const auto &last = rig.core.w.line.last;
    QVERIFY(last.has_value());
    if (last->outcome == Outcome::Ok)
        QVERIFY2(last->time.count() >= 15, qPrintable(QString::number(last->time.count())));
    QCOMPARE(rig.core.w.line.counts[std::size_t(last->outcome)], 1);
}

QTEST_GUILESS_MAIN(E2eOutcome)
#include "e2e_outcome.moc"
