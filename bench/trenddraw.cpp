// Drawing a whole day of 1 s readings (86400, 172800 points in the two lines) from scratch in the
// trend window: the time of one frame, the history's columns and the chart's update, against the 16
// ms a frame may take.
#include "history/history.h"
#include "ui/trendview.h"

#include <QApplication>
#include <QElapsedTimer>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <vector>

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    constexpr int kPoints = 24 * 60 * 60;
    constexpr double kTargetMs = 16.0;
    rn::History history;
    const auto start = rn::History::Clock::now() - std::chrono::seconds(kPoints);
    for (int i = 0; i < kPoints; ++i) {
        rn::Reading r;
        r.time = start + std::chrono::seconds(i);
        r.address = 1;
        r.outcome = i % 5000 < 3 ? rn::Outcome::NoReply : rn::Outcome::Ok;
        if (r.outcome == rn::Outcome::Ok) {
            r.temperature = 20.0 + 5.0 * std::sin(i / 3600.0);
            r.humidity = 55.0 + 10.0 * std::cos(i / 5400.0);
            r.rttMs = 21.0;
        }
        history.add(r);
    }

    rn::TrendView view(history);
    view.resize(1280, 720);
    view.show();
    QCoreApplication::processEvents();
    // The whole day in view, up to the newest reading.
    view.refresh();
    const auto shown = view.visibleSpan();
    view.zoomTime(double(kPoints) * 1000.0 / double(shown.second - shown.first), 1.0);

    std::vector<double> ms;
    for (int frame = 0; frame < 30; ++frame) {
        QElapsedTimer t;
        t.start();
        view.refresh();
        view.repaint();
        ms.push_back(double(t.nsecsElapsed()) / 1e6);
    }
    std::sort(ms.begin(), ms.end());
    const double median = ms[ms.size() / 2];
    const double worst = ms.back();
    const auto span = view.visibleSpan();
    // A verdict line as rn6402k-bench prints its own, which passes it on.
    std::printf(
        "%s trend of %d readings (%d points) over %.1f h drawn from scratch under %.0f ms a "
        "frame: median %.2f ms, worst %.2f ms of %zu frames\n",
        median < kTargetMs ? "PASS" : "FAIL", kPoints, 2 * kPoints,
        double(span.second - span.first) / 3.6e6, kTargetMs, median, worst, ms.size());
    return median < kTargetMs ? 0 : 1;
}
