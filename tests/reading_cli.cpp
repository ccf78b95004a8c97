// rn6402k-cli's readings on the terminal, in JSON and in CSV, as its scripts read them: each
// reading of the table gives the line written here.

#include "intimezone.h"
#include "reading/format.h"
#include "reading/reading.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

namespace {

using rn::Outcome;
using rn::Reading;
using namespace std::chrono;

// ms counts from the Unix epoch, and an empty optional stands for a value that is missing. The
// address is cut to one byte, so it has to lie within 0 to 255.
Reading at(std::int64_t ms, std::optional<double> t, std::optional<double> h, Outcome o,
    std::optional<double> rtt, int address = 7)
{
    Reading r;
    r.time = system_clock::time_point(milliseconds(ms));
    r.bus = "usb0";
    r.address = static_cast<std::uint8_t>(address);
    r.temperature = t;
    r.humidity = h;
    r.outcome = o;
    r.rttMs = rtt;
    return r;
}

// In a POSIX zone string hours west of UTC are positive, so 9:30 there is printed as -09:30. The
// first row's 1798710293759 ms are 09:44:53.759 UTC and thus 00:14:53.759 local time.
TEST(ReadingCli, SameLinesAsTheCommandLine)
{
    // An offset that is not whole hours, behind UTC.
    const rn::test::InTimeZone zone("<-0930>9:30");

    const struct {
        const char *name;
        Reading r;
        // A missing value is shown as -- here, as null in JSON and as an empty field in CSV, where
        // the commas stay so that the columns keep their places. Values get two decimals, the
        // round trip one: 12.25 lies exactly on the half and is expected as 12.2, and 708.04 as
        // 708.0.
        const char *text;
        const char *json;
        // The outcome comes before the round trip here, the other way round from the JSON line.
        const char *csv;
    } cases[] = {
        { "good", at(1798710293759, 25.02, 60.03, Outcome::Ok, 15.9), "25.02 °C  60.03 %RH",
            R"({"time": "2026-12-31T00:14:53.759-09:30", "address": 7, "temperature": 25.02, "humidity": 60.03, "rtt_ms": 15.9, "outcome": "ok"})",
            "2026-12-31T00:14:53.759-09:30,7,25.02,60.03,ok,15.9" },
        { "no temperature", at(1798710293000, std::nullopt, 60.0, Outcome::Ok, 12.25, 1),
            "-- °C  60.00 %RH",
            R"({"time": "2026-12-31T00:14:53.000-09:30", "address": 1, "temperature": null, "humidity": 60.00, "rtt_ms": 12.2, "outcome": "ok"})",
            "2026-12-31T00:14:53.000-09:30,1,,60.00,ok,12.2" },
        { "no humidity", at(1798710293001, -0.01, std::nullopt, Outcome::Ok, 12.0, 247),
            "-0.01 °C  -- %RH",
            R"({"time": "2026-12-31T00:14:53.001-09:30", "address": 247, "temperature": -0.01, "humidity": null, "rtt_ms": 12.0, "outcome": "ok"})",
            "2026-12-31T00:14:53.001-09:30,247,-0.01,,ok,12.0" },
        { "below zero, no round trip", at(1798710293999, -40.0, -455.35, Outcome::Ok, std::nullopt),
            "-40.00 °C  -455.35 %RH",
            R"({"time": "2026-12-31T00:14:53.999-09:30", "address": 7, "temperature": -40.00, "humidity": -455.35, "rtt_ms": null, "outcome": "ok"})",
            "2026-12-31T00:14:53.999-09:30,7,-40.00,-455.35,ok," },
        { "late", at(1798710293759, 25.0, 60.0, Outcome::Late, 708.04), "25.00 °C  60.00 %RH",
            R"({"time": "2026-12-31T00:14:53.759-09:30", "address": 7, "temperature": 25.00, "humidity": 60.00, "rtt_ms": 708.0, "outcome": "late"})",
            "2026-12-31T00:14:53.759-09:30,7,25.00,60.00,late,708.0" },
    };
    for (const auto &c : cases) {
        // The timestamp is 29 characters wide, 23 up to the milliseconds and 6 for the offset, so
        // it can be cut from the CSV line and put before the text.
        const std::string timed = std::string(c.csv).substr(0, 29) + "  " + c.text;
        EXPECT_EQ(rn::readingText(c.r), c.text) << c.name;
        EXPECT_EQ(rn::readingTimedText(c.r), timed) << c.name;
        EXPECT_EQ(rn::readingJson(c.r), c.json) << c.name;
        EXPECT_EQ(rn::readingsCsvRow(c.r), c.csv) << c.name;
    }

    // Failed reads, one of each outcome: no values, no round trip.
    const struct {
        Outcome outcome;
        // Scripts read these words, so they are a fixed interface and need not follow the enum's
        // names: DeviceLost is port-lost.
        const char *token;
    } failed[] = {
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
    };
    for (const auto &f : failed) {
        // The time falls on exactly 100 ms, which has to be printed as .100 with its zeros.
        const Reading r = at(1798710293100, std::nullopt, std::nullopt, f.outcome, std::nullopt, 3);
        const std::string json
            = std::string(R"({"time": "2026-12-31T00:14:53.100-09:30", "address": 3, )")
            + R"("temperature": null, "humidity": null, "rtt_ms": null, "outcome": ")" + f.token
            + "\"}";
        // Behind address 3 come two empty values, then the token, then a comma with an empty round
        // trip after it.
        const std::string csv = std::string("2026-12-31T00:14:53.100-09:30,3,,,") + f.token + ",";
        EXPECT_EQ(rn::readingJson(r), json) << f.token;
        EXPECT_EQ(rn::readingsCsvRow(r), csv) << f.token;
    }
    EXPECT_EQ(rn::readingsCsvHeader(), "time,address,temperature,humidity,outcome,rtt_ms");
}

TEST(ReadingCli, SameValuesFromAReply)
{
    using Bytes = std::vector<std::uint8_t>;
    const struct {
        const char *name;
        // Temperature is in the fourth and fifth byte, humidity in the sixth and seventh, high
        // byte first: 09 C4 is 2500, or 25.00. The frame cut after five bytes still has its
        // temperature but no humidity.
        Bytes reply;
        std::optional<double> temperature;
        std::optional<double> humidity;
    } cases[] = {
        { "nominal", { 0x01, 0x03, 0x04, 0x09, 0xC4, 0x17, 0x70, 0xB6, 0x46 }, 25.0, 60.0 },
        { "below zero", { 0x01, 0x03, 0x04, 0xFF, 0x9C, 0x17, 0x70, 0x04, 0x1D }, -1.0, 60.0 },
        { "no valid temperature", { 0x01, 0x03, 0x04, 0xFF, 0xFF, 0x17, 0x70, 0xF4, 0x03 },
            std::nullopt, 60.0 },
        { "the split at 200.00", { 0x01, 0x03, 0x04, 0x4E, 0x20, 0x4E, 0x21, 0x19, 0x69 }, 200.0,
            -455.35 },
        { "cut short", { 0x01, 0x03, 0x04, 0x09, 0xC4 }, 25.0, std::nullopt },
    };
    for (const auto &c : cases) {
        Reading read;
        // readingOf goes by the outcome handed in and takes values from the bytes under Ok, so it
        // is set before the call.
        read.outcome = Outcome::Ok;
        const Reading r = rn::readingOf(c.reply, read);
        // This compares doubles exactly: -45535 hundredths must give the very double written as
        // -455.35. An empty optional equals only another empty one.
        EXPECT_EQ(r.temperature, c.temperature) << c.name;
        EXPECT_EQ(r.humidity, c.humidity) << c.name;
    }
}

} // namespace
