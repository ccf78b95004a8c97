/*
 * Turns the raw records of benchmark runs into figures: poll periods, latencies, losses, CPU per
 * poll, start-up time and memory. A segment is analysed by itself first, by matching receive
 * passes to simulator replies and then to paints, with nanosecond stamps from all sources
 * subtracted directly, so they must share one clock. The merge functions then pool the raw samples
 * of several segments and summarise them again, because percentiles of segments cannot be
 * combined. Finally, two sets of per-segment values can be compared as ratios and put into words.
 */
#include "bench/analysis.h"

#include "bench/report.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>

namespace rn::bench {

namespace {

// Interpolates linearly between the two nearest ranks: with four values and q 0.5 the rank is 1.5,
// halfway between sorted[1] and sorted[2]. The vector must be sorted and not empty, since size() -
// 1 would wrap around.
double at(const std::vector<double> &sorted, double q)
{
    const double rank = q * double(sorted.size() - 1);
    const auto lo = std::size_t(std::floor(rank));
    const auto hi = std::min(lo + 1, sorted.size() - 1);
    return sorted[lo] + (sorted[hi] - sorted[lo]) * (rank - double(lo));
}

// Expects two digits per byte with no separators; an odd last digit is dropped.
std::vector<int> bytesOf(const std::string &hex)
{
    std::vector<int> bytes;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
        bytes.push_back(std::stoi(hex.substr(i, 2), nullptr, 16));
    return bytes;
}

// Gives the text a box should hold for a raw register, compared as a string later. 2345 gives
// "23.45"; above 20000 the value is taken as negative, so 65436 gives "-1.00".
std::string shown(int reg)
{
    if (reg == 65535)
        return "0";
    const double reading = reg <= 20000 ? reg / 100.0 : (reg - 65536) / 100.0;
    char text[32];
    std::snprintf(text, sizeof text, "%.2f", reading);
    return text;
}

// Divides intervals, not events, by the span: 11 events over 10 s make 1 per second. Fewer than
// two events, or a span that is not positive, gives 0.
double rate(std::int64_t firstNs, std::int64_t lastNs, std::size_t events)
{
    if (events < 2 || lastNs <= firstNs)
        return 0;
    return double(events - 1) / (double(lastNs - firstNs) / 1e9);
}

} // namespace

// Takes its own copy because it sorts. With no values, only the count is set.
Summary summarize(std::vector<double> values)
{
    Summary s;
    s.count = values.size();
    if (values.empty())
        return s;
    std::sort(values.begin(), values.end());
    s.min = values.front();
    s.median = at(values, 0.5);
    s.p99 = at(values, 0.99);
    s.max = values.back();
    return s;
}

// 20.5 character times of ten bits each, in milliseconds: 205000 / 9600 is about 21.35 ms at 9600
// baud, before the turnaround. baud must be above zero.
double floorMs(int baud, double turnaroundMs)
{
    return (17 + 3.5) * 10 * 1000.0 / baud + turnaroundMs;
}

// Reads two registers, high byte first, after the first three bytes: 09 29 is 9 * 256 + 41 = 2345,
// shown as "23.45". A reply under seven bytes gives two empty strings.
std::pair<std::string, std::string> expectedValues(const std::string &replyHex)
{
    const std::vector<int> b = bytesOf(replyHex);
    if (b.size() < 7)
        return {};
    return { shown(b[3] * 256 + b[4]), shown(b[5] * 256 + b[6]) };
}

namespace {

std::vector<double> periodsMs(const std::vector<std::int64_t> &times)
{
    std::vector<double> periods;
    for (std::size_t i = 1; i < times.size(); ++i)
        periods.push_back(double(times[i] - times[i - 1]) / 1e6);
    return periods;
}

// The end of the first paint of the box at or after fromNs that showed the text, searching from
// next on (paints are in time order); -1 if none did within a poll's reach.
std::int64_t paintedAt(const std::vector<Paint> &paints, std::size_t &next, int box,
    std::int64_t fromNs, const std::string &text)
{
    // Drops earlier paints for good, so calls sharing a cursor must come with rising fromNs. The
    // search below leaves the cursor alone.
    while (next < paints.size() && paints[next].ns < fromNs)
        ++next;
    for (std::size_t i = next; i < paints.size() && paints[i].ns < fromNs + 1'000'000'000; ++i)
        if (paints[i].box == box && paints[i].text == text)
            return paints[i].ns;
    return -1;
}

// What both kinds of run take from their record the same way: the poll times, CPU, start-up and
// memory.
template <typename F>
void takeCommon(F &f, const PollRun &run, const std::vector<std::int64_t> &polls, int count,
    std::int64_t spawnedAtNs)
{
    f.periodsMs = periodsMs(polls);
    f.periodMs = summarize(f.periodsMs);
    if (!polls.empty()) {
        f.pollsPerSecond = rate(polls.front(), polls.back(), polls.size());
        f.pollSpanS = double(polls.back() - polls.front()) / 1e9;
    }
    f.cpuUs = run.cpuUs;
    f.xServerCpuUs = run.xServerCpuUs;
    if (count > 0) {
        f.cpuPerPollUs = double(run.cpuUs) / count;
        // A negative X server figure means it was not measured, and must not be divided into a
        // per-poll cost.
        if (run.xServerCpuUs >= 0)
            f.xServerCpuPerPollUs = double(run.xServerCpuUs) / count;
    }
    if (spawnedAtNs > 0 && run.firstPaintNs > 0)
        f.startupsMs = { double(run.firstPaintNs - spawnedAtNs) / 1e6 };
    if (!f.startupsMs.empty())
        f.startupMs = f.startupsMs.front();
    f.peakRssKb = run.peakRssKb;
}

} // namespace

ToolFigures analyseTool(
    int baud, const PollRun &run, const std::vector<SimReply> &replies, std::int64_t spawnedAtNs)
{
    ToolFigures f;
    f.baud = baud;
    f.simReplies = int(replies.size());

    std::vector<std::int64_t> polls;
    for (const Tick &t : run.ticks)
        if (t.polled)
            polls.push_back(t.ns);
    // Ticks that sent no poll are not counted; without recorded ticks the run's own count stands
    // in.
    f.sent = run.ticks.empty() ? run.polls : int(polls.size());
    takeCommon(f, run, polls, f.sent, spawnedAtNs);

    // A pass belongs to the simulator's reply with its bytes that ended closest before it; one
    // that ended more than an interval earlier cannot be it.
    std::vector<bool> taken(replies.size(), false);
    std::size_t nextPaint[2] = { 0, 0 };
    for (const Receive &r : run.receives) {
        std::ptrdiff_t best = -1;
        for (std::size_t i = 0; i < replies.size(); ++i) {
            const SimReply &s = replies[i];
            // The gap may be slightly negative: a pass stamped up to 1 ms before the reply's last
            // byte still matches.
            const std::int64_t gap = r.ns - s.lastByteNs;
            if (taken[i] || s.hex != r.dump || gap < -1'000'000 || gap > 50'000'000)
                continue;
            if (best < 0
                || std::llabs(gap) < std::llabs(r.ns - replies[std::size_t(best)].lastByteNs))
                best = std::ptrdiff_t(i);
        }
        if (best < 0) {
            ++f.strayPasses;
            continue;
        }
        const SimReply &s = replies[std::size_t(best)];
        // Taken before the values are checked, so a pass that showed wrong values still uses up
        // its reply and no later pass can claim it.
        taken[std::size_t(best)] = true;
        const auto expected = expectedValues(s.hex);
        if (r.value0 != expected.first || r.value1 != expected.second) {
            ++f.strayPasses;
            continue;
        }
        ++f.decoded;
        f.latencyUs.push_back(double(r.ns - s.lastByteNs) / 1e3);
        // Without recorded paints, a reading counts neither as painted nor as unpainted.
        if (run.paints.empty())
            continue;
        // Each box has its own cursor, and the reading counts as visible when the later of the two
        // boxes is painted.
        const std::int64_t shown[2] = { paintedAt(run.paints, nextPaint[0], 0, r.ns, r.value0),
            paintedAt(run.paints, nextPaint[1], 1, r.ns, r.value1) };
        if (shown[0] < 0 || shown[1] < 0)
            ++f.unpainted;
        else
            f.paintedUs.push_back(double(std::max(shown[0], shown[1]) - s.lastByteNs) / 1e3);
    }
    f.lost = std::max(0, f.sent - f.decoded);
    f.latency = summarize(f.latencyUs);
    f.painted = summarize(f.paintedUs);
    return f;
}

FloorFigures analyseFloor(const PollRun &run, std::int64_t spawnedAtNs)
{
    FloorFigures f;
    std::vector<std::int64_t> polls;
    for (const Tick &t : run.ticks)
        polls.push_back(t.ns);
    f.polls = run.polls;
    takeCommon(f, run, polls, f.polls, spawnedAtNs);
    return f;
}

namespace {

template <typename T> void append(std::vector<T> &to, const std::vector<T> &from)
{
    to.insert(to.end(), from.begin(), from.end());
}

// What both kinds of segment add up the same way.
template <typename F> void mergeCommon(F &m, const F &s, int polls, double &intervals)
{
    append(m.periodsMs, s.periodsMs);
    m.pollSpanS += s.pollSpanS;
    // Counted per segment, so the pause between segments never enters the rate: two segments of 11
    // polls over 10 s each give 20 intervals in 20 s.
    intervals += std::max(0, polls - 1);
    m.cpuUs += s.cpuUs;
    m.segmentCpuPerPollUs.push_back(s.cpuPerPollUs);
    // One unmeasured segment makes the whole sum unmeasured, and it stays -1 from then on.
    m.xServerCpuUs
        = m.xServerCpuUs < 0 || s.xServerCpuUs < 0 ? -1 : m.xServerCpuUs + s.xServerCpuUs;
    append(m.startupsMs, s.startupsMs);
    m.peakRssKb = std::max(m.peakRssKb, s.peakRssKb);
}

template <typename F> void finishCommon(F &m, int polls, double intervals)
{
    m.periodMs = summarize(m.periodsMs);
    m.pollsPerSecond = m.pollSpanS > 0 ? intervals / m.pollSpanS : 0;
    m.cpuPerPollUs = polls > 0 ? double(m.cpuUs) / polls : 0;
    m.xServerCpuPerPollUs = polls > 0 && m.xServerCpuUs >= 0 ? double(m.xServerCpuUs) / polls : -1;
    if (!m.startupsMs.empty())
        m.startupMs = summarize(m.startupsMs).median;
}

} // namespace

ToolFigures merge(const std::vector<ToolFigures> &segments)
{
    ToolFigures m;
    if (segments.empty())
        return m;
    m.baud = segments.front().baud;
    // The sum must start at 0, as a negative start would read as unmeasured.
    m.xServerCpuUs = 0;
    double intervals = 0;
    for (const ToolFigures &s : segments) {
        m.sent += s.sent;
        m.decoded += s.decoded;
        m.lost += s.lost;
        m.strayPasses += s.strayPasses;
        m.simReplies += s.simReplies;
        m.unpainted += s.unpainted;
        append(m.latencyUs, s.latencyUs);
        append(m.paintedUs, s.paintedUs);
        mergeCommon(m, s, s.sent, intervals);
    }
    m.latency = summarize(m.latencyUs);
    m.painted = summarize(m.paintedUs);
    finishCommon(m, m.sent, intervals);
    return m;
}

FloorFigures merge(const std::vector<FloorFigures> &segments)
{
    FloorFigures m;
    m.xServerCpuUs = 0;
    double intervals = 0;
    for (const FloorFigures &s : segments) {
        m.polls += s.polls;
        mergeCommon(m, s, s.polls, intervals);
    }
    finishCommon(m, m.polls, intervals);
    return m;
}

int countMbpollReads(const std::string &stdoutPath)
{
    std::ifstream in(stdoutPath);
    std::string line;
    int reads = 0;
    // One matching line stands for one read; a file that cannot be opened yields 0.
    while (std::getline(in, line))
        if (line.rfind("[2]:", 0) == 0)
            ++reads;
    return reads;
}

MbpollFigures analyseMbpoll(
    int baud, int intervalMs, const std::vector<SimReply> &replies, int requests, int reads)
{
    MbpollFigures f;
    f.baud = baud;
    f.intervalMs = intervalMs;
    f.sent = requests;
    f.decoded = reads;
    f.lost = std::max(0, requests - reads);
    // Periods come from the ends of the simulator's replies, so an unanswered request shows up as
    // a longer period.
    std::vector<std::int64_t> times;
    for (const SimReply &r : replies)
        times.push_back(r.lastByteNs);
    f.periodMs = summarize(periodsMs(times));
    if (!replies.empty())
        f.pollsPerSecond
            = rate(replies.front().lastByteNs, replies.back().lastByteNs, replies.size());
    return f;
}

Share shareOf(const std::vector<double> &ours, const std::vector<double> &base, double pooledOurs,
    double pooledBase)
{
    Share s;
    s.pooled = pooledBase > 0 ? pooledOurs / pooledBase : 0;
    if (ours.size() != base.size() || ours.empty())
        return s;
    for (std::size_t k = 0; k < ours.size(); ++k) {
        // A base that is not positive discards all the segment ratios, not just its own; the
        // pooled ratio is kept.
        if (base[k] <= 0)
            return Share { {}, 0, s.pooled };
        // Segments pair by index: {2, 3} over {4, 4} gives 0.5 and 0.75, median 0.625.
        s.bySegment.push_back(ours[k] / base[k]);
    }
    s.median = summarize(s.bySegment).median;
    return s;
}

std::string describe(const Share &s, int decimals)
{
    const auto x = [&](double r) { return "×" + fixed(r, decimals); };
    // An empty list means the segments could not be paired, so the median of 0 is left out of the
    // text.
    if (s.bySegment.empty())
        return "all polls " + x(s.pooled) + " (no pair of segments)";
    std::string each;
    for (double r : s.bySegment)
        each += (each.empty() ? "" : " ") + x(r);
    return "median " + x(s.median) + " of " + std::to_string(s.bySegment.size()) + " segments ("
        + each + "), all polls " + x(s.pooled);
}

} // namespace rn::bench
