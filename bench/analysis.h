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
    Summary periodMs;
    double pollsPerSecond = 0;
    Summary sendToScreenMs;
    std::vector<double> latencyUs; // reply's last byte to the value box
    Summary latency;
    double cpuPerPollUs = 0;
    long peakRssKb = 0;
};

ToolFigures analyseTool(int baud, const PollRun &run, const std::vector<SimReply> &replies);

struct MbpollFigures {
    int baud = 0;
    int intervalMs = 0;
    int sent = 0; // requests the simulator saw
    int decoded = 0; // register sets mbpoll printed
    int lost = 0;
    Summary periodMs; // between the simulator's replies
    double pollsPerSecond = 0;
    double cpuPerPollUs = 0;
    long peakRssKb = 0;
};

// mbpoll prints "[2]: <value>" for each poll that read both registers.
int countMbpollReads(const std::string &stdoutPath);

MbpollFigures analyseMbpoll(
    int baud, int intervalMs, const std::vector<SimReply> &replies, int requests, int reads);

} // namespace rn::bench
