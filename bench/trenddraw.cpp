// Drawing a whole day of 1 s readings (86400, 172800 points in the two lines) from scratch in the
// trend window: the time of one frame, the history's columns and the chart's update, against the 16
// ms a frame may take. First, what the history alone costs a reading, fed a week of 50 ms readings
// as the window feeds it: the one thing the window does per poll for its trend while the trend
// window is closed, and far too little for two runs of a whole process to tell apart.
#include "history/history.h"
#include "ui/trendview.h"

#include <QApplication>
#include <QElapsedTimer>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <vector>

#include <time.h>

namespace {

double threadCpuUs()
{
    timespec t {};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) * 1e6 + double(t.tv_nsec) / 1e3;
}

// As the window keeps a reading: the wall clock read, the reading filled in, added.
void feedAWeek()
{
    constexpr std::int64_t kReadings = 7LL * 24 * 60 * 60 * 20;
    rn::History history;
    const auto start = rn::History::Clock::now() - std::chrono::hours(7 * 24);
    // Stored, as the window keeps the time it reads.
    [[maybe_unused]] volatile std::int64_t clockRead = 0;
    const double before = threadCpuUs();
    for (std::int64_t i = 0; i < kReadings; ++i) {
        clockRead = rn::History::Clock::now().time_since_epoch().count();
        rn::Reading r;
        r.time = start + std::chrono::milliseconds(50 * i);
        r.address = 1;
        r.outcome = i % 5000 < 3 ? rn::Outcome::NoReply : rn::Outcome::Ok;
        if (r.outcome == rn::Outcome::Ok) {
            r.temperature = 20.0 + double(i % 1000) / 100.0;
            r.humidity = 55.0 + double(i % 700) / 100.0;
            r.rttMs = 21.0;
        }
        history.add(r);
    }
    const double perReadingUs = (threadCpuUs() - before) / double(kReadings);
    // rn6402k-bench reads this line to set the history's cost beside the window's CPU per poll.
    std::printf("INFO history CPU per reading %.4f µs, a week of 50 ms readings (%lld) fed as the "
                "window feeds them, %.1f MiB held\n",
        perReadingUs, static_cast<long long>(kReadings), double(history.bytesUsed()) / 1048576.0);
    std::fflush(stdout);
}

} // namespace

int main(int argc, char **argv)
{
    feedAWeek();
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
