#include "app/frmmain.h"
#include "serial/qt/qtcommport.h"
#include "ui/mainview.h"
#include "ui/qtmessageboxes.h"

#include <QApplication>

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    QApplication::setApplicationName("rn6402k-tool");
    QApplication::setWindowIcon(rn::MainView::appIcon());

    rn::QtCommPort comm;
    rn::QtMessageBoxes boxes;
    rn::FrmMain core(comm, boxes, QCoreApplication::applicationDirPath().toStdString());
    rn::MainView view(core);
    boxes.setParentWidget(&view);

    // Start-up runs before the window is first shown; a box it opens sits where the window will.
    view.centreOnScreen();
    core.load();
    view.show();
    return app.exec();
}
