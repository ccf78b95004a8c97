#include "bench/analysis.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>

namespace rn::bench {

namespace {

double at(const std::vector<double> &sorted, double q)
{
    const double rank = q * double(sorted.size() - 1);
    const auto lo = std::size_t(std::floor(rank));
    const auto hi = std::min(lo + 1, sorted.size() - 1);
    return sorted[lo] + (sorted[hi] - sorted[lo]) * (rank - double(lo));
}

std::vector<int> bytesOf(const std::string &hex)
{
    std::vector<int> bytes;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
        bytes.push_back(std::stoi(hex.substr(i, 2), nullptr, 16));
    return bytes;
}

std::string shown(int reg)
{
    if (reg == 65535)
        return "0";
    const double reading = reg <= 20000 ? reg / 100.0 : (reg - 65536) / 100.0;
    char text[32];
    std::snprintf(text, sizeof text, "%.2f", reading);
    return text;
}

double rate(std::int64_t firstNs, std::int64_t lastNs, std::size_t events)
{
    if (events < 2 || lastNs <= firstNs)
        return 0;
    return double(events - 1) / (double(lastNs - firstNs) / 1e9);
}

} // namespace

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

double floorMs(int baud, double turnaroundMs)
{
    return (17 + 3.5) * 10 * 1000.0 / baud + turnaroundMs;
}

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
    while (next < paints.size() && paints[next].ns < fromNs)
        ++next;
    for (std::size_t i = next; i < paints.size() && paints[i].ns < fromNs + 1'000'000'000; ++i)
        if (paints[i].box == box && paints[i].text == text)
            return paints[i].ns;
    return -1;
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
    f.sent = run.ticks.empty() ? run.polls : int(polls.size());
    f.periodMs = summarize(periodsMs(polls));
    if (!polls.empty())
        f.pollsPerSecond = rate(polls.front(), polls.back(), polls.size());

    // A pass belongs to the simulator's reply with its bytes that ended closest before it; one
    // that ended more than an interval earlier cannot be it.
    std::vector<bool> taken(replies.size(), false);
    std::size_t nextPaint[2] = { 0, 0 };
    for (const Receive &r : run.receives) {
        std::ptrdiff_t best = -1;
        for (std::size_t i = 0; i < replies.size(); ++i) {
            const SimReply &s = replies[i];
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
        taken[std::size_t(best)] = true;
        const auto expected = expectedValues(s.hex);
        if (r.value0 != expected.first || r.value1 != expected.second) {
            ++f.strayPasses;
            continue;
        }
        ++f.decoded;
        f.latencyUs.push_back(double(r.ns - s.lastByteNs) / 1e3);
        if (run.paints.empty())
            continue;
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
    if (f.sent > 0) {
        f.cpuPerPollUs = double(run.cpuUs) / f.sent;
        if (run.xServerCpuUs >= 0)
            f.xServerCpuPerPollUs = double(run.xServerCpuUs) / f.sent;
    }
    if (spawnedAtNs > 0 && run.firstPaintNs > 0)
        f.startupMs = double(run.firstPaintNs - spawnedAtNs) / 1e6;
    return f;
}

FloorFigures analyseFloor(const PollRun &run, std::int64_t spawnedAtNs)
{
    FloorFigures f;
    std::vector<std::int64_t> polls;
    for (const Tick &t : run.ticks)
        polls.push_back(t.ns);
    f.polls = run.polls;
    f.periodMs = summarize(periodsMs(polls));
    if (!polls.empty())
        f.pollsPerSecond = rate(polls.front(), polls.back(), polls.size());
    if (f.polls > 0) {
        f.cpuPerPollUs = double(run.cpuUs) / f.polls;
        if (run.xServerCpuUs >= 0)
            f.xServerCpuPerPollUs = double(run.xServerCpuUs) / f.polls;
    }
    if (spawnedAtNs > 0 && run.firstPaintNs > 0)
        f.startupMs = double(run.firstPaintNs - spawnedAtNs) / 1e6;
    f.peakRssKb = run.peakRssKb;
    return f;
}

int countMbpollReads(const std::string &stdoutPath)
{
    std::ifstream in(stdoutPath);
    std::string line;
    int reads = 0;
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
    std::vector<std::int64_t> times;
    for (const SimReply &r : replies)
        times.push_back(r.lastByteNs);
    f.periodMs = summarize(periodsMs(times));
    if (!replies.empty())
        f.pollsPerSecond
            = rate(replies.front().lastByteNs, replies.back().lastByteNs, replies.size());
    return f;
}

} // namespace rn::bench
