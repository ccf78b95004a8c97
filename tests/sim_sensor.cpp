// The simulated sensor's protocol logic, request by request. Expected frames carry CRCs worked out
// independently of the code under test.

#include "frames.h"
#include "protocol/hex.h"
#include "sim/sensor.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

using rn::sim::Bytes;

Bytes fromHex(const std::string &text)
{
    return rn::test::bytesFromHex(text);
}

// "01 03 ...": the window's reply dump without its leading blank.
std::string toHex(const Bytes &bytes)
{
    const std::string dump = rn::replyDump(bytes);
    return dump.empty() ? dump : dump.substr(1);
}

struct Step {
    const char *request;
    const char *reply; // "" for silence
};

struct Case {
    const char *name;
    std::uint8_t address;
    int temperature; // hundredths
    int humidity;
    std::vector<Step> steps;
};

void PrintTo(const Case &c, std::ostream *os)
{
    *os << c.name;
}

class SensorExchange : public ::testing::TestWithParam<Case> { };

TEST_P(SensorExchange, RepliesAsTheSensorDoes)
{
    const Case &c = GetParam();
    rn::sim::Sensor sensor(c.address);
    sensor.setBase(c.temperature, c.humidity);
    for (std::size_t i = 0; i < c.steps.size(); ++i) {
        const Bytes request = fromHex(c.steps[i].request);
        const rn::sim::Outcome outcome = sensor.handle(request);
        EXPECT_EQ(toHex(outcome.reply), toHex(fromHex(c.steps[i].reply)))
            << "step " << i << ": " << c.steps[i].request;
    }
}

const Case kCases[] = {
    { "ReadBothHolding", 1, 2500, 6000,
        { { "01 03 00 00 00 02 C4 0B", "01 03 04 09 C4 17 70 B6 46" } } },
    { "ReadTemperatureOnly", 1, 2500, 6000,
        { { "01 03 00 00 00 01 84 0A", "01 03 02 09 C4 BF 87" } } },
    { "ReadHumidityOnly", 1, 2500, 6000,
        { { "01 03 00 01 00 01 D5 CA", "01 03 02 17 70 B6 50" } } },
    { "ReadBothInput", 1, 2500, 6000,
        { { "01 04 00 00 00 02 71 CB", "01 04 04 09 C4 17 70 B7 F1" } } },
    { "AnyAddressAnsweredWithOwn", 1, 2500, 6000,
        { { "FA 03 00 00 00 02 D1 80", "01 03 04 09 C4 17 70 B6 46" } } },
    { "NegativeTemperature", 1, -100, 6000,
        { { "01 03 00 00 00 02 C4 0B", "01 03 04 FF 9C 17 70 04 1D" } } },
    { "ReadAddress", 7, 2500, 6000, { { "FA 25 02 00 00 01 99 FE", "07 25 02 00 07 7A CE" } } },
    { "Exceptions", 1, 2500, 6000,
        {
            { "01 03 00 01 00 02 95 CB", "01 83 02 C0 F1" }, // register 2 does not exist
            { "01 03 00 02 00 01 25 CA", "01 83 02 C0 F1" },
            { "01 03 00 00 00 03 05 CB", "01 83 02 C0 F1" },
            { "01 04 00 FF 00 01 01 FA", "01 84 02 C2 C1" },
            { "01 03 00 00 00 00 45 CA", "01 83 03 01 31" }, // no registers asked for
            { "01 05 00 00 FF 00 8C 3A", "01 85 01 83 50" }, // functions it does not have
            { "01 10 00 00 00 01 01 C9", "01 90 01 8D C0" },
            { "01 06 00 01 00 05 18 09", "01 86 02 C3 A1" }, // a register it cannot write
        } },
    { "OffsetsApplyToLaterReadings", 1, 2500, 6000,
        {
            { "FA 06 0A 00 FF B0 DF DD", "01 06 0A 00 FF B0 CA 56" },
            { "01 03 00 00 00 02 C4 0B", "01 03 04 09 74 17 70 B7 A1" },
            { "FA 06 0A 00 00 00 9F 99", "01 06 0A 00 00 00 8A 12" },
            { "FA 06 0A 02 00 C8 3F CF", "01 06 0A 02 00 C8 2A 44" },
            { "01 03 00 00 00 02 C4 0B", "01 03 04 09 C4 18 38 B3 80" },
        } },
    { "OffsetHeldToSixteenBits", 1, -100, 6000,
        {
            { "01 06 0A 00 80 00 EB D2", "01 06 0A 00 80 00 EB D2" },
            { "01 03 00 00 00 02 C4 0B", "01 03 04 80 00 17 70 DD E7" },
        } },
    { "AddressChange", 1, 2500, 6000,
        {
            { "01 06 0B 00 00 02 0A 2F", "02 06 0B 00 00 02 0A 1C" },
            { "01 03 00 00 00 02 C4 0B", "" },
            { "02 03 00 00 00 02 C4 38", "02 03 04 09 C4 17 70 85 46" },
            { "FA 25 02 00 00 01 99 FE", "02 25 02 00 02 76 CD" },
        } },
    { "AddressChangeAtAnyAddress", 1, 2500, 6000,
        { { "FA 06 0B 00 00 05 5E 66", "05 06 0B 00 00 05 4A 69" } } },
    { "AddressRange", 1, 2500, 6000,
        {
            { "01 06 0B 00 00 00 8B EE", "01 86 03 02 61" },
            { "01 06 0B 00 00 FA 0B AD", "01 86 03 02 61" },
            { "01 03 00 00 00 01 84 0A", "01 03 02 09 C4 BF 87" },
            { "01 06 0B 00 00 F9 4B AC", "F9 06 0B 00 00 F9 5E 14" },
        } },
    { "BroadcastWritesCarriedOutUnanswered", 1, 2500, 6000,
        {
            { "00 06 0A 00 FF B0 CB 87", "" }, // offsets -0.80 and +2.00
            { "00 06 0A 02 00 C8 2B 95", "" },
            { "01 03 00 00 00 02 C4 0B", "01 03 04 09 74 18 38 B2 67" },
            { "00 06 0B 00 00 05 4A 3C", "" }, // address 5
            { "01 03 00 00 00 02 C4 0B", "" },
            { "00 06 0B 00 00 FA 0A 7C", "" }, // a value it refuses: no exception either
            { "00 06 0B 00 00 00 8A 3F", "" },
            { "00 03 00 00 00 02 C5 DA", "" }, // nothing to carry out
            { "00 25 02 00 00 01 8D A4", "" },
            { "00 10 00 00 00 02 04 00 64 00 C8 B7 1A", "" },
            { "00 11 C1 BC", "" },
            { "05 03 00 00 00 02 C5 8F", "05 03 04 09 74 18 38 F7 A7" },
        } },
    { "OtherFunctionsAtAnyLength", 1, 2500, 6000,
        {
            { "01 10 00 00 00 02 04 00 64 00 C8 B3 E6", "01 90 01 8D C0" }, // 13 bytes
            { "01 11 C0 2C", "01 91 01 8C 50" }, // 4 bytes
            { "FA 11 83 1C", "01 91 01 8C 50" }, { "01 2B 0E 01 00 70 77", "01 AB 01 9E F0" },
            { "01 10 00 00 00 02 04 00 64 00 C8 B3 E7", "" }, // bad CRC
            { "02 10 00 00 00 02 04 00 64 00 C8 BC A2", "" }, // another sensor's address
            { "01 25 02 00 00 01 00 74 A5", "" }, // a function it has, at another length
            { "01 03 40 21", "" }, { "01 11 C0", "" }, // too short to be a frame
        } },
    { "Silence", 1, 2500, 6000,
        {
            { "01 03 00 00 00 02 C4 0C", "" }, // bad CRC
            { "01 03 00 00 00 02 C5 0B", "" },
            { "02 03 00 00 00 02 C4 38", "" }, // another sensor's address
            { "00 03 00 00 00 02 C5 DA", "" }, // broadcast: never answered
            { "01 03 02 09 C4 BF 87", "" }, // 7 bytes with a valid CRC
            { "01 03 04 09 C4 17 70 B6 46", "" }, // 9 bytes with a valid CRC
            { "", "" },
            { "01 03 00 00 00 02 C4 0B", "01 03 04 09 C4 17 70 B6 46" },
        } },
};

INSTANTIATE_TEST_SUITE_P(Requests, SensorExchange, ::testing::ValuesIn(kCases),
    [](const auto &info) { return info.param.name; });

TEST(SensorVerdict, SaysWhySilent)
{
    rn::sim::Sensor sensor(1);
    EXPECT_EQ(sensor.handle(fromHex("01 03 00 00 00 02 C4 0C")).verdict, rn::sim::Verdict::BadCrc);
    EXPECT_EQ(
        sensor.handle(fromHex("02 03 00 00 00 02 C4 38")).verdict, rn::sim::Verdict::OtherAddress);
    EXPECT_EQ(
        sensor.handle(fromHex("01 03 02 09 C4 BF 87")).verdict, rn::sim::Verdict::WrongLength);
    EXPECT_EQ(
        sensor.handle(fromHex("00 06 0A 00 FF B0 CB 87")).verdict, rn::sim::Verdict::Broadcast);
}

TEST(SensorDrift, StaysCloseAndMoves)
{
    std::set<int> temperatures;
    std::set<int> humidities;
    for (double t = 0; t < 120; t += 0.5) {
        const int temperature = rn::sim::driftTemperature(t);
        const int humidity = rn::sim::driftHumidity(t);
        EXPECT_NEAR(temperature, 2500, 10) << t;
        EXPECT_NEAR(humidity, 6000, 10) << t;
        temperatures.insert(temperature);
        humidities.insert(humidity);
    }
    EXPECT_GT(temperatures.size(), 5u);
    EXPECT_GT(humidities.size(), 5u);
}

} // namespace
