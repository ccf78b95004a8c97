/*
 * Checks, by tables of worked values, how a sensor register becomes a reading with its kind and
 * how a typed calibration entry becomes the word to write.
 */
#include "protocol/numbers.h"
#include "protocol/readings.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

namespace {

using Kind = rn::proto::Reading::Kind;

TEST(Readings, RegisterIntoReading)
{
    const struct {
        // Up to 20000 a register counts hundredths; above that 65536 is taken off first, so 20001
        // gives -45535, shown as -455.35. 0xFFFF would be -0.01 by that rule but marks a reading
        // as invalid.
        std::uint16_t reg;
        Kind kind;
        const char *shown; // two decimals, as every program shows it
    } cases[] = {
        { 0x09C4, Kind::NonNegative, "25.00" },
        { 0x1770, Kind::NonNegative, "60.00" },
        { 0x0000, Kind::NonNegative, "0.00" },
        { 0x0001, Kind::NonNegative, "0.01" },
        { 20000, Kind::NonNegative, "200.00" },
        { 20001, Kind::Negative, "-455.35" },
        { 0xFF9C, Kind::Negative, "-1.00" },
        { 0xFFFE, Kind::Negative, "-0.02" },
        { 0x8000, Kind::Negative, "-327.68" },
        { 0xFFFF, Kind::Invalid, "0.00" },
    };
    for (const auto &c : cases) {
        const rn::proto::Reading r = rn::proto::readingOf(c.reg);
        EXPECT_EQ(r.kind, c.kind) << c.reg;
        EXPECT_EQ(rn::formatFixed2(r.value), c.shown) << c.reg;
    }
}

TEST(Readings, CalibrationEntryIntoRegisterValue)
{
    const struct {
        float entry;
        // A negative entry has 65536 added: -80 becomes 65456, which is 0xFFB0.
        std::uint16_t word;
    } cases[] = {
        { -80, 0xFFB0 }, { 200, 0x00C8 }, { 0, 0x0000 }, { 500, 0x01F4 }, { -500, 0xFE0C },
        { 1000, 0x03E8 }, { -1000, 0xFC18 }, { 65535, 0xFFFF }, { -65535, 0x0001 },
        { 12.5f, 0x000C }, // halves to even
        { 13.5f, 0x000E }, { -2.501f, 0xFFFE }, // 65533.5 in single precision
        { -0.3f, 0x0000 }, // 65535.7 rounds to 65536: the register's 0
    };
    for (const auto &c : cases)
        EXPECT_EQ(rn::proto::offsetWord(c.entry), c.word) << c.entry;
}

} // namespace
