#include "app/frmmain.h"
#include "output/standardstreams.h"
#include "serial/qt/qtcommport.h"
#include "ui/mainview.h"
#include "ui/qtmessageboxes.h"
#include "ui/stopsignals.h"
#include "ui/translation.h"

#include <QApplication>
#include <QLocale>
#include <QTranslator>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

constexpr const char *kHelp
    = "Usage: rn6402k-tool [Qt options]\n"
      "A window to set up and read an RN6402K temperature and humidity sensor on a serial line\n"
      "(RS-485, Modbus RTU, 8N1).\n"
      "\n"
      "  --help      show this help and exit\n"
      "  --version   show the version and exit\n"
      "\n"
      "The usual Qt options are accepted, such as -platform offscreen.\n"
      "RN6402K_COM<n> sets the device of COM n. See man rn6402k-tool for where comm.set is kept;\n"
      "rn6402k-cli does the same from a shell.\n";

// Answered before the application object exists, which needs a display.
// The exit status once --help or --version has been answered, or -1 for none of them.
int answerOnTerminal(int argc, char **argv)
{
    for (int i = 1; i < argc; ++i) {
        const bool help = std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0;
        if (!help && std::strcmp(argv[i], "--version") != 0)
            continue;
        if (help)
            std::fputs(kHelp, stdout);
        else
            std::printf("rn6402k-tool %s\n", RN_VERSION);
        return rn::output::flushStandardOutput("rn6402k-tool") ? 0 : 1;
    }
    return -1;
}

// Without a display Qt would abort; say so instead. A platform chosen by option or environment
// (offscreen, a display of its own) is Qt's to open.
bool noDisplay(int argc, char **argv)
{
    for (const char *v : { "DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM" }) {
        if (const char *value = std::getenv(v); value && *value)
            return false;
    }
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "-platform") == 0 || std::strcmp(argv[i], "--platform") == 0)
            return false;
    }
    return true;
}

} // namespace

int main(int argc, char *argv[])
{
    rn::output::holdClosedStandardStreams();
    // A log that reaches a file-size limit stops with its reason and only whole rows, as a full
    // disk does, rather than end the program mid-row.
    std::signal(SIGXFSZ, SIG_IGN);
    if (const int answered = answerOnTerminal(argc, argv); answered >= 0)
        return answered;
    if (noDisplay(argc, argv)) {
        std::fputs("rn6402k-tool: no display to open the window on (DISPLAY and WAYLAND_DISPLAY "
                   "are unset): start it in a desktop session, or under xvfb-run; rn6402k-cli "
                   "reads the sensor without one\n",
            stderr);
        return 1;
    }

    int status = 0;
    {
        QApplication app(argc, argv);
        QApplication::setApplicationName("rn6402k-tool");
        QApplication::setWindowIcon(rn::MainView::appIcon());
        const rn::StopSignals stop;
        QTranslator translator;
        rn::installTranslation(translator, QLocale(), rn::translationFolders());

        rn::QtCommPort comm;
        rn::QtMessageBoxes boxes;
        rn::FrmMain core(comm, boxes, QCoreApplication::applicationDirPath().toStdString());
        rn::MainView view(core);
        boxes.setParentWidget(&view);

        // Start-up runs before the window is first shown; a box it opens sits where the window
        // will.
        view.centreOnScreen();
        core.load();
        // A signal during start-up has ended a box's loop already; the window is not shown.
        if (stop.caught() == 0) {
            view.show();
            status = app.exec();
        }
    }
    // The port is closed now.
    rn::StopSignals::endByCaughtSignal();
    return status;
}
