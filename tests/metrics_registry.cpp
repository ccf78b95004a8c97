/*
 * Replays scripted sequences of configure() and record() calls on a metrics registry and checks
 * the text it renders, in the Prometheus exposition format. Each Case holds its events in order,
 * the whole lines that must appear and the prefixes no line may start with. Two further tests look
 * at the text as a whole: the HELP and TYPE lines of each family, and the order of the sensors.
 * Each test builds a registry of its own, so nothing carries over between them.
 */
#include "lines.h"
#include "metrics/registry.h"

#include <gtest/gtest.h>

#include <variant>
#include <vector>

namespace {

using namespace std::chrono;

struct Configure {
    std::string bus;
    std::uint8_t address;
};
using Event = std::variant<Configure, rn::Reading>;

// Has a part below the second on purpose: it must come out as 1767174293.753, so a registry that
// cut the time to whole seconds would fail.
const system_clock::time_point kTime { milliseconds(1767174293753) };

// The default bus and address are those written into L and used by failed(), so the events of a
// case fall on one sensor unless it says otherwise.
rn::Reading good(double temperature, double humidity, double rttMs, std::string bus = "usb0",
    std::uint8_t address = 7)
{
    rn::Reading reading;
    reading.time = kTime;
    reading.bus = std::move(bus);
    reading.address = address;
    reading.temperature = temperature;
    reading.humidity = humidity;
    reading.outcome = rn::Outcome::Ok;
    reading.rttMs = rttMs;
    return reading;
}

// Ten seconds later than a good reading: were a failure taken for a success, the timestamp would
// become 1767174303.753 and the expected line would be missing. Without rttMs the exchange must
// not count in the histogram; a corrupt reply does have a round trip and counts.
rn::Reading failed(rn::Outcome outcome, std::optional<double> rttMs = std::nullopt)
{
    rn::Reading reading;
    reading.time = kTime + seconds(10);
    reading.bus = "usb0";
    reading.address = 7;
    reading.outcome = outcome;
    reading.rttMs = rttMs;
    return reading;
}

using rn::test::linesOf;

bool hasLine(const std::vector<std::string> &lines, const std::string &wanted)
{
    return std::find(lines.begin(), lines.end(), wanted) != lines.end();
}

bool hasPrefix(const std::vector<std::string> &lines, const std::string &prefix)
{
    // rfind() with position 0 can match only at the start of the line, which makes it a test for a
    // prefix.
    return std::any_of(lines.begin(), lines.end(),
        [&](const std::string &line) { return line.rfind(prefix, 0) == 0; });
}

// The brace is left open so that a case can close it at once or add a label first: L "} 0" or L
// ",outcome=\"no-reply\"} 0". The compiler joins the adjacent literals.
#define L "{bus=\"usb0\",address=\"7\""

struct Case {
    const char *name;
    std::vector<Event> events;
    std::vector<std::string> present; // whole lines
    // Prefixes rather than whole lines, because a series that should be absent must be so whatever
    // its value.
    std::vector<std::string> absent; // line prefixes
};

// The expected numbers show the units: humidity 45.6 becomes the ratio 0.456, and a round trip of
// 15.9 ms becomes 0.0159 s. Buckets are cumulative: 0.0159 is above 0.01, so that one stays 0,
// while 0.02, 1 and +Inf all read 1. Failure counters are present at 0 before any failure, but
// values never measured have no line at all.
const Case kCases[] = {
    { "configured, never answered", { Configure { "usb0", 7 } },
        { "rn6402k_up" L "} 0", "rn6402k_reads_total" L "} 0",
            "rn6402k_read_failures_total" L ",outcome=\"no-reply\"} 0",
            "rn6402k_exchange_duration_seconds_count" L "} 0" },
        { "rn6402k_temperature_celsius{", "rn6402k_humidity_ratio{",
            "rn6402k_last_success_timestamp_seconds{",
            "rn6402k_read_failures_total" L ",outcome=\"ok\"" } },
    { "never answered after tries",
        { Configure { "usb0", 7 }, failed(rn::Outcome::NoReply), failed(rn::Outcome::NoReply) },
        { "rn6402k_up" L "} 0", "rn6402k_reads_total" L "} 2",
            "rn6402k_read_failures_total" L ",outcome=\"no-reply\"} 2" },
        { "rn6402k_temperature_celsius{", "rn6402k_humidity_ratio{",
            "rn6402k_last_success_timestamp_seconds{" } },
    { "one good read", { good(23.4, 45.6, 15.9) },
        { "rn6402k_up" L "} 1", "rn6402k_temperature_celsius" L "} 23.4",
            "rn6402k_humidity_ratio" L "} 0.456",
            "rn6402k_last_success_timestamp_seconds" L "} 1767174293.753",
            "rn6402k_reads_total" L "} 1",
            "rn6402k_read_failures_total" L ",outcome=\"bad-crc\"} 0",
            "rn6402k_exchange_duration_seconds_bucket" L ",le=\"0.01\"} 0",
            "rn6402k_exchange_duration_seconds_bucket" L ",le=\"0.02\"} 1",
            "rn6402k_exchange_duration_seconds_bucket" L ",le=\"1\"} 1",
            "rn6402k_exchange_duration_seconds_bucket" L ",le=\"+Inf\"} 1",
            "rn6402k_exchange_duration_seconds_sum" L "} 0.0159",
            "rn6402k_exchange_duration_seconds_count" L "} 1" },
        {} },
    { "good, then no reply: down, values gone, last success kept",
        { good(23.4, 45.6, 15.9), failed(rn::Outcome::NoReply) },
        { "rn6402k_up" L "} 0", "rn6402k_reads_total" L "} 2",
            "rn6402k_read_failures_total" L ",outcome=\"no-reply\"} 1",
            "rn6402k_last_success_timestamp_seconds" L "} 1767174293.753",
            "rn6402k_exchange_duration_seconds_count" L "} 1" },
        { "rn6402k_temperature_celsius{", "rn6402k_humidity_ratio{" } },
    { "a bad reply, then good again",
        { failed(rn::Outcome::BadCrc, 14.0), good(-5.5, 100.0, 16.0) },
        { "rn6402k_up" L "} 1", "rn6402k_temperature_celsius" L "} -5.5",
            "rn6402k_humidity_ratio" L "} 1",
            "rn6402k_read_failures_total" L ",outcome=\"bad-crc\"} 1",
            "rn6402k_read_failures_total" L ",outcome=\"no-reply\"} 0",
            "rn6402k_exchange_duration_seconds_bucket" L ",le=\"0.02\"} 2",
            "rn6402k_exchange_duration_seconds_sum" L "} 0.03",
            "rn6402k_exchange_duration_seconds_count" L "} 2" },
        {} },
    { "a late reply is a reading, up and no failure", { [] {
         // The lambda is called on the spot, to change one field of a good reading inside the
         // initializer. Despite its slow round trip the reading keeps its values, and no failure
         // series named late may exist, not even at 0.
         rn::Reading r = good(21.5, 40, 721.7);
         r.outcome = rn::Outcome::Late;
         return r;
     }() },
        { "rn6402k_up" L "} 1", "rn6402k_temperature_celsius" L "} 21.5" },
        { "rn6402k_read_failures_total" L ",outcome=\"late\"}" } },
    { "the lost port has its own token", { failed(rn::Outcome::DeviceLost) },
        { "rn6402k_read_failures_total" L ",outcome=\"port-lost\"} 1" }, {} },
    { "a round trip on a bound counts in that bucket, one past the last only in +Inf",
        { good(20, 50, 10.0), good(20, 50, 1500.0) },
        { "rn6402k_exchange_duration_seconds_bucket" L ",le=\"0.005\"} 0",
            "rn6402k_exchange_duration_seconds_bucket" L ",le=\"0.01\"} 1",
            "rn6402k_exchange_duration_seconds_bucket" L ",le=\"1\"} 1",
            "rn6402k_exchange_duration_seconds_bucket" L ",le=\"+Inf\"} 2",
            "rn6402k_exchange_duration_seconds_sum" L "} 1.51",
            "rn6402k_exchange_duration_seconds_count" L "} 2" },
        {} },
    { "a good read with no valid temperature shows only the humidity", { [] {
         // The 0 passed here is dropped again by reset(): the temperature has to be absent, since
         // a rendered 0 would pass for a measurement.
         auto reading = good(0, 61.25, 15.0);
         reading.temperature.reset();
         return reading;
     }() },
        { "rn6402k_up" L "} 1", "rn6402k_humidity_ratio" L "} 0.6125" },
        { "rn6402k_temperature_celsius{" } },
    { "configured again after reads keeps its counts",
        { good(20, 50, 15.0), Configure { "usb0", 7 } },
        { "rn6402k_up" L "} 1", "rn6402k_reads_total" L "} 1" }, {} },
    { "label values escaped", { good(20, 50, 15.0, "a\"b\\c\nd", 1) },
        { "rn6402k_up{bus=\"a\\\"b\\\\c\\nd\",address=\"1\"} 1" }, {} },
};

class Sequences : public testing::TestWithParam<Case> { };

TEST_P(Sequences, RenderTheirLines)
{
    rn::MetricsRegistry registry;
    for (const Event &event : GetParam().events) {
        // get_if() gives null when the event holds the other alternative, a Reading, which
        // std::get() then takes out.
        if (const auto *configure = std::get_if<Configure>(&event))
            registry.configure(configure->bus, configure->address);
        else
            registry.record(std::get<rn::Reading>(event));
    }
    std::string text = registry.render();
    auto lines = linesOf(text);
    for (const auto &wanted : GetParam().present)
        EXPECT_TRUE(hasLine(lines, wanted)) << "missing: " << wanted << "\nin:\n" << text;
    for (const auto &unwanted : GetParam().absent)
        EXPECT_FALSE(hasPrefix(lines, unwanted)) << "present: " << unwanted << "\nin:\n" << text;
}

// gtest allows only letters, digits and underscores in these names, so the cases go by index, from
// case0; moving an entry in kCases changes its test name.
INSTANTIATE_TEST_SUITE_P(Registry, Sequences, testing::ValuesIn(kCases),
    [](const testing::TestParamInfo<Case> &info) { return "case" + std::to_string(info.index); });

// Every family once, HELP then TYPE, even with no sensor at all; the histogram typed as such.
TEST(Registry, EachFamilyHasHelpAndType)
{
    rn::MetricsRegistry registry;
    auto lines = linesOf(registry.render());
    const std::pair<const char *, const char *> families[] = {
        { "rn6402k_up", "gauge" },
        { "rn6402k_temperature_celsius", "gauge" },
        { "rn6402k_humidity_ratio", "gauge" },
        { "rn6402k_last_success_timestamp_seconds", "gauge" },
        { "rn6402k_reads_total", "counter" },
        { "rn6402k_read_failures_total", "counter" },
        { "rn6402k_exchange_duration_seconds", "histogram" },
    };
    for (const auto &family : families) {
        const std::string name = family.first;
        const std::string type = family.second;
        // The space after the name keeps a family from matching another whose name merely begins
        // with it.
        auto help = std::find_if(lines.begin(), lines.end(),
            [&](const std::string &line) { return line.rfind("# HELP " + name + ' ', 0) == 0; });
        // An ASSERT, not an EXPECT, because help + 1 and the dereference below are valid only if
        // the line was found and is not the last.
        ASSERT_NE(help, lines.end()) << name;
        ASSERT_NE(help + 1, lines.end()) << name;
        EXPECT_EQ(*(help + 1), "# TYPE " + name + ' ' + type);
    }
    // Seven families make 14 lines, so a registry without sensors must render no sample and no
    // repeated header.
    EXPECT_EQ(lines.size(), 2 * std::size(families));
}

// Sensors by bus, then by address as a number, so 10 comes after 9.
TEST(Registry, SensorsInBusThenAddressOrder)
{
    rn::MetricsRegistry registry;
    // Configured in the reverse of the expected order, so a registry that kept the order of
    // arrival would fail.
    registry.configure("usb1", 1);
    registry.configure("usb0", 10);
    registry.configure("usb0", 9);
    std::vector<std::string> up;
    for (const auto &line : linesOf(registry.render())) {
        if (line.rfind("rn6402k_up{", 0) == 0)
            up.push_back(line);
    }
    // Comparing the whole list checks the order and also that no sensor is missing or listed
    // twice.
    EXPECT_EQ(up,
        (std::vector<std::string> { "rn6402k_up{bus=\"usb0\",address=\"9\"} 0",
            "rn6402k_up{bus=\"usb0\",address=\"10\"} 0",
            "rn6402k_up{bus=\"usb1\",address=\"1\"} 0" }));
}

} // namespace
