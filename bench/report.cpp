/*
 * Prints verdict lines, remembers a miss, and formats numbers for the tables.
 */
#include "bench/report.h"

#include <cstdio>

namespace rn::bench {

void Verdicts::operator()(bool ok, const std::string &what)
{
    std::printf("%s %s\n", ok ? "PASS" : "FAIL", what.c_str());
    // One miss sticks, whatever passes later.
    m_missed = m_missed || !ok;
}

std::string fixed(double v, int decimals)
{
    char text[64];
    std::snprintf(text, sizeof text, "%.*f", decimals, v);
    return text;
}

std::string times(double r)
{
    // 1.5 gives "×1.50", 12.34 gives "×12.3".
    return "×" + fixed(r, r < 10 ? 2 : 1);
}

} // namespace rn::bench
