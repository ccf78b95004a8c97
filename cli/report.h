#pragma once

#include "cli/exchange.h"
#include "reading/format.h"

#include <chrono>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace rn::cli {

using WallClock = std::chrono::system_clock;

// The round-trip times of the good reads, kept in tenths of a millisecond as they are shown, so
// that a poll of a year holds a few hundred counts rather than every time.
class RoundTrips {
public:
    void add(double ms);
    bool empty() const { return m_count == 0; }
    double min() const;
    double median() const;
    double max() const;

private:
    std::map<long long, long long> m_tenths; // tenths of a ms, and how many reads took them
    long long m_count = 0;
};

// What a poll did, for its last line.
struct PollTally {
    long long polls = 0;
    long long good = 0; // late ones included
    long long late = 0;
    std::map<std::string, long long> failures; // by name: "no reply", "exception 02", ...
    RoundTrips rtt;
    long long unwritten = 0; // rows that did not go out
};

// "200 polls, 198 ok, 2 no reply, 1.0 % lost, rtt min/median/max 15.8/16.0/17.2 ms": the counts
// first, as scripts read them, then the loss and the round trips where there are any.
std::string pollSummary(const PollTally &t);

// A number with one decimal.
std::string oneDecimal(double value);

} // namespace rn::cli
