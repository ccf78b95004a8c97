#pragma once

#include <string>
#include <vector>

namespace rn::bench {

struct Series {
    std::string label;
    std::vector<double> valuesUs;
};

// Draws the cumulative distribution of each series on a logarithmic time axis into a PNG.
// Needs a QGuiApplication. Empty on success, else why it failed.
std::string plotLatencyCdf(
    const std::string &path, const std::string &title, const std::vector<Series> &series);

// The plot is drawn by a program of its own, rn6402k-bench-plot, so that the benchmark needs no
// GUI module. It takes the title and the series as text: the title on the first line, then for
// each series its label on one line and its values on the next. Empty on success, else why not.
std::string writeSeries(
    const std::string &path, const std::string &title, const std::vector<Series> &series);
bool readSeries(const std::string &path, std::string &title, std::vector<Series> &series);

} // namespace rn::bench
