// Renders the real window after start-up and saves it as PNG, for looking at the layout:
//   ui_screenshot window.png [measured.png [trend.png]]
// The second picture is taken after one measurement answered by a scripted reply, the third of
// the trend window opened from the footer's button on five minutes of readings with a gap and a
// marker.
//   ui_screenshot --outcomes DIR
// saves the window after each outcome of an exchange, on a short and on a long device path with
// a rate waiting for its save, each with its footer enlarged below it, and footers.png with all
// the footers.
#include "app/frmmain.h"
#include "fakeboxes.h"
#include "fakecomm.h"
#include "ui/mainview.h"
#include "ui/trendview.h"

#include <cmath>

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>

#include <cstdio>

namespace {

// COM4 at 9600 baud.
bool writeCommSet(const QTemporaryDir &dir)
{
    QFile set(dir.filePath("comm.set"));
    return set.open(QIODevice::WriteOnly) && set.write("4,9600\r\n") == 8;
}

bool save(rn::MainView &view, const QString &path)
{
    QApplication::processEvents();
    if (!view.grab().save(path)) {
        std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
        return false;
    }
    std::printf("%s\n", qPrintable(path));
    return true;
}

struct Ending {
    const char *name;
    std::vector<std::uint8_t> bytes; // what the line brings back
    bool deadline; // then the deadline passes
    bool vanish; // or the device goes
};

const Ending kEndings[] = {
    { "ok", { 0x01, 0x03, 0x04, 0x09, 0xC4, 0x17, 0x70, 0xB6, 0x46 }, false, false },
    { "no-reply", {}, true, false },
    { "incomplete", { 0x01, 0x03, 0x04, 0x09, 0xC4 }, true, false },
    { "crc", { 0x01, 0x03, 0x04, 0x09, 0xC4, 0x17, 0x70, 0xB6, 0x47 }, false, false },
    { "other-address", { 0x02, 0x03, 0x04, 0x09, 0xC4, 0x17, 0x70, 0x85, 0x46 }, false, false },
    { "other-function", { 0x01, 0x04, 0x04, 0x09, 0xC4, 0x17, 0x70, 0xB7, 0xF1 }, false, false },
    { "byte-count", { 0x01, 0x03, 0x02, 0x09, 0xC4, 0xBF, 0x87 }, true, false },
    { "exception-02", { 0x01, 0x83, 0x02, 0xC0, 0xF1 }, false, false },
    { "exception-04", { 0x01, 0x83, 0x04, 0x40, 0xF3 }, false, false },
    { "echo", { 0x01, 0x03, 0x00, 0x00, 0x00, 0x02, 0xC4, 0x0B }, false, false },
    { "device-lost", {}, false, true },
};

QImage footerOf(rn::MainView &view, int scale)
{
    auto *label = view.findChild<QLabel *>("Label4");
    return label->grab().toImage().scaled(label->size() * scale);
}

// Images one below the other, 8 pixels apart.
QImage stacked(const std::vector<QImage> &images)
{
    int width = 0;
    int height = 0;
    for (const QImage &i : images) {
        width = std::max(width, i.width());
        height += i.height() + 8;
    }
    QImage out(width, height, QImage::Format_RGB32);
    out.fill(Qt::white);
    QPainter p(&out);
    int y = 0;
    for (const QImage &i : images) {
        p.drawImage(0, y, i);
        y += i.height() + 8;
    }
    return out;
}

int outcomes(const QString &folder)
{
    QDir().mkpath(folder);
    std::vector<QImage> footers;
    for (bool worst : { false, true }) {
        for (const Ending &e : kEndings) {
            QTemporaryDir dir;
            if (!writeCommSet(dir))
                return 1;
            rn::test::FakeComm comm;
            comm.device = worst ? "/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0"
                                : "/dev/ttyUSB0";
            rn::test::FakeBoxes boxes;
            rn::FrmMain core(comm, boxes, dir.path().toStdString());
            rn::MainView view(core);
            view.centreOnScreen();
            core.load();
            if (worst)
                core.chooseCombo2(3);
            view.show();
            if (!QTest::qWaitForWindowExposed(&view))
                return 1;
            view.findChild<QPushButton *>("comDoOnce")->click();
            if (!e.bytes.empty())
                comm.deliver(e.bytes);
            if (e.deadline)
                core.replyDeadlineTimer();
            if (e.vanish)
                comm.vanish();
            const QString path
                = QDir(folder).filePath(QString("%1%2.png").arg(e.name, worst ? "-long" : ""));
            QApplication::processEvents();
            footers.push_back(footerOf(view, 2));
            if (!stacked({ view.grab().toImage(), footerOf(view, 3) }).save(path)) {
                std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
                return 1;
            }
            std::printf("%s: %s\n", qPrintable(path),
                qPrintable(view.findChild<QLabel *>("Label4")->text()));
        }
    }
    // Every footer at twice its size, one below the other.
    const QString all = QDir(folder).filePath("footers.png");
    if (!stacked(footers).save(all))
        return 1;
    std::printf("%s\n", qPrintable(all));
    return 0;
}

} // namespace

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    if (argc == 3 && QByteArray(argv[1]) == "--outcomes")
        return outcomes(QString::fromLocal8Bit(argv[2]));
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s window.png [measured.png]\n       %s --outcomes DIR\n",
            argv[0], argv[0]);
        return 2;
    }
    QTemporaryDir dir;
    if (!writeCommSet(dir))
        return 1;

    rn::test::FakeComm comm;
    rn::test::FakeBoxes boxes;
    rn::FrmMain core(comm, boxes, dir.path().toStdString());
    rn::MainView view(core);
    view.centreOnScreen();
    core.load();
    view.show();
    if (!QTest::qWaitForWindowExposed(&view))
        return 1;
    if (!save(view, QString::fromLocal8Bit(argv[1])))
        return 1;

    if (argc > 2) {
        view.findChild<QPushButton *>("comDoOnce")->click();
        comm.deliver({ 0x01, 0x03, 0x04, 0x09, 0xC4, 0x17, 0x70, 0xB6, 0x46 });
        if (!save(view, QString::fromLocal8Bit(argv[2])))
            return 1;
    }
    if (argc > 3) {
        // After the measurement above: the history keeps its readings in order.
        const auto start = rn::History::Clock::now();
        for (int i = 300; i > 0; --i) {
            rn::Reading r;
            r.time = start + std::chrono::seconds(300 - i);
            r.address = 1;
            r.outcome = i > 100 && i < 110 ? rn::Outcome::NoReply : rn::Outcome::Ok;
            if (r.outcome == rn::Outcome::Ok) {
                r.temperature = 25.0 + 0.5 * std::sin(i / 30.0) - (i < 150 ? 0.8 : 0.0);
                r.humidity = 60.0 + 2.0 * std::cos(i / 45.0);
            }
            core.history.add(r);
            if (i == 150)
                core.history.addMarker(
                    r.time, rn::History::MarkerKind::Calibration, "温度校正值 -80");
        }
        view.findChild<QPushButton *>("cmdTrend")->click();
        QWidget *trend = view.findChild<rn::TrendView *>();
        if (!trend || !QTest::qWaitForWindowExposed(trend))
            return 1;
        QTest::qWait(300);
        if (!trend->grab().save(QString::fromLocal8Bit(argv[3])))
            return 1;
    }
    return 0;
}
