/*
 * Fixes how the bytes received so far are judged against the request that was sent. checkReply
 * gives a verdict, the replying address and any exception code; replyComplete says whether that
 * verdict is final; replyBytesAwaited says how many more bytes to wait for before looking again.
 * The three have to agree, or a caller would judge a reply too early or wait past its end. One
 * test therefore walks through the beginnings of each line and compares the awaited count with the
 * point of completion.
 */
#include "protocol/reply.h"

#include "frames.h"
#include "sensorframes.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

// The frames of a sensor at address 7.
using namespace rn::test;
using Bytes = std::vector<std::uint8_t>;
using V = rn::ReplyVerdict;

// Builds what arrives on a line that returns the sent bytes: the request, then the reply. An empty
// reply leaves the bare echo.
Bytes cat(const rn::RequestFrame &request, const Bytes &reply)
{
    Bytes out(request.begin(), request.end());
    out.insert(out.end(), reply.begin(), reply.end());
    return out;
}

TEST(CheckReply, Verdicts)
{
    // The rows also settle which fault is named when several hold: a refusal from address 8 to a
    // read of address 7 is OtherAddress, not Exception. A write to address 1 is properly answered
    // with its own bytes, so for kCalibrationTo1 they count as Ok, while for kCalibration and
    // kChange the returned request is Echo.
    const struct {
        const char *name;
        rn::RequestFrame request;
        Bytes reply;
        V verdict;
        // The first byte as received, even from a frame that fails: the tail 04 09 C4 gives 4. It
        // is 0 when nothing came or when the request came back first.
        std::uint8_t address;
        // Rows without an exception leave this out and so expect 0. In 07 83 02 the function 03
        // comes back with 0x80 added, and 2 is the code.
        std::uint8_t exceptionCode = 0;
    } cases[] = {
        { "read answered", kRead, kReadReply, V::Ok, 7 },
        { "read, nothing", kRead, {}, V::TooShort, 0 },
        { "read cut after the byte count", kRead, { 0x07, 0x03, 0x04, 0x09 }, V::TooShort, 7 },
        { "read with a spoilt CRC", kRead, { 0x07, 0x03, 0x04, 0x09, 0xC4, 0x17, 0x70, 0xD0, 0x47 },
            V::BadCrc, 7 },
        { "read answered by another device", kRead,
            { 0x08, 0x03, 0x04, 0x09, 0xC4, 0x17, 0x70, 0x2F, 0x46 }, V::OtherAddress, 8 },
        { "read answered with input registers", kRead,
            { 0x07, 0x04, 0x04, 0x09, 0xC4, 0x17, 0x70, 0xD1, 0xF1 }, V::OtherFunction, 7 },
        { "read answered with one register of two", kRead,
            { 0x07, 0x03, 0x02, 0x09, 0xC4, 0x37, 0x87 }, V::WrongByteCount, 7 },
        { "read refused", kRead, { 0x07, 0x83, 0x02, 0x20, 0xF0 }, V::Exception, 7, 2 },
        { "read refused by another device", kRead, { 0x08, 0x83, 0x02, 0x10, 0xF3 },
            V::OtherAddress, 8 },
        { "exception cut short", kRead, { 0x07, 0x83, 0x02, 0x20 }, V::TooShort, 7 },
        { "read echoed, then answered", kRead, cat(kRead, kReadReply), V::Echo, 0 },
        { "calibration answered", kCalibration, kCalibrationReply, V::Ok, 1 },
        { "calibration answered with another value", kCalibration,
            { 0x01, 0x06, 0x0A, 0x00, 0x00, 0x65, 0x4A, 0x39 }, V::WrongContent, 1 },
        { "calibration echoed only", kCalibration, cat(kCalibration, {}), V::Echo, 0 },
        { "calibration echoed, then answered", kCalibration, cat(kCalibration, kCalibrationReply),
            V::Echo, 0 },
        { "calibration to 1 answered with its echo", kCalibrationTo1, kCalibrationReply, V::Ok, 1 },
        { "calibration to 1 refused", kCalibrationTo1, { 0x01, 0x86, 0x02, 0xC3, 0xA1 },
            V::Exception, 1, 2 },
        { "address change answered from the new address", kChange, kChangeReply, V::Ok, 7 },
        { "address change echoed only", kChange, cat(kChange, {}), V::Echo, 0 },
        { "address change refused by the old address", kChange, { 0x01, 0x86, 0x03, 0x02, 0x61 },
            V::Exception, 1, 3 },
        { "address read answered", kAddressRead, kAddressReply, V::Ok, 7 },
        { "address read answered with another address", kAddressRead,
            { 0x07, 0x25, 0x02, 0x00, 0x08, 0x3A, 0xCA }, V::WrongContent, 7 },
        { "address read with another count", kAddressRead,
            { 0x07, 0x25, 0x03, 0x00, 0x07, 0x2B, 0x0E }, V::WrongByteCount, 7 },
        { "address read, a measurement reply's tail", kAddressRead,
            { 0x04, 0x09, 0xC4, 0x17, 0x70, 0xD0 }, V::TooShort, 4 },
    };
    for (const auto &c : cases) {
        const rn::ReplyCheck check = rn::checkReply(c.request, c.reply);
        EXPECT_EQ(check.verdict, c.verdict) << c.name;
        EXPECT_EQ(check.address, c.address) << c.name;
        EXPECT_EQ(check.exceptionCode, c.exceptionCode) << c.name;
    }
}

// Only a good frame is believed to carry another function; damaged bytes are judged at the
// reply's length. `whole` is the count of bytes at which the verdict is final, 0 for none.
TEST(CheckReply, FunctionOnlyOfAGoodFrame)
{
    // In a good frame of input registers the byte count sets the end: 07 04 08 runs to 3 + 8 + 2 =
    // 13 bytes, past the 9 of the awaited reply, so its verdict is final at 13. A write's answer
    // is whole at 8 bytes, yet against a read it is settled at 9.
    const struct {
        const char *name;
        rn::RequestFrame request;
        const char *line;
        V verdict;
        std::uint8_t address;
        std::size_t whole;
    } cases[] = {
        { "first byte lost", kRead, "03 04 09 C4 17 70 D0 46", V::TooShort, 3, 0 },
        // 04 09 could begin fourteen bytes of input registers: only the deadline ends it.
        { "first byte lost, then a byte of noise", kRead, "03 04 09 C4 17 70 D0 46 00", V::BadCrc,
            3, 0 },
        { "noise", kRead, "07 09 7A 11 5C 00 FF 12 34 56", V::BadCrc, 7, 9 },
        { "noise from another address", kRead, "01 09 7A 11 5C 00 FF 12 34", V::BadCrc, 1, 9 },
        { "noise as an address read", kAddressRead, "07 11 02 00 07 7A CE", V::BadCrc, 7, 7 },
        { "a good frame of input registers", kRead, "07 04 04 09 C4 17 70 D1 F1", V::OtherFunction,
            7, 9 },
        { "input registers from another device", kRead, "08 04 04 09 C4 17 70 2E F1",
            V::OtherAddress, 8, 9 },
        { "more input registers than the reply has", kRead,
            "07 04 08 09 C4 17 70 00 00 00 00 3D CF", V::OtherFunction, 7, 13 },
        { "a write's answer to a read", kRead, "07 06 00 00 00 02 08 6D 00", V::OtherFunction, 7,
            9 },
        { "another function refused", kRead, "07 84 02 22 C0 00 00 00 00", V::OtherFunction, 7, 9 },
    };
    for (const auto &c : cases) {
        const Bytes line = bytesFromHex(c.line);
        const rn::ReplyCheck check = rn::checkReply(c.request, line);
        EXPECT_EQ(check.verdict, c.verdict) << c.name;
        EXPECT_EQ(check.address, c.address) << c.name;
        std::size_t whole = 0;
        // Grows the line byte by byte and keeps the first length reported complete. Starting at 1
        // leaves 0 free to mean that none was.
        for (std::size_t n = 1; n <= line.size() && whole == 0; ++n) {
            if (rn::replyComplete(c.request, std::span(line).first(n)))
                whole = n;
        }
        EXPECT_EQ(whole, c.whole) << c.name;
    }
}

TEST(CheckReply, CompleteWhenTheVerdictIsFinal)
{
    // Seven bytes of the address read's echo are as many as its reply has, yet they match the
    // request so far, so the eighth is awaited. A reply to a read of one register has 7 bytes, but
    // the byte count of 4 in kReadReply stretches it to 9, and stopping at 7 would cut the frame.
    const struct {
        const char *name;
        rn::RequestFrame request;
        Bytes bytes;
        bool complete;
    } cases[] = {
        { "nothing", kRead, {}, false },
        { "read reply one byte short", kRead, Bytes(kReadReply.begin(), kReadReply.end() - 1),
            false },
        { "read reply", kRead, kReadReply, true },
        { "exception at five bytes", kRead, { 0x07, 0x83, 0x02, 0x20, 0xF0 }, true },
        { "exception at four", kRead, { 0x07, 0x83, 0x02, 0x20 }, false },
        { "seven bytes of the echo, as long as the reply", kAddressRead,
            Bytes(kAddressRead.begin(), kAddressRead.end() - 1), false },
        { "the whole echo", kAddressRead, cat(kAddressRead, {}), true },
        { "six bytes of a write's reply", kCalibration,
            Bytes(kCalibrationReply.begin(), kCalibrationReply.begin() + 6), false },
        { "a write to 1 answered with its echo", kCalibrationTo1, kCalibrationReply, true },
        { "a frame that says it is longer than the reply", kReadOne,
            Bytes(kReadReply.begin(), kReadReply.begin() + 7), false },
        { "the rest of it", kReadOne, kReadReply, true },
    };
    for (const auto &c : cases)
        EXPECT_EQ(rn::replyComplete(c.request, c.bytes), c.complete) << c.name;
}

// Looking again only after the bytes awaited must not pass over the moment the reply became
// whole, for every beginning of every reply above; and it waits no longer than that.
TEST(CheckReply, BytesAwaitedMissNoWholeReply)
{
    const struct {
        rn::RequestFrame request;
        Bytes line;
        // Picks the readReply functions for the row whose request carries function 0x25 while its
        // line holds a reply with function 0x03.
        bool asRead = false;
    } cases[] = {
        { kRead, kReadReply },
        { kRead, { 0x07, 0x83, 0x02, 0x20, 0xF0, 0x00, 0x00 } },
        { kRead, { 0x07, 0x04, 0xFF, 0x09, 0xC4, 0x17, 0x70, 0xD1, 0xF1, 0x00 } },
        { kRead, { 0x07, 0x03, 0x02, 0x09, 0xC4, 0x37, 0x87, 0x00, 0x00 } },
        { kRead, cat(kRead, kReadReply) },
        { kReadOne, kReadReply },
        { kCalibration, kCalibrationReply },
        { kCalibration, cat(kCalibration, kCalibrationReply) },
        { kCalibrationTo1, kCalibrationReply },
        { kCalibrationTo1, { 0x01, 0x86, 0x02, 0xC3, 0xA1, 0x00 } },
        { kChange, kChangeReply },
        { kAddressRead, kAddressReply },
        { kAddressRead, { 0x04, 0x09, 0xC4, 0x17, 0x70, 0xD0, 0x00, 0x00 } },
        { { 0x07, 0x25, 0x00, 0x00, 0x00, 0x02, 0x00, 0x00 }, kReadReply, true },
    };
    for (const auto &c : cases) {
        // Judges the first n bytes of the line. n may be at most the line's length, or the span
        // would reach past its end.
        const auto complete = [&](std::size_t n) {
            const std::span<const std::uint8_t> bytes(c.line.data(), n);
            return c.asRead ? rn::readReplyComplete(c.request, bytes)
                            : rn::replyComplete(c.request, bytes);
        };
        std::size_t whole = 0;
        // The bound is tested before complete() for that reason. A line that never becomes whole
        // leaves the count one past its size, and the ASSERT below then ends the test.
        while (whole <= c.line.size() && !complete(whole))
            ++whole;
        ASSERT_LE(whole, c.line.size()) << testing::PrintToString(c.line);
        // From each shorter beginning, one step of the awaited count may land on the whole reply
        // or short of it, but not beyond.
        for (std::size_t seen = 0; seen < whole; ++seen) {
            const std::span<const std::uint8_t> bytes(c.line.data(), seen);
            const std::size_t awaited = c.asRead ? rn::readReplyBytesAwaited(c.request, bytes)
                                                 : rn::replyBytesAwaited(c.request, bytes);
            // A count of 0 would have the caller look again without a new byte.
            EXPECT_GE(awaited, 1u);
            EXPECT_LE(seen + awaited, whole) << testing::PrintToString(c.line) << " at " << seen;
        }
    }
    // A measurement reply is looked at when an exception could be whole, then when it is.
    EXPECT_EQ(rn::replyBytesAwaited(kRead, {}), 5u);
    // Five bytes that turn out not to be an exception need 4 more to reach the 9 of a reply with
    // two registers.
    EXPECT_EQ(rn::replyBytesAwaited(kRead, Bytes(kReadReply.begin(), kReadReply.begin() + 5)), 4u);
}

TEST(CheckReply, ExpectedLengths)
{
    // Address, function, byte count and two CRC bytes make 5, and two registers add 4. A write is
    // answered with 8 bytes, as many as the request has. The address comes back in a single
    // register, so 5 + 2 = 7.
    EXPECT_EQ(rn::expectedReplyLength(kRead), 9u);
    EXPECT_EQ(rn::expectedReplyLength(kCalibration), 8u);
    EXPECT_EQ(rn::expectedReplyLength(kAddressRead), 7u);
}

} // namespace
