// A reading in every output format, its decoding from a reply, and the outcomes' tokens.

#include "intimezone.h"
#include "reading/format.h"
#include "reading/reading.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <set>
#include <string>
#include <vector>

namespace {

using rn::Outcome;
using rn::Reading;
using namespace std::chrono;

// 2026-12-31T09:44:53.759123456Z
constexpr std::int64_t kNs = 1798710293759123456LL;

// Gives each reading the instant kNs. The cast fits it to the clock's own tick, and the NS strings
// expect all nineteen digits back, so system_clock has to tick in nanoseconds for them to match.
Reading reading(std::optional<double> t, std::optional<double> h, Outcome o,
    std::optional<double> rtt, std::string bus = "usb0", int address = 7)
{
    Reading r;
    r.time = system_clock::time_point(duration_cast<system_clock::duration>(nanoseconds(kNs)));
    r.bus = std::move(bus);
    r.address = static_cast<std::uint8_t>(address);
    r.temperature = t;
    r.humidity = h;
    r.outcome = o;
    r.rttMs = rtt;
    return r;
}

using rn::test::InTimeZone;

#define T "2026-12-31T09:44:53.759+00:00"
// The same instant as kNs, digit for digit; a change to one of the three has to be made in the
// others.
#define NS "1798710293759123456"

TEST(ReadingFormat, EachFormatOfATableOfReadings)
{
    // Times are printed in the local zone, and T ends in +00:00, so the zone has to be set before
    // anything is formatted.
    const InTimeZone utc("UTC0");
    const struct {
        const char *name;
        // The outcome decides whether values are shown. The BadCrc row carries 1.0 and 2.0, which
        // appear in no format, while its round trip of 20.0 is kept. A late reading shows its
        // values like a good one.
        Reading r;
        // The double nearest to 1.005 lies slightly below it, so a plain two-decimal printf would
        // give 1.00; the late row expects 1.01. In the same row 99.995 carries over into a third
        // digit before the point and becomes 100.00.
        const char *text;
        const char *json;
        const char *csv;
        // Tags stand before the first space, then the fields, then the timestamp. The line
        // protocol has no null, so a missing value leaves out its whole field, and an empty bus
        // its port tag. The outcome is there in each row, which keeps at least one field on the
        // line, as the protocol demands.
        const char *influx;
    } cases[] = {
        { "good", reading(25.02, 60.03, Outcome::Ok, 15.9), "25.02 °C  60.03 %RH",
            R"({"time": ")" T
            R"(", "address": 7, "temperature": 25.02, "humidity": 60.03, "rtt_ms": 15.9, "outcome": "ok"})",
            T ",7,25.02,60.03,ok,15.9",
            "rn6402k,port=usb0,address=7 "
            "temperature=25.02,humidity=60.03,rtt_ms=15.9,outcome=\"ok\" " NS },
        { "below zero, rounded round trip", reading(-3.5, -455.35, Outcome::Ok, 16.04, "b", 247),
            "-3.50 °C  -455.35 %RH",
            R"({"time": ")" T
            R"(", "address": 247, "temperature": -3.50, "humidity": -455.35, "rtt_ms": 16.0, "outcome": "ok"})",
            T ",247,-3.50,-455.35,ok,16.0",
            "rn6402k,port=b,address=247 "
            "temperature=-3.50,humidity=-455.35,rtt_ms=16.0,outcome=\"ok\" " NS },
        { "no temperature", reading(std::nullopt, 60.0, Outcome::Ok, 12.0), "-- °C  60.00 %RH",
            R"({"time": ")" T
            R"(", "address": 7, "temperature": null, "humidity": 60.00, "rtt_ms": 12.0, "outcome": "ok"})",
            T ",7,,60.00,ok,12.0",
            "rn6402k,port=usb0,address=7 humidity=60.00,rtt_ms=12.0,outcome=\"ok\" " NS },
        { "no humidity", reading(0.0, std::nullopt, Outcome::Ok, 12.0), "0.00 °C  -- %RH",
            R"({"time": ")" T
            R"(", "address": 7, "temperature": 0.00, "humidity": null, "rtt_ms": 12.0, "outcome": "ok"})",
            T ",7,0.00,,ok,12.0",
            "rn6402k,port=usb0,address=7 temperature=0.00,rtt_ms=12.0,outcome=\"ok\" " NS },
        { "neither, no round trip", reading(std::nullopt, std::nullopt, Outcome::Ok, std::nullopt),
            "-- °C  -- %RH",
            R"({"time": ")" T
            R"(", "address": 7, "temperature": null, "humidity": null, "rtt_ms": null, "outcome": "ok"})",
            T ",7,,,ok,", "rn6402k,port=usb0,address=7 outcome=\"ok\" " NS },
        { "late: a reading all the same", reading(1.005, 99.995, Outcome::Late, 708.0),
            "1.01 °C  100.00 %RH",
            R"({"time": ")" T
            R"(", "address": 7, "temperature": 1.01, "humidity": 100.00, "rtt_ms": 708.0, "outcome": "late"})",
            T ",7,1.01,100.00,late,708.0",
            "rn6402k,port=usb0,address=7 "
            "temperature=1.01,humidity=100.00,rtt_ms=708.0,outcome=\"late\" " NS },
        { "no reply", reading(std::nullopt, std::nullopt, Outcome::NoReply, std::nullopt),
            "-- °C  -- %RH",
            R"({"time": ")" T
            R"(", "address": 7, "temperature": null, "humidity": null, "rtt_ms": null, "outcome": "no-reply"})",
            T ",7,,,no-reply,", "rn6402k,port=usb0,address=7 outcome=\"no-reply\" " NS },
        { "a failed read shows no values it carries", reading(1.0, 2.0, Outcome::BadCrc, 20.0),
            "-- °C  -- %RH",
            R"({"time": ")" T
            R"(", "address": 7, "temperature": null, "humidity": null, "rtt_ms": 20.0, "outcome": "bad-crc"})",
            T ",7,,,bad-crc,20.0",
            "rn6402k,port=usb0,address=7 rtt_ms=20.0,outcome=\"bad-crc\" " NS },
        { "no bus: no port tag", reading(25.0, 60.0, Outcome::Ok, 15.9, ""), "25.00 °C  60.00 %RH",
            R"({"time": ")" T
            R"(", "address": 7, "temperature": 25.00, "humidity": 60.00, "rtt_ms": 15.9, "outcome": "ok"})",
            T ",7,25.00,60.00,ok,15.9",
            "rn6402k,address=7 temperature=25.00,humidity=60.00,rtt_ms=15.9,outcome=\"ok\" " NS },
    };
    for (const auto &c : cases) {
        EXPECT_EQ(rn::readingText(c.r), c.text) << c.name;
        // The timed text is the plain text behind the time and two spaces, so it needs no column
        // of its own.
        EXPECT_EQ(rn::readingTimedText(c.r), std::string(T "  ") + c.text) << c.name;
        EXPECT_EQ(rn::readingJson(c.r), c.json) << c.name;
        EXPECT_EQ(rn::readingsCsvRow(c.r), c.csv) << c.name;
        EXPECT_EQ(rn::readingInflux(c.r), c.influx) << c.name;
    }
    EXPECT_EQ(rn::readingsCsvHeader(), "time,address,temperature,humidity,outcome,rtt_ms");
}

TEST(ReadingFormat, EveryOutcomeHasItsOwnToken)
{
    const InTimeZone utc("UTC0");
    const struct {
        Outcome outcome;
        const char *token;
    } cases[] = {
        { Outcome::Ok, "ok" },
        { Outcome::NoReply, "no-reply" },
        { Outcome::Incomplete, "incomplete" },
        { Outcome::BadCrc, "bad-crc" },
        { Outcome::OtherAddress, "other-address" },
        { Outcome::OtherFunction, "other-function" },
        { Outcome::WrongByteCount, "wrong-byte-count" },
        { Outcome::WrongContent, "wrong-content" },
        { Outcome::Exception, "exception" },
        { Outcome::Echo, "echo" },
        { Outcome::DeviceLost, "port-lost" },
        { Outcome::Late, "late" },
    };
    // An outcome added to the enum and its count, but not to this table, stops the build here.
    static_assert(std::size(cases) == rn::kOutcomeCount);
    // A set drops duplicates, so two outcomes sharing a token would leave it smaller than the
    // count checked at the end.
    std::set<std::string> tokens;
    for (const auto &c : cases) {
        EXPECT_EQ(rn::outcomeToken(c.outcome), c.token);
        tokens.insert(std::string(rn::outcomeToken(c.outcome)));
        // Ok and Late are the two outcomes that come with values; the others are given none and
        // must print none.
        const bool good = c.outcome == Outcome::Ok || c.outcome == Outcome::Late;
        const Reading r = reading(good ? std::optional(20.0) : std::nullopt,
            good ? std::optional(50.0) : std::nullopt, c.outcome, std::nullopt);
        // For a failed read the pieces join to T, then \",7,,,no-reply,\": two empty values, the
        // token and an empty round trip.
        EXPECT_EQ(rn::readingsCsvRow(r),
            std::string(T ",7,") + (good ? "20.00,50.00," : ",,") + c.token + ",")
            << c.token;
        EXPECT_EQ(rn::readingInflux(r),
            std::string("rn6402k,port=usb0,address=7 ")
                + (good ? "temperature=20.00,humidity=50.00," : "") + "outcome=\"" + c.token
                + "\" " NS)
            << c.token;
    }
    EXPECT_EQ(tokens.size(), rn::kOutcomeCount);
}

TEST(ReadingFormat, InfluxEscapes)
{
    // In a tag a space, a comma or an equals sign would end the name or value, so each gets a
    // backslash. A line break would end the whole record, so it is turned into a space first and
    // then escaped like one: \"two\\r\" ends in a backslash and a space.
    const struct {
        const char *bus;
        const char *tag;
    } buses[] = {
        { "my bus", "my\\ bus" },
        { "a,b", "a\\,b" },
        { "k=v", "k\\=v" },
        { "one\ntwo\r", "one\\ two\\ " },
        { "plain_id-1", "plain_id-1" },
    };
    for (const auto &b : buses) {
        EXPECT_EQ(rn::influxTag(b.bus), b.tag) << b.bus;
        const Reading r
            = reading(std::nullopt, std::nullopt, Outcome::NoReply, std::nullopt, b.bus);
        // Confirms that the line itself carries the escaped tag, not just that influxTag can make
        // it. No zone is set in this test because the expected timestamp is a plain count of
        // nanoseconds from the epoch.
        EXPECT_EQ(rn::readingInflux(r),
            std::string("rn6402k,port=") + b.tag + ",address=7 outcome=\"no-reply\" " NS)
            << b.bus;
    }
    // A measurement escapes commas and spaces, not equals signs.
    EXPECT_EQ(rn::influxMeasurement("cold store,a=b"), "cold\\ store\\,a=b");
    // The second argument names the measurement; without it the line starts with rn6402k, as in
    // the rows above.
    EXPECT_EQ(rn::readingInflux(
                  reading(std::nullopt, std::nullopt, Outcome::Echo, std::nullopt), "room 1"),
        "room\\ 1,port=usb0,address=7 outcome=\"echo\" " NS);
    // A string field quotes; inside it only double quotes and backslashes are escaped.
    EXPECT_EQ(rn::influxString(R"(say "hi", a=b \ ok)"), R"("say \"hi\", a=b \\ ok")");
    // A line break becomes a space here too, but inside the quotes that space needs no backslash.
    EXPECT_EQ(rn::influxString("two\nlines"), "\"two lines\"");
}

TEST(ReadingFormat, LocalTimeWithItsOffset)
{
    // 2026-01-01T00:00:00.123Z
    const auto t = system_clock::time_point(milliseconds(1767225600123LL));
    const struct {
        // The part in angle brackets is just the zone's name. The offset after it counts
        // westwards, so -5:30 lies ahead of UTC and is printed as +05:30.
        const char *tz; // POSIX rules: no time zone database needed
        // Date and year have to follow the shift: three hours behind UTC, the first moment of 2026
        // is still 21:00 on 31 December 2025.
        const char *text;
    } cases[] = {
        { "UTC0", "2026-01-01T00:00:00.123+00:00" },
        { "<+0530>-5:30", "2026-01-01T05:30:00.123+05:30" },
        { "<-03>3", "2025-12-31T21:00:00.123-03:00" },
        { "<-0930>9:30", "2025-12-31T14:30:00.123-09:30" },
    };
    for (const auto &c : cases) {
        // Made afresh for each row, ahead of the isoTime call that depends on it.
        const InTimeZone zone(c.tz);
        EXPECT_EQ(rn::isoTime(t), c.text) << c.tz;
    }
    // The line protocol's timestamp is UTC whatever the zone.
    const InTimeZone zone("<+0530>-5:30");
    Reading r = reading(1.0, 2.0, Outcome::Ok, std::nullopt);
    // Replaces the instant that reading() put in. Its milliseconds are padded to nanoseconds, so
    // 1767225600123 gains six zeros.
    r.time = t;
    EXPECT_EQ(rn::readingInflux(r),
        "rn6402k,port=usb0,address=7 temperature=1.00,humidity=2.00,outcome=\"ok\" "
        "1767225600123000000");
}

TEST(ReadingFormat, JsonStringsEscaped)
{
    const std::pair<std::string, std::string> cases[] = {
        { "plain", "\"plain\"" },
        { "a\"b\\c\n\x01", R"("a\"b\\c\u000a\u0001")" },
        { "l1\nl2\r\t", R"("l1\u000al2\u000d\u0009")" },
        { std::string("\x01\x1f", 2), R"("\u0001\u001f")" },
        { "°C", "\"°C\"" },
    };
    for (const auto &[in, out] : cases)
        EXPECT_EQ(rn::jsonString(in), out) << in;
}

TEST(ReadingDecode, TemperatureAndHumidityFromTheReply)
{
    using Bytes = std::vector<std::uint8_t>;
    const struct {
        const char *name;
        // Two registers follow the three header bytes, high byte first: FF 9C is 65436, less 65536
        // makes -100, or -1.00. 4E 20 is 20000 and still positive, while 4E 21 is one more and
        // falls to -455.35. FF FF gives no value at all.
        Bytes reply;
        // Handed in by the caller and not worked out again from the bytes. The row cut short has
        // no CRC and still yields its temperature under Ok; its single humidity byte is not enough
        // for a value.
        Outcome outcome;
        std::optional<double> temperature;
        std::optional<double> humidity;
    } cases[] = {
        { "nominal", { 0x01, 0x03, 0x04, 0x09, 0xC4, 0x17, 0x70, 0xB6, 0x46 }, Outcome::Ok, 25.0,
            60.0 },
        { "below zero", { 0x01, 0x03, 0x04, 0xFF, 0x9C, 0x17, 0x70, 0x04, 0x1D }, Outcome::Ok, -1.0,
            60.0 },
        { "no valid temperature", { 0x01, 0x03, 0x04, 0xFF, 0xFF, 0x17, 0x70, 0xF4, 0x03 },
            Outcome::Ok, std::nullopt, 60.0 },
        { "the split at 200.00", { 0x01, 0x03, 0x04, 0x4E, 0x20, 0x4E, 0x21, 0x19, 0x69 },
            Outcome::Ok, 200.0, -455.35 },
        { "late", { 0x01, 0x03, 0x04, 0x09, 0xC4, 0x17, 0x70, 0xB6, 0x46 }, Outcome::Late, 25.0,
            60.0 },
        { "failed: nothing from its bytes",
            { 0x01, 0x03, 0x04, 0x09, 0xC4, 0x17, 0x70, 0xB6, 0x47 }, Outcome::BadCrc, std::nullopt,
            std::nullopt },
        { "cut short", { 0x01, 0x03, 0x04, 0x09, 0xC4, 0x17 }, Outcome::Ok, 25.0, std::nullopt },
        { "empty", {}, Outcome::NoReply, std::nullopt, std::nullopt },
    };
    for (const auto &c : cases) {
        // Address 9 differs from the 01 at the start of the replies, so the checks below show that
        // the address is taken from this reading and not from the frame.
        Reading read = reading(std::nullopt, std::nullopt, c.outcome, 15.9, "bus-2", 9);
        read.temperature = 99.0; // replaced by what the reply says
        const Reading r = rn::readingOf(c.reply, read);
        // For the failed and the empty row this also proves that the 99.0 is cleared and not left
        // standing.
        EXPECT_EQ(r.temperature, c.temperature) << c.name;
        EXPECT_EQ(r.humidity, c.humidity) << c.name;
        // Everything but the two values has to come through unchanged, whether the read succeeded
        // or failed.
        EXPECT_EQ(r.time, read.time) << c.name;
        EXPECT_EQ(r.bus, "bus-2") << c.name;
        EXPECT_EQ(r.address, 9) << c.name;
        EXPECT_EQ(r.outcome, c.outcome) << c.name;
        EXPECT_EQ(r.rttMs, 15.9) << c.name;
    }
}

} // namespace
