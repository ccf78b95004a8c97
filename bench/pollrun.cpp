/*
 * Measures one polling run without a window. The core is wired to a real port and a timer,
 * start-up runs, and the event loop then turns until the last reply, a grace period or an overall
 * limit ends it. Callbacks add to one record on the way, which is written out at the end.
 */
#include "bench/pollrun.h"

#include "app/frmmain.h"
#include "bench/results.h"
#include "bench/toolrun.h"
#include "model/qt/windowtimer.h"
#include "serial/qt/qtcommport.h"

#include <QCoreApplication>
#include <QTimer>

#include <filesystem>

namespace rn::bench {

namespace {

// The record is written here too, so that its reader learns the cause.
int fail(const PollRunOptions &o, PollRun &run, const std::string &why)
{
    run.error = why;
    writePollRun(o.out, run);
    return 3;
}

} // namespace

int runPolling(const PollRunOptions &o)
{
    PollRun run;
    // Reserved ahead to keep reallocation out of the measured stretch.
    run.ticks.reserve(std::size_t(o.polls) + 16);
    run.receives.reserve(std::size_t(o.polls) + 16);

    const std::string appDir = makeAppFolder(o.device, o.baud);
    if (appDir.empty())
        return fail(o, run, "cannot make a temporary application folder");

    // QCoreApplication keeps referring to argc and argv, so both must outlive it.
    int argc = 1;
    char name[] = "rn6402k-bench";
    char *argv[] = { name, nullptr };
    QCoreApplication app(argc, argv);

    QtCommPort port;
    RecordingBoxes boxes;
    FrmMain core(port, boxes, appDir);

    int polls = 0;
    bool lastPollSent = false;
    // Timer2 as the view runs it, each tick timed and told apart from one that did not poll.
    QtWindowTimer timer(core.w.ui.timer2, [&] {
        const std::int64_t now = monotonicNs();
        // A tick counts as a poll if it changes this caption.
        const std::string before = core.w.ui.lblCounter.caption;
        core.timer2Timer();
        const bool polled = core.w.ui.lblCounter.caption != before;
        run.ticks.push_back({ now, polled });
        if (polled && ++polls == o.polls) {
            core.cmdStopOnceClick();
            lastPollSent = true;
            // The last reply normally ends the run; this is for one that never comes.
            QTimer::singleShot(1000, &app, &QCoreApplication::quit);
        }
    });

    // Tells changes caused by received data from all others; only the former are recorded.
    bool inReceive = false;
    core.changed = [&] {
        if (inReceive) {
            run.receives.push_back(receiveOf(monotonicNs(), core.w.ui));
            // Queued, so that the receive handler returns before the loop quits.
            if (lastPollSent)
                QMetaObject::invokeMethod(&app, &QCoreApplication::quit, Qt::QueuedConnection);
        }
        timer.sync();
    };
    port.onComm = [&] {
        inReceive = true;
        core.mscomm1OnComm();
        inReceive = false;
    };

    // Start-up comes after the hooks, so that changes it reports reach them.
    core.load();
    run.footer = core.w.ui.label4.caption;
    if (!core.w.comm.portOpen())
        return fail(o, run, "start-up did not open " + o.device + ": " + run.footer);

    bool timedOut = false;
    // Four times the nominal length plus 10 s: 600 polls at 50 ms get 130 s.
    QTimer::singleShot(o.polls * o.intervalMs * 4 + 10000, &app, [&] {
        timedOut = true;
        app.quit();
    });

    core.w.ui.txtTimerSet.text = std::to_string(o.intervalMs);
    // Read after start-up, which is thereby left out of the CPU figure.
    const std::int64_t cpuStart = cpuNs();
    core.cmdOneMClick();
    app.exec();
    run.cpuUs = (cpuNs() - cpuStart) / 1000;
    run.polls = polls;

    run.peakRssKb = peakRssKb();
    timer.timer().stop();
    run.boxes = boxes.shown;
    if (timedOut)
        run.error = "polling did not finish: " + std::to_string(polls) + " of "
            + std::to_string(o.polls) + " polls sent";
    std::filesystem::remove_all(appDir);
    // A run that timed out is still written, but returns 3.
    return writePollRun(o.out, run) && run.error.empty() ? 0 : 3;
}

} // namespace rn::bench
