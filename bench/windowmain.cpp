// rn6402k-bench-window: the window as the operator runs it, for the benchmark. It starts from a
// comm.set that opens the simulator's pty, types the interval, presses "循环", after the polls
// "停止", and records when each value box finished painting and what it showed.
//
//   rn6402k-bench-window --device PTY --baud B --polls N --out FILE [--x-server PID] [--soak]
//
// --soak keeps no record of single events, so that the run's own bookkeeping does not grow the
// memory it is there to watch.

#include "app/frmmain.h"
#include "bench/childhooks.h"
#include "bench/results.h"
#include "bench/toolrun.h"
#include "serial/qt/qtcommport.h"
#include "ui/mainview.h"

#include <QApplication>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>

#include <filesystem>
#include <string>

namespace {

using namespace rn;
using namespace rn::bench;

constexpr int kIntervalMs = 50;

} // namespace

int main(int argc, char **argv)
{
    const ChildOptions options(argc, argv, { "--soak" });
    const std::string device = options.text("device");
    const std::string out = options.text("out");
    const int baud = int(options.number("baud", 9600));
    const int pollCount = int(options.number("polls", 600));
    const int xServer = int(options.number("x-server", 0));
    const bool soak = options.flag("--soak");
    if (device.empty() || out.empty() || pollCount < 1) {
        std::fprintf(stderr, "rn6402k-bench-window: --device, --out and --polls are needed\n");
        return 2;
    }

    PollRun run;
    if (!soak) {
        run.ticks.reserve(std::size_t(pollCount) + 16);
        run.receives.reserve(std::size_t(pollCount) + 16);
        run.paints.reserve(2 * std::size_t(pollCount) + 64);
    }
    const auto fail = [&](const std::string &why) {
        run.error = why;
        writePollRun(out, run);
        return 3;
    };

    const std::string appDir = makeAppFolder(device, baud);
    if (appDir.empty())
        return fail("cannot make a temporary application folder");

    // As ui/main.cpp starts the window.
    StampingApplication app(argc, argv);
    QApplication::setApplicationName("rn6402k-tool");
    QApplication::setWindowIcon(MainView::appIcon());
    run.platform = QGuiApplication::platformName().toStdString();

    QtCommPort comm;
    RecordingBoxes boxes;
    FrmMain core(comm, boxes, appDir);
    // RN6402K_BENCH_TREND: "off" takes no trend path at all (no history), "open" polls with the
    // trend window open and following; otherwise the history is fed and the trend stays closed.
    const QByteArray trend = qgetenv("RN6402K_BENCH_TREND");
    core.keepHistory = trend != "off";
    MainView view(core);
    FirstPaint firstPaint(&view);
    app.painted = [&](QObject *receiver, std::int64_t ns) { firstPaint.painted(receiver, ns); };
    view.centreOnScreen();
    core.load();
    view.show();
    if (trend == "open")
        view.openTrend();

    run.footer = core.w.ui.label4.caption;
    if (!core.w.comm.portOpen()) {
        std::filesystem::remove_all(appDir);
        return fail("start-up did not open " + device + ": " + run.footer);
    }
    QWidget *valueBox[2] = { view.control("txtValue(0)"), view.control("txtValue(1)") };
    auto *timerSet = qobject_cast<QLineEdit *>(view.control("txtTimerSet"));
    auto *start = qobject_cast<QPushButton *>(view.control("cmdOneM"));
    auto *stop = qobject_cast<QPushButton *>(view.control("cmdStopOnce"));
    if (!valueBox[0] || !valueBox[1] || !timerSet || !start || !stop) {
        std::filesystem::remove_all(appDir);
        return fail("the window lacks a control the run needs");
    }

    int polls = 0;
    bool lastPollSent = false;
    std::int64_t lastReceiveNs = 0;
    PhaseCpu phase(xServer);
    const auto endPhase = [&] {
        if (phase.end())
            QMetaObject::invokeMethod(&app, &QCoreApplication::quit, Qt::QueuedConnection);
    };

    app.timer = view.timer2();
    std::string counterBefore;
    std::int64_t tickNs = 0;
    app.beforeTick = [&](std::int64_t ns) {
        tickNs = ns;
        counterBefore = core.w.ui.lblCounter.caption;
    };
    app.afterTick = [&] {
        const bool polled = core.w.ui.lblCounter.caption != counterBefore;
        if (!soak)
            run.ticks.push_back({ tickNs, polled });
        if (polled && ++polls == pollCount) {
            stop->click();
            lastPollSent = true;
            // The last reply normally ends the run; this is for one that never comes.
            QTimer::singleShot(1000, &app, endPhase);
        }
    };
    app.painted = [&](QObject *receiver, std::int64_t ns) {
        firstPaint.painted(receiver, ns);
        if (receiver != valueBox[0] && receiver != valueBox[1])
            return;
        const int box = receiver == valueBox[1] ? 1 : 0;
        if (!soak)
            run.paints.push_back(
                { ns, box, static_cast<QLineEdit *>(receiver)->text().toStdString() });
        // The humidity box is the later of the two in a pass.
        if (box == 1 && lastReceiveNs != 0 && ns > lastReceiveNs)
            endPhase();
    };

    // A receive pass is stamped once the model holds its result, before the view shows it.
    bool inReceive = false;
    const std::function<void()> refresh = core.changed;
    core.changed = [&] {
        if (inReceive) {
            const std::int64_t now = monotonicNs();
            if (lastPollSent)
                lastReceiveNs = now;
            if (!soak)
                run.receives.push_back(receiveOf(now, core.w.ui));
        }
        refresh();
    };
    const std::function<void()> onComm = comm.onComm;
    comm.onComm = [&] {
        inReceive = true;
        onComm();
        inReceive = false;
    };

    bool timedOut = false;
    QTimer::singleShot(pollCount * kIntervalMs * 4 + 10000, &app, [&] {
        timedOut = true;
        app.quit();
    });
    // Once the window is up, the operator types the interval and clicks "循环", which takes the
    // focus as a click does.
    QTimer::singleShot(300, &app, [&] {
        timerSet->selectAll();
        timerSet->insert(QString::number(kIntervalMs));
        phase.start();
        start->setFocus(Qt::MouseFocusReason);
        start->click();
    });
    app.exec();

    run.polls = polls;
    phase.record(run);
    run.firstPaintNs = firstPaint.endNs();
    run.peakRssKb = peakRssKb();
    run.boxes = boxes.shown;
    if (timedOut)
        run.error = "polling did not finish: " + std::to_string(polls) + " of "
            + std::to_string(pollCount) + " polls sent";
    else if (run.firstPaintNs == 0)
        run.error = "the window was never painted";
    std::filesystem::remove_all(appDir);
    return writePollRun(out, run) && run.error.empty() ? 0 : 3;
}
