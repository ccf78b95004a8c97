#pragma once

#include "reading/reading.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace rn {

// The readings of a run as the window showed them, good and failed, in bounded memory: the most
// recent ones as they were read, older ones summed up per interval.
class History {
public:
    using Clock = std::chrono::system_clock;

    struct Limits {
        std::size_t recentPoints = std::size_t(1) << 20; // kept as read
        std::size_t buckets = std::size_t(1) << 16; // summaries of the older ones
        std::int64_t bucketMs = 10'000; // a summary's first interval; doubles when they run out
        std::size_t markers = 4096;
    };

    // One reading kept as read: 24 bytes.
    struct Point {
        std::int64_t ms = 0; // since the epoch
        float temperature = 0; // NaN when absent
        float humidity = 0;
        float rttMs = 0; // NaN when absent
        std::uint8_t address = 0;
        Outcome outcome = Outcome::NoReply;
        // A stretch without readings much longer than the polling came before it: polling
        // stopped or the port went away, and no line may bridge it.
        bool afterSilence = false;
    };

    // min / max / sum / count of one quantity, and where failures and silences fell among its
    // values: a line through them breaks there, not only where nothing was held.
    struct Summary {
        enum Cut : std::uint8_t { cutBefore = 1, cutWithin = 2, cutAfter = 4 };
        float min = 0;
        float max = 0;
        double sum = 0;
        std::uint32_t count = 0; // readings that held it
        std::uint32_t missing = 0; // exchanges that failed or held no value for it
        std::uint8_t cuts = 0; // Cut bits; only cutBefore while it holds no value
        double mean() const { return count ? sum / count : 0.0; }
        void add(float value);
        void fail(); // counted as missing, and a cut
        void cut();
        // `later` summed up what came after all this holds.
        void merge(const Summary &later);
    };

    // The older readings of one interval.
    struct Bucket {
        std::int64_t startMs = 0;
        Summary temperature;
        Summary humidity;
    };

    static constexpr std::size_t markerText = 64;

    enum class MarkerKind { Calibration, Address };
    struct Marker {
        std::int64_t ms = 0;
        MarkerKind kind = MarkerKind::Calibration;
        std::string text; // the value written, as the operator sees it; kept to markerText bytes
    };

    // One pixel column of a span: what its readings reached, and, when it holds a value,
    // whether the line from the last value before it breaks: a failure or a silence lies
    // between, or among the values of the column that value is in (a column is one pixel).
    struct Column {
        Summary temperature;
        Summary humidity;
        bool temperatureBreaksBefore = false;
        bool humidityBreaksBefore = false;
    };

    History();
    explicit History(Limits limits);

    // temperature and humidity as shown, with the display correction. A reading older than the
    // newest is kept at the newest's time, so the record stays in order.
    void add(const Reading &reading);
    void addMarker(Clock::time_point time, MarkerKind kind, std::string text);

    // Columns of equal width over [fromMs, toMs).
    std::vector<Column> columns(std::int64_t fromMs, std::int64_t toMs, int count) const;

    // The readings kept as read with fromMs <= ms < toMs, oldest first.
    std::vector<Point> recent(std::int64_t fromMs, std::int64_t toMs) const;
    std::vector<Marker> markers(std::int64_t fromMs, std::int64_t toMs) const;

    std::size_t recentCount() const { return m_size; }
    std::size_t bucketCount() const { return m_buckets.size(); }
    std::int64_t bucketMs() const { return m_bucketMs; }
    std::uint64_t totalCount() const { return m_total; }
    std::optional<std::int64_t> firstMs() const;
    std::optional<std::int64_t> lastMs() const;
    const std::vector<Bucket> &buckets() const { return m_buckets; }

    // What its storage holds reserved, in bytes; never more than bytesBound().
    std::size_t bytesUsed() const;
    // The most it can ever hold, from its limits.
    std::size_t bytesBound() const;

    static Reading readingOf(const Point &point);

private:
    const Point &at(std::size_t i) const { return m_ring[(m_head + i) % m_limits.recentPoints]; }
    std::size_t lowerBound(std::int64_t ms) const;
    void retire(const Point &point);
    void halveBuckets();

    Limits m_limits;
    std::vector<Point> m_ring; // capacity fixed at recentPoints
    std::size_t m_head = 0; // the oldest
    std::size_t m_size = 0;
    std::vector<Bucket> m_buckets; // oldest first, each at a multiple of m_bucketMs
    std::int64_t m_bucketMs;
    std::vector<Marker> m_markers; // oldest first
    std::int64_t m_lastMs = INT64_MIN;
    std::int64_t m_steps[2] = { 0, 0 }; // between the last readings, the newest first
    std::uint64_t m_total = 0;
};

} // namespace rn
