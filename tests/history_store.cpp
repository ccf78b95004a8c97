/*
 * Feeds scripted sequences of polls to rn::History and checks what it keeps and how it reduces
 * them to the columns of a plot. A table of cases drives the first test: each Event becomes a
 * Reading through readingOf, goes into a fresh History in order, and the columns read back are
 * compared by value and, through linesOf, by where the drawn line breaks. The small limits in the
 * table push readings out of the recent span into summaries after a handful of adds. The remaining
 * tests cover single readings, markers, and long runs that must stay within a fixed number of
 * bytes. Times are milliseconds since the clock's epoch throughout.
 */
#include "history/history.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>
#include <utility>
#include <vector>

using rn::History;
using rn::Outcome;
using rn::Reading;

namespace {

// NaN compares unequal even to itself, so the code below tests for it with std::isnan and never
// with ==.
constexpr double none = std::numeric_limits<double>::quiet_NaN();

struct Event {
    std::int64_t ms;
    double temperature; // NaN: not held
    double humidity;
    Outcome outcome = Outcome::Ok;
};

// A NaN leaves the optional empty, which is how a failed exchange or a reply lacking one quantity
// reaches History. The round-trip time is left for the caller to set.
Reading readingOf(const Event &e)
{
    Reading r;
    r.time = History::Clock::time_point(std::chrono::milliseconds(e.ms));
    r.address = 1;
    r.outcome = e.outcome;
    if (!std::isnan(e.temperature))
        r.temperature = e.temperature;
    if (!std::isnan(e.humidity))
        r.humidity = e.humidity;
    return r;
}

// What one column must hold. A count of 0 means the quantity has no value there; its minimum and
// maximum are then not compared, so the zeros written for them in the table carry no meaning.
struct Expected {
    int column;
    float tMin, tMax;
    std::uint32_t tCount;
    float hMin, hMax;
    std::uint32_t hCount;
    // Left at NaN, the mean is skipped. The first case gives it as 60.5 / 3, from (20.0 + 21.5 +
    // 19.0) / 3.
    double tMean = none; // checked when given
};

// A line drawn through the columns: its first and last column.
using Line = std::pair<int, int>;
using Lines = std::vector<Line>;

struct Case {
    const char *name;
    History::Limits limits;
    std::vector<Event> events;
    // The span takes in its start but not its end: asking for 300 to 600 of readings 100 ms apart
    // gives those at 300, 400 and 500, hence a count of 3.
    std::int64_t fromMs, toMs;
    int columns;
    // The state expected after the last add. Only intervals that received something count as
    // buckets: with one recent point, polls in the first second and from 30 s to 31 s leave 2
    // buckets, not 31.
    std::size_t recent, buckets;
    std::int64_t bucketMs;
    std::vector<Expected> expected;
    Lines lines; // of both quantities
    // Needed where one quantity is missing from a good reply. With humidity absent at 0 ms and
    // present at 1000 ms, temperature draws one line { 0, 1 } while humidity has only { 1, 1 }.
    std::optional<Lines> humidityLines = {}; // when they differ
};

// The lines a quantity's columns make: a column with a value joins the line before it unless
// the line breaks there.
Lines linesOf(const std::vector<History::Column> &cols, bool temperature)
{
    Lines out;
    for (int i = 0; i < int(cols.size()); ++i) {
        const History::Column &c = cols[i];
        // An empty column neither ends a line nor has its break flag looked at. A break across it
        // therefore has to be flagged on the next column that has a value: readings at 0 and 2000
        // ms with a failure at 1000 ms must give { 0, 0 } and { 2, 2 }, and without the failure {
        // 0, 2 }.
        if ((temperature ? c.temperature : c.humidity).count == 0)
            continue;
        // The first column with a value opens a line whatever its flag says, since there is no
        // earlier line to extend.
        if (out.empty() || (temperature ? c.temperatureBreaksBefore : c.humidityBreaksBefore))
            out.push_back({ i, i });
        else
            out.back().second = i;
    }
    return out;
}

// Readings every `stepMs` over [fromMs, toMs), each failing where `fails` says.
std::vector<Event> polled(std::int64_t fromMs, std::int64_t toMs, std::int64_t stepMs,
    std::vector<std::int64_t> fails = {}, Outcome failure = Outcome::NoReply)
{
    std::vector<Event> out;
    for (std::int64_t ms = fromMs; ms < toMs; ms += stepMs) {
        // Failure times must fall exactly on a poll, or they match nothing and the sequence has no
        // failure. With 50 ms steps 950 is the twentieth poll, the last one in the first second.
        if (std::find(fails.begin(), fails.end(), ms) != fails.end())
            out.push_back({ ms, none, none, failure });
        else
            out.push_back({ ms, 20.0 + double(ms % 700) / 100.0, 60.0 });
    }
    return out;
}

// Appends without sorting, so the second sequence should start after the first ends to keep the
// times ascending.
std::vector<Event> operator+(std::vector<Event> a, const std::vector<Event> &b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// The temperature is the reading's index and the humidity is 50 more, so expected values can be
// read off the times. At 250 ms steps the second column holds readings 4 to 7: minimum 4, maximum
// 7, mean 5.5, humidity 54 to 57.
std::vector<Event> ramp(int count, std::int64_t stepMs)
{
    std::vector<Event> out;
    for (int i = 0; i < count; ++i)
        out.push_back({ i * stepMs, double(i), 50.0 + i });
    return out;
}

// Sets just these three limits; the others, such as the number of markers, keep their defaults
// unless a test changes them.
History::Limits small(std::size_t recent, std::size_t buckets, std::int64_t bucketMs)
{
    History::Limits l;
    l.recentPoints = recent;
    l.buckets = buckets;
    l.bucketMs = bucketMs;
    return l;
}

// Column width is the span divided by the columns, so check both when changing a case. In the
// pair-merging case five readings 1000 ms apart leave one recent, at 4000. The four older ones
// would need four 1000 ms intervals where two are allowed, so the interval doubles to 2000 and two
// buckets remain, holding readings 0 to 1 and 2 to 3.
const std::vector<Case> cases = {
    { "readings in one column", small(16, 4, 1000),
        { { 0, 20.0, 60.0 }, { 100, 21.5, 61.0 }, { 200, 19.0, 59.5 } }, 0, 1000, 1, 3, 0, 1000,
        { { 0, 19.0f, 21.5f, 3, 59.5f, 61.0f, 3, 60.5 / 3 } }, { { 0, 0 } } },
    { "a failed exchange between readings breaks both lines", small(16, 4, 1000),
        { { 0, 20.0, 60.0 }, { 1000, none, none, Outcome::NoReply }, { 2000, 22.0, 62.0 } }, 0,
        3000, 3, 3, 0, 1000,
        { { 0, 20.0f, 20.0f, 1, 60.0f, 60.0f, 1 }, { 1, 0, 0, 0, 0, 0, 0 },
            { 2, 22.0f, 22.0f, 1, 62.0f, 62.0f, 1 } },
        { { 0, 0 }, { 2, 2 } } },
    { "a failure beside a reading in the same column does not break it", small(16, 4, 1000),
        { { 0, 20.0, 60.0 }, { 100, none, none, Outcome::BadCrc } }, 0, 1000, 1, 2, 0, 1000,
        { { 0, 20.0f, 20.0f, 1, 60.0f, 60.0f, 1 } }, { { 0, 0 } } },
    { "a good reply without humidity breaks only its line", small(16, 4, 1000),
        { { 0, 20.0, none }, { 1000, 21.0, 61.0 } }, 0, 2000, 2, 2, 0, 1000,
        { { 0, 20.0f, 20.0f, 1, 0, 0, 0 } }, { { 0, 1 } }, Lines { { 1, 1 } } },
    { "an empty column between readings is no gap", small(16, 4, 1000),
        { { 0, 20.0, 60.0 }, { 2000, 22.0, 62.0 } }, 0, 3000, 3, 2, 0, 1000,
        { { 1, 0, 0, 0, 0, 0, 0 } }, { { 0, 2 } } },
    { "a long run crosses into summaries", small(4, 8, 1000), ramp(16, 250), 0, 4000, 4, 4, 3, 1000,
        { { 0, 0, 3, 4, 50, 53, 4, 1.5 }, { 1, 4, 7, 4, 54, 57, 4, 5.5 },
            { 2, 8, 11, 4, 58, 61, 4, 9.5 }, { 3, 12, 15, 4, 62, 65, 4, 13.5 } },
        { { 0, 3 } } },
    { "summaries merge in pairs when they run out", small(1, 2, 1000), ramp(5, 1000), 0, 6000, 3, 1,
        2, 2000,
        { { 0, 0, 1, 2, 50, 51, 2 }, { 1, 2, 3, 2, 52, 53, 2 }, { 2, 4, 4, 1, 54, 54, 1 } },
        { { 0, 2 } } },
    { "a failure in the summarised span is still a gap", small(1, 8, 1000),
        { { 0, 20.0, 60.0 }, { 1000, none, none, Outcome::NoReply }, { 2000, 22.0, 62.0 },
            { 3000, 23.0, 63.0 } },
        0, 4000, 4, 1, 3, 1000,
        { { 0, 20, 20, 1, 60, 60, 1 }, { 1, 0, 0, 0, 0, 0, 0 }, { 2, 22, 22, 1, 62, 62, 1 } },
        { { 0, 0 }, { 2, 3 } } },
    { "only the span asked for", small(16, 4, 1000), ramp(10, 100), 300, 600, 1, 10, 0, 1000,
        { { 0, 3, 5, 3, 53, 55, 3 } }, { { 0, 0 } } },

    // 50 ms polling: many readings to a column, as in the trend window's 5 minutes.
    { "a lone failure among good readings in one column breaks the line", small(256, 4, 1000),
        polled(0, 2000, 50, { 500 }), 0, 2000, 2, 40, 0, 1000, {}, { { 0, 0 }, { 1, 1 } } },
    { "a failure as a column's last exchange breaks the line at its edge", small(256, 4, 1000),
        polled(0, 3000, 50, { 950 }), 0, 3000, 3, 60, 0, 1000, {}, { { 0, 0 }, { 1, 2 } } },
    { "a failure as a column's first exchange breaks the line at its edge", small(256, 4, 1000),
        polled(0, 3000, 50, { 1000 }), 0, 3000, 3, 60, 0, 1000, {}, { { 0, 0 }, { 1, 2 } } },
    { "a lost port, a long silence, then readings", small(256, 4, 1000),
        polled(0, 600, 50, { 550 }, Outcome::DeviceLost) + polled(30'000, 30'500, 50), 0, 31'000,
        31, 22, 0, 1000, {}, { { 0, 0 }, { 30, 30 } } },
    { "a long silence alone breaks the line", small(256, 4, 1000),
        polled(0, 500, 50) + polled(30'000, 30'500, 50), 0, 31'000, 31, 20, 0, 1000, {},
        { { 0, 0 }, { 30, 30 } } },
    { "good readings in neighbouring columns stay joined", small(256, 4, 1000), polled(0, 4000, 50),
        0, 4000, 4, 80, 0, 1000, {}, { { 0, 3 } } },
    { "slow polling across empty columns stays joined", small(256, 4, 1000),
        polled(0, 60'000, 5000), 0, 60'000, 60, 12, 0, 1000, {}, { { 0, 55 } } },

    // The same with all but the newest reading summed up in 1 s intervals.
    { "a lone failure inside a summarised interval breaks the line", small(1, 8, 1000),
        polled(0, 2050, 50, { 500 }), 0, 3000, 3, 1, 2, 1000, {}, { { 0, 0 }, { 1, 2 } } },
    { "a failure at a summarised interval's edge breaks the line", small(1, 8, 1000),
        polled(0, 3050, 50, { 950, 2000 }), 0, 4000, 4, 1, 3, 1000, {},
        { { 0, 0 }, { 1, 1 }, { 2, 3 } } },
    { "a lost port and a long silence in the summaries", small(1, 8, 1000),
        polled(0, 600, 50, { 550 }, Outcome::DeviceLost) + polled(30'000, 31'050, 50), 0, 32'000,
        32, 1, 2, 1000, {}, { { 0, 0 }, { 30, 31 } } },
    { "a long silence alone in the summaries", small(1, 8, 1000),
        polled(0, 500, 50) + polled(30'000, 31'050, 50), 0, 32'000, 32, 1, 2, 1000, {},
        { { 0, 0 }, { 30, 31 } } },
    { "summarised neighbours stay joined", small(1, 8, 1000), polled(0, 3050, 50), 0, 4000, 4, 1, 3,
        1000, {}, { { 0, 3 } } },
    { "a failure keeps its place when summaries merge", small(1, 2, 1000),
        { { 0, 20.0, 60.0 }, { 500, 21.0, 61.0 }, { 900, none, none }, { 1000, 22.0, 62.0 },
            { 2000, 23.0, 63.0 }, { 3000, 24.0, 64.0 } },
        0, 4000, 2, 1, 2, 2000, {}, { { 0, 0 }, { 1, 1 } } },
};

} // namespace

TEST(History, SequencesReduceToTheirMinimaMaximaAndCounts)
{
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        History h(c.limits);
        for (const Event &e : c.events)
            h.add(readingOf(e));
        EXPECT_EQ(h.recentCount(), c.recent);
        EXPECT_EQ(h.bucketCount(), c.buckets);
        EXPECT_EQ(h.bucketMs(), c.bucketMs);
        // Failed exchanges count too: 40 polls with one failure among them give 40.
        EXPECT_EQ(h.totalCount(), c.events.size());
        const auto cols = h.columns(c.fromMs, c.toMs, c.columns);
        // Stops the test here on a mismatch, because the columns are indexed below.
        ASSERT_EQ(cols.size(), std::size_t(c.columns));
        for (const Expected &x : c.expected) {
            SCOPED_TRACE(x.column);
            const History::Column &col = cols[x.column];
            EXPECT_EQ(col.temperature.count, x.tCount);
            EXPECT_EQ(col.humidity.count, x.hCount);
            if (x.tCount) {
                EXPECT_FLOAT_EQ(col.temperature.min, x.tMin);
                EXPECT_FLOAT_EQ(col.temperature.max, x.tMax);
                if (!std::isnan(x.tMean)) {
                    EXPECT_NEAR(col.temperature.mean(), x.tMean, 1e-6);
                }
            }
            if (x.hCount) {
                EXPECT_FLOAT_EQ(col.humidity.min, x.hMin);
                EXPECT_FLOAT_EQ(col.humidity.max, x.hMax);
            }
        }
        // Checked over all the columns, including those the case lists no values for.
        EXPECT_EQ(linesOf(cols, true), c.lines);
        EXPECT_EQ(linesOf(cols, false), c.humidityLines.value_or(c.lines));
    }
}

TEST(History, KeepsReadingsAsReadAndInOrder)
{
    History h(small(8, 4, 1000));
    Reading r = readingOf({ 5000, 21.25, 55.5 });
    r.address = 7;
    r.rttMs = 15.9;
    h.add(r);
    // A time earlier than the newest one held is raised to it, so points stay in order: this
    // reading is expected back at 5000, and firstMs stays 5000 as well.
    h.add(readingOf({ 4000, 22.0, 56.0 })); // the clock went back
    h.add(readingOf({ 6000, none, none, Outcome::Exception }));
    const auto points = h.recent(0, 10000);
    ASSERT_EQ(points.size(), 3u);
    const Reading back = History::readingOf(points[0]);
    EXPECT_EQ(back.time, r.time);
    EXPECT_EQ(back.address, 7);
    EXPECT_NEAR(*back.temperature, 21.25, 1e-6);
    EXPECT_NEAR(*back.humidity, 55.5, 1e-6);
    // 21.25 and 55.5 are exact in binary floating point and 15.9 is not, so it gets a wider
    // tolerance.
    EXPECT_NEAR(*back.rttMs, 15.9, 1e-5);
    EXPECT_EQ(points[1].ms, 5000);
    const Reading failed = History::readingOf(points[2]);
    EXPECT_EQ(failed.outcome, Outcome::Exception);
    EXPECT_FALSE(failed.temperature);
    EXPECT_FALSE(failed.rttMs);
    EXPECT_EQ(h.firstMs(), 5000);
    EXPECT_EQ(h.lastMs(), 6000);
}

TEST(History, MarkersKeepTheirValueAndTheNewestWhenFull)
{
    History::Limits l = small(8, 4, 1000);
    l.markers = 2;
    History h(l);
    const auto at
        = [](std::int64_t ms) { return History::Clock::time_point(std::chrono::milliseconds(ms)); };
    h.addMarker(at(1000), History::MarkerKind::Calibration, "温度 -0.80");
    h.addMarker(at(2000), History::MarkerKind::Address, "地址 9");
    // One-byte characters make the length after the cut exactly markerText. This third marker also
    // pushes out the one at 1000 ms, as only two are kept.
    h.addMarker(at(3000), History::MarkerKind::Calibration, std::string(100, 'x'));
    const auto all = h.markers(0, 10000);
    ASSERT_EQ(all.size(), 2u);
    EXPECT_EQ(all[0].text, "地址 9");
    EXPECT_EQ(all[0].kind, History::MarkerKind::Address);
    EXPECT_EQ(all[1].text.size(), History::markerText);
    EXPECT_EQ(h.markers(2500, 10000).size(), 1u);
}

TEST(History, AWeekOfFiftyMillisecondPollsStaysUnder64MiB)
{
    constexpr std::size_t limit = 64u << 20;
    History h;
    EXPECT_LT(h.bytesBound(), limit);
    const std::int64_t week = 7LL * 24 * 3600 * 1000;
    Reading r = readingOf({ 0, 25.0, 60.0 });
    r.rttMs = 21.0;
    std::size_t bytesAtFull = 0;
    for (std::int64_t ms = 0; ms < week; ms += 50) {
        r.time = History::Clock::time_point(std::chrono::milliseconds(ms));
        // Climbs from 25.0 each minute and restarts. The last poll of a minute gives 25 + 59950 /
        // 60000, about 25.9992, which is why the daily maximum is compared with 26.0 to within
        // 1e-3.
        r.temperature = 25.0 + double(ms % 60000) / 60000.0;
        h.add(r);
        // Sampled after one day. Summaries go on being added for six more days, and the byte count
        // must not move.
        if (ms == 24LL * 3600 * 1000)
            bytesAtFull = h.bytesUsed();
    }
    EXPECT_EQ(h.totalCount(), std::uint64_t(week / 50));
    EXPECT_EQ(h.recentCount(), History::Limits {}.recentPoints);
    EXPECT_LE(h.bytesUsed(), h.bytesBound());
    EXPECT_EQ(h.bytesUsed(), bytesAtFull); // nothing grows once the recent span is full
    // The week is all there, the older part at the first interval still.
    EXPECT_EQ(h.bucketMs(), 10'000);
    EXPECT_EQ(h.firstMs(), 0);
    const auto days = h.columns(0, week, 7);
    for (const auto &day : days) {
        // One day at 20 polls a second is 1,728,000 readings. The count comes out exact because
        // midnight falls on an edge of the 10 s intervals, so no summary straddles two days.
        EXPECT_EQ(day.temperature.count, 24u * 3600 * 20);
        EXPECT_FLOAT_EQ(day.temperature.min, 25.0f);
        EXPECT_NEAR(day.temperature.max, 26.0, 1e-3);
    }
}

TEST(History, ARunOfAnyLengthStaysWithinItsBound)
{
    // Sixteen intervals of 100 ms cover 1.6 s of a run lasting 10,000 s, so the summaries must
    // merge again and again, to roughly 625 s each at the least.
    History::Limits l = small(64, 16, 100);
    l.markers = 4;
    History h(l);
    Reading r = readingOf({ 0, 1.0, 2.0 });
    for (std::int64_t i = 0; i < 200000; ++i) {
        r.time = History::Clock::time_point(std::chrono::milliseconds(i * 50));
        h.add(r);
        if (i % 1000 == 0)
            h.addMarker(r.time, History::MarkerKind::Address, "地址 " + std::to_string(i));
        // Checked after each add, so that a brief overshoot during a merge is caught too, and
        // asserted so that the loop ends at the first failure.
        ASSERT_LE(h.bytesUsed(), h.bytesBound());
        ASSERT_LE(h.bucketCount(), l.buckets);
    }
    EXPECT_EQ(h.recentCount(), 64u);
    EXPECT_GT(h.bucketMs(), 100); // the summaries coarsened to keep the whole run
    const auto all = h.columns(0, 200000LL * 50, 1);
    // Recent points and summaries together must account for each reading once, with none lost or
    // doubled in the merges.
    EXPECT_EQ(all[0].temperature.count, 200000u);
}
