#include "bench/pollrun.h"

#include "app/frmmain.h"
#include "bench/results.h"
#include "serial/qt/qtcommport.h"
#include "serial/qt/windowtimer.h"

#include <QCoreApplication>
#include <QTimer>

#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace rn::bench {

namespace {

constexpr int kComPort = 1;

// Records every box and returns at once, as if the operator had pressed OK.
class HeadlessBoxes : public MessageBoxes {
public:
    void show(const std::string &text, MsgIcon, const std::string &title) override
    {
        shown.push_back(title + ": " + text);
    }
    std::vector<std::string> shown;
};

std::string withoutBlanks(const std::string &s)
{
    std::string out;
    out.reserve(s.size());
    for (char c : s)
        if (c != ' ')
            out += c;
    return out;
}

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
    run.ticks.reserve(std::size_t(o.polls) + 16);
    run.receives.reserve(std::size_t(o.polls) + 16);

    const std::string var = "RN6402K_COM" + std::to_string(kComPort);
    setenv(var.c_str(), o.device.c_str(), 1);

    std::string dirTemplate
        = (std::filesystem::temp_directory_path() / "rn6402k-bench-XXXXXX").string();
    if (!mkdtemp(dirTemplate.data()))
        return fail(o, run, "cannot make a temporary application folder");
    const std::string appDir = dirTemplate;
    {
        std::ofstream set(appDir + "/comm.set", std::ios::binary);
        set << kComPort << ',' << o.baud << "\r\n";
    }

    int argc = 1;
    char name[] = "rn6402k-bench";
    char *argv[] = { name, nullptr };
    QCoreApplication app(argc, argv);

    QtCommPort port;
    HeadlessBoxes boxes;
    FrmMain core(port, boxes, appDir);

    int polls = 0;
    bool lastPollSent = false;
    // Timer2 as the view runs it, each tick timed and told apart from one that did not poll.
    QtWindowTimer timer(core.w.ui.timer2, [&] {
        const std::int64_t now = monotonicNs();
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

    bool inReceive = false;
    core.changed = [&] {
        if (inReceive) {
            const std::int64_t now = monotonicNs();
            const Controls &ui = core.w.ui;
            run.receives.push_back(
                { now, withoutBlanks(ui.txtState.text), ui.txtValue[0].text, ui.txtValue[1].text });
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

    core.load();
    run.footer = core.w.ui.label4.caption;
    if (!core.w.comm.portOpen())
        return fail(o, run, "start-up did not open " + o.device + ": " + run.footer);

    bool timedOut = false;
    QTimer::singleShot(o.polls * o.intervalMs * 4 + 10000, &app, [&] {
        timedOut = true;
        app.quit();
    });

    core.w.ui.txtTimerSet.text = std::to_string(o.intervalMs);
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
    return writePollRun(o.out, run) && run.error.empty() ? 0 : 3;
}

} // namespace rn::bench
