#include "ui/trendview.h"

#include "ui/translation.h"

#include "model/windowtexts.h"
#include "protocol/numbers.h"

#include <QBuffer>
#include <QChart>
#include <QChartView>
#include <QCoreApplication>
#include <QDateTime>
#include <QDateTimeAxis>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QGraphicsLineItem>
#include <QGraphicsSimpleTextItem>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineSeries>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QRubberBand>
#include <QTimer>
#include <QVBoxLayout>
#include <QValueAxis>
#include <QWheelEvent>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <fcntl.h>
#include <limits>
#include <optional>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace rn {

namespace {

constexpr qint64 defaultSpanMs = 5 * 60 * 1000;
constexpr qint64 shortestSpanMs = 1000;
// Ten years: more than the history holds (a week of fast polling fills it) with room to see it
// whole, and a pixel column of some days, while every sum of times stays far from overflowing.
constexpr qint64 longestSpanMs = qint64(10 * 365.25 * 24 * 3600) * 1000;
// How far from 1970 the view may be moved, about 30 000 years each way: the same margin.
constexpr qint64 edgeMs = qint64(1) << 50;
constexpr int frameMs = 100; // at most ten redraws a second

QString qs(const std::string &text)
{
    return QString::fromStdString(text);
}

// One of the trend window's texts, through any translation installed.
QString tt(const char *text)
{
    return QCoreApplication::translate("TrendWindow", text);
}

// Where to save, asked with Qt's dialog in the window's language.
QString askSavePath(QWidget *parent, const char *title, const QString &name, const QString &filter,
    QFileDialog::Options options = {})
{
    const QtTextsInWindowLanguage texts;
    return QFileDialog::getSaveFileName(parent, tt(title), name, filter, nullptr, options);
}

QString reasonOf(int error)
{
    if (const char *words = errnoWordsOf(trendtexts::kWriteReasons, error))
        return tt(words);
    return QString::fromLocal8Bit(std::strerror(error));
}

// A file written whole or not at all: into a new file beside it, renamed over it only once every
// byte is out and on disk, so a failed export leaves an earlier file as it was and no cut one. A
// device or pipe (/dev/full, a FIFO) cannot be replaced, so it is written in place.
class WholeFile {
public:
    explicit WholeFile(const QString &path)
    {
        const QFileInfo info(path);
        // Replacing a link would leave the link's target as it was and the link a copy.
        m_path
            = QFile::encodeName(info.isSymLink() && info.exists() ? info.canonicalFilePath() : path)
                  .toStdString();
        struct stat old { };
        const bool exists = ::stat(m_path.c_str(), &old) == 0;
        if (exists && !S_ISREG(old.st_mode)) {
            m_fd = ::open(m_path.c_str(), O_WRONLY | O_CLOEXEC);
            m_error = m_fd < 0 ? errno : 0;
            return;
        }
        for (int attempt = 0; m_fd < 0 && attempt < 100; ++attempt) {
            m_temp = m_path + ".tmp" + std::to_string(::getpid()) + "-" + std::to_string(attempt);
            m_fd = ::open(m_temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
            if (m_fd < 0 && errno != EEXIST)
                break;
        }
        if (m_fd < 0) {
            m_error = errno;
            m_temp.clear();
        } else if (exists && ::fchmod(m_fd, old.st_mode & 07777) != 0) {
            m_error = errno;
        }
    }
    WholeFile(const WholeFile &) = delete;
    WholeFile &operator=(const WholeFile &) = delete;
    ~WholeFile()
    {
        if (m_fd >= 0)
            ::close(m_fd);
        if (!m_temp.empty())
            ::unlink(m_temp.c_str());
    }

    // After a failure nothing more is written; commit() tells it.
    void write(const char *data, std::size_t size)
    {
        while (m_error == 0 && size > 0) {
            const ssize_t n = ::write(m_fd, data, size);
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0) {
                m_error = errno;
                return;
            }
            data += n;
            size -= std::size_t(n);
        }
    }

    // 0, or the errno of the first failure.
    int commit()
    {
        if (m_error == 0 && !m_temp.empty() && ::fsync(m_fd) != 0)
            m_error = errno;
        if (m_fd >= 0) {
            const int closing = ::close(m_fd);
            m_fd = -1;
            if (closing != 0 && m_error == 0)
                m_error = errno;
        }
        if (m_error == 0 && !m_temp.empty()) {
            if (::rename(m_temp.c_str(), m_path.c_str()) != 0)
                m_error = errno;
            else
                m_temp.clear();
        }
        return m_error;
    }

private:
    std::string m_path;
    std::string m_temp; // empty when writing in place, or once renamed
    int m_fd = -1;
    int m_error = 0;
};

QString valueText(const History::Summary &s, const char *unit)
{
    if (s.count == 0)
        return QStringLiteral("--");
    if (s.min == s.max)
        return qs(formatFixed2(s.min)) + QString::fromUtf8(unit);
    return tt(trendtexts::kValueRange).arg(qs(formatFixed2(s.min)), qs(formatFixed2(s.max)))
        + QString::fromUtf8(unit);
}

// The last reading kept as read in [limitMs, ms], looking back in windows that double, so that
// a dense record is not copied to find one. The limits lie within the span shown, so no window
// grows past it.
std::optional<History::Point> lastUpTo(const History &history, qint64 ms, qint64 limitMs)
{
    for (qint64 w = 1;; w *= 2) {
        const qint64 from = std::max(limitMs, ms - w);
        const auto points = history.recent(from, ms + 1);
        if (!points.empty())
            return points.back();
        if (from == limitMs)
            break;
    }
    return std::nullopt;
}

// The first reading kept as read in (ms, limitMs).
std::optional<History::Point> firstAfter(const History &history, qint64 ms, qint64 limitMs)
{
    for (qint64 w = 1;; w *= 2) {
        const qint64 to = std::min(limitMs, ms + 1 + w);
        const auto points = history.recent(ms + 1, to);
        if (!points.empty())
            return points.front();
        if (to == limitMs)
            break;
    }
    return std::nullopt;
}

constexpr qint64 dayMs = 24 * 3600 * 1000;

bool holdsValue(const std::optional<History::Point> &p)
{
    return p && (!std::isnan(p->temperature) || !std::isnan(p->humidity));
}

History::Summary summaryOf(float value)
{
    History::Summary s;
    if (!std::isnan(value))
        s.add(value);
    return s;
}

} // namespace

// The lines of both channels, drawn straight onto the chart's plot area: one polyline per
// unbroken run of columns, in a one-pixel pen. A chart series would work out a hit-test outline
// of every line at each frame, which this window never asks for.
class TrendLines : public QGraphicsItem {
public:
    static constexpr int channels = 2;

    explicit TrendLines(QGraphicsItem *parent) : QGraphicsItem(parent) { }

    void setArea(const QRectF &area)
    {
        if (area == m_area)
            return;
        prepareGeometryChange();
        m_area = area;
    }

    // Each channel's runs in pixels; the storage is kept from frame to frame.
    std::vector<QPolygonF> &runs(int channel) { return m_runs[channel]; }
    std::size_t &used(int channel) { return m_used[channel]; }
    void setPen(int channel, const QPen &pen) { m_pens[channel] = pen; }

    QRectF boundingRect() const override { return m_area; }

    void paint(QPainter *painter, const QStyleOptionGraphicsItem *, QWidget *) override
    {
        painter->save();
        painter->setClipRect(m_area);
        for (int k = 0; k < channels; ++k) {
            painter->setPen(m_pens[k]);
            for (std::size_t i = 0; i < m_used[k]; ++i)
                if (m_runs[k][i].size() > 1)
                    painter->drawPolyline(m_runs[k][i]);
                else if (!m_runs[k][i].isEmpty())
                    painter->drawPoint(m_runs[k][i].front());
        }
        painter->restore();
    }

private:
    QRectF m_area;
    std::vector<QPolygonF> m_runs[channels];
    std::size_t m_used[channels] = { 0, 0 };
    QPen m_pens[channels];
};

// The chart and what the mouse does on it: the wheel zooms the time axis, a drag pans, a drag
// with Shift held zooms into its box, and hovering tells the values under the pointer.
class TrendChart : public QChartView {
public:
    explicit TrendChart(TrendView *owner) : QChartView(new QChart), m_owner(owner)
    {
        setRenderHint(QPainter::Antialiasing, false);
        setMouseTracking(true);
        QChart *c = chart();
        c->setAnimationOptions(QChart::NoAnimation);
        // The view's own white shows through: one fill of what changed a frame, not two.
        c->setBackgroundVisible(false);
        viewport()->setBackgroundRole(QPalette::Base);
        c->legend()->hide();
        c->setMargins(QMargins(4, 4, 4, 4));
        m_x = new QDateTimeAxis;
        m_x->setFormat(QStringLiteral("HH:mm:ss"));
        m_x->setTitleText(tt(trendtexts::kTime));
        m_t = new QValueAxis;
        m_t->setTitleText(tt(trendtexts::kTemperatureAxis));
        m_t->setLabelFormat(QStringLiteral("%.2f"));
        m_t->setLinePenColor(temperatureColor);
        m_t->setLabelsColor(temperatureColor);
        m_h = new QValueAxis;
        m_h->setTitleText(tt(trendtexts::kHumidityAxis));
        m_h->setLabelFormat(QStringLiteral("%.2f"));
        m_h->setLinePenColor(humidityColor);
        m_h->setLabelsColor(humidityColor);
        c->addAxis(m_x, Qt::AlignBottom);
        c->addAxis(m_t, Qt::AlignLeft);
        c->addAxis(m_h, Qt::AlignRight);
        // An axis shows only when a series lies on it; this one stays empty.
        auto *anchor = new QLineSeries;
        c->addSeries(anchor);
        anchor->attachAxis(m_x);
        anchor->attachAxis(m_t);
        m_lines = new TrendLines(c);
        // Above Qt Charts' grid (2) and axes (3), where its own series go: a steady reading
        // often lies on a grid line, which would hide it.
        m_lines->setZValue(4);
        m_lines->setPen(0, QPen(temperatureColor, 1));
        m_lines->setPen(1, QPen(humidityColor, 1));
        // A new plot area (resized, or the axes' labels grew) places the same values anew.
        QObject::connect(c, &QChart::plotAreaChanged, c, [this] {
            placeLines();
            placeMarkers();
        });
    }

    int columns() const { return std::max(16, static_cast<int>(chart()->plotArea().width())); }

    void draw(const std::vector<History::Column> &cols, qint64 fromMs, qint64 toMs, bool autoY)
    {
        double lo[2] = { std::numeric_limits<double>::max(), std::numeric_limits<double>::max() };
        double hi[2]
            = { std::numeric_limits<double>::lowest(), std::numeric_limits<double>::lowest() };
        for (const History::Column &c : cols) {
            const History::Summary *s[2] = { &c.temperature, &c.humidity };
            for (int k = 0; k < 2; ++k)
                if (s[k]->count != 0) {
                    lo[k] = std::min(lo[k], double(s[k]->min));
                    hi[k] = std::max(hi[k], double(s[k]->max));
                }
        }
        m_x->setRange(QDateTime::fromMSecsSinceEpoch(fromMs), QDateTime::fromMSecsSinceEpoch(toMs));
        // The date once a label's time of day no longer tells where it lies.
        const QString format = toMs - fromMs <= dayMs ? QStringLiteral("HH:mm:ss")
            : toMs - fromMs <= 60 * dayMs             ? QStringLiteral("MM-dd HH:mm")
                                                      : QStringLiteral("yyyy-MM-dd");
        if (m_x->format() != format)
            m_x->setFormat(format);
        if (autoY) {
            QValueAxis *axes[2] = { m_t, m_h };
            for (int k = 0; k < 2; ++k)
                if (lo[k] <= hi[k])
                    fitRange(axes[k], lo[k], hi[k]);
        }
        placeLines();
    }

    // A value axis moves only when the values leave it or fill much less of it than they could:
    // following, most frames then leave its labels as they are.
    static void fitRange(QValueAxis *axis, double lo, double hi)
    {
        const double pad = std::max(0.25, (hi - lo) * 0.1);
        const double min = axis->min();
        const double max = axis->max();
        if (lo >= min && hi <= max && max - min <= 2 * (hi - lo + 2 * pad))
            return;
        // Ticks at round values (24.5, 25.0, ...): 1, 2 or 5 times a power of ten apart, the
        // largest such step that puts three or more between the padded values (ten ticks at the
        // most), and the range widened to the nearest of them, by less than a step at each end:
        // the padded values keep three fifths of it or more, so the next frame keeps it too.
        const double rough = (hi - lo + 2 * pad) / 3;
        const double power = std::pow(10.0, std::floor(std::log10(rough)));
        const double m = rough / power;
        const double step = (m >= 5 ? 5 : m >= 2 ? 2 : 1) * power;
        const double from = std::floor((lo - pad) / step);
        const double to = std::ceil((hi + pad) / step);
        axis->setRange(from * step, to * step);
        axis->setTickCount(static_cast<int>(to - from) + 1);
    }

    // The columns of the last frame as pixels of the plot area: each column's minimum and
    // maximum, a run ending where the history says the line breaks.
    void placeLines()
    {
        const QRectF area = chart()->plotArea();
        m_lines->setArea(area);
        const std::vector<History::Column> &cols = lastColumns;
        const double width = cols.empty() ? 0.0 : area.width() / double(cols.size());
        const QValueAxis *axes[2] = { m_t, m_h };
        for (int k = 0; k < 2; ++k) {
            const double min = axes[k]->min();
            const double scale
                = axes[k]->max() > min ? area.height() / (axes[k]->max() - min) : 0.0;
            auto y = [&](float v) { return area.bottom() - (double(v) - min) * scale; };
            std::vector<QPolygonF> &runs = m_lines->runs(k);
            std::size_t used = 0;
            bool broken = true; // the next point starts a run
            for (std::size_t i = 0; i < cols.size(); ++i) {
                const History::Summary &s = k == 0 ? cols[i].temperature : cols[i].humidity;
                if (s.count == 0)
                    continue;
                if (k == 0 ? cols[i].temperatureBreaksBefore : cols[i].humidityBreaksBefore)
                    broken = true;
                if (broken) {
                    if (runs.size() == used)
                        runs.emplace_back();
                    runs[used++].clear();
                    broken = false;
                }
                QPolygonF &line = runs[used - 1];
                const double x = area.left() + (double(i) + 0.5) * width;
                line.append(QPointF(x, y(s.min)));
                if (s.max != s.min)
                    line.append(QPointF(x, y(s.max)));
            }
            m_lines->used(k) = used;
            m_segments[k] = int(used);
        }
        m_lines->update();
    }

    // Kept, so that a new plot area (a resize, wider axis labels) places them anew with the lines
    // even when no reading comes to redraw.
    void drawMarkers(std::vector<History::Marker> marks, qint64 fromMs, qint64 toMs)
    {
        m_markList = std::move(marks);
        m_markFromMs = fromMs;
        m_markToMs = toMs;
        placeMarkers();
    }

    // Each marker's label beside its line, in the first row down where it overlaps no other
    // label and the plot's top third; a label with no such room is left out until a zoom
    // makes some, its line still drawn.
    void placeMarkers()
    {
        const std::vector<History::Marker> &marks = m_markList;
        const QRectF area = chart()->plotArea();
        while (m_marks.size() < marks.size()) {
            auto *l = new QGraphicsLineItem(chart());
            l->setPen(QPen(QColor(0x60, 0x60, 0x60), 1, Qt::DashLine));
            auto *t = new QGraphicsSimpleTextItem(chart());
            m_marks.push_back({ l, t });
        }
        constexpr double gap = 3;
        std::vector<std::vector<QRectF>> rows;
        for (std::size_t i = 0; i < m_marks.size(); ++i) {
            const bool shown = i < marks.size();
            m_marks[i].first->setVisible(shown);
            m_marks[i].second->setVisible(shown);
            if (!shown)
                continue;
            const double x = area.left()
                + area.width() * double(marks[i].ms - m_markFromMs)
                    / double(m_markToMs - m_markFromMs);
            m_marks[i].first->setLine(x, area.top(), x, area.bottom());
            const QString kind = marks[i].kind == History::MarkerKind::Calibration
                ? tt(trendtexts::kCalibrationMark)
                : tt(trendtexts::kAddressMark);
            QGraphicsSimpleTextItem *label = m_marks[i].second;
            label->setText(kind + qs(marks[i].text));
            const QSizeF size = label->boundingRect().size();
            const double rowHeight = size.height() + 1;
            // Right of the line, or left of it where the plot ends.
            const double left
                = x + gap + size.width() <= area.right() ? x + gap : x - gap - size.width();
            const int most
                = left < area.left() ? 0 : std::max(1, int(area.height() / 3 / rowHeight));
            int row = 0;
            for (; row < most; ++row) {
                const QRectF place(
                    left, area.top() + 2 + row * rowHeight, size.width(), size.height());
                if (std::size_t(row) == rows.size())
                    rows.emplace_back();
                const auto &taken = rows[std::size_t(row)];
                if (std::none_of(taken.begin(), taken.end(), [&](const QRectF &other) {
                        return other.adjusted(-gap, 0, gap, 0).intersects(place);
                    })) {
                    rows[std::size_t(row)].push_back(place);
                    label->setPos(place.topLeft());
                    break;
                }
            }
            label->setVisible(row < most);
        }
        m_markersShown = int(marks.size());
    }

    int segments(TrendView::Channel channel) const
    {
        return m_segments[channel == TrendView::Channel::Temperature ? 0 : 1];
    }
    int markersShown() const { return m_markersShown; }
    QValueAxis *temperatureAxis() const { return m_t; }
    QValueAxis *humidityAxis() const { return m_h; }

    // Where a point of the viewport lies in the plot, 0 to 1 each way (y from the top).
    QPointF fractionOf(const QPoint &viewPos) const
    {
        const QPointF p = chart()->mapFromScene(mapToScene(viewPos));
        const QRectF area = chart()->plotArea();
        return { (p.x() - area.left()) / area.width(), (p.y() - area.top()) / area.height() };
    }

protected:
    void wheelEvent(QWheelEvent *event) override
    {
        const double at = std::clamp(fractionOf(event->position().toPoint()).x(), 0.0, 1.0);
        m_owner->zoomTime(event->angleDelta().y() > 0 ? 0.8 : 1.25, at);
        event->accept();
    }

    void mousePressEvent(QMouseEvent *event) override
    {
        if (event->button() != Qt::LeftButton)
            return QChartView::mousePressEvent(event);
        m_press = event->position().toPoint();
        m_last = m_press;
        if (event->modifiers() & Qt::ShiftModifier) {
            if (!m_band)
                m_band = new QRubberBand(QRubberBand::Rectangle, this);
            m_band->setGeometry(QRect(m_press, QSize()));
            m_band->show();
            m_mode = Mode::Box;
        } else {
            m_mode = Mode::Pan;
        }
        event->accept();
    }

    void mouseMoveEvent(QMouseEvent *event) override
    {
        const QPoint pos = event->position().toPoint();
        if (m_mode == Mode::Box) {
            m_band->setGeometry(QRect(m_press, pos).normalized());
        } else if (m_mode == Mode::Pan) {
            const double dx = (pos.x() - m_last.x()) / chart()->plotArea().width();
            m_last = pos;
            if (dx != 0)
                m_owner->panBy(-dx);
        }
        // Over the axes and their labels, outside the plot, nothing is hovered.
        const QPointF at = fractionOf(pos);
        m_owner->hoverAt(at.y() >= 0 && at.y() <= 1 ? at.x() : -1);
        event->accept();
    }

    bool viewportEvent(QEvent *event) override
    {
        if (event->type() == QEvent::Leave)
            m_owner->hoverAt(-1);
        return QChartView::viewportEvent(event);
    }

    void mouseReleaseEvent(QMouseEvent *event) override
    {
        if (m_mode == Mode::Box) {
            m_band->hide();
            const QRect box = QRect(m_press, event->position().toPoint()).normalized();
            if (box.width() > 3 && box.height() > 3)
                m_owner->zoomToBox(
                    QRectF(fractionOf(box.topLeft()), fractionOf(box.bottomRight())));
        }
        m_mode = Mode::None;
        event->accept();
    }

private:
    enum class Mode { None, Pan, Box };
    static inline const QColor temperatureColor { 0xc0, 0x39, 0x2b };
    static inline const QColor humidityColor { 0x29, 0x80, 0xb9 };

    TrendView *m_owner;
    QDateTimeAxis *m_x;
    QValueAxis *m_t;
    QValueAxis *m_h;
    TrendLines *m_lines;
    std::vector<std::pair<QGraphicsLineItem *, QGraphicsSimpleTextItem *>> m_marks;
    std::vector<History::Marker> m_markList;
    qint64 m_markFromMs = 0;
    qint64 m_markToMs = 1;
    int m_segments[2] = { 0, 0 };
    int m_markersShown = 0;
    QRubberBand *m_band = nullptr;
    QPoint m_press;
    QPoint m_last;
    Mode m_mode = Mode::None;

public:
    std::vector<History::Column> lastColumns;
    bool autoY = true;
};

TrendView::TrendView(const History &history, QWidget *parent)
    : QWidget(parent, Qt::Window), m_history(history), m_spanMs(defaultSpanMs)
{
    setWindowTitle(tt(trendtexts::kTitle));
    resize(900, 520);
    m_chart = new TrendChart(this);

    m_reset = new QPushButton(tt(trendtexts::kReset));
    m_reset->setToolTip(tt(trendtexts::kResetTip));
    auto *csvVisible = new QPushButton(tt(trendtexts::kExportVisible));
    auto *csvAll = new QPushButton(tt(trendtexts::kExportAll));
    auto *png = new QPushButton(tt(trendtexts::kExportPng));
    m_record = new QPushButton(tt(trendtexts::kRecord));
    m_record->setCheckable(true);
    m_record->setToolTip(tt(trendtexts::kRecordTip));
    m_hover = new QLabel;
    m_hover->setMinimumWidth(320);

    auto *bar = new QHBoxLayout;
    bar->addWidget(m_reset);
    bar->addWidget(csvVisible);
    bar->addWidget(csvAll);
    bar->addWidget(png);
    bar->addWidget(m_record);
    bar->addStretch();
    bar->addWidget(m_hover);

    auto *note = new QLabel(tt(trendtexts::kNote));
    note->setWordWrap(true);
    m_status = new QLabel;

    auto *layout = new QVBoxLayout(this);
    layout->addLayout(bar);
    layout->addWidget(m_chart, 1);
    layout->addWidget(note);
    layout->addWidget(m_status);

    m_frame = new QTimer(this);
    m_frame->setInterval(frameMs);
    connect(m_frame, &QTimer::timeout, this, [this] { frame(); });
    connect(m_reset, &QPushButton::clicked, this, &TrendView::follow);
    connect(csvVisible, &QPushButton::clicked, this, [this] { exportCsvAsked(); });
    connect(csvAll, &QPushButton::clicked, this, [this] {
        const QString path = askSavePath(this, trendtexts::kExportAll,
            QStringLiteral("readings.csv"), QStringLiteral("CSV (*.csv)"));
        QString error;
        if (!path.isEmpty() && !exportCsv(path, true, &error))
            m_status->setText(error);
    });
    connect(png, &QPushButton::clicked, this, [this] { exportPngAsked(); });
    connect(m_record, &QPushButton::toggled, this, [this](bool on) { logToggled(on); });
}

TrendView::~TrendView() = default;

void TrendView::readingAdded(const Reading &reading)
{
    m_dirty = true;
    if (m_log.isOpen()) {
        if (const int e = m_log.append(reading); e != 0)
            failLog(e, qs(m_log.path()));
    }
}

void TrendView::markerAdded()
{
    m_dirty = true;
    m_marked = true;
}

// Following, the plot moves by whole pixel columns: a reading that lands within the column
// last drawn waits for the next frame that has one to show.
void TrendView::frame()
{
    if (isMinimized())
        return;
    bool moves = m_dirty;
    if (moves && m_following && !m_marked) {
        const auto last = m_history.lastMs();
        moves = !(last && *last + 1 - m_toMs < m_columnMs);
    }
    if (moves)
        refresh();
    else if (m_drawnColumns != m_chart->columns())
        // Drawn for another width (opened before it had its size, or resized since): the same
        // span in the plot's columns, and following paced by them, readings or not.
        redraw();
}

void TrendView::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    m_dirty = true;
    m_frame->start();
}

void TrendView::hideEvent(QHideEvent *event)
{
    m_frame->stop();
    QWidget::hideEvent(event);
}

void TrendView::refresh()
{
    m_dirty = false;
    m_marked = false;
    if (m_following) {
        const auto last = m_history.lastMs();
        m_toMs = last ? *last + 1 : QDateTime::currentMSecsSinceEpoch();
        m_fromMs = m_toMs - m_spanMs;
    }
    redraw();
}

void TrendView::redraw()
{
    const int columns = m_chart->columns();
    m_columnMs = (m_toMs - m_fromMs) / columns;
    m_drawnColumns = columns;
    m_chart->lastColumns = m_history.columns(m_fromMs, m_toMs, columns);
    m_chart->draw(m_chart->lastColumns, m_fromMs, m_toMs, m_chart->autoY);
    m_chart->drawMarkers(m_history.markers(m_fromMs, m_toMs), m_fromMs, m_toMs);
    // The pointer stays where it was; what lies under it moved.
    if (m_hoverFraction >= 0)
        showHover();
}

void TrendView::follow()
{
    m_following = true;
    m_spanMs = defaultSpanMs;
    m_chart->autoY = true;
    refresh();
}

void TrendView::setSpan(qint64 fromMs, qint64 toMs)
{
    // Callers keep both edges within edgeMs, so neither the width nor the middle overflows.
    const qint64 span = std::clamp(toMs - fromMs, shortestSpanMs, longestSpanMs);
    const qint64 mid = fromMs + (toMs - fromMs) / 2;
    m_fromMs = std::clamp(mid - span / 2, -edgeMs, edgeMs - span);
    m_toMs = m_fromMs + span;
    m_spanMs = span;
    userChangedSpan();
}

void TrendView::userChangedSpan()
{
    m_following = false;
    refresh();
}

void TrendView::zoomTime(double factor, double at)
{
    const double span = double(m_toMs - m_fromMs);
    const double wanted = std::clamp(span * factor, double(shortestSpanMs), double(longestSpanMs));
    const double from = double(m_fromMs) + span * at - wanted * at;
    const double edge = double(edgeMs);
    const qint64 fromMs = std::llround(std::clamp(from, -edge, edge - wanted));
    setSpan(fromMs, fromMs + std::llround(wanted));
}

void TrendView::panBy(double fraction)
{
    const qint64 span = m_toMs - m_fromMs;
    const double from = double(m_fromMs) + double(span) * fraction;
    const double edge = double(edgeMs);
    // A NaN fraction moves nothing rather than anywhere.
    const qint64 fromMs
        = std::isnan(from) ? m_fromMs : std::llround(std::clamp(from, -edge, edge - double(span)));
    setSpan(fromMs, fromMs + span);
}

void TrendView::zoomToBox(const QRectF &box)
{
    const double span = double(m_toMs - m_fromMs);
    const QRectF b = box.normalized();
    QValueAxis *axes[2] = { m_chart->temperatureAxis(), m_chart->humidityAxis() };
    for (QValueAxis *axis : axes) {
        const double range = axis->max() - axis->min();
        const double top = axis->max() - range * std::clamp(b.top(), 0.0, 1.0);
        const double bottom = axis->max() - range * std::clamp(b.bottom(), 0.0, 1.0);
        if (top > bottom)
            axis->setRange(bottom, top);
    }
    m_chart->autoY = false;
    setSpan(m_fromMs + qint64(span * std::clamp(b.left(), 0.0, 1.0)),
        m_fromMs + qint64(span * std::clamp(b.right(), 0.0, 1.0)));
}

int TrendView::segmentCount(Channel channel) const
{
    return m_chart->segments(channel);
}

int TrendView::markerCount() const
{
    return m_chart->markersShown();
}

QString TrendView::hoverText() const
{
    return m_hover->text();
}

void TrendView::hoverAt(double fraction)
{
    m_hoverFraction = fraction >= 0 && fraction < 1 ? fraction : -1;
    showHover();
}

// A pixel column holds a reading only now and then when readings are sparser than columns: the
// reading nearest in time is shown where the line joins it to the next, or within a few columns
// of it, and "--" only across a gap.
void TrendView::showHover()
{
    const auto &cols = m_chart->lastColumns;
    if (cols.empty() || m_hoverFraction < 0) {
        m_hover->clear();
        return;
    }
    const qint64 span = m_toMs - m_fromMs;
    const qint64 ms = m_fromMs + qint64(double(span) * m_hoverFraction);
    const qint64 nearMs = std::max<qint64>(1, 3 * span / qint64(cols.size()));
    const auto before = lastUpTo(m_history, ms, m_fromMs);
    const auto after = firstAfter(m_history, ms, m_toMs);
    std::optional<History::Point> shown;
    const bool joined = holdsValue(before) && holdsValue(after); // the line runs between them
    for (const auto &p : { before, after }) {
        if (holdsValue(p) && (joined || std::llabs(p->ms - ms) <= nearMs)
            && (!shown || std::llabs(p->ms - ms) < std::llabs(shown->ms - ms)))
            shown = p;
    }
    History::Summary t;
    History::Summary h;
    qint64 atMs = ms;
    if (shown) {
        atMs = shown->ms;
        t = summaryOf(shown->temperature);
        h = summaryOf(shown->humidity);
    } else if (!before && m_history.bucketCount() > 0) {
        // Older readings are kept only summed up per interval: the nearest column of them.
        const int n = int(cols.size());
        const int i = std::min(n - 1, int(m_hoverFraction * double(n)));
        const auto holds = [&](int j) {
            return j >= 0 && j < n
                && (cols[j].temperature.count != 0 || cols[j].humidity.count != 0);
        };
        for (int d = 0; d <= 3; ++d) {
            const int j = holds(i - d) ? i - d : holds(i + d) ? i + d : -1;
            if (j < 0)
                continue;
            t = cols[j].temperature;
            h = cols[j].humidity;
            atMs = m_fromMs + qint64(double(span) * (j + 0.5) / double(n));
            break;
        }
    }
    const QString format
        = span > dayMs ? QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz") : QStringLiteral("HH:mm:ss.zzz");
    m_hover->setText(QDateTime::fromMSecsSinceEpoch(atMs).toString(format)
        + tt(trendtexts::kHoverTemperature) + valueText(t, " ℃") + tt(trendtexts::kHoverHumidity)
        + valueText(h, " %"));
}

// An export over the file being logged to would put a new file at its name while the log went
// on appending to the old one, gone from the folder: every later row lost.
bool TrendView::refusedOverLog(const QString &path, QString *error) const
{
    if (!m_log.isOpen() || !m_log.writesTo(QFile::encodeName(path).toStdString()))
        return false;
    if (error)
        *error = tt(trendtexts::kExportFailed).arg(path, tt(trendtexts::kExportOverLog));
    return true;
}

bool TrendView::exportCsv(const QString &path, bool wholeHistory, QString *error) const
{
    if (refusedOverLog(path, error))
        return false;
    const auto points = wholeHistory ? m_history.recent(std::numeric_limits<std::int64_t>::min(),
                            std::numeric_limits<std::int64_t>::max())
                                     : m_history.recent(m_fromMs, m_toMs);
    WholeFile out(path);
    std::string chunk = readingsCsvHeader() + '\n';
    for (const auto &p : points) {
        chunk += readingsCsvRow(History::readingOf(p));
        chunk += '\n';
        if (chunk.size() >= 65536) {
            out.write(chunk.data(), chunk.size());
            chunk.clear();
        }
    }
    out.write(chunk.data(), chunk.size());
    if (const int e = out.commit(); e != 0) {
        if (error)
            *error = tt(trendtexts::kExportFailed).arg(path, reasonOf(e));
        return false;
    }
    return true;
}

bool TrendView::exportPng(const QString &path, QString *error) const
{
    if (refusedOverLog(path, error))
        return false;
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    // Encoding into memory fails only for want of it.
    int e = m_chart->grab().save(&buffer, "PNG") ? 0 : ENOMEM;
    if (e == 0) {
        WholeFile out(path);
        out.write(bytes.constData(), std::size_t(bytes.size()));
        e = out.commit();
    }
    if (e != 0 && error)
        *error = tt(trendtexts::kExportFailed).arg(path, reasonOf(e));
    return e == 0;
}

void TrendView::exportCsvAsked()
{
    const QString path = askSavePath(this, trendtexts::kExportVisible,
        QStringLiteral("readings.csv"), QStringLiteral("CSV (*.csv)"));
    QString error;
    if (!path.isEmpty() && !exportCsv(path, false, &error))
        m_status->setText(error);
}

void TrendView::exportPngAsked()
{
    const QString path = askSavePath(
        this, trendtexts::kExportPng, QStringLiteral("trend.png"), QStringLiteral("PNG (*.png)"));
    QString error;
    if (!path.isEmpty() && !exportPng(path, &error))
        m_status->setText(error);
}

bool TrendView::startLog(const QString &path)
{
    const int e = m_log.open(path.toLocal8Bit().toStdString());
    if (e != 0) {
        failLog(e, path);
        return false;
    }
    const QSignalBlocker block(m_record);
    m_record->setChecked(true);
    m_status->setText(tt(trendtexts::kRecordingTo).arg(path));
    emit logStarted();
    return true;
}

void TrendView::stopLog()
{
    m_log.close();
    const QSignalBlocker block(m_record);
    m_record->setChecked(false);
    m_status->setText(tt(trendtexts::kRecordStopped));
}

void TrendView::logToggled(bool on)
{
    if (!on) {
        stopLog();
        return;
    }
    const QString path = askSavePath(this, trendtexts::kRecordTo, QStringLiteral("readings.csv"),
        QStringLiteral("CSV (*.csv)"), QFileDialog::DontConfirmOverwrite);
    if (path.isEmpty()) {
        const QSignalBlocker block(m_record);
        m_record->setChecked(false);
        return;
    }
    startLog(path);
}

void TrendView::failLog(int error, const QString &path)
{
    m_log.close();
    {
        const QSignalBlocker block(m_record);
        m_record->setChecked(false);
    }
    const QString message = tt(trendtexts::kRecordFailed).arg(path, reasonOf(error));
    m_status->setText(message);
    emit logStopped(message);
}

} // namespace rn
