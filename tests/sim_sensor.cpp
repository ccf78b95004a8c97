// The simulated sensor's protocol logic, request by request. Expected frames carry CRCs worked out
// independently of the code under test.

#include "frames.h"
#include "protocol/hex.h"
#include "sim/bus.h"
#include "sim/sensor.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

using rn::sim::Bytes;

// Requests and expected replies in the tables both pass through here. Expected replies are then
// dumped again with toHex, so each check compares two strings formatted the same way and a failure
// prints as readable hex instead of raw bytes.
Bytes fromHex(const std::string &text)
{
    return rn::test::bytesFromHex(text);
}

// "01 03 ...": the window's reply dump without its leading blank.
std::string toHex(const Bytes &bytes)
{
    const std::string dump = rn::replyDump(bytes);
    // An empty dump has no leading blank to drop, and substr(1) on an empty string throws
    // std::out_of_range, so silence has to be returned as it is.
    return dump.empty() ? dump : dump.substr(1);
}

// One exchange: the request put to the sensor or bus and the whole frame expected back, CRC
// included. Sensor and bus tables share this type.
struct Step {
    const char *request;
    const char *reply; // "" for silence
};

// One sensor and a conversation with it. The steps run in order on the same sensor, so an offset
// or address written in one step is still in force in the next, and reordering steps changes what
// the later ones must expect.
struct Case {
    // Becomes the last part of the test's name, so it must be unique in its table and hold only
    // letters, digits and underscores, as GoogleTest requires.
    const char *name;
    std::uint8_t address;
    // Signed, and sent as two bytes, high byte first: 2500 goes out as 09 C4 and -100 as FF 9C in
    // two's complement.
    int temperature; // hundredths
    int humidity;
    std::vector<Step> steps;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the same namespace as
// Case. Without it a failing case would be described by a dump of the struct's bytes.
void PrintTo(const Case &c, std::ostream *os)
{
    *os << c.name;
}

class SensorExchange : public ::testing::TestWithParam<Case> { };

TEST_P(SensorExchange, RepliesAsTheSensorDoes)
{
    const Case &c = GetParam();
    // A fresh sensor for each case, so nothing written in one case leaks into another.
    rn::sim::Sensor sensor(c.address);
    sensor.setBase(c.temperature, c.humidity);
    for (std::size_t i = 0; i < c.steps.size(); ++i) {
        const Bytes request = fromHex(c.steps[i].request);
        const rn::sim::Response outcome = sensor.handle(request);
        // EXPECT rather than ASSERT lets the remaining steps run after a mismatch. As the steps
        // share state, one wrong step can make later ones fail too, so read the lowest step number
        // first.
        EXPECT_EQ(toHex(outcome.reply), toHex(fromHex(c.steps[i].reply)))
            << "step " << i << ": " << c.steps[i].request;
    }
}

// Both offsets are signed hundredths, and a write replaces the old value instead of adding to it.
// FF B0 is -80, so 2500 reads as 2420 (09 74), and writing 0 brings back 09 C4; 00 C8 is +200, so
// 6000 reads as 6200 (18 38). In the sixteen-bit case -100 - 32768 = -32868 is held at -32768 (80
// 00), where plain wrapping would give 7F 9C. An address write is answered from the new address
// already. The last step of Silence shows that ignored frames leave the sensor working.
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

// The lambda names each test after its case instead of its index, so one case can be picked with a
// filter, and adding a row does not rename the others.
INSTANTIATE_TEST_SUITE_P(Requests, SensorExchange, ::testing::ValuesIn(kCases),
    [](const auto &info) { return info.param.name; });

// All four requests go unanswered, so the reply alone cannot tell the reasons apart; only the
// verdict does. The third has a valid CRC, which is why its verdict is the length and not the CRC.
// The broadcast write comes last and does change the offset, so a reading added after it would be
// shifted by -80.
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
    // 240 samples over two minutes. The step of 0.5 is exact in binary, so t gathers no rounding
    // error and the number of samples is fixed.
    for (double t = 0; t < 120; t += 0.5) {
        const int temperature = rn::sim::driftTemperature(t);
        const int humidity = rn::sim::driftHumidity(t);
        EXPECT_NEAR(temperature, 2500, 10) << t;
        EXPECT_NEAR(humidity, 6000, 10) << t;
        temperatures.insert(temperature);
        humidities.insert(humidity);
    }
    // A constant 2500 would pass every range check above, so at least six distinct values are
    // asked for to prove that the reading moves.
    EXPECT_GT(temperatures.size(), 5u);
    EXPECT_GT(humidities.size(), 5u);
}

// --- Several sensors on one line ---------------------------------------------------------------

struct AddressListCase {
    const char *text;
    // Empty when the text is refused. One bad item refuses the whole list: "1,,2" yields nothing,
    // not 1 and 2.
    std::optional<std::vector<std::uint8_t>> addresses;
};

// Accepted addresses run from 1 to 249; 250 is FA, which the exchanges use to reach a sensor
// whatever its address. The order written is kept, so "9,2,4-5" gives 9, 2, 4, 5, and that order
// matters because a bus hands out readings by place. An address named twice is refused even when
// one mention is inside a range, as in "1-3,2".
TEST(SimAddressList, ParsesRangesAndRefusesTheRest)
{
    const std::vector<std::uint8_t> oneToTen { 1, 2, 3, 4, 5, 6, 7, 8, 9, 10 };
    const AddressListCase cases[] = {
        { "7", std::vector<std::uint8_t> { 7 } },
        { "1-10", oneToTen },
        { "1-3,7", std::vector<std::uint8_t> { 1, 2, 3, 7 } },
        { "9,2,4-5", std::vector<std::uint8_t> { 9, 2, 4, 5 } },
        { "249", std::vector<std::uint8_t> { 249 } },
        { "5-5", std::vector<std::uint8_t> { 5 } },
        { "", std::nullopt },
        { "0", std::nullopt },
        { "250", std::nullopt },
        { "3-1", std::nullopt },
        { "1-3,2", std::nullopt }, // twice
        { "1,,2", std::nullopt },
        { "1,", std::nullopt },
        { "1-", std::nullopt },
        { "1-3-5", std::nullopt },
        { " 1", std::nullopt },
        { "x", std::nullopt },
    };
    for (const AddressListCase &c : cases)
        EXPECT_EQ(rn::sim::parseAddressList(c.text), c.addresses) << "'" << c.text << "'";
}

// The first number is how many requests are answered, the second how many are then missed; without
// a second number the silence never ends. With { 2, 3 }, requests 1 and 2 are answered, 3 to 5 are
// missed, and 6 onwards are answered again. A default Lifetime stays alive throughout.
TEST(SimLifetime, AnswersThenKeepsSilentThenComesBack)
{
    struct Row {
        rn::sim::Lifetime lifetime;
        std::vector<bool> alive; // requests 1, 2, ...
    };
    const Row rows[] = {
        { {}, { true, true, true } },
        { { 0, std::nullopt }, { false, false, false } },
        { { 2, std::nullopt }, { true, true, false, false, false } },
        { { 2, 3 }, { true, true, false, false, false, true, true } },
        { { 0, 1 }, { false, true, true } },
    };
    for (std::size_t r = 0; r < std::size(rows); ++r) {
        // Requests are counted from 1 while the vector starts at 0, hence k + 1.
        for (std::size_t k = 0; k < rows[r].alive.size(); ++k)
            EXPECT_EQ(rows[r].lifetime.alive(k + 1), rows[r].alive[k])
                << "row " << r << " request " << k + 1;
    }
}

// Like Case, but for several sensors on one bus, which all start from the same base values of 2500
// and 6000 and are told apart by their place.
struct BusCase {
    const char *name;
    std::vector<std::uint8_t> addresses;
    // The first number is an index into addresses, counted from 0, not an address: in
    // SilentFromTheStart, place 2 silences the sensor at address 3.
    std::vector<std::pair<std::size_t, rn::sim::Lifetime>> lifetimes; // by place on the bus
    // When true, a sensor's values rise by one with each reading it has sent: 09 C4 and 17 70
    // become 09 C5 and 17 71 on the next, while its neighbour stays at its own first values.
    bool step;
    std::vector<Step> steps;
};

void PrintTo(const BusCase &c, std::ostream *os)
{
    *os << c.name;
}

class BusExchange : public ::testing::TestWithParam<BusCase> { };

TEST_P(BusExchange, OneFrameGoesOnTheLine)
{
    const BusCase &c = GetParam();
    rn::sim::Bus bus(c.addresses);
    // Set before the first request, since a lifetime is counted in requests and the tables count
    // from the first step.
    for (const auto &[place, lifetime] : c.lifetimes)
        bus.setLifetime(place, lifetime);
    for (std::size_t i = 0; i < c.steps.size(); ++i) {
        // Repeated before each request with the same values and time. This must not undo offsets
        // or restart the stepping, and the cases with several steps depend on that.
        bus.setReadings({ 2500, 6000, c.step }, 0);
        const rn::sim::BusResponse outcome = bus.handle(fromHex(c.steps[i].request));
        EXPECT_EQ(toHex(outcome.reply), toHex(fromHex(c.steps[i].reply)))
            << "step " << i << ": " << c.steps[i].request;
    }
}

// Each place adds 50 to both values, so place 1 reads 2550 (09 F6) and 6050 (17 A2). Replies sent
// together merge by bitwise AND: 01 and 02 give 00, 70 and A2 give 20, B6 and A4 give A4. A
// lifetime counts just the requests a sensor would hear: in DiesAndComesBack the FA request uses
// up one of the three missed, the one for address 1 does not. A broadcast counts as well, so in
// DeadCarriesOutNothing it uses up the single missed request and its offset never reaches sensor
// 2.
const BusCase kBusCases[] = {
    { "EachAnswersWithItsOwnValues", { 1, 2, 3 }, {}, false,
        {
            { "02 03 00 00 00 02 C4 38", "02 03 04 09 F6 17 A2 A4 D4" },
            { "01 03 00 00 00 02 C4 0B", "01 03 04 09 C4 17 70 B6 46" },
            { "03 03 00 00 00 02 C5 E9", "03 03 04 0A 28 17 D4 55 8C" },
            { "05 03 00 00 00 02 C5 8F", "" }, // nobody there
        } },
    { "AnyAddressCollides", { 1, 2 }, {}, false,
        {
            { "FA 03 00 00 00 02 D1 80", "00 03 04 09 C4 17 20 A4 44" },
            { "FA 25 02 00 00 01 99 FE", "00 25 02 00 00 72 CC" },
        } },
    { "AnyAddressCleanWithOneAlive", { 1, 2 }, { { 1, { 0, std::nullopt } } }, false,
        { { "FA 03 00 00 00 02 D1 80", "01 03 04 09 C4 17 70 B6 46" } } },
    { "AnyAddressCleanAlone", { 5 }, {}, false,
        { { "FA 03 00 00 00 02 D1 80", "05 03 04 09 C4 17 70 F3 86" } } },
    { "BroadcastWriteReachesAll", { 1, 2 }, {}, false,
        {
            { "00 06 0A 00 FF B0 CB 87", "" },
            { "01 03 00 00 00 02 C4 0B", "01 03 04 09 74 17 70 B7 A1" },
            { "02 03 00 00 00 02 C4 38", "02 03 04 09 A6 17 A2 A4 C5" },
        } },
    { "OffsetsStayWithTheirSensor", { 1, 2 }, {}, false,
        {
            { "01 06 0A 00 FF B0 CA 56", "01 06 0A 00 FF B0 CA 56" },
            { "02 03 00 00 00 02 C4 38", "02 03 04 09 F6 17 A2 A4 D4" },
            { "01 03 00 00 00 02 C4 0B", "01 03 04 09 74 17 70 B7 A1" },
        } },
    { "AddressChangesOnlyTheOneAsked", { 1, 2 }, {}, false,
        {
            { "01 06 0B 00 00 05 4B ED", "05 06 0B 00 00 05 4A 69" },
            { "01 03 00 00 00 02 C4 0B", "" },
            { "05 03 00 00 00 02 C5 8F", "05 03 04 09 C4 17 70 F3 86" },
            { "02 03 00 00 00 02 C4 38", "02 03 04 09 F6 17 A2 A4 D4" },
        } },
    { "TwoAtOneAddressCollide", { 1, 2 }, {}, false,
        {
            { "01 06 0B 00 00 02 0A 2F", "02 06 0B 00 00 02 0A 1C" },
            { "02 03 00 00 00 02 C4 38", "02 03 04 09 C4 17 20 84 44" },
        } },
    { "SilentFromTheStart", { 1, 2, 3 }, { { 2, { 0, std::nullopt } } }, false,
        {
            { "03 03 00 00 00 02 C5 E9", "" },
            { "03 03 00 00 00 02 C5 E9", "" },
            { "02 03 00 00 00 02 C4 38", "02 03 04 09 F6 17 A2 A4 D4" },
        } },
    { "DiesAndComesBack", { 1, 2 }, { { 1, { 2, 3 } } }, false,
        {
            { "02 03 00 00 00 02 C4 38", "02 03 04 09 F6 17 A2 A4 D4" },
            { "02 03 00 00 00 02 C4 38", "02 03 04 09 F6 17 A2 A4 D4" },
            { "02 03 00 00 00 02 C4 38", "" },
            { "FA 03 00 00 00 02 D1 80", "01 03 04 09 C4 17 70 B6 46" }, // heard by both
            { "01 03 00 00 00 02 C4 0B", "01 03 04 09 C4 17 70 B6 46" }, // not its own
            { "02 03 00 00 00 02 C4 38", "" },
            { "02 03 00 00 00 02 C4 38", "02 03 04 09 F6 17 A2 A4 D4" },
            { "FA 03 00 00 00 02 D1 80", "00 03 04 09 C4 17 20 A4 44" },
        } },
    { "DeadCarriesOutNothing", { 1, 2 }, { { 1, { 0, 1 } } }, false,
        {
            { "00 06 0A 00 FF B0 CB 87", "" },
            { "02 03 00 00 00 02 C4 38", "02 03 04 09 F6 17 A2 A4 D4" },
            { "01 03 00 00 00 02 C4 0B", "01 03 04 09 74 17 70 B7 A1" },
        } },
    { "EachStepsWithItsOwnReplies", { 1, 2 }, {}, true,
        {
            { "01 03 00 00 00 02 C4 0B", "01 03 04 09 C4 17 70 B6 46" },
            { "01 03 00 00 00 02 C4 0B", "01 03 04 09 C5 17 71 26 46" },
            { "02 03 00 00 00 02 C4 38", "02 03 04 09 F6 17 A2 A4 D4" },
        } },
    { "BadFramesReachNobody", { 1, 2 }, {}, false,
        {
            { "FA 03 00 00 00 02 D1 81", "" },
            { "FA 03 00", "" },
        } },
};

INSTANTIATE_TEST_SUITE_P(Requests, BusExchange, ::testing::ValuesIn(kBusCases),
    [](const auto &info) { return info.param.name; });

TEST(BusExchange, SaysWhoAnsweredAndWhoKeptSilent)
{
    const std::vector<std::uint8_t> addresses { 1, 2, 3 };
    rn::sim::Bus bus(addresses);
    // Place 2 is the sensor at address 3, dead from its first request on.
    bus.setLifetime(2, { 0, std::nullopt });
    using V = rn::sim::Verdict;
    using A = std::vector<std::uint8_t>;
    // The from list holds the addresses that replied, dead those that were addressed but kept
    // silent. A dead sensor decides the verdict only when no living one was addressed: the FA row
    // is a Collision that still lists 3, while the request to 3 alone is Dead. Frames with a bad
    // CRC or wrong length list nobody.
    const struct {
        const char *request;
        V verdict;
        A from;
        A dead;
    } rows[] = {
        { "02 03 00 00 00 02 C4 38", V::Answered, { 2 }, {} },
        { "FA 03 00 00 00 02 D1 80", V::Collision, { 1, 2 }, { 3 } },
        { "03 03 00 00 00 02 C5 E9", V::Dead, {}, { 3 } },
        { "00 06 0A 00 FF B0 CB 87", V::Broadcast, {}, { 3 } },
        { "05 03 00 00 00 02 C5 8F", V::OtherAddress, {}, {} },
        { "01 03 00 00 00 02 C4 0C", V::BadCrc, {}, {} },
        { "01 25 02 00 00 01 00 74 A5", V::WrongLength, {}, {} },
    };
    for (const auto &row : rows) {
        const rn::sim::BusResponse outcome = bus.handle(fromHex(row.request));
        EXPECT_EQ(outcome.verdict, row.verdict) << row.request;
        EXPECT_EQ(outcome.from, row.from) << row.request;
        EXPECT_EQ(outcome.dead, row.dead) << row.request;
    }
}

TEST(BusExchange, InvalidReadingsIgnoreTheOffsets)
{
    const std::vector<std::uint8_t> addresses { 1, 2 };
    rn::sim::Bus bus(addresses);
    // Place 1, address 2. The sensor at address 1 stays valid as the control.
    bus.sensor(1).setInvalidReadings(true);
    bus.setReadings({ 2500, 6000, false }, 0);
    // This check also performs the write the next two rely on: a broadcast offset of -80 to both
    // sensors. Sensor 1 then shows 09 74, proving the offset arrived, while sensor 2 must still
    // send FF FF; adding the offset there would turn it into FF AF.
    EXPECT_TRUE(bus.handle(fromHex("00 06 0A 00 FF B0 CB 87")).reply.empty());
    EXPECT_EQ(
        toHex(bus.handle(fromHex("02 03 00 00 00 02 C4 38")).reply), "02 03 04 FF FF FF FF C8 A7");
    EXPECT_EQ(
        toHex(bus.handle(fromHex("01 03 00 00 00 02 C4 0B")).reply), "01 03 04 09 74 17 70 B7 A1");
}

// Neighbours read apart at every moment, and the gap between them moves: their drifts are
// their own.
TEST(BusReadings, NeighboursDriftApart)
{
    const std::vector<std::uint8_t> addresses { 1, 2, 3 };
    rn::sim::Bus bus(addresses);
    std::set<int> gaps;
    for (double t = 0; t < 120; t += 0.5) {
        // With no readings given, the values come from each sensor's drift at time t, around a
        // centre 50 higher for each place.
        bus.setReadings({}, t);
        std::set<int> temperatures;
        std::set<int> humidities;
        for (std::size_t n = 0; n < bus.size(); ++n) {
            temperatures.insert(bus.sensor(n).baseTemperature());
            humidities.insert(bus.sensor(n).baseHumidity());
            // Centres 50 apart with a swing of at most 10 keep neighbours between 30 and 70 apart,
            // so the three values can never coincide.
            EXPECT_NEAR(bus.sensor(n).baseTemperature(), 2500 + 50 * int(n), 10) << t;
            EXPECT_NEAR(bus.sensor(n).baseHumidity(), 6000 + 50 * int(n), 10) << t;
        }
        EXPECT_EQ(temperatures.size(), 3u) << t;
        EXPECT_EQ(humidities.size(), 3u) << t;
        gaps.insert(bus.sensor(1).baseTemperature() - bus.sensor(0).baseTemperature());
    }
    // If all sensors shared one drift the gap would stay at 50 and the set would hold a single
    // value, so at least four different gaps are required.
    EXPECT_GT(gaps.size(), 3u);
}

// First pair: 01 and 02 give 00, 83 and 03 give 03, 02 and 04 give 00, C0 and 09 give 00, F1 and
// F6 give F0, then 17 A2 A4 D4 pass unchanged. In the second pair, AND with FF leaves the first
// reply intact with a valid CRC, which a master would take for a proper answer, so the last byte
// is inverted: 46 becomes B9.
TEST(BusCollision, AndOfTheRepliesAlwaysDamaged)
{
    // The call inside must stay qualified, because within this initializer the bare name already
    // means the lambda being declared.
    const auto collide
        = [](std::vector<Bytes> replies) { return toHex(rn::sim::collide(replies)); };
    // The shorter exception ends first; the rest of the longer reply goes on alone.
    EXPECT_EQ(collide({ fromHex("01 83 02 C0 F1"), fromHex("02 03 04 09 F6 17 A2 A4 D4") }),
        "00 03 00 00 F0 17 A2 A4 D4");
    // A mix that would pass its CRC is spoiled.
    EXPECT_EQ(collide({ fromHex("01 03 04 09 C4 17 70 B6 46"), Bytes(9, 0xFF) }),
        "01 03 04 09 C4 17 70 B6 B9");
}

} // namespace
