// The main window and its trend window together: the footer's button, the trend following what
// the window reads, the log written while polling the simulated sensor, and a failing write told
// in the footer.
#include "app/frmmain.h"
#include "fakeboxes.h"
#include "fakecomm.h"
#include "serial/qt/qtcommport.h"
#include "simprocess.h"
#include "ui/mainview.h"
#include "ui/trendview.h"

#include <QApplication>
#include <QFile>
#include <QLabel>
#include <QProcess>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>
#include <cstdio>
#include <memory>
#include <sys/resource.h>

using namespace rn;

namespace {

// An unreadable file gives no lines, so a caller polling for a log not yet there simply waits on.
// The piece after the last newline is dropped: "a\nb\n" gives "a" and "b".
QStringList linesOf(const QString &path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    QStringList lines = QString::fromUtf8(f.readAll()).split('\n');
    if (!lines.isEmpty() && lines.last().isEmpty())
        lines.removeLast();
    return lines;
}

// The window on the simulated sensor, COM4 at 9600 baud, polling every 100 ms once started.
struct LiveWindow {
    explicit LiveWindow(const std::string &device)
    {
        // Has to be set before load(), as COM4 is resolved to the simulator's device through it.
        // It stays set for the whole process; the next LiveWindow overwrites it.
        qputenv("RN6402K_COM4", QByteArray::fromStdString(device));
        QFile f(dir.filePath(QStringLiteral("comm.set")));
        if (f.open(QIODevice::WriteOnly))
            f.write("4,9600\r\n");
        // Closed before load(), so that the buffered line is on disk by then.
        f.close();
        core = std::make_unique<FrmMain>(comm, boxes, dir.path().toStdString());
        view = std::make_unique<MainView>(*core);
        core->load();
        core->w.ui.txtTimerSet.text = "100";
        core->w.ui.txtTAdj.text = "1";
    }

    // The order matters on destruction, which runs from the last member up: the view goes first,
    // as its destructor still clears callbacks in the core, then the core, and only then the
    // boxes, port and folder it was given.
    QTemporaryDir dir;
    QtCommPort comm;
    test::FakeBoxes boxes;
    std::unique_ptr<FrmMain> core;
    std::unique_ptr<MainView> view;
};

// Logs while polling into a file that may grow to `limit` bytes, until logging stops; prints
// the footer's caption then.
int limitedChild(const std::string &device, const QString &path, int argc, char **argv)
{
    // By default this signal ends the process. Ignored, a write past the limit fails with an error
    // instead, which the log can report.
    std::signal(SIGXFSZ, SIG_IGN);
    // Soft and hard limit alike, for the whole process: an unprivileged process cannot raise the
    // hard one again, hence a child process. Only regular files count, so the output piped to the
    // parent is not limited.
    const rlimit limit { 300, 300 };
    ::setrlimit(RLIMIT_FSIZE, &limit);
    QApplication app(argc, argv);
    LiveWindow window(device);
    // Creates the trend and connects its stopped log to the footer; trendView() is null before
    // this.
    window.view->openTrend();
    if (!window.view->trendView()->startLog(path))
        return 2;
    window.core->cmdOneMClick();
    // The wait runs the event loop, so polling goes on meanwhile. It gives up before the parent's
    // 40 s do, so a log that never stops shows as exit code 3 rather than as a parent timing out.
    if (!QTest::qWaitFor([&] { return !window.view->trendView()->logging(); }, 30000))
        return 3;
    window.core->cmdStopOnceClick();
    // Taken from the model, since the label may show the caption shortened to its width.
    std::fputs(window.core->w.ui.label4.caption.c_str(), stdout);
    std::fputs("\n", stdout);
    std::fputs(window.view->findChild<QLabel *>(QStringLiteral("Label4"))
                   ->toolTip()
                   .section('\n', 0, 0)
                   .toUtf8()
                   .constData(),
        stdout);
    return 0;
}

} // namespace

class TestTrendWire : public QObject {
    Q_OBJECT

private slots:
    void footerButtonOpensTheTrendFollowingTheNewestReading()
    {
        QTemporaryDir dir;
        test::FakeComm comm;
        test::FakeBoxes boxes;
        FrmMain core(comm, boxes, dir.path().toStdString());
        MainView view(core);
        view.show();
        QVERIFY(QTest::qWaitForWindowExposed(&view));

        auto *button = view.findChild<QPushButton *>(QStringLiteral("cmdTrend"));
        QVERIFY(button);
        QCOMPARE(button->text(), QStringLiteral("曲线"));
        const QRect footer = view.findChild<QLabel *>(QStringLiteral("Label4"))->geometry();
        QVERIFY2(button->geometry().left() > footer.right(), "right of the footer, not over it");
        QVERIFY(view.rect().contains(button->geometry()));
        // The button spans from 10 pixels above the footer's centre to 9 below it, so the centre
        // must fall within.
        QVERIFY(button->geometry().top() <= footer.center().y()
            && footer.center().y() <= button->geometry().bottom());
        QVERIFY(!view.trendView());

        // An hour old, so the trend opens on old data and has a long way to move when the new
        // reading arrives.
        core.history.add([] {
            Reading r;
            r.time = History::Clock::now() - std::chrono::hours(1);
            r.temperature = 20;
            r.humidity = 50;
            r.outcome = Outcome::Ok;
            return r;
        }());
        QTest::mouseClick(button, Qt::LeftButton);
        TrendView *trend = view.trendView();
        QVERIFY(trend);
        QVERIFY(trend->isVisible());
        QCOMPARE(trend->windowTitle(), QStringLiteral("曲线"));
        QVERIFY(trend->following());

        // A reading the window decodes moves the trend to it at the next frame.
        comm.port = 4;
        // load() is not called here, so the open port and its number are set by hand.
        comm.open = true;
        core.w.st.commNum = 4;
        core.comDoOnceClick();
        comm.deliver({ 0x01, 0x03, 0x04, 0x09, 0xC4, 0x17, 0x70, 0xB6, 0x46 });
        const std::int64_t newest = *core.history.lastMs();
        // The followed span ends 1 ms past the newest reading, and only once a frame has passed,
        // hence the retries.
        QTRY_COMPARE_WITH_TIMEOUT(trend->visibleSpan().second, newest + 1, 2000);

        // Closed and opened again, it follows again.
        trend->zoomTime(0.5);
        QVERIFY(!trend->following());
        trend->close();
        QTest::mouseClick(button, Qt::LeftButton);
        // Closing only hides the trend: the button brings the same object back, and openTrend()
        // makes it follow because it was not visible.
        QCOMPARE(view.trendView(), trend);
        QVERIFY(trend->following());
    }

    void logsEveryReadingWhilePolling()
    {
        // Declared before the window, so the simulator outlives the port that talks to it.
        test::SimProcess sim;
        QVERIFY2(sim.start(RN_SIM_PROGRAM, { "--temperature", "23.45", "--humidity", "55.5" }),
            sim.error().c_str());
        LiveWindow window(sim.device());
        window.view->openTrend();
        TrendView *trend = window.view->trendView();
        const QString path = window.dir.filePath(QStringLiteral("log.csv"));
        QVERIFY(trend->startLog(path));
        window.core->cmdOneMClick();
        QVERIFY(window.view->timer2()->isActive());

        // Read while the window still polls.
        QTRY_VERIFY_WITH_TIMEOUT(linesOf(path).size() >= 5, 20000);
        QVERIFY(window.view->timer2()->isActive());
        const QStringList lines = linesOf(path);
        QCOMPARE(lines[0], QStringLiteral("time,address,temperature,humidity,outcome,rtt_ms"));
        for (qsizetype i = 1; i < lines.size(); ++i) {
            const QStringList f = lines[i].split(',');
            QCOMPARE(f.size(), 6);
            QCOMPARE(f[1], QStringLiteral("1"));
            QCOMPARE(f[2], QStringLiteral("24.45")); // with the display correction of 1
            QCOMPARE(f[3], QStringLiteral("55.50"));
            QCOMPARE(f[4], QStringLiteral("ok"));
            QVERIFY(f[5].toDouble() > 0);
        }
        window.core->cmdStopOnceClick();
        // Polling may have added readings since the lines were taken, so the history may hold more
        // than the rows, never fewer.
        QVERIFY(window.core->history.totalCount() >= std::uint64_t(lines.size() - 1));
        trend->stopLog();
    }

    void aFailingWriteStopsLoggingAndSaysSoInTheFooter()
    {
        test::SimProcess sim;
        QVERIFY2(sim.start(RN_SIM_PROGRAM, {}), sim.error().c_str());
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("limited.csv"));
        QProcess child;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        child.setProcessEnvironment(env);
        // Runs this same program again; main() recognises the four arguments and goes to
        // limitedChild().
        child.start(QCoreApplication::applicationFilePath(),
            { QStringLiteral("--limited-child"), QString::fromStdString(sim.device()), path });
        QVERIFY(child.waitForFinished(40000));
        QCOMPARE(child.exitCode(), 0);
        const QStringList out = QString::fromUtf8(child.readAllStandardOutput()).split('\n');
        QVERIFY(out.size() >= 2);
        const QString message = QStringLiteral("记录已停止：写入 ") + path
            + QStringLiteral(" 失败（文件超过大小限制）");
        // The notice follows the caption's usual text after a separator; the tooltip's first line
        // is checked for the same message below.
        QVERIFY2(out[0].endsWith(QStringLiteral(" | ") + message), qPrintable(out[0]));
        QVERIFY2(out[1].endsWith(message), qPrintable(out[1]));

        QFile f(path);
        QVERIFY(f.open(QIODevice::ReadOnly));
        const QByteArray bytes = f.readAll();
        // The header with its newline takes 49 bytes, so the limit is reached among the rows; a
        // row that did not fit must leave no fragment behind.
        QVERIFY(bytes.size() <= 300 && bytes.endsWith('\n'));
        const QStringList lines = linesOf(path);
        QVERIFY(lines.size() >= 3);
        for (const QString &line : lines)
            QCOMPARE(line.count(','), 5);
    }

    // The footer tells of a log that stopped only until another one starts: it never says that
    // logging stopped while it goes on.
    void aNewLogClearsTheFootersStoppedLog()
    {
        QTemporaryDir dir;
        test::FakeComm comm;
        test::FakeBoxes boxes;
        FrmMain core(comm, boxes, dir.path().toStdString());
        MainView view(core);
        view.openTrend();
        TrendView *trend = view.trendView();
        // /dev/full opens normally but refuses each write as if the disk were full, so the log
        // fails at its start without any polling.
        QVERIFY(!trend->startLog(QStringLiteral("/dev/full")));
        const std::string stopped = "记录已停止：写入 /dev/full 失败（磁盘已满）";
        QVERIFY2(
            core.w.ui.label4.caption.ends_with(" | " + stopped), core.w.ui.label4.caption.c_str());
        // A successful start emits logStarted, on which the view empties the footer's notice.
        QVERIFY(trend->startLog(dir.filePath(QStringLiteral("log.csv"))));
        QVERIFY2(core.w.ui.label4.caption.find(stopped) == std::string::npos,
            core.w.ui.label4.caption.c_str());
        QVERIFY2(!view.findChild<QLabel *>(QStringLiteral("Label4"))
                      ->toolTip()
                      .contains(QString::fromStdString(stopped)),
            "the tooltip too");
    }
};

int main(int argc, char **argv)
{
    // Decided before any QApplication exists, as the child sets its limit first and makes its own.
    // It is passed an argc of 1, so Qt sees the program name alone.
    if (argc == 4 && QByteArray(argv[1]) == "--limited-child")
        return limitedChild(argv[2], QString::fromLocal8Bit(argv[3]), 1, argv);
    QApplication app(argc, argv);
    TestTrendWire test;
    return QTest::qExec(&test, argc, argv);
}

#include "ui_trendwire.moc"
