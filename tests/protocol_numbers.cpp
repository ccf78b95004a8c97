/*
 * Fixes how typed text becomes a number and how numbers become bytes, wider integers and
 * two-decimal text. Reading and conversion report failure as an empty optional, so the tests check
 * refusals beside accepted values. The integer conversions round first, halves going to the even
 * neighbour, and test the range afterwards. formatFixed2 rounds differently, taking halves away
 * from zero on the number's decimal form.
 */
#include "protocol/numbers.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>

namespace {

TEST(ReadNumber, AcceptsDecimalNumbers)
{
    const struct {
        const char *text;
        double value;
    } cases[] = {
        { "1", 1 },
        { "-1", -1 },
        { "+3", 3 },
        { " 2.5 ", 2.5 },
        { ".5", 0.5 },
        { "1.", 1 },
        { "1e2", 100 },
        { "-1.5E-1", -0.15 },
        { "0255", 255 },
    };
    for (const auto &c : cases) {
        const std::optional<double> v = rn::readNumber(c.text);
        ASSERT_TRUE(v.has_value()) << c.text;
        EXPECT_DOUBLE_EQ(*v, c.value) << c.text;
        EXPECT_TRUE(rn::isNumeric(c.text)) << c.text;
    }
}

TEST(ReadNumber, RefusesEverythingElse)
{
    // A C library parser such as strtod would take some of these: 0x10, inf and nan, or the
    // leading 1 of 1a. 1e400 is well formed but larger than a double can hold.
    for (const char *text : { "", " ", ".", "-", "abc", "1a", "a1", "0x10", "inf", "nan", "1e",
             "e5", "--1", "+-1", "1,5", "1 2", "1e400", "1.2.3" }) {
        EXPECT_FALSE(rn::readNumber(text).has_value()) << '"' << text << '"';
        EXPECT_FALSE(rn::isNumeric(text)) << '"' << text << '"';
    }
}

TEST(Numbers, IntegerPartIsTheFloor)
{
    EXPECT_EQ(rn::integerPart(1.9), 1);
    EXPECT_EQ(rn::integerPart(2.9), 2);
    EXPECT_EQ(rn::integerPart(0.7), 0);
    // A cast to int would cut toward zero and give 0 here; the floor goes down to -1.
    EXPECT_EQ(rn::integerPart(-0.5), -1);
    EXPECT_EQ(rn::integerPart(-1.5), -2);
    EXPECT_EQ(rn::integerPart(-2), -2);
}

TEST(Numbers, ToByteRoundsHalfToEvenAndRefusesOutOfRange)
{
    // Because rounding comes before the range check, -0.5 is accepted as 0 while -0.6 rounds to -1
    // and is refused; at the top 255.4 becomes 255, but 255.5 becomes 256.
    const struct {
        double value;
        std::optional<std::uint8_t> byte;
    } cases[] = {
        { 2.5, 2 },
        { 3.5, 4 },
        { 0.5, 0 },
        { 1.5, 2 },
        { 2.4999, 2 },
        { 2.5001, 3 },
        { -0.5, 0 },
        { -0.4, 0 },
        { 255.4, 255 },
        { 254.5, 254 },
        { 255.5, std::nullopt },
        { 256, std::nullopt },
        { 300, std::nullopt },
        { -0.6, std::nullopt },
        { -1, std::nullopt },
    };
    for (const auto &c : cases)
        EXPECT_EQ(rn::toByte(c.value), c.byte) << c.value;
}

TEST(Numbers, WiderIntegersRoundTheSameWay)
{
    EXPECT_EQ(rn::toInt16(32766.5), 32766);
    EXPECT_EQ(rn::toInt16(32767.5), std::nullopt);
    // This lies below the smallest 16-bit value, yet it rounds to the even -32768 and is accepted.
    EXPECT_EQ(rn::toInt16(-32768.5), -32768);
    EXPECT_EQ(rn::toInt16(-32769), std::nullopt);
    EXPECT_EQ(rn::toInt16(-80.5), -80);
    EXPECT_EQ(rn::toInt32(2147483646.5), 2147483646);
    EXPECT_EQ(rn::toInt32(2147483647.5), std::nullopt);
    EXPECT_EQ(rn::toInt32(-2147483648.5), -2147483648LL);
    EXPECT_EQ(rn::toInt32(-2147483649.0), std::nullopt);
}

TEST(Numbers, ReadSingleHoldsSinglePrecision)
{
    // A result kept as the double 0.1 would not equal 0.1f, so this fails without the narrowing.
    EXPECT_EQ(rn::readSingle("0.1"), 0.1f);
    EXPECT_FALSE(rn::readSingle("1e39").has_value());
    EXPECT_FALSE(rn::readSingle("x").has_value());
}

TEST(FormatFixed2, TwoDecimals)
{
    // 1.005 is stored slightly below 1.005, so rounding the binary value would give 1.00; 1.01 is
    // expected because the decimal digits are rounded.
    const struct {
        double value;
        const char *text;
    } cases[] = {
        { 25, "25.00" },
        { 0.5, "0.50" },
        { -1, "-1.00" },
        { 150.5, "150.50" },
        { 200, "200.00" },
        { (20001 - 65536) / 100.0, "-455.35" },
        { 0, "0.00" },
        { -0.0, "0.00" },
        { 0.05, "0.05" },
        // Halves of the number as written go away from zero, whatever its binary value.
        { 1.005, "1.01" },
        { 0.285, "0.29" },
        { 25 + 0.005, "25.01" },
        { 60.125, "60.13" },
        { -0.005, "-0.01" },
        { 99.995, "100.00" },
        { 0.004999, "0.00" },
        // Rounded to zero, a negative number loses its sign.
        { -0.004, "0.00" },
        { 1e-300, "0.00" },
        { 123456789012.345, "123456789012.35" },
        { -1e20, "-100000000000000000000.00" },
    };
    for (const auto &c : cases)
        EXPECT_EQ(rn::formatFixed2(c.value), c.text) << c.value;
}

TEST(FormatFixed2, HugeNumbersKeepAllTheirDigits)
{
    const std::string text = rn::formatFixed2(1e300);
    EXPECT_EQ(text, "1" + std::string(300, '0') + ".00");
    const std::string largest = rn::formatFixed2(1.7976931348623157e308);
    EXPECT_EQ(largest.substr(0, 16), "1797693134862320"); // 15 significant digits, then zeros
    EXPECT_EQ(largest.size(), 309u + 3u);
}

} // namespace
