#pragma once

#include <string>
#include <vector>

namespace rn::bench {

// What the benchmark's row families share to print their rows and verdicts.

struct Row {
    std::vector<std::string> cells;
};

// PASS and FAIL lines, and whether a target was missed.
class Verdicts {
public:
    void operator()(bool ok, const std::string &what);
    bool missed() const { return m_missed; }

private:
    bool m_missed = false;
};

std::string fixed(double v, int decimals);
// A ratio as the tables print it: "×1.02".
std::string times(double r);

} // namespace rn::bench
