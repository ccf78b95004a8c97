/*
 * Writes a title and its series as lines of text and reads them back in the same order.
 */
#include "bench/plot.h"

#include <fstream>
#include <sstream>

namespace rn::bench {

std::string writeSeries(
    const std::string &path, const std::string &title, const std::vector<Series> &series)
{
    std::ofstream out(path);
    if (!out)
        return "cannot write " + path;
    // Title and labels must hold no line break, since the reader goes by line.
    out << title << '\n';
    for (const Series &s : series) {
        out << s.label << '\n';
        // Default formatting keeps six significant digits: 12345.67 becomes 12345.7.
        for (double v : s.valuesUs)
            out << v << ' ';
        out << '\n';
    }
    // Closing first lets the test below see a failed flush.
    out.close();
    return out ? std::string() : "cannot write " + path;
}

bool readSeries(const std::string &path, std::string &title, std::vector<Series> &series)
{
    std::ifstream in(path);
    if (!std::getline(in, title))
        return false;
    std::string label, values;
    // A label without a line after it is dropped.
    while (std::getline(in, label) && std::getline(in, values)) {
        Series s { label, {} };
        std::istringstream numbers(values);
        for (double v; numbers >> v;)
            s.valuesUs.push_back(v);
        series.push_back(std::move(s));
    }
    return true;
}

} // namespace rn::bench
