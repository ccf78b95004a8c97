/*
 * Records readings and turns a time span of them into columns for drawing. A new reading enters a
 * ring; once that is full, the oldest one is folded into a bucket, and when the buckets run out
 * their interval doubles and those that now share a start merge. Columns are built from the
 * buckets first and the ring second, which relies on stored times never going down. Summaries
 * carry their cut bits through these steps, so a failure or silence still breaks the line after
 * the readings themselves are gone.
 */
#include "history/history.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace rn {

namespace {

constexpr float absent = std::numeric_limits<float>::quiet_NaN();

// A step between readings this much longer than the pace before it is a silence; the floor
// keeps readings that came at the same millisecond from making every later step one.
constexpr std::int64_t silenceFactor = 10;
constexpr std::int64_t shortestSilenceMs = 1000;

std::int64_t msOf(History::Clock::time_point t)
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(t.time_since_epoch()).count();
}

// Floor division: buckets before 1970 still start at a multiple of the interval.
std::int64_t floorTo(std::int64_t ms, std::int64_t step)
{
    // Integer division cuts toward zero: -5 by 10 gives 0, and the correction makes it -1, so the
    // bucket starts at -10 and not at 0.
    std::int64_t q = ms / step;
    if (ms % step != 0 && ms < 0)
        --q;
    return q * step;
}

void addValue(History::Summary &s, float value)
{
    if (std::isnan(value))
        s.fail();
    else
        s.add(value);
}

void addPoint(History::Summary &s, const History::Point &point, float value)
{
    // The silence lies before the reading, so the cut must go in ahead of its value.
    if (point.afterSilence)
        s.cut();
    addValue(s, value);
}

} // namespace

// The flag went into the padding: the bound of its memory stays as it was.
static_assert(sizeof(History::Point) == 24);

void History::Summary::add(float value)
{
    // A cut that was last now has a value after it, so it lies within; a cutBefore stays as it is.
    if (cuts & cutAfter)
        cuts = static_cast<std::uint8_t>((cuts & ~cutAfter) | cutWithin);
    if (count == 0) {
        min = max = value;
    } else {
        min = std::min(min, value);
        max = std::max(max, value);
    }
    sum += value;
    ++count;
}

void History::Summary::fail()
{
    ++missing;
    cut();
}

void History::Summary::cut()
{
    // Without a value yet the break lies before the first one to come, otherwise after the last
    // one held.
    cuts |= count ? cutAfter : cutBefore;
}

void History::Summary::merge(const Summary &other)
{
    // Settled before the counts change below, as the cases depend on them. Where one side holds no
    // value, its cuts fall before the later values or after the earlier ones. Where both do, a cut
    // at the seam ends up inside: cutAfter here and cutBefore in the later one give cutWithin.
    int joined;
    if (count == 0)
        joined = (cuts ? cutBefore : 0) | other.cuts;
    else if (other.count == 0)
        joined = cuts | (other.cuts ? cutAfter : 0);
    else
        joined = (cuts & (cutBefore | cutWithin)) | (other.cuts & cutAfter)
            | ((cuts & cutAfter) || (other.cuts & (cutBefore | cutWithin)) ? cutWithin : 0);
    cuts = static_cast<std::uint8_t>(joined);
    if (other.count != 0) {
        // The min and max of an empty summary are 0 without any reading behind them, so they are
        // replaced, not compared.
        if (count == 0) {
            min = other.min;
            max = other.max;
        } else {
            min = std::min(min, other.min);
            max = std::max(max, other.max);
        }
        sum += other.sum;
        count += other.count;
    }
    missing += other.missing;
}

History::History() : History(Limits {}) { }

History::History(Limits limits)
    : m_limits(limits), m_bucketMs(std::max<std::int64_t>(1, limits.bucketMs))
{
    // A ring of 0 would make the modulo in at() divide by zero, as an interval of 0 would the
    // division in floorTo; both are raised to 1.
    m_limits.recentPoints = std::max<std::size_t>(1, m_limits.recentPoints);
    m_limits.buckets = std::max<std::size_t>(2, m_limits.buckets);
    // Reserved once; the pages are touched only as readings come.
    m_ring.reserve(m_limits.recentPoints);
    m_buckets.reserve(m_limits.buckets);
}

void History::add(const Reading &reading)
{
    Point p;
    // The binary search in lowerBound and the last-bucket test in retire need times in order, so
    // after the clock is set back readings take the previous time. The starting INT64_MIN lets the
    // first one through unchanged.
    p.ms = std::max(msOf(reading.time), m_lastMs);
    const bool ok = reading.ok();
    // A failed exchange is stored without values even if the reading carries some; addValue later
    // counts the NaN as missing.
    p.temperature = ok && reading.temperature ? static_cast<float>(*reading.temperature) : absent;
    p.humidity = ok && reading.humidity ? static_cast<float>(*reading.humidity) : absent;
    p.rttMs = reading.rttMs ? static_cast<float>(*reading.rttMs) : absent;
    p.address = reading.address;
    p.outcome = reading.outcome;
    // The pace is the shorter of the two steps before, so a lone reading between two
    // silences does not make the second one look like the polling.
    if (m_total > 0) {
        // Skipped for the first reading: subtracting the initial INT64_MIN could overflow.
        const std::int64_t step = p.ms - m_lastMs;
        if (m_total > 1) {
            // With three readings or more before this one both steps are real; with two,
            // m_steps[1] is still 0 and would win the minimum.
            const std::int64_t pace = m_total > 2 ? std::min(m_steps[0], m_steps[1]) : m_steps[0];
            // At a pace of 200 ms a step of 2000 ms is no silence but 2001 ms is; at 50 ms the
            // floor decides, and 1000 ms is enough.
            p.afterSilence = step >= shortestSilenceMs && step > silenceFactor * pace;
        }
        m_steps[1] = m_steps[0];
        m_steps[0] = step;
    }
    m_lastMs = p.ms;
    ++m_total;

    const std::size_t capacity = m_limits.recentPoints;
    if (m_size < capacity) {
        m_ring.push_back(p);
        ++m_size;
        return;
    }
    // The slot at m_head holds the oldest reading, which must be summed up before the new one
    // overwrites it. Until the ring is full m_head stays 0.
    retire(m_ring[m_head]);
    m_ring[m_head] = p;
    m_head = (m_head + 1) % capacity;
}

void History::retire(const Point &point)
{
    std::int64_t start = floorTo(point.ms, m_bucketMs);
    // Readings retire oldest first, so only the last bucket can be the one they belong to.
    if (m_buckets.empty() || m_buckets.back().startMs != start) {
        if (m_buckets.size() == m_limits.buckets) {
            halveBuckets();
            // The interval has doubled, so the start is worked out again and may now match the
            // last bucket: with 10000 ms doubled, a reading at 30000 joins the bucket at 20000.
            start = floorTo(point.ms, m_bucketMs);
        }
        if (m_buckets.empty() || m_buckets.back().startMs != start)
            m_buckets.push_back(Bucket { start, {}, {} });
    }
    Bucket &b = m_buckets.back();
    addPoint(b.temperature, point, point.temperature);
    addPoint(b.humidity, point, point.humidity);
}

void History::halveBuckets()
{
    m_bucketMs *= 2;
    std::size_t out = 0;
    // Compacts in place: out never passes i, so no bucket is overwritten unread. Starts 0, 10000
    // and 20000 become 0 and 20000 at an interval of 20000, the earlier bucket taking in the later
    // as merge requires.
    for (std::size_t i = 0; i < m_buckets.size(); ++i) {
        Bucket b = m_buckets[i];
        b.startMs = floorTo(b.startMs, m_bucketMs);
        if (out > 0 && m_buckets[out - 1].startMs == b.startMs) {
            m_buckets[out - 1].temperature.merge(b.temperature);
            m_buckets[out - 1].humidity.merge(b.humidity);
        } else {
            m_buckets[out++] = b;
        }
    }
    m_buckets.resize(out);
}

void History::addMarker(Clock::time_point time, MarkerKind kind, std::string text)
{
    if (text.size() > markerText)
        text.resize(markerText);
    text.shrink_to_fit();
    // Reserved in full at the first marker, since growth by push_back could overshoot the number
    // bytesBound counts.
    if (m_markers.capacity() < m_limits.markers)
        m_markers.reserve(m_limits.markers);
    // With a limit of 0 the size test below would hold for an empty vector, and erasing its
    // begin() is undefined.
    if (m_limits.markers == 0)
        return;
    if (m_markers.size() == m_limits.markers)
        m_markers.erase(m_markers.begin());
    m_markers.push_back(Marker { msOf(time), kind, std::move(text) });
}

// Index of the first ring reading at or after ms, counted from the oldest and not by slot; m_size
// when there is none.
std::size_t History::lowerBound(std::int64_t ms) const
{
    std::size_t lo = 0;
    std::size_t hi = m_size;
    while (lo < hi) {
        const std::size_t mid = lo + (hi - lo) / 2;
        if (at(mid).ms < ms)
            lo = mid + 1;
        else
            hi = mid;
    }
    return lo;
}

std::vector<History::Column> History::columns(
    std::int64_t fromMs, std::int64_t toMs, int count) const
{
    std::vector<Column> out;
    if (count <= 0 || toMs <= fromMs)
        return out;
    out.resize(static_cast<std::size_t>(count));
    const long double span = static_cast<long double>(toMs - fromMs);
    // Expects fromMs <= ms < toMs. Over 0 to 1000 with 4 columns, 250 goes to column 1 and 999 to
    // column 3; the min catches a quotient rounded up to count.
    auto columnOf = [&](std::int64_t ms) {
        const auto c
            = static_cast<std::size_t>((ms - fromMs) * static_cast<long double>(count) / span);
        return std::min(c, out.size() - 1);
    };

    // Summaries first: they are all older than the readings kept as read.
    auto b = std::lower_bound(m_buckets.begin(), m_buckets.end(), fromMs - m_bucketMs + 1,
        [](const Bucket &x, std::int64_t ms) { return x.startMs < ms; });
    // A bucket that starts before the span may still reach into it: with fromMs 25000 and an
    // interval of 10000 the search begins at 15001 and finds the one at 20000, drawn in the first
    // column. A bucket goes whole into the column of its start, even when its interval covers
    // several.
    for (; b != m_buckets.end() && b->startMs < toMs; ++b) {
        Column &c = out[columnOf(std::max(b->startMs, fromMs))];
        c.temperature.merge(b->temperature);
        c.humidity.merge(b->humidity);
    }
    for (std::size_t i = lowerBound(fromMs); i < m_size; ++i) {
        const Point &p = at(i);
        if (p.ms >= toMs)
            break;
        Column &c = out[columnOf(p.ms)];
        addPoint(c.temperature, p, p.temperature);
        addPoint(c.humidity, p, p.humidity);
    }

    // A cut anywhere since the last value breaks the line into the next one.
    auto mark = [&out](Summary Column::*summary, bool Column::*breaks) {
        bool pending = false;
        for (Column &c : out) {
            const Summary &s = c.*summary;
            // An empty column passes an earlier break on and adds its own, so a value, a failure
            // and a value in three columns break at the third.
            if (s.count == 0) {
                pending = pending || s.cuts != 0;
                continue;
            }
            c.*breaks = pending || (s.cuts & Summary::cutBefore);
            pending = (s.cuts & (Summary::cutWithin | Summary::cutAfter)) != 0;
        }
    };
    mark(&Column::temperature, &Column::temperatureBreaksBefore);
    mark(&Column::humidity, &Column::humidityBreaksBefore);
    return out;
}

std::vector<History::Point> History::recent(std::int64_t fromMs, std::int64_t toMs) const
{
    std::vector<Point> out;
    for (std::size_t i = lowerBound(fromMs); i < m_size && at(i).ms < toMs; ++i)
        out.push_back(at(i));
    return out;
}

std::vector<History::Marker> History::markers(std::int64_t fromMs, std::int64_t toMs) const
{
    std::vector<Marker> out;
    for (const Marker &m : m_markers)
        if (m.ms >= fromMs && m.ms < toMs)
            out.push_back(m);
    return out;
}

std::optional<std::int64_t> History::firstMs() const
{
    // This is the start of the interval, which can be earlier than the first reading in it.
    if (!m_buckets.empty())
        return m_buckets.front().startMs;
    if (m_size)
        return at(0).ms;
    return std::nullopt;
}

std::optional<std::int64_t> History::lastMs() const
{
    // The buckets need no look: a reading retires only when a newer one takes its slot, so the
    // ring never empties.
    if (m_size)
        return at(m_size - 1).ms;
    return std::nullopt;
}

std::size_t History::bytesUsed() const
{
    std::size_t bytes = sizeof(*this) + m_ring.capacity() * sizeof(Point)
        + m_buckets.capacity() * sizeof(Bucket) + m_markers.capacity() * sizeof(Marker);
    for (const Marker &m : m_markers)
        if (m.text.capacity() > sizeof(m.text)) // beyond the small-string buffer
            bytes += m.text.capacity() + 1;
    return bytes;
}

std::size_t History::bytesBound() const
{
    return sizeof(*this) + m_limits.recentPoints * sizeof(Point) + m_limits.buckets * sizeof(Bucket)
        + m_limits.markers * (sizeof(Marker) + markerText + 1);
}

// Undoes the storing in add: NaN becomes an absent value again, while the time keeps only whole
// milliseconds and the values only float precision.
Reading History::readingOf(const Point &point)
{
    Reading r;
    r.time = Clock::time_point(std::chrono::milliseconds(point.ms));
    r.address = point.address;
    r.outcome = point.outcome;
    if (!std::isnan(point.temperature))
        r.temperature = point.temperature;
    if (!std::isnan(point.humidity))
        r.humidity = point.humidity;
    if (!std::isnan(point.rttMs))
        r.rttMs = point.rttMs;
    return r;
}

} // namespace rn
