/*
 * Turns one Reading into a line of terminal text, JSON, CSV or InfluxDB line protocol. The writers
 * share a few helpers: valueOf drops the values of a failed read, shown and rttShown format a
 * number or put in the text that stands for a missing one, and isoTime supplies the local time.
 * They differ mainly in that missing text ("--", null or an empty cell), while the InfluxDB writer
 * leaves the whole field out. No state is kept between calls.
 */
#include "reading/format.h"

#include "protocol/numbers.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <ctime>

namespace rn {

namespace {

// Withholds a value that is still set on a failed read. A late reply passes, since ok() accepts
// it.
std::optional<double> valueOf(const Reading &r, const std::optional<double> &value)
{
    return r.ok() ? value : std::nullopt;
}

std::string shown(const std::optional<double> &value, std::string_view missing)
{
    return value ? formatFixed2(*value) : std::string(missing);
}

// As printf's %.1f writes it.
std::string oneDecimal(double value)
{
    char out[32];
    const auto end = std::to_chars(out, out + sizeof out, value, std::chars_format::fixed, 1);
    return std::string(out, end.ec == std::errc() ? end.ptr : out);
}

std::string rttShown(const Reading &r, std::string_view missing)
{
    // Not tied to r.ok(): a failed read still shows a round trip if one was measured.
    return r.rttMs ? oneDecimal(*r.rttMs) : std::string(missing);
}

std::string influxEscaped(std::string_view text, std::string_view special)
{
    std::string out;
    out.reserve(text.size());
    for (const char c : text) {
        if (c == '\n' || c == '\r') {
            out += "\\ ";
            continue;
        }
        if (special.find(c) != std::string_view::npos)
            out += '\\';
        out += c;
    }
    return out;
}

} // namespace

std::string isoTime(std::chrono::system_clock::time_point t)
{
    // Rounding down rather than towards zero keeps the milliseconds in 0 to 999 before 1970 too:
    // -1 ms becomes second -1 and 999 ms.
    const auto ms = std::chrono::floor<std::chrono::milliseconds>(t.time_since_epoch());
    const auto whole = std::chrono::floor<std::chrono::seconds>(ms);
    const std::time_t seconds = static_cast<std::time_t>(whole.count());
    const long milli = static_cast<long>((ms - whole).count());
    std::tm local {};
    ::localtime_r(&seconds, &local);
    // Minutes east of UTC. The sign is written separately from the magnitude, so -12600 s gives
    // -210 and then "-03:30".
    const long offset = local.tm_gmtoff / 60;
    const long magnitude = offset < 0 ? -offset : offset;
    // Written digit by digit: a line of the log is written for every reading.
    std::string out(29, '0'); // 2026-12-31T20:00:00.000+00:00
    // Fills the field from its last digit backwards, so short values get leading zeros: 7 with
    // width 3 is written as "007". Digits beyond the width are dropped.
    const auto put = [&out](std::size_t at, long value, int width) {
        for (int i = width - 1; i >= 0; --i, value /= 10)
            out[at + std::size_t(i)] = static_cast<char>('0' + value % 10);
    };
    put(0, local.tm_year + 1900L, 4);
    out[4] = '-';
    put(5, local.tm_mon + 1L, 2);
    out[7] = '-';
    put(8, local.tm_mday, 2);
    out[10] = 'T';
    put(11, local.tm_hour, 2);
    out[13] = ':';
    put(14, local.tm_min, 2);
    out[16] = ':';
    put(17, local.tm_sec, 2);
    out[19] = '.';
    put(20, milli, 3);
    out[23] = offset < 0 ? '-' : '+';
    put(24, magnitude / 60, 2);
    out[26] = ':';
    put(27, magnitude % 60, 2);
    return out;
}

std::string readingText(const Reading &r)
{
    return shown(valueOf(r, r.temperature), "--") + " °C  " + shown(valueOf(r, r.humidity), "--")
        + " %RH";
}

std::string readingTimedText(const Reading &r)
{
    return isoTime(r.time) + "  " + readingText(r);
}

std::string readingBusText(const Reading &r)
{
    std::string text = "address " + std::to_string(r.address) + "  " + readingText(r);
    if (r.outcome != Outcome::Ok)
        text += "  " + std::string(outcomeToken(r.outcome));
    return text;
}

std::string readingBusTimedText(const Reading &r)
{
    return isoTime(r.time) + "  " + readingBusText(r);
}

std::string readingJson(const Reading &r)
{
    return "{\"time\": " + jsonString(isoTime(r.time))
        + ", \"address\": " + std::to_string(r.address)
        + ", \"temperature\": " + shown(valueOf(r, r.temperature), "null") + ", \"humidity\": "
        + shown(valueOf(r, r.humidity), "null") + ", \"rtt_ms\": " + rttShown(r, "null")
        + ", \"outcome\": " + jsonString(outcomeToken(r.outcome)) + "}";
}

std::string jsonString(std::string_view text)
{
    std::string out = "\"";
    for (const char c : text) {
        // Where char is signed, UTF-8 bytes from 0x80 up are negative and would pass for control
        // characters below 0x20; unsigned, they are copied unchanged.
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

std::string readingsCsvHeader()
{
    return "time,address,temperature,humidity,outcome,rtt_ms";
}

std::string readingsCsvRow(const Reading &r)
{
    // Cells are joined without quoting, which holds because numbers, the ISO time and the outcome
    // tokens contain no comma or quote. The order must match readingsCsvHeader.
    return isoTime(r.time) + "," + std::to_string(r.address) + ","
        + shown(valueOf(r, r.temperature), "") + "," + shown(valueOf(r, r.humidity), "") + ","
        + std::string(outcomeToken(r.outcome)) + "," + rttShown(r, "");
}

std::string readingInflux(const Reading &r, std::string_view measurement)
{
    std::string line = influxMeasurement(measurement);
    if (!r.bus.empty())
        line += ",port=" + influxTag(r.bus);
    // The space ends the tags and starts the fields.
    line += ",address=" + std::to_string(r.address) + " ";
    // The format has no NaN or infinity: such a value is left out like a missing one.
    const auto field = [&](const char *key, const std::optional<double> &value) {
        // Each optional field brings its own trailing comma. That works because outcome is always
        // written last, so the list never ends in a comma.
        if (value && std::isfinite(*value))
            line += std::string(key) + "=" + formatFixed2(*value) + ",";
    };
    field("temperature", valueOf(r, r.temperature));
    field("humidity", valueOf(r, r.humidity));
    if (r.rttMs && std::isfinite(*r.rttMs))
        line += "rtt_ms=" + oneDecimal(*r.rttMs) + ",";
    line += "outcome=" + influxString(outcomeToken(r.outcome)) + " ";
    const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(r.time.time_since_epoch());
    return line + std::to_string(ns.count());
}

std::string influxMeasurement(std::string_view name)
{
    return influxEscaped(name, ", ");
}

std::string influxTag(std::string_view text)
{
    return influxEscaped(text, ",= ");
}

// Inside quotes only the quote and the backslash need escaping; commas, spaces and equals signs
// stay as they are.
std::string influxString(std::string_view text)
{
    std::string out = "\"";
    for (const char c : text) {
        if (c == '\n' || c == '\r') {
            out += ' ';
            continue;
        }
        if (c == '"' || c == '\\')
            out += '\\';
        out += c;
    }
    return out + "\"";
}

} // namespace rn
