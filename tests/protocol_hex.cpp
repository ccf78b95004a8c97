/*
 * Fixes how bytes are shown as text: two uppercase hex digits each, with a blank after every byte
 * of a request and before every byte of a reply.
 */
#include "protocol/hex.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <vector>

namespace {

TEST(FormatHex, TwoUppercaseDigitsForEveryByte)
{
    // The counter is an int because a uint8_t would wrap from 255 to 0 and never end the loop.
    for (int b = 0; b < 256; ++b) {
        char expected[3];
        std::snprintf(expected, sizeof expected, "%02X", b);
        EXPECT_EQ(rn::formatHex(static_cast<std::uint8_t>(b)), expected);
    }
}

TEST(RequestEcho, BlankAfterEveryByte)
{
    EXPECT_EQ(rn::requestEcho({ 0x01, 0x03, 0x00, 0x00, 0x00, 0x02, 0xC4, 0x0B }),
        "01 03 00 00 00 02 C4 0B ");
    EXPECT_EQ(rn::requestEcho({ 0xFA, 0x06, 0x0A, 0x00, 0xFF, 0xB0, 0xDF, 0xDD }),
        "FA 06 0A 00 FF B0 DF DD ");
    // Empty braces give a frame of eight zero bytes, so eight pairs come out, not an empty text.
    EXPECT_EQ(rn::requestEcho({}), "00 00 00 00 00 00 00 00 ");
}

TEST(ReplyDump, BlankBeforeEveryByte)
{
    const struct {
        std::vector<std::uint8_t> bytes;
        const char *dump;
    } cases[] = {
        { {}, "" },
        { { 0x01, 0x03, 0x04, 0x09, 0xC4 }, " 01 03 04 09 C4" },
        { { 0x0A, 0x00, 0x1F }, " 0A 00 1F" },
        { { 0x01, 0x03, 0x04, 0x09, 0xC4, 0x17, 0x70, 0xB6, 0x46 }, " 01 03 04 09 C4 17 70 B6 46" },
    };
    for (const auto &c : cases)
        EXPECT_EQ(rn::replyDump(c.bytes), c.dump);
}

} // namespace
