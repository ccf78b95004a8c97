// The trend window offscreen: following, zoom, pan and reset, gaps, markers, export and the log.
#include "ui/trendview.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QGraphicsLineItem>
#include <QGraphicsSimpleTextItem>
#include <QImage>
#include <QLibraryInfo>
#include <QMouseEvent>
#include <QProcess>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QWheelEvent>
#include <QtCharts/QChartView>
#include <QtCharts/QDateTimeAxis>
#include <QtCharts/QValueAxis>

#include <algorithm>
#include <cmath>
#include <csignal>
#include <optional>
#include <sys/resource.h>

using rn::History;
using rn::Outcome;
using rn::Reading;
using rn::TrendView;

namespace {

// 2026-12-31 09:00:00 UTC
constexpr qint64 startMs = 1798707600000;

// A successful reading from address 1. The default reply time of 21.0 ms is what later tests look
// for when they expect a row to end in ",ok,21.0", so changing it here breaks those checks.
Reading good(qint64 ms, double t, double h, double rtt = 21.0)
{
    Reading r;
    r.time = History::Clock::time_point(std::chrono::milliseconds(ms));
    r.address = 1;
    r.temperature = t;
    r.humidity = h;
    r.outcome = Outcome::Ok;
    r.rttMs = rtt;
    return r;
}

// A reading that got no reply: temperature, humidity and reply time are left unset, which the CSV
// test expects to come out as empty fields. The view breaks its lines at such a reading.
Reading failed(qint64 ms)
{
    Reading r;
    r.time = History::Clock::time_point(std::chrono::milliseconds(ms));
    r.address = 1;
    r.outcome = Outcome::NoReply;
    return r;
}

// Finds a button by the exact text it shows, so a changed label makes it return null. Several
// callers click the result without a check, and a renamed button then crashes the test instead of
// failing it.
QPushButton *button(QWidget &w, const QString &text)
{
    for (QPushButton *b : w.findChildren<QPushButton *>())
        if (b->text() == text)
            return b;
    return nullptr;
}

// One final newline is dropped before the split, so "a\nb\n" gives two entries and a header with
// three rows gives four. A last row without its newline still counts as an entry. A file that
// can't be opened gives an empty list, while an empty file gives one empty string.
QStringList linesOf(const QString &path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    QString text = QString::fromUtf8(f.readAll());
    if (text.endsWith('\n'))
        text.chop(1);
    return text.split('\n');
}

// A file-size limit on this process while it lives; SIGXFSZ ignored as the program does.
class FileSizeLimit {
public:
    // With the signal ignored, a write past the limit fails with an error the program can report;
    // by default SIGXFSZ would end the test process. The signal stays ignored after the object is
    // gone.
    explicit FileSizeLimit(rlim_t bytes)
    {
        std::signal(SIGXFSZ, SIG_IGN);
        ::getrlimit(RLIMIT_FSIZE, &m_old);
        // Just the soft limit is lowered. The hard limit keeps its old value, because an
        // unprivileged process can't raise that one again and the destructor could then not
        // restore the first state.
        const rlimit limit { bytes, m_old.rlim_max };
        ::setrlimit(RLIMIT_FSIZE, &limit);
    }
    // Puts back the limits saved by the constructor, so the object's scope decides which writes
    // are limited.
    ~FileSizeLimit() { ::setrlimit(RLIMIT_FSIZE, &m_old); }

private:
    rlimit m_old {};
};

// The raw bytes, for comparing a file before and after. An unreadable file and an empty one both
// give an empty array, so the comparison only means something against content that isn't empty.
QByteArray bytesOf(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Shown on screen and drawn from the history as it stands; false when it never showed.
bool shownAndDrawn(TrendView &view)
{
    view.show();
    if (!QTest::qWaitForWindowExposed(&view))
        return false;
    // Draws at once, so callers can read spans, segment counts and pixels right after this
    // returns, without waiting for the view's own redraw. Tests about that redraw don't use this
    // helper, since the call would hide a redraw that never came.
    view.refresh();
    return true;
}

// A child that logs under a file-size limit until the log stops; prints the message it got.
int logChild(const QString &path, int argc, char **argv)
{
    std::signal(SIGXFSZ, SIG_IGN);
    // Here the hard limit goes down as well, for the rest of the process, which is why this runs
    // in a child. With a 49-byte header and rows of about 47 bytes, seven rows make 378 bytes and
    // the eighth would reach 425, past the 400.
    const rlimit limit { 400, 400 };
    ::setrlimit(RLIMIT_FSIZE, &limit);
    // QApplication keeps a reference to argc, so it must outlive the application object; as a
    // parameter of this function it does.
    QApplication app(argc, argv);
    History history;
    TrendView view(history);
    QString message;
    // The signal has to be connected before the log starts, since it may come during any later
    // readingAdded call. The message is kept as received, for the parent process to compare word
    // for word.
    QObject::connect(&view, &TrendView::logStopped, [&](const QString &m) { message = m; });
    if (!view.startLog(path))
        return 10;
    // A hundred rows are far more than the limit admits, so the loop normally ends early because
    // the log stopped. The bound keeps a log that never stops from running forever; the check
    // below then reports it.
    for (int i = 0; i < 100 && view.logging(); ++i) {
        const Reading r = good(startMs + i * 50, 25.0 + i / 100.0, 60.0);
        history.add(r);
        view.readingAdded(r);
    }
    // Both must have changed: the view no longer logs and its button is no longer pressed. Exit
    // code 11 means the log outlived the limit or the button still claims it runs, and 10 above
    // means it never started.
    if (view.logging() || button(view, QStringLiteral("记录"))->isChecked())
        return 11;
    // Standard output is a pipe to the parent, to which the file-size limit doesn't apply, so the
    // message gets through although writes to files now fail.
    QTextStream(stdout) << message << Qt::endl;
    return 0;
}

// A sample trend with a gap, two markers and a burst of calibration writes, saved as PNG to look
// at.
int screenshot(const QString &path, int argc, char **argv)
{
    QApplication app(argc, argv);
    History history;
    TrendView view(history);
    // 600 readings half a second apart cover 300 seconds, the five minutes the view shows.
    // Readings 301 to 319 fail and make the gap. After reading 400 the temperature drops by 0.8,
    // matching the calibration marker placed there.
    for (int i = 0; i < 600; ++i) {
        const qint64 ms = startMs + i * 500;
        const Reading r = i > 300 && i < 320
            ? failed(ms)
            : good(ms, 25.0 + std::sin(i / 40.0) * 0.4 - (i > 400 ? 0.8 : 0.0),
                60.0 + std::cos(i / 55.0) * 1.5);
        history.add(r);
    }
    history.addMarker(History::Clock::time_point(std::chrono::milliseconds(startMs + 400 * 500)),
        History::MarkerKind::Calibration, "温度 -0.80");
    history.addMarker(History::Clock::time_point(std::chrono::milliseconds(startMs + 200 * 500)),
        History::MarkerKind::Address, "1 → 9");
    // Five markers at readings 500, 504 and so on to 516, two seconds apart, so that their labels
    // compete for room in the picture.
    for (int i = 0; i < 5; ++i)
        history.addMarker(
            History::Clock::time_point(std::chrono::milliseconds(startMs + (500 + i * 4) * 500)),
            History::MarkerKind::Calibration, "湿度 " + std::to_string(10 + i));
    if (!shownAndDrawn(view))
        return 2;
    // The argument is a fraction of the plot's width, so this puts the hover text at 30 % from the
    // left, well before the gap, which begins halfway.
    view.hoverAt(0.3);
    if (!view.grab().save(path, "PNG"))
        return 1;
    // Beside it, the dialog of 导出 PNG as it opens.
    bool saved = false;
    // The click below doesn't return until the dialog closes, so the picture must be arranged
    // beforehand. The timer fires inside the dialog's own event loop, after 200 ms for it to be
    // laid out, saves the picture and closes it, which lets the click return.
    QTimer::singleShot(200, &view, [&] {
        if (QWidget *dialog = QApplication::activeModalWidget()) {
            saved = dialog->grab().save(
                QFileInfo(path).path() + "/" + QFileInfo(path).completeBaseName() + "-dialog.png",
                "PNG");
            dialog->close();
        }
    });
    ::button(view, QStringLiteral("导出 PNG"))->click();
    // Read after the click has returned, when the timer has already set it. It stays false if no
    // dialog was open when the timer fired.
    return saved ? 0 : 1;
}

} // namespace

// Qt Test calls the private slots by name, running a slot ending in _data first to fill the rows
// of the test with the same name. The tests share one history; each makes its own TrendView over
// it on the stack, so no view is left when init replaces the contents. Readings go in through
// feed, then a test either forces a draw with shownAndDrawn or waits for the view's own, and
// checks spans, texts, pixels or files.
class TestTrendView : public QObject {
    Q_OBJECT
private:
    History m_history;
    // The readings in the order they were fed, kept apart from the history so that the CSV export
    // is compared with what went in and not with what the history gives back.
    std::vector<Reading> m_fed;

    // The history gets the reading before the view is told, because the view draws from the
    // history. The view is handed the reading too, and writes it to the log if one is running.
    void feed(TrendView &view, const Reading &r)
    {
        m_history.add(r);
        m_fed.push_back(r);
        view.readingAdded(r);
    }

private slots:
    // Runs before each test and before each data row, so a row never sees the readings or markers
    // of the one before.
    void init()
    {
        m_history = History();
        m_fed.clear();
    }

    void followsTheNewestUntilZoomedAndResetFollowsAgain()
    {
        TrendView view(m_history);
        for (int i = 0; i < 60; ++i)
            feed(view, good(startMs + i * 1000, 25.0, 60.0));
        view.show();
        QVERIFY(QTest::qWaitForWindowExposed(&view));
        QCOMPARE(view.windowTitle(), QStringLiteral("曲线"));
        view.refresh();
        QVERIFY(view.following());
        const qint64 width = view.visibleSpan().second - view.visibleSpan().first;
        // The span ends 1 ms after the newest reading, so that reading still lies before its end.
        // With the newest at 59 s the end is 59001 ms after the start time.
        QCOMPARE(view.visibleSpan().second, startMs + 59 * 1000 + 1);

        feed(view, good(startMs + 70 * 1000, 25.5, 61.0));
        // Drawing follows a new reading a little later rather than within the call, so the check
        // is repeated for up to a second instead of made once.
        QTRY_COMPARE_WITH_TIMEOUT(view.visibleSpan().second, startMs + 70 * 1000 + 1, 1000);

        // The wheel over the plot zooms the time axis and stops following.
        auto *chart = view.findChild<QChartView *>();
        QVERIFY(chart);
        const QPointF middle = chart->viewport()->rect().center();
        // A wheel step of 120 is one notch, and a positive one zooms in. The event is sent
        // straight to the viewport, so it has been handled when sendEvent returns and the span can
        // be read at once.
        QWheelEvent in(middle, chart->viewport()->mapToGlobal(middle), {}, { 0, 120 }, Qt::NoButton,
            Qt::NoModifier, Qt::NoScrollPhase, false);
        QApplication::sendEvent(chart->viewport(), &in);
        QVERIFY(!view.following());
        const auto zoomed = view.visibleSpan();
        // One notch in leaves 0.8 of the span, as the ten-year test checks exactly: 300 s become
        // 240 s. The bound of 0.9, 270 s here, just asks for a clear change.
        QVERIFY(zoomed.second - zoomed.first < width * 0.9);

        feed(view, good(startMs + 80 * 1000, 26.0, 62.0));
        // There is no change to wait for when the span should stay put, so a fixed pause gives a
        // wrong redraw time to happen. A view that still followed would now end at the reading of
        // 80 s.
        QTest::qWait(300);
        QCOMPARE(view.visibleSpan(), zoomed);

        // A drag to the right shows earlier times.
        const QPoint from = middle.toPoint();
        const QPoint to = from + QPoint(100, 0);
        // A whole drag takes all three events: the press gives the starting point, the move
        // carries the left button as held, and the release ends it. The span keeps its length and
        // just moves.
        QMouseEvent press(QEvent::MouseButtonPress, from, chart->viewport()->mapToGlobal(from),
            Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
        QMouseEvent move(QEvent::MouseMove, to, chart->viewport()->mapToGlobal(to), Qt::NoButton,
            Qt::LeftButton, Qt::NoModifier);
        QMouseEvent release(QEvent::MouseButtonRelease, to, chart->viewport()->mapToGlobal(to),
            Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
        QApplication::sendEvent(chart->viewport(), &press);
        QApplication::sendEvent(chart->viewport(), &move);
        QApplication::sendEvent(chart->viewport(), &release);
        const auto panned = view.visibleSpan();
        QVERIFY(panned.first < zoomed.first);
        QCOMPARE(panned.second - panned.first, zoomed.second - zoomed.first);

        button(view, QStringLiteral("复位"))->click();
        QVERIFY(view.following());
        // The reading at 80 s came while the view was not following. The reset must bring it in as
        // the new end, with the first width restored.
        QCOMPARE(view.visibleSpan().second, startMs + 80 * 1000 + 1);
        QCOMPARE(view.visibleSpan().second - view.visibleSpan().first, width);
    }

    // As the footer's button opens it: following set before the window has its size. It is
    // drawn at the plot's width, and the next reading moves it, with no zoom or reset.
    void opensDrawnAtThePlotsWidthAndFollowsAtOnce()
    {
        TrendView view(m_history);
        for (int i = 0; i < 300; ++i)
            feed(view,
                i % 10 == 5 ? failed(startMs + i * 1000)
                            : good(startMs + i * 1000, 25.0 + i % 7 * 0.1, 60.0));
        // Called before show on purpose, and with no refresh after it. shownAndDrawn would redraw
        // at the final size and hide a view that had drawn itself for a smaller one.
        view.follow();
        view.show();
        QVERIFY(QTest::qWaitForWindowExposed(&view));
        // Broken by each of the 30 failures: more runs than a coarse plot has columns.
        QTRY_COMPARE_WITH_TIMEOUT(view.segmentCount(TrendView::Channel::Temperature), 31, 1000);
        feed(view, good(startMs + 301 * 1000, 25.0, 60.0));
        QTRY_COMPARE_WITH_TIMEOUT(view.visibleSpan().second, startMs + 301 * 1000 + 1, 1000);
    }

    void zoomsIntoABoxOfTimeAndValues()
    {
        TrendView view(m_history);
        for (int i = 0; i < 100; ++i)
            feed(view, good(startMs + i * 1000, 20.0 + i * 0.1, 50.0));
        QVERIFY(shownAndDrawn(view));
        const auto before = view.visibleSpan();
        // The box is given in fractions of the plot, so 0.5 to 0.75 is the third quarter of the
        // time shown. With a span of 300000 ms the new one begins 150000 ms into the old and is
        // 75000 ms long.
        view.zoomToBox(QRectF(QPointF(0.5, 0.25), QPointF(0.75, 0.75)));
        QVERIFY(!view.following());
        const qint64 quarter = (before.second - before.first) / 4;
        QCOMPARE(view.visibleSpan().first, before.first + 2 * quarter);
        // One millisecond of slack allows for rounding the end to whole milliseconds; the start
        // has to match exactly.
        QVERIFY(std::llabs(view.visibleSpan().second - view.visibleSpan().first - quarter) <= 1);
    }

    // The wheel zooms out only so far, wherever over the plot it turns, and neither it nor a
    // drag however far ever turns the span around.
    void zoomingOutStopsAtTenYears_data()
    {
        // The position under the pointer is varied because zooming keeps its place by that point:
        // at the edges the whole change falls on one side. A pan of 1e12 spans of ten years is
        // about 3e23 ms, far beyond the 9.2e18 a qint64 holds, so the view has to bound the move
        // before it turns it into whole milliseconds.
        QTest::addColumn<double>("at"); // where over the plot, 0 left to 1 right
        QTest::addColumn<double>("pan"); // then moved by this many spans, 20 times
        QTest::newRow("left edge") << 0.0 << 0.0;
        QTest::newRow("middle") << 0.5 << 0.0;
        QTest::newRow("right edge") << 1.0 << 0.0;
        QTest::newRow("then far later") << 0.5 << 1e12;
        QTest::newRow("then far earlier") << 0.5 << -1e12;
    }

    void zoomingOutStopsAtTenYears()
    {
        QFETCH(double, at);
        QFETCH(double, pan);
        // Ten years of 365.25 days are 3652.5 days, or 315576000000 ms.
        constexpr qint64 tenYearsMs = qint64(3652.5 * 24 * 3600 * 1000);
        TrendView view(m_history);
        for (int i = 0; i < 60; ++i)
            feed(view, good(startMs + i * 1000, 25.0, 60.0));
        QVERIFY(shownAndDrawn(view));
        auto *chart = view.findChild<QChartView *>();
        QVERIFY(chart);
        // The plot area comes in the chart's coordinates, while wheel events need the viewport's,
        // hence the mapping. With "at" being 0, 0.5 or 1, the point lies on the left edge, in the
        // middle or on the right edge, at half height.
        const QRectF area = chart->mapFromScene(chart->chart()->plotArea()).boundingRect();
        const QPointF where(area.left() + at * area.width(), area.center().y());
        auto wheel = [&](int delta) {
            QWheelEvent e(where, chart->viewport()->mapToGlobal(where), {}, { 0, delta },
                Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
            QApplication::sendEvent(chart->viewport(), &e);
        };
        qint64 last = view.visibleSpan().second - view.visibleSpan().first;
        // From five minutes to ten years is a factor of about 1.05 million. Within 200 notches
        // that takes an average of some 7.2 % per notch, and the comparison after the loop demands
        // that the limit was reached exactly.
        for (int step = 0; step < 200; ++step) {
            wheel(-120);
            const auto span = view.visibleSpan();
            // Checked after each notch, since a span that overflowed and turned around for a
            // moment could look right again at the end. Equal to the last span is allowed, because
            // the notches after the limit change nothing.
            QVERIFY2(span.second - span.first >= last && span.second - span.first <= tenYearsMs,
                qPrintable(
                    QStringLiteral("step %1: %2 ms").arg(step).arg(span.second - span.first)));
            last = span.second - span.first;
        }
        QCOMPARE(last, tenYearsMs);
        // Twenty moves in a row test that a span already at the bound stays there, with its length
        // kept and both ends still valid dates.
        for (int i = 0; i < 20; ++i)
            view.panBy(pan);
        const auto span = view.visibleSpan();
        QCOMPARE(span.second - span.first, tenYearsMs);
        QVERIFY(QDateTime::fromMSecsSinceEpoch(span.first).isValid());
        QVERIFY(QDateTime::fromMSecsSinceEpoch(span.second).isValid());
        // Labels of that span tell the year.
        const auto axes = chart->chart()->axes(Qt::Horizontal);
        QVERIFY(!axes.isEmpty());
        QVERIFY(
            qobject_cast<QDateTimeAxis *>(axes.front())->format().contains(QStringLiteral("yyyy")));
        // One notch back in must work from the limit at once: 0.8 of 315576000000 ms is
        // 252460800000 ms. Turns made at the limit must not be saved up and have to be undone
        // first.
        wheel(120);
        QCOMPARE(view.visibleSpan().second - view.visibleSpan().first,
            qint64(std::llround(tenYearsMs * 0.8)));
    }

    void aFailedExchangeBreaksTheLines()
    {
        TrendView view(m_history);
        for (int i = 0; i < 20; ++i)
            feed(view, good(startMs + i * 1000, 25.0 + i * 0.01, 60.0));
        QVERIFY(shownAndDrawn(view));
        QCOMPARE(view.segmentCount(TrendView::Channel::Temperature), 1);
        // One failure at 20 s, between good readings at 19 s and 21 s, splits the run in two. It
        // belongs to the exchange and not to one value, so both channels break.
        feed(view, failed(startMs + 20 * 1000));
        for (int i = 21; i < 40; ++i)
            feed(view, good(startMs + i * 1000, 25.0, 60.0));
        view.refresh();
        QCOMPARE(view.segmentCount(TrendView::Channel::Temperature), 2);
        QCOMPARE(view.segmentCount(TrendView::Channel::Humidity), 2);
    }

    // At 50 ms a pixel column of the 5 minutes holds several readings: a lone failure among
    // them, or a stretch with none after the port went away, still breaks the lines.
    void aLoneFailureAndASilenceBreakTheLinesAtFiftyMilliseconds()
    {
        TrendView view(m_history);
        // 3000 readings of 50 ms cover 150 s. In a plot 600 pixels wide, a column of the five
        // minutes is 500 ms and holds ten readings, so reading 1500 shares its column with good
        // ones and could be lost among them.
        for (int i = 0; i < 3000; ++i)
            feed(view, i == 1500 ? failed(startMs + i * 50) : good(startMs + i * 50, 25.0, 60.0));
        QVERIFY(shownAndDrawn(view));
        QCOMPARE(view.segmentCount(TrendView::Channel::Temperature), 2);
        QCOMPARE(view.segmentCount(TrendView::Channel::Humidity), 2);
        // The first stretch ends at 149.95 s and this one begins at 200 s, with no failed reading
        // in between. The third run must come from the silence alone. All readings still fit in
        // five minutes, so the earlier break stays in view.
        for (int i = 0; i < 1000; ++i)
            feed(view, good(startMs + 200'000 + i * 50, 25.0, 60.0));
        view.refresh();
        QCOMPARE(view.segmentCount(TrendView::Channel::Temperature), 3);
        QCOMPARE(view.segmentCount(TrendView::Channel::Humidity), 3);
    }

    // Following, a reading within the pixel column last drawn waits for one that moves the
    // plot; a marker is drawn at the next frame all the same.
    void followsByWholePixelColumns()
    {
        TrendView view(m_history);
        for (int i = 0; i < 60; ++i)
            feed(view, good(startMs + i * 1000, 25.0, 60.0));
        QVERIFY(shownAndDrawn(view));
        const auto drawn = view.visibleSpan();
        // 20 ms after the newest is much less than a column, which is 500 ms in a plot 600 pixels
        // wide. The end stays where it was drawn, and the fixed wait lets an unwanted redraw show
        // itself.
        feed(view, good(startMs + 59 * 1000 + 20, 25.1, 60.1));
        QTest::qWait(350);
        QCOMPARE(view.visibleSpan(), drawn);

        m_history.addMarker(History::Clock::time_point(std::chrono::milliseconds(startMs + 30000)),
            History::MarkerKind::Calibration, "温度 -0.80");
        // The marker is added to the history first and the view is told afterwards, in the same
        // order as for readings.
        view.markerAdded();
        QTRY_COMPARE_WITH_TIMEOUT(view.markerCount(), 1, 1000);
        // The redraw made for the marker also takes in the reading that was waiting, so the end
        // moves to 59020 + 1 ms after the start.
        QCOMPARE(view.visibleSpan().second, startMs + 59 * 1000 + 21);

        feed(view, good(startMs + 62 * 1000, 25.2, 60.2));
        QTRY_COMPARE_WITH_TIMEOUT(view.visibleSpan().second, startMs + 62 * 1000 + 1, 1000);
    }

    // What the plot shows in pixels: the lines where readings are, nothing across a gap.
    void drawsTheLinesAndLeavesTheGapEmpty()
    {
        TrendView view(m_history);
        for (int i = 0; i < 300; ++i)
            feed(view,
                i >= 130 && i < 170 ? failed(startMs + i * 1000)
                                    : good(startMs + i * 1000, 25.0 + (i % 7) * 0.1, 60.0));
        QVERIFY(shownAndDrawn(view));
        auto *chart = view.findChild<QChartView *>();
        QVERIFY(chart);
        const QImage image = chart->viewport()->grab().toImage();
        const QRect area = chart->mapFromScene(chart->chart()->plotArea()).boundingRect();
        // Not a structured binding: clang 14 lets no lambda capture one.
        const auto span = view.visibleSpan();
        const auto fromMs = span.first;
        const auto toMs = span.second;
        // Whether the column of the plot at reading i holds a pixel of either line.
        auto lineAt = [&](int i) {
            // Turns a reading into a pixel column by its share of the span. The span begins 999 ms
            // before reading 0, so reading 150 lies at 150999 / 300000, or 0.503 of the plot's
            // width.
            const int x = area.left()
                + int(double(startMs + i * 1000 - fromMs) / double(toMs - fromMs) * area.width());
            for (int y = area.top() + 1; y < area.bottom(); ++y) {
                const QColor c = image.pixelColor(x, y);
                // These are the colours of the temperature and humidity lines. The match is exact,
                // so blended pixels at a line's edge don't count, and a line needs one pixel in
                // its full colour in the column.
                if (c == QColor(0xc0, 0x39, 0x2b) || c == QColor(0x29, 0x80, 0xb9))
                    return true;
            }
            return false;
        };
        for (int i : { 20, 100, 125, 175, 250, 290 })
            QVERIFY2(lineAt(i), qPrintable(QStringLiteral("no line at reading %1").arg(i)));
        for (int i : { 135, 150, 165 })
            QVERIFY2(!lineAt(i), qPrintable(QStringLiteral("a line across the gap at %1").arg(i)));
    }

    // A steady reading lies on a grid line whenever its axis is fitted around it (25.00 in
    // 24.70 to 25.30): its line is still seen across the plot, over the grid. The other channel
    // ramps, so that it crosses the steady one only once.
    void aSteadyLineShowsOverTheGrid_data()
    {
        QTest::addColumn<bool>("temperatureSteady");
        QTest::addColumn<double>("value");
        QTest::newRow("temperature on a grid line") << true << 25.0;
        QTest::newRow("humidity on a grid line") << false << 60.0;
        QTest::newRow("temperature between grid lines") << true << 25.07;
    }

    void aSteadyLineShowsOverTheGrid()
    {
        QFETCH(bool, temperatureSteady);
        QFETCH(double, value);
        TrendView view(m_history);
        for (int i = 0; i < 300; ++i) {
            // The other channel climbs by 14.95 over the test, from 50 or from 20, so it crosses
            // the steady line at an angle and hides few of its pixels.
            const double ramp = (temperatureSteady ? 50.0 : 20.0) + i * 0.05;
            feed(view,
                temperatureSteady ? good(startMs + i * 1000, value, ramp)
                                  : good(startMs + i * 1000, ramp, value));
        }
        QVERIFY(shownAndDrawn(view));
        auto *chart = view.findChild<QChartView *>();
        QVERIFY(chart);
        const QImage image = chart->viewport()->grab().toImage();
        const QRect area = chart->mapFromScene(chart->chart()->plotArea()).boundingRect();
        const QColor colour
            = temperatureSteady ? QColor(0xc0, 0x39, 0x2b) : QColor(0x29, 0x80, 0xb9);
        // Inside the plot, away from the axis lines, which are drawn in the lines' colours.
        int pixels = 0;
        // The axis lines use the same two colours, so a margin of three pixels is left at the
        // sides; otherwise an axis alone would add a full column of matches.
        for (int y = area.top() + 1; y < area.bottom(); ++y)
            for (int x = area.left() + 3; x < area.right() - 3; ++x)
                pixels += image.pixelColor(x, y) == colour;
        // The readings span nearly the whole plot, so a line drawn over the grid gives about one
        // match per column or more. A grid drawn over the line would leave few, and half the width
        // separates the two cases.
        QVERIFY2(pixels > area.width() / 2, qPrintable(QString::number(pixels)));
    }

    // The value axes fitted to what is shown tick at round values, 1, 2 or 5 times a power of
    // ten apart, from a tick at each end; they hold the values, which fill half of them or more.
    void valueAxesTickAtRoundValues_data()
    {
        QTest::addColumn<double>("tLow");
        QTest::addColumn<double>("tHigh");
        QTest::addColumn<double>("hLow");
        QTest::addColumn<double>("hHigh");
        QTest::newRow("steady") << 25.0 << 25.0 << 60.0 << 60.0;
        QTest::newRow("a room's drift") << 24.61 << 25.41 << 58.23 << 61.77;
        QTest::newRow("a cold store settling") << -18.4 << -3.7 << 71.5 << 94.2;
        QTest::newRow("the whole range") << -40.0 << 80.0 << 0.0 << 100.0;
    }

    void valueAxesTickAtRoundValues()
    {
        QFETCH(double, tLow);
        QFETCH(double, tHigh);
        QFETCH(double, hLow);
        QFETCH(double, hHigh);
        TrendView view(m_history);
        for (int i = 0; i <= 100; ++i)
            feed(view,
                good(startMs + i * 1000, tLow + (tHigh - tLow) * i / 100,
                    hHigh - (hHigh - hLow) * i / 100));
        QVERIFY(shownAndDrawn(view));
        const auto axes = view.findChild<QChartView *>()->chart()->axes(Qt::Vertical);
        QCOMPARE(axes.size(), 2);
        for (QAbstractAxis *a : axes) {
            auto *axis = qobject_cast<QValueAxis *>(a);
            QVERIFY(axis);
            // The axes are told apart by the side they stand on, temperature at the left, and not
            // by their order in the list.
            const bool isT = a->alignment() == Qt::AlignLeft;
            const double low = isT ? tLow : hLow;
            const double high = isT ? tHigh : hHigh;
            const QString range = QStringLiteral("%1 to %2 in %3 ticks")
                                      .arg(axis->min())
                                      .arg(axis->max())
                                      .arg(axis->tickCount());
            QVERIFY2(axis->min() <= low && high <= axis->max(), qPrintable(range));
            // A steady value has no extent and would fill none of its axis, so the rule of at
            // least half applies just to values that change.
            if (high > low)
                QVERIFY2((high - low) / (axis->max() - axis->min()) >= 0.5, qPrintable(range));
            QVERIFY2(axis->tickCount() >= 3, qPrintable(range));
            // Takes the distance between ticks apart into a digit and a power of ten. An axis from
            // 24.70 to 25.30 with seven ticks has a step of 0.1, so power 0.1 and mantissa 1. The
            // added 1e-9 keeps a step that came out slightly below 0.1 from being floored to 0.01,
            // which would give a mantissa of 10.
            const double step = (axis->max() - axis->min()) / (axis->tickCount() - 1);
            const double power = std::pow(10.0, std::floor(std::log10(step) + 1e-9));
            const double mantissa = step / power;
            QVERIFY2(std::abs(mantissa - 1) < 1e-6 || std::abs(mantissa - 2) < 1e-6
                    || std::abs(mantissa - 5) < 1e-6,
                qPrintable(range));
            // The lowest tick must be a whole multiple of the step, or the labels would not be
            // round even with a round step. 24.70 / 0.1 is 247 and passes; a start at 24.73 would
            // give 247.3 and fail.
            const double ticks = axis->min() / step;
            QVERIFY2(std::abs(ticks - std::round(ticks)) < 1e-6, qPrintable(range));
        }
    }

    void showsMarkersAndTheValuesUnderThePointer()
    {
        TrendView view(m_history);
        for (int i = 0; i < 300; ++i)
            feed(view, good(startMs + i * 1000, 25.0, 60.5));
        m_history.addMarker(History::Clock::time_point(std::chrono::milliseconds(startMs + 150000)),
            History::MarkerKind::Calibration, "温度 -0.80");
        view.markerAdded();
        QVERIFY(shownAndDrawn(view));
        QCOMPARE(view.markerCount(), 1);
        // At 0.9 of the width lies about 269 s, where there is a reading. Both values are expected
        // with two decimals, so 60.5 reads as 60.50.
        view.hoverAt(0.9);
        QVERIFY2(view.hoverText().contains(QStringLiteral("温度 25.00 ℃")),
            qPrintable(view.hoverText()));
        QVERIFY2(view.hoverText().contains(QStringLiteral("湿度 60.50 %")),
            qPrintable(view.hoverText()));
    }

    // Marker labels never lie over one another and stay inside the plot, each beside its line;
    // crowded ones that find no room are left out, their lines drawn all the same. So too once
    // the window is resized with no reading coming to redraw it.
    void markerLabelsKeepApart_data()
    {
        QTest::addColumn<QList<int>>("atSeconds");
        // The least number of labels that must be shown; the others may be left out. In the burst,
        // a second is at most 700 / 300 = 2.3 pixels, so the twelve lines stand within some 26
        // pixels and their labels have to share the space beside them.
        QTest::addColumn<int>("labelsAtLeast");
        QTest::addColumn<int>("width");
        QTest::addColumn<int>("widthAfter"); // 0: left as drawn
        const QList<int> farApart { 30, 100, 170, 240 };
        QTest::newRow("far apart") << farApart << 4 << 700 << 0;
        QTest::newRow("a burst of writes")
            << QList<int> { 150, 151, 152, 153, 154, 155, 156, 157, 158, 159, 160, 161 } << 3 << 700
            << 0;
        // Reading 299 is the newest, at the plot's right edge. A label to the right of its line
        // would leave the plot, so it has to go to the left.
        QTest::newRow("at the right end") << QList<int> { 299 } << 1 << 700 << 0;
        QTest::newRow("at the right end, the window narrowed")
            << QList<int> { 299 } << 1 << 1100 << 850;
        QTest::newRow("far apart, the window widened") << farApart << 4 << 850 << 1100;
    }

    void markerLabelsKeepApart()
    {
        QFETCH(QList<int>, atSeconds);
        QFETCH(int, labelsAtLeast);
        QFETCH(int, width);
        QFETCH(int, widthAfter);
        TrendView view(m_history);
        for (int i = 0; i < 300; ++i)
            feed(view, good(startMs + i * 1000, 25.0, 60.5));
        for (int s : atSeconds)
            m_history.addMarker(
                History::Clock::time_point(std::chrono::milliseconds(startMs + s * 1000)),
                History::MarkerKind::Calibration, "温度 -0.80");
        view.markerAdded();
        view.resize(width, 450);
        QVERIFY(shownAndDrawn(view));
        QCOMPARE(view.markerCount(), atSeconds.size());

        QChart *chart = view.findChild<QChartView *>()->chart();
        if (widthAfter > 0) {
            const QRectF drawn = chart->plotArea();
            view.resize(widthAfter, 450);
            // Waits until the layout has really taken the new size; measured earlier, the old
            // positions would pass. No reading is fed after this, so the marker items must be
            // moved by the resize itself.
            QTRY_VERIFY(chart->plotArea().width() != drawn.width());
        }
        const QRectF plot = chart->mapRectToScene(chart->plotArea());
        QList<QRectF> labels;
        QList<double> lines;
        // The markers are recognised among everything in the scene by their look: labels by the
        // text they begin with, lines by their dashed pen. A change of either in the view must be
        // repeated here. Hidden items are skipped, since a label that found no room may not be
        // counted as shown.
        for (QGraphicsItem *item : chart->scene()->items()) {
            if (!item->isVisible())
                continue;
            auto *text = qgraphicsitem_cast<QGraphicsSimpleTextItem *>(item);
            if (text && text->text().startsWith(QStringLiteral("校准 ")))
                labels.append(text->sceneBoundingRect());
            auto *line = qgraphicsitem_cast<QGraphicsLineItem *>(item);
            if (line && line->pen().style() == Qt::DashLine)
                lines.append(line->mapToScene(line->line().p1()).x());
        }
        // Where the time axis puts each marker, as the chart maps it now.
        QList<double> expected;
        // Only the x of the mapped point is used, so the value 0 has no effect. The seconds in the
        // data rows are ascending and the lines get sorted below, so the two lists can be compared
        // place by place.
        for (int s : atSeconds)
            expected.append(
                chart
                    ->mapToScene(chart->mapToPosition(
                        QPointF(double(startMs + s * 1000), 0), chart->series().first()))
                    .x());
        std::sort(lines.begin(), lines.end());
        QCOMPARE(lines.size(), expected.size());
        // Each line may be one pixel off for rounding, and must lie within the plot.
        for (qsizetype i = 0; i < lines.size(); ++i)
            QVERIFY2(std::abs(lines[i] - expected[i]) <= 1 && lines[i] >= plot.left()
                    && lines[i] <= plot.right(),
                qPrintable(QStringLiteral("a marker line at %1, not %2 in %3 to %4")
                               .arg(lines[i])
                               .arg(expected[i])
                               .arg(plot.left())
                               .arg(plot.right())));
        QVERIFY2(labels.size() >= labelsAtLeast, qPrintable(QString::number(labels.size())));
        for (qsizetype i = 0; i < labels.size(); ++i) {
            QVERIFY2(plot.contains(labels[i]), "a label outside the plot");
            QVERIFY2(std::any_of(lines.begin(), lines.end(),
                         [&](double x) {
                             // A label keeps three pixels from its line, on the right side or on
                             // the left; the two cases test its left edge and its right edge. For
                             // a line at x 400, a label must begin near 403 or end near 397.
                             return std::abs(labels[i].left() - 3 - x) <= 1
                                 || std::abs(labels[i].right() + 3 - x) <= 1;
                         }),
                "a label beside no marker line");
            for (qsizetype j = i + 1; j < labels.size(); ++j)
                QVERIFY2(!labels[i].intersects(labels[j]), "two labels over one another");
        }
    }

    // Each file dialog of the trend window speaks the window's Chinese, and Qt's own texts are
    // back as they were once it closes, for the main window's boxes.
    void fileDialogsInTheWindowsLanguage_data()
    {
        QTest::addColumn<QString>("button");
        QTest::newRow("visible span") << QStringLiteral("导出可见范围 CSV");
        QTest::newRow("whole history") << QStringLiteral("导出全部 CSV");
        QTest::newRow("picture") << QStringLiteral("导出 PNG");
        QTest::newRow("log") << QStringLiteral("记录");
    }

    void fileDialogsInTheWindowsLanguage()
    {
        QFETCH(QString, button);
        // Without Qt's own translation file the dialogs can't be in Chinese, so a missing package
        // is reported as such instead of looking like a fault in the view.
        QVERIFY2(QFileInfo::exists(QLibraryInfo::path(QLibraryInfo::TranslationsPath)
                     + QStringLiteral("/qtbase_zh_CN.qm")),
            "Qt's Chinese translation is not installed (qt6-translations-l10n)");
        TrendView view(m_history);
        view.show();
        QVERIFY(QTest::qWaitForWindowExposed(&view));
        QStringList seen;
        // Set before the click, which blocks while the dialog is open; the timer then fires in the
        // dialog's event loop. It belongs to the view, so one that never fired goes away with the
        // view and can't write to a list that no longer exists.
        QTimer::singleShot(0, &view, [&] {
            QWidget *modal = QApplication::activeModalWidget();
            if (auto *dialog = qobject_cast<QFileDialog *>(modal))
                for (QAbstractButton *b : dialog->findChildren<QAbstractButton *>())
                    if (b->isVisible() && !b->text().isEmpty())
                        seen << b->text();
            // Whatever opened, closed: the test fails on what it saw rather than waiting.
            if (modal)
                modal->close();
        });
        // The fetched column named "button" hides the helper function of the same name here, so
        // the helper is called with the leading colons.
        QPushButton *open = ::button(view, button);
        QVERIFY(open);
        open->click();
        QVERIFY2(seen.contains(QStringLiteral("保存(&S)")), qPrintable(seen.join('|')));
        QVERIFY2(seen.contains(QStringLiteral("取消")), qPrintable(seen.join('|')));
        // Looking up a text with no translator in place gives the source text back, so this shows
        // that the Chinese texts were taken out again after the dialog closed.
        QCOMPARE(QCoreApplication::translate("QFileDialog", "&Save"), QStringLiteral("&Save"));
        // The dialog was closed without choosing a file, so the log button must not have started a
        // log.
        QVERIFY(!view.logging());
    }

    // Every pixel column over a drawn line tells the reading nearest in time, however the
    // readings fall on the columns; across a gap of failures it tells none.
    void hoverTellsTheNearestReadingAndNoneInAGap_data()
    {
        QTest::addColumn<int>("intervalMs");
        QTest::newRow("50 ms, many a column") << 50;
        QTest::newRow("1 s, one every few columns") << 1000;
        QTest::newRow("10 s, far apart") << 10000;
    }

    void hoverTellsTheNearestReadingAndNoneInAGap()
    {
        QFETCH(int, intervalMs);
        TrendView view(m_history);
        // The readings always cover 300 s, so their number depends on the interval: 6000, 300 or
        // 30. The gap moves with it, from reading 2600, 130 or 13 up to 3400, 170 or 17, the last
        // not included.
        const int count = 300000 / intervalMs;
        // Failures from 130 s to 170 s.
        const int gapFrom = 130000 / intervalMs;
        const int gapTo = 170000 / intervalMs;
        for (int i = 0; i < count; ++i)
            feed(view,
                i >= gapFrom && i < gapTo
                    ? failed(startMs + qint64(i) * intervalMs)
                    : good(startMs + qint64(i) * intervalMs, 20.0 + i * 0.01, 60.0));
        QVERIFY(shownAndDrawn(view));
        auto *chart = view.findChild<QChartView *>();
        QVERIFY(chart);
        const QRectF area = chart->chart()->plotArea();
        const auto span = view.visibleSpan();
        // The time one pixel covers, 500 ms for a plot 600 pixels wide. It is the tolerance for
        // "nearest" and the margin kept at the gap's ends.
        const double pixelMs = double(span.second - span.first) / area.width();
        auto msOf = [&](int i) { return startMs + qint64(i) * intervalMs; };
        int shown = 0;
        // Goes over the viewport's full width with real mouse events and skips the columns outside
        // the plot, so the path from pointer to text is tested as a user would take it.
        for (int x = 0; x < chart->viewport()->width(); ++x) {
            const QPoint pos(x, int(area.center().y()));
            const QPointF p = chart->chart()->mapFromScene(chart->mapToScene(pos));
            const double f = (p.x() - area.left()) / area.width();
            if (f < 0 || f >= 1)
                continue;
            QMouseEvent move(QEvent::MouseMove, pos, chart->viewport()->mapToGlobal(pos),
                Qt::NoButton, Qt::NoButton, Qt::NoModifier);
            QApplication::sendEvent(chart->viewport(), &move);
            const double t = double(span.first) + double(span.second - span.first) * f;
            const QString text = view.hoverText();
            const QString where = QStringLiteral("x %1: %2").arg(x).arg(text);
            // The stretches where a line is drawn, from the first to the last good reading on
            // either side of the gap. At 10 s the left one ends at reading 12, at 120 s, and the
            // right one begins at 170 s. Within them the nearest reading is never a failed one.
            if ((t >= msOf(0) && t <= msOf(gapFrom - 1))
                || (t >= msOf(gapTo) && t <= msOf(count - 1))) {
                // The nearest reading, or one as near give or take a pixel.
                const double nearest = std::round((t - double(startMs)) / intervalMs);
                QStringList near;
                // Gathers the readings that may rightly be shown: those no further from the
                // pointer than the nearest one plus a pixel. At 10 s that is the nearest, or both
                // neighbours when the pointer is about halfway; at 50 ms and 500 ms a pixel, the
                // nearest and its two neighbours on each side all pass.
                for (int i = int(nearest) - 2; i <= int(nearest) + 2; ++i)
                    if (i >= 0 && i < count && (i < gapFrom || i >= gapTo)
                        && std::abs(double(msOf(i)) - t)
                            <= std::abs(double(msOf(int(nearest))) - t) + pixelMs)
                        near << QStringLiteral("温度 %1 ℃").arg(20.0 + i * 0.01, 0, 'f', 2);
                QVERIFY2(std::any_of(near.begin(), near.end(),
                             [&](const QString &n) { return text.contains(n); }),
                    qPrintable(where + QStringLiteral(" not ") + near.join('/')));
                ++shown;
            } else if (t > msOf(gapFrom - 1) + 5 * pixelMs && t < msOf(gapTo) - 5 * pixelMs) {
                QVERIFY2(text.contains(QStringLiteral("温度 --"))
                        && text.contains(QStringLiteral("湿度 --")),
                    qPrintable(where));
            }
        }
        // Guards against a loop that checked nothing. The lines cover at least 240 of the 300 s,
        // so more than half the columns must have been compared.
        QVERIFY(shown > area.width() / 2);
    }

    // The text follows what lies under a pointer that stays, and goes with the pointer.
    void hoverFollowsTheViewUnderAStillPointer_data()
    {
        QTest::addColumn<QString>("action");
        // Readings are one second apart, so the shift is also in seconds: a pan by -0.1 of 300 s
        // puts the reading from 30 s earlier under the pointer, and a new reading that moves the
        // end by 1 s puts the next one there.
        QTest::addColumn<int>("shift"); // the reading now under the pointer, from the one before
        QTest::newRow("leaving the plot") << "leave" << 0;
        QTest::newRow("over the axis labels") << "labels" << 0;
        QTest::newRow("panned") << "pan" << -30;
        QTest::newRow("reset after a pan") << "reset" << 0;
        QTest::newRow("following a new reading") << "follow" << 1;
    }

    void hoverFollowsTheViewUnderAStillPointer()
    {
        QFETCH(QString, action);
        QFETCH(int, shift);
        TrendView view(m_history);
        for (int i = 0; i < 300; ++i)
            feed(view, good(startMs + i * 1000, 20.0 + i * 0.01, 60.0));
        QVERIFY(shownAndDrawn(view));
        auto *chart = view.findChild<QChartView *>();
        QVERIFY(chart);
        const QRectF area = chart->chart()->plotArea();
        auto moveTo = [&](const QPoint &pos) {
            QMouseEvent move(QEvent::MouseMove, pos, chart->viewport()->mapToGlobal(pos),
                Qt::NoButton, Qt::NoButton, Qt::NoModifier);
            QApplication::sendEvent(chart->viewport(), &move);
        };
        // A pixel some way into the plot that lies close to a reading.
        QPoint pos;
        int reading = -1;
        // Looks for a column within 0.2 of a reading, so that small rounding after the view moves
        // can't make a neighbour the nearest. Starting at a third of the width leaves about 99
        // readings to the left, enough for the pan of 30.
        for (int x = int(area.left() + area.width() / 3); reading < 0; ++x) {
            pos = QPoint(x, int(area.center().y()));
            const QPointF p = chart->chart()->mapFromScene(chart->mapToScene(pos));
            const auto span = view.visibleSpan();
            const double t = double(span.first)
                + double(span.second - span.first) * (p.x() - area.left()) / area.width();
            const double i = (t - double(startMs)) / 1000;
            if (std::abs(i - std::round(i)) < 0.2)
                reading = int(std::round(i));
        }
        auto temperatureOf
            = [](int i) { return QStringLiteral("温度 %1 ℃").arg(20.0 + i * 0.01, 0, 'f', 2); };
        moveTo(pos);
        QVERIFY2(view.hoverText().contains(temperatureOf(reading)), qPrintable(view.hoverText()));

        if (action == QStringLiteral("leave")) {
            QEvent leave(QEvent::Leave);
            QApplication::sendEvent(chart->viewport(), &leave);
        } else if (action == QStringLiteral("labels")) {
            // Twelve pixels below the plot the pointer is over the time labels, still in the
            // viewport but no longer over a reading.
            moveTo(QPoint(pos.x(), int(area.bottom()) + 12));
        } else if (action == QStringLiteral("pan")) {
            // No mouse event follows, so the text has to be worked out again from the pointer's
            // last place when the view moves.
            view.panBy(-0.1);
        } else if (action == QStringLiteral("reset")) {
            view.panBy(-0.1);
            // The pointer is moved to the same place after the pan, so the text certainly shows
            // the panned reading before the reset has to change it back.
            moveTo(pos);
            button(view, QStringLiteral("复位"))->click();
        } else if (action == QStringLiteral("follow")) {
            const auto before = view.visibleSpan();
            // The new reading continues the same slope of 0.01, so the temperature expected from
            // its number still holds. The wait ends once the span has moved.
            feed(view, good(startMs + 300 * 1000, 20.0 + 300 * 0.01, 60.0));
            QTRY_VERIFY_WITH_TIMEOUT(view.visibleSpan() != before, 1000);
        }
        if (action == QStringLiteral("leave") || action == QStringLiteral("labels"))
            QVERIFY2(view.hoverText().isEmpty(), qPrintable(view.hoverText()));
        else
            QVERIFY2(view.hoverText().contains(temperatureOf(reading + shift)),
                qPrintable(view.hoverText()));
    }

    void exportsCsvThatReadsBackAsFedAndAPng()
    {
        TrendView view(m_history);
        // Times are 3 ms past the second, so an export that dropped the milliseconds would fail.
        // Seven of the 600 readings fail, at 5, 102, 199 and so on to 587, which puts empty fields
        // among the full rows.
        for (int i = 0; i < 600; ++i) {
            if (i % 97 == 5)
                feed(view, failed(startMs + i * 1000 + 3));
            else
                feed(view,
                    good(startMs + i * 1000 + 3, 20.0 + i * 0.01, 70.0 - i * 0.02,
                        15.0 + i % 10 / 10.0));
        }
        QVERIFY(shownAndDrawn(view));
        QTemporaryDir dir;
        const QString all = dir.filePath(QStringLiteral("all.csv"));
        QVERIFY(view.exportCsv(all, true));
        const QStringList lines = linesOf(all);
        QCOMPARE(
            lines.value(0), QStringLiteral("time,address,temperature,humidity,outcome,rtt_ms"));
        QCOMPARE(lines.size(), int(m_fed.size()) + 1);
        for (std::size_t i = 0; i < m_fed.size(); ++i) {
            const QStringList f = lines[int(i) + 1].split(',');
            QCOMPARE(f.size(), 6);
            const Reading &r = m_fed[i];
            const qint64 ms
                = std::chrono::duration_cast<std::chrono::milliseconds>(r.time.time_since_epoch())
                      .count();
            // Times are compared as instants read back from the text, not as strings, so the check
            // doesn't depend on how the time zone is written.
            QCOMPARE(QDateTime::fromString(f[0], Qt::ISODateWithMs).toMSecsSinceEpoch(), ms);
            QCOMPARE(f[1].toInt(), int(r.address));
            if (r.ok()) {
                // The file keeps two decimals for the values and one for the reply time, so the
                // reading is rounded in the same way before comparing.
                QCOMPARE(f[2].toDouble(), std::round(*r.temperature * 100) / 100);
                QCOMPARE(f[3].toDouble(), std::round(*r.humidity * 100) / 100);
                QCOMPARE(f[4], QStringLiteral("ok"));
                QCOMPARE(f[5].toDouble(), std::round(*r.rttMs * 10) / 10);
            } else {
                QVERIFY(f[2].isEmpty() && f[3].isEmpty() && f[5].isEmpty());
                QCOMPARE(f[4], QStringLiteral("no-reply"));
            }
        }
        // The visible span: the last five minutes.
        const QString visible = dir.filePath(QStringLiteral("visible.csv"));
        QVERIFY(view.exportCsv(visible, false));
        // The newest reading is at 599003 ms, so the span begins at 599004 - 300000 = 299004 ms.
        // Reading 299, at 299003 ms, falls just outside, which leaves readings 300 to 599 and the
        // header.
        QCOMPARE(linesOf(visible).size(), 300 + 1);
        // An export into a folder that doesn't exist fails; the folder is not created for it.
        QVERIFY(!view.exportCsv(dir.filePath(QStringLiteral("no/such/dir.csv")), true));

        const QString png = dir.filePath(QStringLiteral("trend.png"));
        QVERIFY(view.exportPng(png));
        const QImage image(png);
        QVERIFY(!image.isNull());
        QVERIFY(image.width() > 200 && image.height() > 200);
    }

    // A failed export says why and leaves an earlier file at its path whole, with nothing else
    // beside it.
    void aFailedExportKeepsTheEarlierFileAndSaysWhy_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("target"); // empty: a file in a fresh folder
        QTest::addColumn<int>("limit"); // a file-size limit in bytes, or 0
        QTest::addColumn<QString>("reason");
        const QString tooLarge = QStringLiteral("文件超过大小限制");
        const QString full = QStringLiteral("磁盘已满");
        // 400 bytes are more than the earlier file's 96 but far less than the hundred rows to
        // export, so the write begins and breaks off partway.
        QTest::newRow("all CSV, size limit") << "all" << QString() << 400 << tooLarge;
        QTest::newRow("visible CSV, size limit") << "visible" << QString() << 400 << tooLarge;
        QTest::newRow("PNG, size limit") << "png" << QString() << 400 << tooLarge;
        QTest::newRow("all CSV, full device") << "all"
                                              << "/dev/full" << 0 << full;
        QTest::newRow("PNG, full device") << "png"
                                          << "/dev/full" << 0 << full;
        QTest::newRow("no such folder") << "all"
                                        << "no/such/dir.csv" << 0 << QStringLiteral("文件夹不存在");
    }

    void aFailedExportKeepsTheEarlierFileAndSaysWhy()
    {
        QFETCH(QString, kind);
        QFETCH(QString, target);
        QFETCH(int, limit);
        QFETCH(QString, reason);
        TrendView view(m_history);
        for (int i = 0; i < 100; ++i)
            feed(view, good(startMs + i * 1000, 25.0 + i / 100.0, 60.0));
        QVERIFY(shownAndDrawn(view));
        QTemporaryDir dir;
        // An absolute target lies outside the fresh folder, so for it the folder's contents are
        // not checked at the end.
        const bool inDir = !target.startsWith('/');
        const QString path = inDir
            ? dir.filePath(target.isEmpty() ? QStringLiteral("earlier.") + kind : target)
            : target;
        const QByteArray earlier("time,address,temperature,humidity,outcome,rtt_ms\n"
                                 "2026-12-31T09:00:00.000Z,1,25.00,60.00,ok,21.0\n");
        if (target.isEmpty()) {
            QFile f(path);
            QVERIFY(f.open(QIODevice::WriteOnly) && f.write(earlier) == earlier.size());
        }
        QString error;
        bool written = true;
        {
            // The limit holds for the whole process, so it is kept to this block: the earlier file
            // is written before it, and a test report going to a file can be written normally
            // after it.
            std::optional<FileSizeLimit> limited;
            if (limit > 0)
                limited.emplace(rlim_t(limit));
            written = kind == QStringLiteral("png")
                ? view.exportPng(path, &error)
                : view.exportCsv(path, kind == QStringLiteral("all"), &error);
        }
        QVERIFY(!written);
        if (target.isEmpty())
            QCOMPARE(bytesOf(path), earlier);
        QCOMPARE(error,
            QStringLiteral("导出失败：无法写入 ") + path + QStringLiteral("（") + reason
                + QStringLiteral("）"));
        if (inDir)
            QCOMPARE(
                QDir(dir.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
                target.isEmpty() ? QStringList { QFileInfo(path).fileName() } : QStringList());
    }

    // An export over an earlier file replaces it whole and keeps who may read it.
    void anExportReplacesAnEarlierFile()
    {
        TrendView view(m_history);
        for (int i = 0; i < 50; ++i)
            feed(view, good(startMs + i * 1000, 25.0, 60.0));
        QVERIFY(shownAndDrawn(view));
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("readings.csv"));
        {
            QFile f(path);
            // 10000 bytes are much longer than the 51 lines to come, about 2400 bytes, so an
            // export that wrote over the start without replacing the file would leave a tail of x
            // that the checks below would find.
            QVERIFY(f.open(QIODevice::WriteOnly) && f.write(QByteArray(10000, 'x')) == 10000);
        }
        const auto mode = QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup;
        QVERIFY(QFile::setPermissions(path, mode));
        QVERIFY(view.exportCsv(path, true));
        const QStringList lines = linesOf(path);
        QCOMPARE(lines.size(), 51);
        QVERIFY(lines.last().endsWith(QStringLiteral(",ok,21.0")));
        // The mask keeps the bits for owner, group and others, and drops the ones Qt reports for
        // the current user, which depend on who runs the test and would not equal the mode set
        // above.
        QCOMPARE(QFile::permissions(path) & QFile::Permissions(0x7077), mode);
        QCOMPARE(QDir(dir.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
            QStringList { QStringLiteral("readings.csv") });
    }

    // An export to the file being logged to, by its name or through a link, is refused and says
    // why: the log goes on in that file, which keeps every row.
    void anExportOverTheLogsFileIsRefused_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<bool>("throughLink");
        QTest::newRow("all CSV") << "all" << false;
        QTest::newRow("visible CSV through a link") << "visible" << true;
        QTest::newRow("PNG") << "png" << false;
    }

    void anExportOverTheLogsFileIsRefused()
    {
        QFETCH(QString, kind);
        QFETCH(bool, throughLink);
        TrendView view(m_history);
        QTemporaryDir dir;
        const QString log = dir.filePath(QStringLiteral("readings.csv"));
        // The log is started before any reading is fed, so the file holds the header and then one
        // row for each reading.
        QVERIFY(view.startLog(log));
        for (int i = 0; i < 3; ++i)
            feed(view, good(startMs + i * 1000, 25.0, 60.0));
        QVERIFY(shownAndDrawn(view));
        const QString path = throughLink ? dir.filePath(QStringLiteral("link.csv")) : log;
        // Through the link the path's text differs from the log's, so comparing names would not be
        // enough to notice that both are one file. The message must still give the path that was
        // asked for.
        if (throughLink)
            QVERIFY(QFile::link(log, path));
        QString error;
        QVERIFY(!(kind == QStringLiteral("png")
                ? view.exportPng(path, &error)
                : view.exportCsv(path, kind == QStringLiteral("all"), &error)));
        QCOMPARE(error,
            QStringLiteral("导出失败：无法写入 ") + path
                + QStringLiteral("（正在记录到这个文件）"));
        // Three more readings after the refusal show that the log still writes to the same file:
        // header and six rows make seven lines, the last with 25 + 5 = 30.00.
        for (int i = 3; i < 6; ++i)
            feed(view, good(startMs + i * 1000, 25.0 + i, 60.0));
        QVERIFY(view.logging());
        const QStringList lines = linesOf(log);
        QCOMPARE(lines.size(), 7);
        QVERIFY(lines.last().contains(QStringLiteral(",30.00,60.00,ok,")));
        // Once logging stops, the file may be exported over.
        view.stopLog();
        QVERIFY(view.exportCsv(path, true, &error));
    }

    void logsEveryReadingAsItComes()
    {
        TrendView view(m_history);
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("log.csv"));
        QVERIFY(view.startLog(path));
        QVERIFY(button(view, QStringLiteral("记录"))->isChecked());
        for (int i = 0; i < 3; ++i) {
            feed(view, good(startMs + i * 50, 25.0 + i, 60.0));
            // The file is read through a second handle straight after each reading, so a row must
            // have reached it before readingAdded returns. Rows kept in a buffer would be missing
            // from the count.
            QCOMPARE(linesOf(path).size(), i + 2); // the header and every row so far
        }
        feed(view, failed(startMs + 150));
        // A failed exchange is logged as well, with its outcome and an empty reply time, so the
        // row ends in a comma.
        QVERIFY(linesOf(path).last().endsWith(QStringLiteral(",no-reply,")));
        button(view, QStringLiteral("记录"))->click();
        QVERIFY(!view.logging());
        feed(view, good(startMs + 200, 1.0, 2.0));
        // The header, three good rows and the failed one; the reading fed after the log was
        // stopped must not appear.
        QCOMPARE(linesOf(path).size(), 5);
    }

    void aFailingWriteStopsTheLogWithItsReasonAndWholeRows()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("limited.csv"));
        QProcess child;
        // Starts this same program again in its --log-child mode, as the limit set there can't be
        // taken back and would spoil the tests that follow. A child that hangs fails the wait
        // after 20 s.
        child.start(
            QCoreApplication::applicationFilePath(), { QStringLiteral("--log-child"), path });
        QVERIFY(child.waitForFinished(20000));
        // Exit codes 10 and 11 from logChild tell a log that never started from one that never
        // stopped.
        QCOMPARE(child.exitCode(), 0);
        const QString message = QString::fromUtf8(child.readAllStandardOutput()).trimmed();
        QCOMPARE(message,
            QStringLiteral("记录已停止：写入 ") + path
                + QStringLiteral(" 失败（文件超过大小限制）"));
        QFile f(path);
        QVERIFY(f.open(QIODevice::ReadOnly));
        const QByteArray bytes = f.readAll();
        // The row that hit the limit may have been written in part. Ending in a newline within the
        // 400 bytes shows that such a piece was removed and the file stops after a whole row.
        QVERIFY(bytes.size() <= 400 && bytes.endsWith('\n'));
        const QStringList lines = linesOf(path);
        // The header and at least two rows, so an empty or nearly empty log can't pass. Five
        // commas per line make the six fields.
        QVERIFY(lines.size() >= 3);
        for (const QString &line : lines)
            QCOMPARE(line.count(','), 5);
        QVERIFY(lines.last().endsWith(QStringLiteral(",ok,21.0")));
    }
};

// The two special modes are taken before the test application is made, because each creates its
// own QApplication and a process may have just one at a time. They pass on an argument count of 1,
// so Qt sees the program's name and not the mode or path. Any other arguments go to Qt Test, for
// example to choose single tests.
int main(int argc, char **argv)
{
    if (argc == 3 && QByteArray(argv[1]) == "--log-child")
        return logChild(QString::fromLocal8Bit(argv[2]), 1, argv);
    if (argc == 3 && QByteArray(argv[1]) == "--screenshot")
        return screenshot(QString::fromLocal8Bit(argv[2]), 1, argv);
    QApplication app(argc, argv);
    TestTrendView test;
    return QTest::qExec(&test, argc, argv);
}

#include "ui_trendview.moc"
