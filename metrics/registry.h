#pragma once

#include "reading/reading.h"

#include <array>
#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace rn {

// What a scrape shows of each sensor: fed every reading as it is taken, rendered only when a
// scrape asks, so serving metrics never touches the line.
class MetricsRegistry {
public:
    // Upper bounds of the round-trip histogram, in seconds: one character at 9600 baud is about
    // 1 ms, a whole read 10 to 30 ms, and a sensor gives up on a reply after about half a second.
    static constexpr std::array<double, 10> kRttBounds { 0.005, 0.01, 0.02, 0.03, 0.05, 0.1, 0.2,
        0.3, 0.5, 1.0 };

    // A sensor that is to be polled: it shows as down until its first good reading.
    void configure(std::string_view bus, std::uint8_t address);
    void record(const Reading &reading);

    std::string render() const;

private:
    struct Sensor {
        bool up = false;
        // Those of the latest reading: absent while the sensor does not answer.
        std::optional<double> temperature;
        std::optional<double> humidity;
        std::optional<std::chrono::system_clock::time_point> lastSuccess;
        std::uint64_t reads = 0;
        std::array<std::uint64_t, kOutcomeCount> outcomes {};
        std::array<std::uint64_t, kRttBounds.size()> rttBuckets {}; // not cumulative
        std::uint64_t rttCount = 0;
        double rttSum = 0; // seconds
    };
    using Key = std::pair<std::string, std::uint8_t>;

    std::map<Key, Sensor> m_sensors; // ordered, so a scrape lists them by bus, then address
};

} // namespace rn
