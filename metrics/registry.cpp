/*
 * Keeps running totals and the latest values for each sensor and writes them out in the Prometheus
 * text format. record folds a reading into the sensor's entry, and render only reads the entries,
 * so a scrape changes nothing. Histogram buckets are stored one by one and summed up during
 * rendering. There is no lock around the map, so record and render must not overlap on different
 * threads.
 */
#include "metrics/registry.h"

#include <charconv>
#include <cmath>

namespace rn {

namespace {

// Label values may hold anything; the text format escapes these three.
void appendEscaped(std::string &out, std::string_view value)
{
    for (char c : value) {
        switch (c) {
        case '\\':
            out += "\\\\";
            break;
        case '"':
            out += "\\\"";
            break;
        case '\n':
            out += "\\n";
            break;
        default:
            out += c;
        }
    }
}

void appendNumber(std::string &out, double value)
{
    // NaN and the infinities are handled first because to_chars would write "nan" and "inf", not
    // the spellings used here.
    if (std::isnan(value)) {
        out += "NaN";
        return;
    }
    if (std::isinf(value)) {
        out += value > 0 ? "+Inf" : "-Inf";
        return;
    }
    // 15 digits: enough for a timestamp to the millisecond, and 45.6 / 100 shows as 0.456.
    char buffer[32];
    // Ignores the locale, so the decimal point is always a dot. Trailing zeros are dropped: 1.0
    // comes out as 1. Sign, 15 digits, point and exponent fit well within 32 characters.
    auto result
        = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::general, 15);
    out.append(buffer, result.ptr);
}

// Counters stay clear of double, which would round them to 15 digits above. The largest value has
// 20 digits, so 24 characters are enough.
void appendInteger(std::string &out, std::uint64_t value)
{
    char buffer[24];
    auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    out.append(buffer, result.ptr);
}

// The help text is written as it stands, so it must hold no newline or backslash.
void appendFamily(
    std::string &out, std::string_view name, std::string_view type, std::string_view help)
{
    out += "# HELP ";
    out += name;
    out += ' ';
    out += help;
    out += "\n# TYPE ";
    out += name;
    out += ' ';
    out += type;
    out += '\n';
}

} // namespace

void MetricsRegistry::configure(std::string_view bus, std::uint8_t address)
{
    // Does nothing if the sensor is already there, so configuring it again keeps its counts.
    m_sensors.try_emplace(Key { std::string(bus), address });
}

void MetricsRegistry::record(const Reading &reading)
{
    // Creates the entry if configure was never called for this sensor.
    Sensor &sensor = m_sensors[Key { reading.bus, reading.address }];
    ++sensor.reads;
    ++sensor.outcomes[static_cast<std::size_t>(reading.outcome)];
    sensor.up = reading.ok();
    // A failed read clears both values, so their samples vanish from the scrape and the old
    // numbers are not repeated; lastSuccess stays.
    sensor.temperature = sensor.up ? reading.temperature : std::nullopt;
    sensor.humidity = sensor.up ? reading.humidity : std::nullopt;
    if (sensor.up)
        sensor.lastSuccess = reading.time;
    if (reading.rttMs) {
        double seconds = *reading.rttMs / 1000.0;
        for (std::size_t i = 0; i < kRttBounds.size(); ++i) {
            // Only the first bound that fits is counted, and a value equal to a bound belongs to
            // it. 25 ms is 0.025 s and goes to index 3, bound 0.03; 1.5 s fits none and shows only
            // in rttCount.
            if (seconds <= kRttBounds[i]) {
                ++sensor.rttBuckets[i];
                break;
            }
        }
        ++sensor.rttCount;
        sensor.rttSum += seconds;
    }
}

std::string MetricsRegistry::render() const
{
    std::string out;
    // An estimate to save regrowing; a longer result still fits, as the string grows.
    out.reserve(1024 + m_sensors.size() * 2400);

    // `{bus="…",address="…"` without the closing brace, so a caller can add a label.
    auto openLabels = [&out](const Key &key) {
        out += "{bus=\"";
        appendEscaped(out, key.first);
        out += "\",address=\"";
        appendInteger(out, key.second);
        out += '"';
    };
    auto sample = [&](std::string_view name, const Key &key, double value) {
        out += name;
        openLabels(key);
        out += "} ";
        appendNumber(out, value);
        out += '\n';
    };
    auto count = [&](std::string_view name, const Key &key, std::uint64_t value) {
        out += name;
        openLabels(key);
        out += "} ";
        appendInteger(out, value);
        out += '\n';
    };

    // The format wants a family's samples together under its header, hence one pass over the
    // sensors per family.
    appendFamily(out, "rn6402k_up", "gauge",
        "1 while the sensor answers, 0 after a failed read or before its first answer.");
    for (const auto &[key, sensor] : m_sensors)
        count("rn6402k_up", key, sensor.up ? 1 : 0);

    appendFamily(out, "rn6402k_temperature_celsius", "gauge", "Temperature of the latest read.");
    for (const auto &[key, sensor] : m_sensors) {
        if (sensor.temperature)
            sample("rn6402k_temperature_celsius", key, *sensor.temperature);
    }

    appendFamily(
        out, "rn6402k_humidity_ratio", "gauge", "Relative humidity of the latest read, 0 to 1.");
    for (const auto &[key, sensor] : m_sensors) {
        // Readings hold percent, the metric a ratio: 45.6 becomes 0.456.
        if (sensor.humidity)
            sample("rn6402k_humidity_ratio", key, *sensor.humidity / 100.0);
    }

    appendFamily(out, "rn6402k_last_success_timestamp_seconds", "gauge",
        "When the sensor last answered, in seconds since the Unix epoch.");
    for (const auto &[key, sensor] : m_sensors) {
        if (sensor.lastSuccess) {
            using namespace std::chrono;
            auto ms = duration_cast<milliseconds>(sensor.lastSuccess->time_since_epoch());
            sample("rn6402k_last_success_timestamp_seconds", key, ms.count() / 1000.0);
        }
    }

    appendFamily(out, "rn6402k_reads_total", "counter", "Reads sent to the sensor.");
    for (const auto &[key, sensor] : m_sensors)
        count("rn6402k_reads_total", key, sensor.reads);

    appendFamily(out, "rn6402k_read_failures_total", "counter", "Failed reads, by outcome.");
    for (const auto &[key, sensor] : m_sensors) {
        // Outcomes that never happened are written as 0, so their series exist before the first
        // failure.
        for (std::size_t i = 0; i < kOutcomeCount; ++i) {
            auto outcome = static_cast<Outcome>(i);
            // A late reply is still a reading; its time shows in the duration histogram.
            if (outcome == Outcome::Ok || outcome == Outcome::Late)
                continue;
            out += "rn6402k_read_failures_total";
            openLabels(key);
            out += ",outcome=\"";
            appendEscaped(out, outcomeToken(outcome));
            out += "\"} ";
            appendInteger(out, sensor.outcomes[i]);
            out += '\n';
        }
    }

    appendFamily(out, "rn6402k_exchange_duration_seconds", "histogram",
        "Time from a read's request sent to its reply's last byte.");
    for (const auto &[key, sensor] : m_sensors) {
        std::uint64_t cumulative = 0;
        // Goes one step past the bounds, for +Inf. Reads of 25, 40 and 1500 ms give 1 at 0.03, 2
        // from 0.05 up to 1, and 3 at +Inf, which must equal the _count sample.
        for (std::size_t i = 0; i <= kRttBounds.size(); ++i) {
            cumulative += i < kRttBounds.size() ? sensor.rttBuckets[i] : 0;
            out += "rn6402k_exchange_duration_seconds_bucket";
            openLabels(key);
            out += ",le=\"";
            if (i < kRttBounds.size())
                appendNumber(out, kRttBounds[i]);
            else
                out += "+Inf";
            out += "\"} ";
            appendInteger(out, i < kRttBounds.size() ? cumulative : sensor.rttCount);
            out += '\n';
        }
        sample("rn6402k_exchange_duration_seconds_sum", key, sensor.rttSum);
        count("rn6402k_exchange_duration_seconds_count", key, sensor.rttCount);
    }
    return out;
}

} // namespace rn
