// Renders the real window after start-up and saves it as PNG, for looking at the layout:
//   ui_screenshot window.png [measured.png]
// The second picture is taken after one measurement answered by a scripted reply.
#include "app/frmmain.h"
#include "fakeboxes.h"
#include "fakecomm.h"
#include "ui/mainview.h"

#include <QApplication>
#include <QFile>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>

#include <cstdio>

namespace {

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

} // namespace

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s window.png [measured.png]\n", argv[0]);
        return 2;
    }
    QTemporaryDir dir;
    QFile set(dir.filePath("comm.set"));
    if (!set.open(QIODevice::WriteOnly) || set.write("4,9600\r\n") != 8)
        return 1;
    set.close();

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
    return 0;
}
