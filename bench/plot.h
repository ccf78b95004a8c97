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

} // namespace rn::bench
