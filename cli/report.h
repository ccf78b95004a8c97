#pragma once

#include "cli/exchange.h"

#include <chrono>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace rn::cli {

using WallClock = std::chrono::system_clock;

// ISO 8601 in local time with milliseconds and the offset from UTC:
// 2026-03-01T14:05:09.123+01:00.
std::string isoTime(WallClock::time_point t);

// Temperature and humidity from a good reply to the two-register read, decoded as the window
// decodes them; empty for a register that holds no valid reading.
struct Measurement {
    std::optional<double> temperature;
    std::optional<double> humidity;
};
Measurement measurementOf(std::span<const std::uint8_t> reply);

// "25.00 °C  60.00 %RH", with "--" for a missing reading.
std::string measurementText(const Measurement &m);

// One JSON object without a line end. Readings with two decimals, null when missing; rtt_ms
// with one decimal. The outcome is left out when empty.
std::string measurementJson(const std::string &time, int address, const Measurement &m,
    std::optional<double> rttMs, std::string_view outcome = {});

// The CSV log: its header line, and one row for a read, good or failed, without line ends.
std::string csvHeader();
std::string csvRow(const std::string &time, int address, const std::optional<Measurement> &m,
    Outcome outcome, std::optional<double> rttMs);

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

// A text as a JSON string, quotes included.
std::string jsonString(const std::string &text);

} // namespace rn::cli
