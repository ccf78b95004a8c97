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

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>

namespace {

using namespace rn;
using namespace rn::bench;

constexpr int kIntervalMs = 50;

struct Settings {
    std::string device;
    std::string out;
    int baud = 9600;
    int polls = 600;
    int xServer = 0;
    bool soak = false;
};

Settings parseSettings(int argc, char **argv)
{
    const ChildOptions options(argc, argv, { "--soak" });
    Settings s;
    s.device = options.text("device");
    s.out = options.text("out");
    s.baud = int(options.number("baud", 9600));
    s.polls = int(options.number("polls", 600));
    s.xServer = int(options.number("x-server", 0));
    s.soak = options.flag("--soak");
    if (s.device.empty() || s.out.empty() || s.polls < 1) {
        std::fprintf(stderr, "rn6402k-bench-window: --device, --out and --polls are needed\n");
        std::exit(2);
    }
    return s;
}

int fail(const Settings &s, PollRun &run, const std::string &why)
{
    run.error = why;
    writePollRun(s.out, run);
    return 3;
}

// The window as ui/main.cpp builds it, with the hooks that record a polling run.
class WindowRun {
public:
    WindowRun(StampingApplication &app, const Settings &s, PollRun &run, const std::string &appDir)
        : m_app(app), m_s(s), m_run(run), m_core(m_comm, m_boxes, appDir), m_view(m_core),
          m_firstPaint(&m_view), m_phase(s.xServer)
    {
    }

    // Shows the window, polls, and writes the record; the program's exit status.
    int exec()
    {
        show();
        if (!m_core.w.comm.portOpen())
            return fail(m_s, m_run, "start-up did not open " + m_s.device + ": " + m_run.footer);
        if (!findControls())
            return fail(m_s, m_run, "the window lacks a control the run needs");
        watchTicks();
        watchPaints();
        watchReceives();
        actAsOperator();
        m_app.exec();
        return record();
    }

private:
    void show()
    {
        m_app.painted
            = [this](QObject *receiver, std::int64_t ns) { m_firstPaint.painted(receiver, ns); };
        // RN6402K_BENCH_TREND: "off" takes no trend path at all (no history), "open" polls with
        // the trend window open and following; otherwise the history is fed and the trend stays
        // closed.
        const QByteArray trend = qgetenv("RN6402K_BENCH_TREND");
        m_core.keepHistory = trend != "off";
        m_view.centreOnScreen();
        m_core.load();
        m_view.show();
        if (trend == "open")
            m_view.openTrend();
        m_run.footer = m_core.w.ui.label4.caption;
    }

    bool findControls()
    {
        m_valueBox[0] = m_view.control("txtValue(0)");
        m_valueBox[1] = m_view.control("txtValue(1)");
        m_timerSet = qobject_cast<QLineEdit *>(m_view.control("txtTimerSet"));
        m_start = qobject_cast<QPushButton *>(m_view.control("cmdOneM"));
        m_stop = qobject_cast<QPushButton *>(m_view.control("cmdStopOnce"));
        return m_valueBox[0] && m_valueBox[1] && m_timerSet && m_start && m_stop;
    }

    // The phase ends at the paint that shows the last reply.
    void endPhase()
    {
        if (m_phase.end())
            QMetaObject::invokeMethod(&m_app, &QCoreApplication::quit, Qt::QueuedConnection);
    }

    // A tick polled when it changed the poll counter; the last poll clicks "停止".
    void watchTicks()
    {
        m_app.timer = m_view.timer2();
        m_app.beforeTick = [this](std::int64_t ns) {
            m_tickNs = ns;
            m_counterBefore = m_core.w.ui.lblCounter.caption;
        };
        m_app.afterTick = [this] {
            const bool polled = m_core.w.ui.lblCounter.caption != m_counterBefore;
            if (!m_s.soak)
                m_run.ticks.push_back({ m_tickNs, polled });
            if (polled && ++m_polls == m_s.polls) {
                m_stop->click();
                m_lastPollSent = true;
                // The last reply normally ends the run; this is for one that never comes.
                QTimer::singleShot(1000, &m_app, [this] { endPhase(); });
            }
        };
    }

    void watchPaints()
    {
        m_app.painted = [this](QObject *receiver, std::int64_t ns) {
            m_firstPaint.painted(receiver, ns);
            if (receiver != m_valueBox[0] && receiver != m_valueBox[1])
                return;
            const int box = receiver == m_valueBox[1] ? 1 : 0;
            if (!m_s.soak)
                m_run.paints.push_back(
                    { ns, box, static_cast<QLineEdit *>(receiver)->text().toStdString() });
            // The humidity box is the later of the two in a pass.
            if (box == 1 && m_lastReceiveNs != 0 && ns > m_lastReceiveNs)
                endPhase();
        };
    }

    // A receive pass is stamped once the model holds its result, before the view shows it.
    void watchReceives()
    {
        m_refresh = m_core.changed;
        m_core.changed = [this] {
            if (m_inReceive) {
                const std::int64_t now = monotonicNs();
                if (m_lastPollSent)
                    m_lastReceiveNs = now;
                if (!m_s.soak)
                    m_run.receives.push_back(receiveOf(now, m_core.w.ui));
            }
            m_refresh();
        };
        m_onComm = m_comm.onComm;
        m_comm.onComm = [this] {
            m_inReceive = true;
            m_onComm();
            m_inReceive = false;
        };
    }

    // Once the window is up, the operator types the interval and clicks "循环", which takes the
    // focus as a click does.
    void actAsOperator()
    {
        QTimer::singleShot(m_s.polls * kIntervalMs * 4 + 10000, &m_app, [this] {
            m_timedOut = true;
            m_app.quit();
        });
        QTimer::singleShot(300, &m_app, [this] {
            m_timerSet->selectAll();
            m_timerSet->insert(QString::number(kIntervalMs));
            m_phase.start();
            m_start->setFocus(Qt::MouseFocusReason);
            m_start->click();
        });
    }

    int record()
    {
        m_run.polls = m_polls;
        m_phase.record(m_run);
        m_run.firstPaintNs = m_firstPaint.endNs();
        m_run.peakRssKb = peakRssKb();
        m_run.boxes = m_boxes.shown;
        if (m_timedOut)
            m_run.error = "polling did not finish: " + std::to_string(m_polls) + " of "
                + std::to_string(m_s.polls) + " polls sent";
        else if (m_run.firstPaintNs == 0)
            m_run.error = "the window was never painted";
        return writePollRun(m_s.out, m_run) && m_run.error.empty() ? 0 : 3;
    }

    StampingApplication &m_app;
    const Settings &m_s;
    PollRun &m_run;
    QtCommPort m_comm;
    RecordingBoxes m_boxes;
    FrmMain m_core;
    MainView m_view;
    FirstPaint m_firstPaint;
    PhaseCpu m_phase;

    QWidget *m_valueBox[2] = { nullptr, nullptr };
    QLineEdit *m_timerSet = nullptr;
    QPushButton *m_start = nullptr;
    QPushButton *m_stop = nullptr;

    int m_polls = 0;
    bool m_lastPollSent = false;
    bool m_timedOut = false;
    std::int64_t m_lastReceiveNs = 0;
    std::int64_t m_tickNs = 0;
    std::string m_counterBefore;
    bool m_inReceive = false;
    std::function<void()> m_refresh;
    std::function<void()> m_onComm;
};

} // namespace

int main(int argc, char **argv)
{
    const Settings s = parseSettings(argc, argv);
    PollRun run;
    if (!s.soak) {
        run.ticks.reserve(std::size_t(s.polls) + 16);
        run.receives.reserve(std::size_t(s.polls) + 16);
        run.paints.reserve(2 * std::size_t(s.polls) + 64);
    }
    const std::string appDir = makeAppFolder(s.device, s.baud);
    if (appDir.empty())
        return fail(s, run, "cannot make a temporary application folder");

    // As ui/main.cpp starts the window.
    StampingApplication app(argc, argv);
    QApplication::setApplicationName("rn6402k-tool");
    QApplication::setWindowIcon(MainView::appIcon());
    run.platform = QGuiApplication::platformName().toStdString();

    int status = 0;
    {
        WindowRun window(app, s, run, appDir);
        status = window.exec();
    }
    std::filesystem::remove_all(appDir);
    return status;
}
