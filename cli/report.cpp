#include "cli/report.h"

#include "cli/words.h"
#include "protocol/numbers.h"
#include "protocol/readings.h"
#include "protocol/sensorprotocol.h"
#include "reading/reading.h"

#include <cmath>
#include <cstdio>
#include <ctime>
#include <iterator>

namespace rn::cli {

namespace {

std::optional<double> readingAt(std::span<const std::uint8_t> reply, std::size_t at)
{
    if (reply.size() < at + 2)
        return std::nullopt;
    const proto::Reading r = proto::readingOf(proto::word(&reply[at]));
    if (r.kind == proto::Reading::Kind::Invalid)
        return std::nullopt;
    return r.value;
}

std::string shown(const std::optional<double> &value, const char *missing)
{
    return value ? formatFixed2(*value) : missing;
}

} // namespace

std::string isoTime(WallClock::time_point t)
{
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(t.time_since_epoch());
    const std::time_t seconds = static_cast<std::time_t>(ms.count() / 1000);
    long milli = static_cast<long>(ms.count() % 1000);
    std::tm local {};
    ::localtime_r(&seconds, &local);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y-%m-%dT%H:%M:%S", &local);
    const long offset = local.tm_gmtoff / 60;
    const long magnitude = offset < 0 ? -offset : offset;
    char out[64];
    std::snprintf(out, sizeof out, "%s.%03ld%c%02ld:%02ld", stamp, milli, offset < 0 ? '-' : '+',
        magnitude / 60, magnitude % 60);
    return out;
}

Measurement measurementOf(std::span<const std::uint8_t> reply)
{
    return { readingAt(reply, 3), readingAt(reply, 5) };
}

std::string measurementText(const Measurement &m)
{
    return shown(m.temperature, "--") + " °C  " + shown(m.humidity, "--") + " %RH";
}

std::string measurementJson(const std::string &time, int address, const Measurement &m,
    std::optional<double> rttMs, std::string_view outcome)
{
    std::string out = "{\"time\": " + jsonString(time) + ", \"address\": " + std::to_string(address)
        + ", \"temperature\": " + shown(m.temperature, "null")
        + ", \"humidity\": " + shown(m.humidity, "null")
        + ", \"rtt_ms\": " + (rttMs ? oneDecimal(*rttMs) : std::string("null"));
    if (!outcome.empty())
        out += std::string(", \"outcome\": ") + jsonString(std::string(outcome));
    return out + "}";
}

std::string csvHeader()
{
    return "time,address,temperature,humidity,outcome,rtt_ms";
}

std::string csvRow(const std::string &time, int address, const std::optional<Measurement> &m,
    Outcome outcome, std::optional<double> rttMs)
{
    std::string row = time + "," + std::to_string(address) + ",";
    if (m)
        row += shown(m->temperature, "") + "," + shown(m->humidity, "");
    else
        row += ",";
    return row + "," + std::string(outcomeToken(outcome)) + "," + (rttMs ? oneDecimal(*rttMs) : "");
}

void RoundTrips::add(double ms)
{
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

std::string jsonString(const std::string &text)
{
    std::string out = "\"";
    for (const char c : text) {
        const auto u = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (u < 0x20) {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\u%04x", u);
            out += escaped;
        } else {
            out += c;
        }
    }
    return out + "\"";
}

} // namespace rn::cli
