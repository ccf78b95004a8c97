#pragma once

#include "history/csvlog.h"
#include "history/history.h"

#include <QPair>
#include <QString>
#include <QWidget>

class QLabel;
class QPushButton;
class QTimer;

namespace rn {

class TrendChart;

// The trend window 曲线: temperature and humidity of the history against wall-clock time, its
// CSV and PNG export, and the CSV log written as readings come. The only place that knows the
// plotting library.
class TrendView : public QWidget {
    Q_OBJECT
public:
    enum class Channel { Temperature, Humidity };

    explicit TrendView(const History &history, QWidget *parent = nullptr);
    ~TrendView() override;

    // Each reading as it is added to the history: logged at once, drawn at the next frame that
    // moves the plot by a pixel column (at most ten a second).
    void readingAdded(const Reading &reading);
    // A marker was added to the history.
    void markerAdded();

    // Redraws now from the history.
    void refresh();
    bool following() const { return m_following; }
    void follow();
    // The time shown, ms since the epoch.
    QPair<qint64, qint64> visibleSpan() const { return { m_fromMs, m_toMs }; }
    // factor < 1 zooms in, around the time at the fraction `at` (0 left, 1 right) of the plot.
    void zoomTime(double factor, double at = 0.5);
    // Moves the span by a fraction of its width (positive: later).
    void panBy(double fraction);
    // Zooms into the box between two points of the view's viewport.
    void zoomToBox(const QRectF &box);
    // Lines drawn for a channel: more than one when gaps broke it.
    int segmentCount(Channel channel) const;
    int markerCount() const;
    QString hoverText() const;
    // The reading nearest the time at the fraction of the plot (0 left, 1 right), kept shown
    // as the view moves under it; outside 0 to 1 clears it.
    void hoverAt(double fraction);

    // false and a message with the reason when the file could not be written; an earlier file
    // at path is then left as it was.
    bool exportCsv(const QString &path, bool wholeHistory, QString *error = nullptr) const;
    bool exportPng(const QString &path, QString *error = nullptr) const;

    bool startLog(const QString &path);
    void stopLog();
    bool logging() const { return m_log.isOpen(); }

signals:
    // Logging stopped on its own: why, to show in the window's footer.
    void logStopped(const QString &message);
    // A log started: what the footer said of an earlier one no longer holds.
    void logStarted();

protected:
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;

private:
    friend class TrendChart;
    void frame();
    // The span as it is, from the history.
    void redraw();
    void setSpan(qint64 fromMs, qint64 toMs);
    void userChangedSpan();
    void exportCsvAsked();
    void exportPngAsked();
    void logToggled(bool on);
    void failLog(int error, const QString &path);
    // true, and why in error, when path is the file being logged to.
    bool refusedOverLog(const QString &path, QString *error) const;
    void showHover();

    const History &m_history;
    TrendChart *m_chart = nullptr;
    QPushButton *m_reset = nullptr;
    QPushButton *m_record = nullptr;
    QLabel *m_hover = nullptr;
    QLabel *m_status = nullptr;
    QTimer *m_frame = nullptr;
    CsvLog m_log;
    bool m_following = true;
    bool m_dirty = true;
    bool m_marked = false;
    qint64 m_columnMs = 0; // the time one pixel column of the plot spans
    int m_drawnColumns = 0; // the plot's width when the span was last drawn
    qint64 m_spanMs;
    qint64 m_fromMs = 0;
    qint64 m_toMs = 0;
    double m_hoverFraction = -1; // where the pointer is over the plot; negative when not
};

} // namespace rn
