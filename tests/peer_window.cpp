// The window's core and the Qt serial component against pymodbus's RTU server, a Modbus peer
// the project did not write, answering 25.00 °C and 60.00 %RH at id 1.
#include "liverig.h"
#include "pymodbusprocess.h"

#include <QRegularExpression>
#include <QTest>

using namespace rn;
using namespace rn::test;

// Q_OBJECT in a .cpp file needs the generated moc source included at the end of the file, and
// QTest finds the test through its private slot.
class PeerWindow : public QObject {
    Q_OBJECT

private slots:
    void singleMeasurementShown();
};

void PeerWindow::singleMeasurementShown()
{
    PymodbusProcess peer;
    // A missing pymodbus only skips the test, while another failure to start fails it.
    if (!peer.start(RN_PEER_PYTHON, RN_PEER_SCRIPT, "1")) {
        if (peer.unavailable())
            QSKIP(qPrintable("no pymodbus to test against: " + qs(peer.error())));
        QFAIL(peer.error().c_str());
    }
    LiveRig rig;
    QVERIFY(rig.loadOn(peer.device()));
    QVERIFY2(rig.comm.portOpen(), rig.ui().label4.caption.c_str());
    const QString settings = qs("COM4 " + peer.device() + " 9600 8N1 已打开");
    QCOMPARE(qs(rig.ui().label4.caption), settings);

    rig.core.comDoOnceClick();
    // The query and the yellow lamp are checked before the test starts waiting for the reply,
    // which turns the lamp green.
    QCOMPARE(qs(rig.ui().txtCommand.text), "01 03 00 00 00 02 C4 0B ");
    QCOMPARE(lampName(rig.ui().lamp.front), "yellow");

    QTRY_COMPARE_WITH_TIMEOUT(lampName(rig.ui().lamp.front), "green", kReplyMs);
    QCOMPARE(rig.values(), "25.00 60.00");
    // 09 C4 is 2500, shown as 25.00, and 17 70 is 6000, shown as 60.00.
    QCOMPARE(qs(rig.ui().txtState.text),
        dumpOf(Bytes { 0x01, 0x03, 0x04, 0x09, 0xC4, 0x17, 0x70, 0xB6, 0x46 }));
    // The round trip varies, so the milliseconds are a pattern, while the settings are escaped to
    // match literally.
    const QRegularExpression footer(
        "^" + QRegularExpression::escape(settings) + " \\| 应答正常 \\(\\d+ ms\\)$");
    QVERIFY2(footer.match(qs(rig.ui().label4.caption)).hasMatch(), rig.ui().label4.caption.c_str());
    QVERIFY(rig.boxes.shown.empty());
}

QTEST_GUILESS_MAIN(PeerWindow)
#include "peer_window.moc"
