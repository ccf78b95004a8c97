// rn6402k-bench-plot OUT.png SERIES: the benchmark's latency plot, drawn offscreen.

#include "bench/plot.h"

#include <QGuiApplication>

#include <cstdio>

int main(int argc, char *argv[])
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: rn6402k-bench-plot OUT.png SERIES\n");
        return 2;
    }
    // No display is needed to draw into an image.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    std::string title;
    std::vector<rn::bench::Series> series;
    if (!rn::bench::readSeries(argv[2], title, series)) {
        std::fprintf(stderr, "rn6402k-bench-plot: cannot read %s\n", argv[2]);
        return 1;
    }
    QGuiApplication app(argc, argv);
    const std::string failed = rn::bench::plotLatencyCdf(argv[1], title, series);
    if (!failed.empty()) {
        std::fprintf(stderr, "rn6402k-bench-plot: %s\n", failed.c_str());
        return 1;
    }
    return 0;
}
