/*
 * Turns lists of latencies in microseconds into one stepped cumulative curve per series and saves
 * the picture as a PNG. A first pass over the values fixes the ends of the time axis; two small
 * mappings then turn a time and a fraction into pixels, and the grid, targets and curves are
 * placed through them. Later layers cover earlier ones, so the order of the drawing blocks is part
 * of the result. The painter's pen, brush and font carry over from block to block, and each block
 * sets what it needs.
 */
#include "bench/plot.h"

#include <QImage>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <array>
#include <cmath>
#include <tuple>

namespace rn::bench {

namespace {

// The unit changes at 1000: 200 gives "200 µs", 2000 gives "2 ms".
QString timeLabel(double us)
{
    if (us >= 1000)
        return QString::number(us / 1000, 'g', 3) + " ms";
    return QString::number(us, 'g', 3) + " µs";
}

} // namespace

std::string plotLatencyCdf(
    const std::string &path, const std::string &title, const std::vector<Series> &series)
{
    // highest stays 0 when no series holds a value, since a value counts as at least 1; the test
    // below relies on that.
    double lowest = 1e300, highest = 0;
    for (const Series &s : series)
        for (double v : s.valuesUs) {
            // Raising to 1 keeps zero and negative latencies out of the logarithms.
            lowest = std::min(lowest, std::max(v, 1.0));
            highest = std::max(highest, std::max(v, 1.0));
        }
    if (highest == 0)
        return "no latencies to plot";
    // Decades around the data, always including the 1 ms target.
    // Values below 10 µs, a stamp taken late included, sit on the left edge.
    const double lo = std::pow(10, std::floor(std::log10(std::clamp(lowest, 10.0, 1000.0))));
    // Rounded up, and never below 10000, because 2000 is the least it starts from. So hi is above
    // lo and the division by log10(hi / lo) in x() is never by zero.
    const double hi = std::pow(10, std::ceil(std::log10(std::max(highest, 2000.0))));

    const int width = 1000, height = 640;
    // The margins hold the labels and leave 870 by 500 pixels for the curves.
    const QRectF area(90, 60, width - 90 - 40, height - 60 - 80);
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(Qt::white);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    QFont font("DejaVu Sans");
    font.setPixelSize(14);
    p.setFont(font);

    // Equal ratios take equal widths. With lo 10 and hi 10000, 1000 µs lies two thirds along, at
    // 90 + 580 = 670.
    const auto x = [&](double us) {
        const double v = std::clamp(std::max(us, 1.0), lo, hi);
        return area.left() + area.width() * std::log10(v / lo) / std::log10(hi / lo);
    };
    // Pixel rows count downwards, so fraction 0 is the bottom edge at 560 and fraction 1 the top
    // at 60.
    const auto y = [&](double fraction) { return area.bottom() - area.height() * fraction; };

    // Grid: decades with 2 and 5 between, tenths of the distribution.
    p.setPen(QPen(QColor(225, 225, 225), 1));
    for (double decade = lo; decade < hi * 1.001; decade *= 10)
        for (double m : { 2.0, 5.0 })
            if (decade * m < hi)
                p.drawLine(
                    QPointF(x(decade * m), area.top()), QPointF(x(decade * m), area.bottom()));
    p.setPen(QPen(QColor(190, 190, 190), 1));
    // The slack of a thousandth keeps hi itself in the loop if the repeated product lands just
    // above it.
    for (double decade = lo; decade < hi * 1.001; decade *= 10) {
        p.drawLine(QPointF(x(decade), area.top()), QPointF(x(decade), area.bottom()));
        p.setPen(Qt::black);
        p.drawText(QRectF(x(decade) - 50, area.bottom() + 6, 100, 20), Qt::AlignHCenter,
            timeLabel(decade));
        // Back to grey, as the label has just turned the pen black.
        p.setPen(QPen(QColor(190, 190, 190), 1));
    }
    for (int tenth = 0; tenth <= 10; ++tenth) {
        p.drawLine(QPointF(area.left(), y(tenth / 10.0)), QPointF(area.right(), y(tenth / 10.0)));
        p.setPen(Qt::black);
        p.drawText(QRectF(area.left() - 60, y(tenth / 10.0) - 10, 52, 20),
            Qt::AlignRight | Qt::AlignVCenter, QString::number(tenth * 10) + " %");
        p.setPen(QPen(QColor(190, 190, 190), 1));
    }

    // The targets and the median.
    p.setPen(QPen(QColor(200, 0, 0), 1.5, Qt::DashLine));
    p.drawLine(QPointF(x(1000), area.top()), QPointF(x(1000), area.bottom()));
    p.drawLine(QPointF(x(2000), area.top()), QPointF(x(2000), area.bottom()));
    // Above the legend, on a ground of their own, so that a curve through them leaves them legible.
    for (const auto &[us, height, text] : { std::tuple(1000, 0.62, "model: median < 1 ms"),
             std::tuple(2000, 0.52, "painted: median < 2 ms") }) {
        const QString caption = QString::fromUtf8(text);
        // Here height is the fraction from the tuple, not the image's 640. It gives the text's
        // baseline, so the box starts one ascent higher.
        const QRectF box(x(us) + 4, y(height) - p.fontMetrics().ascent() - 2,
            p.fontMetrics().horizontalAdvance(caption) + 4, p.fontMetrics().height() + 2);
        p.fillRect(box, QColor(255, 255, 255, 220));
        p.drawText(QPointF(x(us) + 6, y(height)), caption);
    }
    p.setPen(QPen(QColor(120, 120, 120), 1, Qt::DotLine));
    p.drawLine(QPointF(area.left(), y(0.5)), QPointF(area.right(), y(0.5)));

    const std::array<QColor, 6> colours { QColor(31, 119, 180), QColor(255, 127, 14),
        QColor(44, 160, 44), QColor(148, 103, 189), QColor(140, 86, 75), QColor(227, 119, 194) };
    for (std::size_t k = 0; k < series.size(); ++k) {
        std::vector<double> v = series[k].valuesUs;
        // An empty series has no front() to start from. It still uses up its index, so the colours
        // agree with the legend.
        if (v.empty())
            continue;
        std::sort(v.begin(), v.end());
        QPainterPath curve;
        curve.moveTo(x(v.front()), y(0));
        // Each value adds a flat stretch and a riser of 1/n. For 10, 20, 20, 40 the curve rises to
        // 25 % at 10, to 75 % at 20 and to 100 % at 40.
        for (std::size_t i = 0; i < v.size(); ++i) {
            curve.lineTo(x(v[i]), y(double(i) / double(v.size())));
            curve.lineTo(x(v[i]), y(double(i + 1) / double(v.size())));
        }
        curve.lineTo(area.right(), y(1));
        p.setPen(QPen(colours[k % colours.size()], 2.2));
        p.setBrush(Qt::NoBrush);
        p.drawPath(curve);
    }

    // Legend in the empty lower right corner.
    double legendWidth = 0;
    const double row = 22;
    // The text starts 48 pixels in, after the colour sample; 64 leaves the longest label some room
    // on the right.
    for (const Series &s : series)
        legendWidth = std::max(legendWidth,
            double(p.fontMetrics().horizontalAdvance(QString::fromStdString(s.label))) + 64);
    // Ten pixels off the right and bottom edges; three series make it 3 * 22 + 10 = 76 high.
    const QRectF legend(area.right() - legendWidth - 10,
        area.bottom() - 10 - row * double(series.size()) - 10, legendWidth,
        row * double(series.size()) + 10);
    p.setPen(QPen(QColor(160, 160, 160), 1));
    p.setBrush(QColor(255, 255, 255, 235));
    p.drawRect(legend);
    for (std::size_t k = 0; k < series.size(); ++k) {
        const double top = legend.top() + 5 + row * double(k);
        p.setPen(QPen(colours[k % colours.size()], 3));
        p.drawLine(
            QPointF(legend.left() + 10, top + row / 2), QPointF(legend.left() + 40, top + row / 2));
        p.setPen(Qt::black);
        p.drawText(QRectF(legend.left() + 48, top, legendWidth - 54, row), Qt::AlignVCenter,
            QString::fromStdString(series[k].label));
    }

    p.setPen(Qt::black);
    // Without this the legend's white brush would fill the frame and hide the plot.
    p.setBrush(Qt::NoBrush);
    p.drawRect(area);
    QFont bold = font;
    bold.setPixelSize(17);
    bold.setBold(true);
    p.setFont(bold);
    p.drawText(QRectF(0, 14, width, 30), Qt::AlignHCenter, QString::fromStdString(title));
    p.setFont(font);
    p.drawText(QRectF(area.left(), height - 36, area.width(), 24), Qt::AlignHCenter,
        "latency from the simulator writing a reply's last byte (log scale)");
    // The turned coordinates serve the vertical caption alone.
    p.save();
    p.translate(22, area.center().y());
    p.rotate(-90);
    p.drawText(QRectF(-150, -12, 300, 24), Qt::AlignHCenter, "replies at or below");
    p.restore();
    // Painting has to be finished before the image is saved.
    p.end();

    if (!image.save(QString::fromStdString(path), "PNG"))
        return "cannot write " + path;
    return {};
}

} // namespace rn::bench
