/*
 * Checks how the bytes of a reply become the two value boxes, and which replies count as an answer
 * to the last query. The first half feeds hand-made frames straight to showMeasurement, in a
 * window on a fake port, and compares text, colour and error count. The second half uses sentQuery
 * to build the state a sent query leaves behind and asks checkMeasurementReply for its verdict.
 * Both calls depend on st.replyLen, so the tests set it before the call.
 */
#include "measurement/decode.h"

#include "fakeboxes.h"
#include "fakecomm.h"

#include <gtest/gtest.h>

#include <cctype>
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace {

using rn::test::FakeBoxes;
using rn::test::FakeComm;
using Bytes = std::vector<std::uint8_t>;

constexpr rn::Rgb kOldColour = rn::kRed;

// What a value box shows after the reply: nullopt text keeps the old one.
struct Shown {
    std::optional<std::string> text;
    bool black;
};
const Shown kKept { std::nullopt, false };
Shown shows(const char *text)
{
    return { text, true };
}
// A correction that is not a number leaves the old text but still turns the box black, so black
// alone does not prove a fresh value.
const Shown kKeptTurnedBlack { std::nullopt, true };

// Filled by position: to set tAdj, a case must also spell out invalid, replyLen and start, which
// is why 0, 9, "0" recurs in the table.
struct DecodeCase {
    const char *name;
    Bytes reply;
    Shown box0, box1;
    int invalid = 0; // readings of 65535 counted
    int replyLen = 9;
    const char *start = "0";
    // Added to the shown value, not to the raw one: 2500 with "1.5" gives 26.50.
    const char *tAdj = "0";
    const char *hAdj = "0";
};

// GoogleTest finds this by argument-dependent lookup; without it a failing case would be printed
// as raw bytes.
void PrintTo(const DecodeCase &c, std::ostream *os)
{
    *os << c.name;
}

class Decode : public testing::TestWithParam<DecodeCase> { };

TEST_P(Decode, Boxes)
{
    const DecodeCase &c = GetParam();
    FakeComm comm;
    FakeBoxes boxes;
    rn::Window w(comm, boxes);
    w.st.replyLen = static_cast<std::int16_t>(c.replyLen);
    w.st.errCount = 7;
    // Has to agree with errCount beforehand, since a case without an invalid reading may leave the
    // caption alone.
    w.ui.lblErrCounter.caption = "7";
    w.ui.txtStartID.text = c.start;
    w.ui.txtTAdj.text = c.tAdj;
    w.ui.txtHAdj.text = c.hAdj;
    for (auto &box : w.ui.txtValue)
        box = { "old", kOldColour };

    rn::showMeasurement(w, c.reply);

    const Shown expected[] = { c.box0, c.box1 };
    for (int k = 0; k < 2; ++k) {
        const rn::TextBox &box = w.ui.txtValue[static_cast<std::size_t>(k)];
        EXPECT_EQ(box.text, expected[k].text.value_or("old")) << "txtValue(" << k << ")";
        EXPECT_EQ(box.foreColor, expected[k].black ? rn::kBlack : kOldColour)
            << "txtValue(" << k << ")";
    }
    EXPECT_EQ(w.st.errCount, 7 + c.invalid);
    EXPECT_EQ(w.ui.lblErrCounter.caption, std::to_string(w.st.errCount));
    // Bad corrections and start values are passed over without a message box.
    EXPECT_TRUE(boxes.shown.empty());
}

// Readings are hundredths, high byte first: 0x09C4 is 2500 or 25.00, 0x1770 is 6000 or 60.00.
const Bytes kDefault { 0x01, 0x03, 0x04, 0x09, 0xC4, 0x17, 0x70, 0xB6, 0x46 };
// 0xFF9C is 65436, above 20000, so 65536 is taken off: -100, shown as -1.00.
const Bytes kNegative { 0x01, 0x03, 0x04, 0xFF, 0x9C, 0x17, 0x70, 0x04, 0x1D };
// By the rule for negatives 0xFFFF would be -0.01, but it marks an invalid reading: it shows "0"
// without decimals and is counted.
const Bytes kInvalidFirst { 0x01, 0x03, 0x04, 0xFF, 0xFF, 0x17, 0x70, 0xF4, 0x03 };
const Bytes kBothInvalid { 0x01, 0x03, 0x04, 0xFF, 0xFF, 0xFF, 0xFF, 0xFB, 0xA7 };
// 0x4E20 is 20000, the largest reading taken as positive. 0x4E21 is 20001 and becomes 20001 -
// 65536 = -45535, or -455.35.
const Bytes kSplit { 0x01, 0x03, 0x04, 0x4E, 0x20, 0x4E, 0x21, 0x19, 0x69 };
const Bytes kZero { 0x01, 0x03, 0x04, 0x00, 0x00, 0x00, 0x00, 0xFA, 0x33 };
const Bytes kOneRegister { 0x01, 0x03, 0x02, 0x0A, 0x28, 0xBE, 0xFA };

// replyLen, not the size of the reply, decides how many registers are read: with 5, the nine bytes
// of kDefault change nothing. A start below zero leaves both boxes alone, yet invalid readings are
// still counted. Negative and invalid readings skip the correction, so letters in it do not matter
// to them.
INSTANTIATE_TEST_SUITE_P(Replies, Decode,
    testing::Values(DecodeCase { "defaults", kDefault, shows("25.00"), shows("60.00") },
        DecodeCase { "corrections by parity", kDefault, shows("26.50"), shows("58.00"), 0, 9, "0",
            "1.5", "-2" },
        DecodeCase { "negative reading takes no correction", kNegative, shows("-1.00"),
            shows("60.00"), 0, 9, "0", "1.5" },
        DecodeCase { "invalid reading", kInvalidFirst, shows("0"), shows("60.00"), 1 },
        DecodeCase { "both invalid", kBothInvalid, shows("0"), shows("0"), 2 },
        DecodeCase { "split between 20000 and 20001", kSplit, shows("200.00"), shows("-455.35") },
        DecodeCase { "20000 takes the correction, 20001 not", kSplit, shows("200.50"),
            shows("-455.35"), 0, 9, "0", "0.5", "0.5" },
        DecodeCase { "zero with a negative correction", kZero, shows("-0.50"), shows("0.00"), 0, 9,
            "0", "-0.5" },
        DecodeCase { "one register", kOneRegister, shows("26.00"), kKept, 0, 7 },
        DecodeCase { "no register before the CRC", kDefault, kKept, kKept, 0, 5 },
        DecodeCase { "start 0.7", kDefault, shows("25.00"), shows("60.00"), 0, 9, "0.7" },
        DecodeCase { "start 1", kDefault, shows("25.00"), shows("60.00"), 0, 9, "1" },
        DecodeCase { "start 1.5", kDefault, shows("25.00"), shows("60.00"), 0, 9, "1.5" },
        DecodeCase { "start 2", kDefault, shows("25.00"), shows("60.00"), 0, 9, "2" },
        DecodeCase { "start 255", kDefault, shows("25.00"), shows("60.00"), 0, 9, "255" },
        DecodeCase { "start not a number", kDefault, shows("25.00"), shows("60.00"), 0, 9, "x" },
        DecodeCase { "start -1", kDefault, kKept, kKept, 0, 9, "-1" },
        DecodeCase { "start -0.5", kDefault, kKept, kKept, 0, 9, "-0.5" },
        DecodeCase { "start -2", kSplit, kKept, kKept, 0, 9, "-2" },
        DecodeCase { "start -1e300", kDefault, kKept, kKept, 0, 9, "-1e300" },
        DecodeCase {
            "invalid reading counted without a box", kBothInvalid, kKept, kKept, 2, 9, "-1" },
        DecodeCase { "temperature correction letters", kDefault, kKeptTurnedBlack, shows("60.00"),
            0, 9, "0", "abc" },
        DecodeCase { "temperature correction empty", kDefault, kKeptTurnedBlack, shows("60.00"), 0,
            9, "0", "" },
        DecodeCase { "humidity correction letters", kDefault, shows("25.00"), kKeptTurnedBlack, 0,
            9, "0", "0", "x" },
        DecodeCase { "negative and invalid need no correction", kInvalidFirst, shows("0"),
            kKeptTurnedBlack, 1, 9, "0", "x", "x" },
        DecodeCase { "negative with letters in the correction", kNegative, shows("-1.00"),
            shows("60.00"), 0, 9, "0", "x" },
        DecodeCase { "huge correction", kZero, shows("1000000000000000000000.00"), shows("0.00"), 0,
            9, "0", "1e21" }),
    [](const auto &info) {
        // Test names must be unique and free of spaces and signs. "start -2" becomes "start__2"
        // and "start 2" becomes "start_2", so they stay apart.
        std::string name = info.param.name;
        for (char &ch : name)
            if (!std::isalnum(static_cast<unsigned char>(ch)))
                ch = '_';
        return name;
    });

// Starts one below the maximum with two invalid readings: the first reaches 2147483647, the second
// must leave it there, as another step would overflow the signed count.
TEST(Decode, InvalidReadingAtTheLargestCount)
{
    FakeComm comm;
    FakeBoxes boxes;
    rn::Window w(comm, boxes);
    w.st.replyLen = 9;
    w.st.errCount = std::numeric_limits<std::int32_t>::max() - 1;
    rn::showMeasurement(w, kBothInvalid);
    EXPECT_EQ(w.st.errCount, std::numeric_limits<std::int32_t>::max());
    EXPECT_EQ(w.ui.lblErrCounter.caption, "2147483647");
}

// The last query as it went out.
rn::WindowState sentQuery(rn::RequestFrame frame)
{
    rn::WindowState st;
    st.request = frame;
    st.requestSent = true;
    st.opMode = rn::Operation::Measurement;
    // Byte 5 is the low byte of the register count: 2 gives 9 bytes, 1 gives 7. The high byte is 0
    // in the frames below.
    st.replyLen = static_cast<std::int16_t>(5 + 2 * frame[5]);
    return st;
}

const rn::RequestFrame kQuery { 0x01, 0x03, 0x00, 0x00, 0x00, 0x02, 0xC4, 0x0B };
const rn::RequestFrame kQueryOne { 0x01, 0x03, 0x00, 0x00, 0x00, 0x01, 0x84, 0x0A };
const rn::RequestFrame kQueryAny { 0xFA, 0x03, 0x00, 0x00, 0x00, 0x02, 0xD1, 0x80 };
const rn::RequestFrame kQueryInput { 0x01, 0x04, 0x00, 0x00, 0x00, 0x02, 0x71, 0xCB };

// The table also fixes which verdict wins. A changed address under the old CRC is BadCrc;
// OtherAddress needs a CRC that fits. The CRC is looked for where the reply's own byte count puts
// it: after 1, 3, 2, 9, 0xC4 the bytes 0xBF 0x87 fit, which leaves WrongByteCount, while 0x17 0x70
// do not. An exception has five bytes and is recognised even though nine were expected.
TEST(CheckMeasurementReply, Table)
{
    using V = rn::ReplyVerdict;
    const struct {
        const char *name;
        rn::RequestFrame query;
        Bytes reply;
        V verdict;
    } cases[] = {
        { "the answer", kQuery, kDefault, V::Ok },
        { "more bytes than expected", kQuery, { 1, 3, 4, 9, 0xC4, 0x17, 0x70, 0xB6, 0x46, 0, 7 },
            V::Ok },
        { "one register", kQueryOne, kOneRegister, V::Ok },
        { "input registers", kQueryInput, { 1, 4, 4, 9, 0xC4, 0x17, 0x70, 0xB7, 0xF1 }, V::Ok },
        { "any address after 250", kQueryAny, { 7, 3, 4, 9, 0xC4, 0x17, 0x70, 0xD0, 0x46 }, V::Ok },
        { "250 itself after 250", kQueryAny, { 0xFA, 3, 4, 9, 0xC4, 0x17, 0x70, 0xFC, 0x89 },
            V::Ok },
        { "empty", kQuery, {}, V::TooShort },
        { "cut short", kQuery, { 1, 3, 4, 9, 0xC4 }, V::TooShort },
        { "one byte short", kQuery, { 1, 3, 4, 9, 0xC4, 0x17, 0x70, 0xB6 }, V::TooShort },
        { "corrupted CRC", kQuery, { 1, 3, 4, 9, 0xC4, 0x17, 0x70, 0xB6, 0x47 }, V::BadCrc },
        { "CRC bytes swapped", kQuery, { 1, 3, 4, 9, 0xC4, 0x17, 0x70, 0x46, 0xB6 }, V::BadCrc },
        { "corrupted register", kQuery, { 1, 3, 4, 9, 0xC5, 0x17, 0x70, 0xB6, 0x46 }, V::BadCrc },
        { "corrupted address", kQuery, { 2, 3, 4, 9, 0xC4, 0x17, 0x70, 0xB6, 0x46 }, V::BadCrc },
        { "another address", kQuery, { 2, 3, 4, 9, 0xC4, 0x17, 0x70, 0x85, 0x46 },
            V::OtherAddress },
        { "another function", kQuery, { 1, 4, 4, 9, 0xC4, 0x17, 0x70, 0xB7, 0xF1 },
            V::OtherFunction },
        { "byte count spoilt", kQuery, { 1, 3, 2, 9, 0xC4, 0x17, 0x70, 0x3E, 0x46 }, V::BadCrc },
        { "one register for two", kQuery, { 1, 3, 2, 9, 0xC4, 0xBF, 0x87, 0, 0 },
            V::WrongByteCount },
        { "two registers for one", kQueryOne, kDefault, V::WrongByteCount },
        { "exception", kQuery, { 1, 0x83, 2, 0xC0, 0xF1 }, V::Exception },
        { "exception padded to length", kQuery, { 1, 0x83, 2, 0xC0, 0xF1, 0, 0, 0, 0 },
            V::Exception },
        { "exception with a spoilt CRC", kQuery, { 1, 0x83, 2, 0xC0, 0xF0, 0, 0, 0, 0 },
            V::BadCrc },
        // The function is whatever the field held; the reply is still read as registers.
        { "registers under function 6",
            rn::RequestFrame { 0x01, 0x06, 0x00, 0x00, 0x00, 0x02, 0x08, 0x0B },
            Bytes { 0x01, 0x06, 0x04, 0x09, 0xC4, 0x17, 0x70, 0xB6, 0x13 }, V::Ok },
        { "the query echoed", kQuery, { 1, 3, 0, 0, 0, 2, 0xC4, 0x0B, 1 }, V::Echo },
    };
    for (const auto &c : cases) {
        const auto check = rn::checkMeasurementReply(sentQuery(c.query), c.reply);
        // Ends the test before the dereference below, which would be undefined on an empty
        // optional.
        ASSERT_TRUE(check.has_value()) << c.name;
        EXPECT_EQ(check->verdict, c.verdict) << c.name;
    }
}

TEST(CheckMeasurementReply, LooksNoFurtherThanTheReply)
{
    // The missing last byte lies right behind the reply in memory, and is the right one.
    EXPECT_EQ(rn::checkMeasurementReply(sentQuery(kQuery), std::span(kDefault).first(8))->verdict,
        rn::ReplyVerdict::TooShort);
}

// The reply fits the stored request; the cleared flag alone makes the result empty instead of a
// verdict.
TEST(CheckMeasurementReply, NothingSentNothingMatches)
{
    rn::WindowState st = sentQuery(kQuery);
    st.requestSent = false;
    EXPECT_FALSE(rn::checkMeasurementReply(st, kDefault).has_value());
}

} // namespace
