/*
 * Keeps round-trip times as a histogram and words a poll's counts as its closing line. Times are
 * stored under whole tenths of a millisecond in a sorted map, so the extremes are its two ends and
 * the median is found by walking the running count. pollSummary() then adds only the parts that
 * have something to tell.
 */
#include "cli/report.h"

#include <cmath>
#include <cstdio>
#include <iterator>

namespace rn::cli {

void RoundTrips::add(double ms)
{
    // Rounded to the nearest tenth: 15.84 ms is counted under 158.
    ++m_tenths[std::llround(ms * 10)];
    ++m_count;
}

double RoundTrips::min() const
{
    return m_tenths.empty() ? 0 : m_tenths.begin()->first / 10.0;
}

double RoundTrips::max() const
{
    return m_tenths.empty() ? 0 : std::prev(m_tenths.end())->first / 10.0;
}

double RoundTrips::median() const
{
    if (m_count == 0)
        return 0;
    // The reads at ranks (count - 1) / 2 and count / 2, from 0: one read, or the middle two.
    const long long low = (m_count - 1) / 2;
    const long long high = m_count / 2;
    long long seen = 0;
    std::optional<long long> lowValue;
    // With one read each at 158 and 162, low is 0 and high is 1: the first sets lowValue, the
    // second returns (158 + 162) / 20.0 = 16.0.
    for (const auto &[tenths, n] : m_tenths) {
        seen += n;
        if (!lowValue && seen > low)
            lowValue = tenths;
        if (seen > high)
            return (*lowValue + tenths) / 20.0;
    }
    return max();
}

std::string pollSummary(const PollTally &t)
{
    std::string text = std::to_string(t.polls) + (t.polls == 1 ? " poll, " : " polls, ")
        + std::to_string(t.good - t.late) + " ok";
    if (t.late > 0)
        text += ", " + std::to_string(t.late) + " late";
    for (const auto &[name, n] : t.failures)
        text += ", " + std::to_string(n) + " " + name;
    // Late replies are within good, so they are not lost: 198 good of 200 give 1.0.
    if (t.polls > 0)
        text += ", "
            + oneDecimal(
                100.0 * static_cast<double>(t.polls - t.good) / static_cast<double>(t.polls))
            + " % lost";
    if (!t.rtt.empty())
        text += ", rtt min/median/max " + oneDecimal(t.rtt.min()) + "/" + oneDecimal(t.rtt.median())
            + "/" + oneDecimal(t.rtt.max()) + " ms";
    if (t.unwritten > 0)
        text += ", " + std::to_string(t.unwritten)
            + (t.unwritten == 1 ? " row not written" : " rows not written");
    return text;
}

std::string oneDecimal(double value)
{
    char out[32];
    std::snprintf(out, sizeof out, "%.1f", value);
    return out;
}

} // namespace rn::cli
