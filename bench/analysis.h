#pragma once

#include "bench/results.h"

#include <string>
#include <vector>

namespace rn::bench {

struct Summary {
    std::size_t count = 0;
    double min = 0;
    double median = 0;
    double p99 = 0;
    double max = 0;
};

// Percentiles interpolated between neighbouring ranks.
Summary summarize(std::vector<double> values);

// One exchange at the wire's pace: 8 request and 9 reply characters of 10 bits, the sensor's
// turnaround and the 3.5-character silence that ends the request.
double floorMs(int baud, double turnaroundMs);

// The value boxes' texts a measurement reply should produce (corrections 0).
std::pair<std::string, std::string> expectedValues(const std::string &replyHex);

struct ToolFigures {
    int baud = 0;
    int sent = 0;
    int decoded = 0;
    int lost = 0;
    int strayPasses = 0; // receive passes that matched no reply of the simulator
    int simReplies = 0; // replies the simulator wrote
    std::vector<double> periodsMs;
    Summary periodMs;
    double pollsPerSecond = 0;
    double pollSpanS = 0; // first poll to last
    std::vector<double> latencyUs; // reply's last byte to the model holding its values
    Summary latency;
    std::vector<double> paintedUs; // the window: reply's last byte to both value boxes painted
    Summary painted;
    int unpainted = 0; // the window: decoded replies whose values no paint showed
    std::int64_t cpuUs = 0;
    std::int64_t xServerCpuUs = -1;
    double cpuPerPollUs = 0;
    std::vector<double> segmentCpuPerPollUs; // merged: each segment's own, in run order
    double xServerCpuPerPollUs = -1;
    std::vector<double> startupsMs; // the window: its start to the end of its first paint
    double startupMs = -1; // their median
    long peakRssKb = 0;
};

// spawnedAtNs: when the parent started the program, for the start-up time (0: none).
ToolFigures analyseTool(int baud, const PollRun &run, const std::vector<SimReply> &replies,
    std::int64_t spawnedAtNs = 0);
// Runs of the same client in segments, as one: counts and samples added up, the median start,
// the highest peak.
ToolFigures merge(const std::vector<ToolFigures> &segments);

struct MbpollFigures {
    int baud = 0;
    int intervalMs = 0;
    int sent = 0; // requests the simulator saw
    int decoded = 0; // register sets mbpoll printed
    int lost = 0;
    Summary periodMs; // between the simulator's replies
    double pollsPerSecond = 0;
    double cpuPerPollUs = 0; // from its first reply to its last
    long peakRssKb = 0;
};

// The plain-Qt yardstick: polls are its ticks, and it has no replies to decode.
struct FloorFigures {
    int polls = 0;
    std::vector<double> periodsMs;
    Summary periodMs;
    double pollsPerSecond = 0;
    double pollSpanS = 0;
    std::int64_t cpuUs = 0;
    std::int64_t xServerCpuUs = -1;
    double cpuPerPollUs = 0;
    std::vector<double> segmentCpuPerPollUs;
    double xServerCpuPerPollUs = -1;
    std::vector<double> startupsMs;
    double startupMs = -1;
    long peakRssKb = 0;
};

FloorFigures analyseFloor(const PollRun &run, std::int64_t spawnedAtNs);
FloorFigures merge(const std::vector<FloorFigures> &segments);

// One program's CPU per poll against another's, segment by segment. The runs of a segment are
// taken in one stretch (not always next to each other: their order turns), so a burst of load
// from elsewhere on the machine moves one segment's pair rather than the verdict; the median of
// the pairs is what a target is judged on.
struct Share {
    std::vector<double> bySegment;
    double median = 0; // 0 when a segment is missing or had no CPU
    double pooled = 0; // all polls of one against all of the other
};

Share shareOf(const std::vector<double> &ours, const std::vector<double> &base, double pooledOurs,
    double pooledBase);
template <typename A, typename B> Share shareOf(const A &ours, const B &base)
{
    return shareOf(
        ours.segmentCpuPerPollUs, base.segmentCpuPerPollUs, ours.cpuPerPollUs, base.cpuPerPollUs);
}

// "median ×0.97 of 5 segments (×0.91 ×0.95 ×0.97 ×1.01 ×1.04), all polls ×0.96", at decimals.
std::string describe(const Share &s, int decimals);

// mbpoll prints "[2]: <value>" for each poll that read both registers.
int countMbpollReads(const std::string &stdoutPath);

MbpollFigures analyseMbpoll(
    int baud, int intervalMs, const std::vector<SimReply> &replies, int requests, int reads);

} // namespace rn::bench
