/*
 * Pins the Modbus CRC-16 of the frames to known values, first as a plain 16-bit number over a byte
 * vector, then as the two bytes that close a request. The frame tests take whole eight-byte
 * requests, recompute the CRC from bytes 0 to 5 and compare it with bytes 6 and 7, once through
 * crc16 alone and once through applyCrc, which writes into the frame and the window's state. The
 * last two tests fix the meaning of the index given to crc16: it is the last byte covered, and a
 * negative one covers none.
 */
#include "exchange/sendsequence.h"
#include "protocol/crc16.h"

#include "fakeboxes.h"
#include "fakecomm.h"

#include <gtest/gtest.h>

#include <string_view>
#include <vector>

namespace {

using rn::RequestFrame;

TEST(Crc16, CheckValueOfTheCatalogue)
{
    constexpr std::string_view check = "123456789";
    const std::vector<std::uint8_t> bytes(check.begin(), check.end());
    EXPECT_EQ(rn::crc16Modbus(bytes), 0x4B37);
}

// Complete requests whose CRC bytes are known from the sensor's documentation and Modbus tools.
struct KnownFrame {
    RequestFrame frame;
};

class Crc16Frames : public testing::TestWithParam<KnownFrame> { };

TEST_P(Crc16Frames, LowOrderByteFirst)
{
    // hiByte is the byte at index 6, sent first, and holds the low-order half of the 16-bit CRC:
    // 01 03 00 00 00 02 has the CRC 0x0BC4 and ends in C4 0B.
    const RequestFrame &expected = GetParam().frame;
    const rn::CrcBytes crc = rn::crc16(expected, 5);
    EXPECT_EQ(crc.hiByte, expected[6]);
    EXPECT_EQ(crc.loByte, expected[7]);

    // Bytes 6 and 7 that are already there do not enter the CRC.
    rn::test::FakeComm comm;
    rn::test::FakeBoxes boxes;
    rn::Window w(comm, boxes);
    RequestFrame frame = expected;
    // Neither value is the right one in these frames, so the comparison below fails if applyCrc
    // leaves them in place.
    frame[6] = 0x55;
    frame[7] = 0xAA;
    rn::applyCrc(w, frame);
    EXPECT_EQ(frame, expected);
    EXPECT_EQ(w.st.hiByte, expected[6]);
    EXPECT_EQ(w.st.loByte, expected[7]);
}

INSTANTIATE_TEST_SUITE_P(Requests, Crc16Frames,
    testing::Values(KnownFrame { { 0x01, 0x03, 0x00, 0x00, 0x00, 0x02, 0xC4, 0x0B } },
        KnownFrame { { 0x01, 0x03, 0x00, 0x00, 0x00, 0x01, 0x84, 0x0A } },
        KnownFrame { { 0x02, 0x03, 0x00, 0x00, 0x00, 0x02, 0xC4, 0x38 } },
        KnownFrame { { 0x01, 0x04, 0x00, 0x00, 0x00, 0x02, 0x71, 0xCB } },
        KnownFrame { { 0x01, 0x03, 0x00, 0x01, 0x00, 0x02, 0x95, 0xCB } },
        KnownFrame { { 0x01, 0x03, 0x00, 0xFF, 0x00, 0x02, 0xF4, 0x3B } },
        KnownFrame { { 0x00, 0x03, 0x00, 0x00, 0x00, 0x02, 0xC5, 0xDA } },
        KnownFrame { { 0x01, 0x02, 0x00, 0x00, 0x00, 0x02, 0xF9, 0xCB } },
        KnownFrame { { 0xFA, 0x06, 0x0A, 0x00, 0xFF, 0xB0, 0xDF, 0xDD } },
        KnownFrame { { 0xFA, 0x06, 0x0A, 0x02, 0x00, 0xC8, 0x3F, 0xCF } },
        KnownFrame { { 0xFA, 0x06, 0x0A, 0x00, 0x00, 0x00, 0x9F, 0x99 } },
        KnownFrame { { 0xFA, 0x06, 0x0A, 0x00, 0xFE, 0x0C, 0xDF, 0xFC } },
        KnownFrame { { 0xFA, 0x06, 0x0A, 0x02, 0xFC, 0x18, 0x7F, 0x53 } },
        KnownFrame { { 0x01, 0x06, 0x0B, 0x00, 0x00, 0x02, 0x0A, 0x2F } },
        KnownFrame { { 0x02, 0x06, 0x0B, 0x00, 0x00, 0x05, 0x4B, 0xDE } },
        KnownFrame { { 0xFA, 0x25, 0x02, 0x00, 0x00, 0x01, 0x99, 0xFE } }));

TEST(Crc16, CoversBytesUpToJOnly)
{
    // A Modbus exception reply, 01 83 02, carries C0 F1; what follows byte j is ignored.
    const RequestFrame frame { 0x01, 0x83, 0x02, 0x11, 0x22, 0x33, 0x44, 0x55 };
    const rn::CrcBytes crc = rn::crc16(frame, 2);
    EXPECT_EQ(crc.hiByte, 0xC0);
    EXPECT_EQ(crc.loByte, 0xF1);
}

TEST(Crc16, NegativeJCoversNothing)
{
    const RequestFrame frame { 0x01, 0x03, 0x00, 0x00, 0x00, 0x02, 0x00, 0x00 };
    // With no byte covered, both halves keep the 0xFF of the CRC's starting value, 0xFFFF.
    for (int j : { -1, -2, -32768 }) {
        const rn::CrcBytes crc = rn::crc16(frame, j);
        EXPECT_EQ(crc.hiByte, 255) << "j " << j;
        EXPECT_EQ(crc.loByte, 255) << "j " << j;
    }
}

} // namespace
