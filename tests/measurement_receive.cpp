/*
 * Drives receiveHandler through the event callback of the fake port and checks what an event does
 * to the boxes, the lamp, the dump and the error count. An event adds one to the count even when
 * it brings a good reply. A data event also reads and empties the buffer, dumps the bytes and goes
 * on by OpMode: a measurement reply is checked against the request as sent and decoded if it fits,
 * a configuration reply may yield a device address. Tests that expect a decoded measurement call
 * query() first, because the check needs the state measurementQuery leaves behind.
 */
#include "app/receive.h"

#include "measurement/query.h"
#include "protocol/hex.h"

#include "fakeboxes.h"
#include "fakecomm.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <string>
#include <vector>

namespace {

using rn::CommControl;
using rn::Lamp;
using rn::test::FakeBoxes;
using rn::test::FakeComm;
using Bytes = std::vector<std::uint8_t>;

constexpr std::int32_t kMaxCount = std::numeric_limits<std::int32_t>::max();

const Bytes kReply { 0x01, 0x03, 0x04, 0x09, 0xC4, 0x17, 0x70, 0xB6, 0x46 };

struct ReceiveTest : testing::Test {
    FakeComm comm;
    FakeBoxes boxes;
    rn::Window w { comm, boxes };

    ReceiveTest()
    {
        comm.onComm = [this] { rn::receiveHandler(w); };
        comm.open = true;
        // One byte is enough to raise an event until a query arms a higher threshold.
        comm.threshold = 1;
        w.st.errCount = 10;
        w.ui.txtStationID.text = "1";
        w.ui.txtFunID.text = "3";
        w.ui.txtStartID.text = "0";
        w.ui.txtDataLength.text = "2";
        w.ui.txtTAdj.text = "0";
        w.ui.txtHAdj.text = "0";
        w.ui.txtSetID[0].text = "7";
        w.ui.txtSetID[1].text = "9";
        // No reply below yields 11.11 or red, so a box still holding them was not written.
        for (auto &box : w.ui.txtValue)
            box = { "11.11", rn::kRed };
    }

    void query()
    {
        rn::measurementQuery(w);
        // A failed ASSERT leaves only this helper, not the test that called it.
        ASSERT_TRUE(boxes.shown.empty());
        ASSERT_EQ(w.st.opMode, rn::Operation::Measurement);
        // Drops the calls made by the query, so that a test sees those of the handler alone.
        comm.calls.clear();
    }

    // Whatever is buffered, delivered as a data-received event even below the threshold.
    void receive(const Bytes &bytes)
    {
        // Replaces what was buffered. With nine bytes awaited, the five of an exception would not
        // reach the threshold by themselves.
        comm.inBuf = bytes;
        comm.raise(CommControl::EvReceive);
    }

    std::vector<std::string> values() const
    {
        return { w.ui.txtValue[0].text, w.ui.txtValue[1].text };
    }
};

TEST_F(ReceiveTest, MeasurementReply)
{
    query();
    comm.deliver(kReply);

    // Read first, emptied after; the other way round would lose the reply.
    EXPECT_EQ(comm.calls, (std::vector<std::string> { "Input", "InBufferCount=0" }));
    EXPECT_TRUE(comm.inBuf.empty());
    EXPECT_EQ(w.ui.txtState.text, " 01 03 04 09 C4 17 70 B6 46");
    EXPECT_EQ(values(), (std::vector<std::string> { "25.00", "60.00" }));
    EXPECT_EQ(w.ui.txtValue[0].foreColor, rn::kBlack);
    EXPECT_EQ(w.ui.txtValue[1].foreColor, rn::kBlack);
    EXPECT_EQ(w.ui.lamp.front, Lamp::Connected);
    // 10 and one for the event, although the reply is good.
    EXPECT_EQ(w.st.errCount, 11);
    EXPECT_EQ(w.ui.lblErrCounter.caption, "11");
    // A reply leaves the request's state as it was.
    EXPECT_EQ(w.st.opMode, rn::Operation::Measurement);
    EXPECT_EQ(w.st.replyLen, 9);
    EXPECT_EQ(w.ui.txtCommand.text, "01 03 00 00 00 02 C4 0B ");
    EXPECT_EQ(w.ui.txtStationID.text, "1");
    EXPECT_EQ(w.ui.txtSetID[0].text, "7");
}

TEST_F(ReceiveTest, InvalidReadingCountsOnceMore)
{
    query();
    comm.deliver({ 0x01, 0x03, 0x04, 0xFF, 0xFF, 0x17, 0x70, 0xF4, 0x03 });
    EXPECT_EQ(values(), (std::vector<std::string> { "0", "60.00" }));
    // 10, one for the event and one for the reading 0xFFFF.
    EXPECT_EQ(w.st.errCount, 12);
    EXPECT_EQ(w.ui.lamp.front, Lamp::Connected);
}

TEST_F(ReceiveTest, SameReplyTwiceIsDecodedTwice)
{
    query();
    comm.deliver(kReply);
    // The correction is read when the reply is decoded, so the second pass shows it.
    w.ui.txtTAdj.text = "1";
    // Back to yellow, so that the second reply has to turn the lamp again.
    w.ui.lamp.show(Lamp::Yellow);
    comm.deliver(kReply);

    EXPECT_EQ(values(), (std::vector<std::string> { "26.00", "60.00" }));
    EXPECT_EQ(w.st.errCount, 12);
    EXPECT_EQ(w.ui.lamp.front, Lamp::Connected);
}

TEST_F(ReceiveTest, CheckedAgainstTheRequestAsSent)
{
    query();
    // Fields edited after sending do not change what the reply must answer.
    w.ui.txtStationID.text = "2";
    w.ui.txtFunID.text = "4";
    w.ui.txtDataLength.text = "1";
    // Judged by the edited fields, this reply from address 1 with function 3 and two registers
    // would be wrong on all three counts.
    comm.deliver(kReply);
    EXPECT_EQ(values(), (std::vector<std::string> { "25.00", "60.00" }));
    EXPECT_EQ(w.ui.lamp.front, Lamp::Connected);
}

TEST_F(ReceiveTest, QueryToTheCommonAddressTakesAnyAddress)
{
    w.ui.txtStationID.text = "250";
    query();
    comm.deliver({ 0x07, 0x03, 0x04, 0x09, 0xC4, 0x17, 0x70, 0xD0, 0x46 });
    EXPECT_EQ(values(), (std::vector<std::string> { "25.00", "60.00" }));
    EXPECT_EQ(w.ui.lamp.front, Lamp::Connected);
}

TEST_F(ReceiveTest, OneRegister)
{
    // One register makes the awaited length 5 + 2 = 7, the size of this reply, and leaves the
    // second box as it was.
    w.ui.txtDataLength.text = "1";
    query();
    comm.deliver({ 0x01, 0x03, 0x02, 0x0A, 0x28, 0xBE, 0xFA });
    EXPECT_EQ(values(), (std::vector<std::string> { "26.00", "11.11" }));
    EXPECT_EQ(w.ui.txtValue[1].foreColor, rn::kRed);
    EXPECT_EQ(w.ui.lamp.front, Lamp::Connected);
}

// Replies that do not answer the query: dumped and counted, never shown as a reading.
struct Rejected {
    const char *name;
    Bytes bytes;
};

class RejectedReplies : public ReceiveTest, public testing::WithParamInterface<Rejected> { };

TEST_P(RejectedReplies, KeepTheBoxesAndTheYellowLamp)
{
    query();
    receive(GetParam().bytes);

    EXPECT_EQ(w.ui.txtState.text, rn::replyDump(GetParam().bytes));
    EXPECT_TRUE(comm.inBuf.empty());
    EXPECT_EQ(values(), (std::vector<std::string> { "11.11", "11.11" }));
    EXPECT_EQ(w.ui.txtValue[0].foreColor, rn::kRed);
    EXPECT_EQ(w.ui.txtValue[1].foreColor, rn::kRed);
    EXPECT_EQ(w.ui.lamp.front, Lamp::Yellow);
    EXPECT_EQ(w.st.errCount, 12); // the event and the rejected reply
    EXPECT_EQ(w.ui.lblErrCounter.caption, "12");
    EXPECT_EQ(w.st.opMode, rn::Operation::Measurement);
    EXPECT_EQ(w.ui.txtStationID.text, "1");
    EXPECT_EQ(w.ui.txtSetID[0].text, "7");
}

// Most of these are shorter than the nine bytes armed, hence receive() rather than deliver(). The
// names hold letters only, so they serve as test names unchanged.
INSTANTIATE_TEST_SUITE_P(Replies, RejectedReplies,
    testing::Values(Rejected { "empty", {} }, Rejected { "short", { 1, 3, 4, 9, 0xC4 } },
        Rejected { "corruptedCrc", { 1, 3, 4, 9, 0xC4, 0x17, 0x70, 0xB6, 0x47 } },
        Rejected { "anotherAddress", { 2, 3, 4, 9, 0xC4, 0x17, 0x70, 0x85, 0x46 } },
        Rejected { "exception", { 1, 0x83, 2, 0xC0, 0xF1 } }),
    [](const auto &info) { return std::string(info.param.name); });

// A rejected reply does not use up the request, so a later one can still answer it. The count goes
// from 10 to 12 with the rejected reply and to 13 with the good one.
TEST_F(ReceiveTest, GoodReplyAfterARejectedOne)
{
    query();
    receive({ 1, 3, 4, 9, 0xC4, 0x17, 0x70, 0xB6, 0x47 });
    comm.deliver(kReply);
    EXPECT_EQ(values(), (std::vector<std::string> { "25.00", "60.00" }));
    EXPECT_EQ(w.ui.lamp.front, Lamp::Connected);
    EXPECT_EQ(w.st.errCount, 13);
}

TEST_F(ReceiveTest, OtherEventsAreOnlyCounted)
{
    for (std::int16_t opMode : { 0, 1, 5 }) {
        // Eight codes other than EvReceive under three modes make 24 rounds on one window, hence
        // the resets and the count compared with the one before.
        for (std::int16_t code : { CommControl::EventBreak, CommControl::EventFrame,
                 CommControl::EventOverrun, CommControl::EventRxOver, CommControl::EventRxParity,
                 CommControl::EventDeviceLost, std::int16_t(0), std::int16_t(3) }) {
            w.st.opMode = static_cast<rn::Operation>(opMode);
            w.ui.txtState.text = " AA";
            w.ui.lamp.show(Lamp::Yellow);
            // A valid reply lies ready, so an event wrongly taken for data would show in the calls
            // and the dump.
            comm.inBuf = kReply;
            comm.calls.clear();
            const std::int32_t before = w.st.errCount;

            comm.raise(code);

            // Names the mode and the event in a failure, which the line number alone could not
            // tell.
            SCOPED_TRACE("OpMode " + std::to_string(opMode) + ", event " + std::to_string(code));
            EXPECT_EQ(w.st.errCount, before + 1);
            EXPECT_EQ(w.ui.lblErrCounter.caption, std::to_string(before + 1));
            EXPECT_TRUE(comm.calls.empty());
            EXPECT_EQ(comm.inBuf, kReply);
            EXPECT_EQ(w.ui.txtState.text, " AA");
            EXPECT_EQ(w.ui.lamp.front, Lamp::Yellow);
            EXPECT_EQ(values(), (std::vector<std::string> { "11.11", "11.11" }));
            EXPECT_EQ(w.ui.txtStationID.text, "1");
            EXPECT_EQ(w.ui.txtSetID[0].text, "7");
        }
    }
}

TEST_F(ReceiveTest, CountStaysAtItsLargestValue)
{
    w.st.errCount = kMaxCount - 1;
    comm.raise(CommControl::EventFrame);
    EXPECT_EQ(w.st.errCount, kMaxCount);
    // One more step would overflow the signed 32-bit count.
    comm.raise(CommControl::EventFrame);
    EXPECT_EQ(w.st.errCount, kMaxCount);
    EXPECT_EQ(w.ui.lblErrCounter.caption, "2147483647");

    // Neither a rejected reply nor an invalid reading goes past it.
    query();
    receive({ 1, 3, 4 });
    EXPECT_EQ(w.st.errCount, kMaxCount);
    comm.deliver({ 0x01, 0x03, 0x04, 0xFF, 0xFF, 0x17, 0x70, 0xF4, 0x03 });
    EXPECT_EQ(w.st.errCount, kMaxCount);
    EXPECT_EQ(w.ui.lblErrCounter.caption, "2147483647");
    EXPECT_EQ(values(), (std::vector<std::string> { "0", "60.00" }));
}

// Each case stores the command its reply belongs to in st.request, without sending it. A captured
// address is written in decimal to txtSetID(0) and txtStationID: 0x0C gives "12". Replies that
// yield no address are still dumped and still turn the lamp to Connected, unlike rejected replies
// to a measurement.
TEST_F(ReceiveTest, AddressCapture)
{
    const rn::RequestFrame change { 0x01, 0x06, 0x0B, 0x00, 0x00, 0x0C, 0x00, 0x00 };
    const rn::RequestFrame read { 0xFA, 0x25, 0x02, 0x00, 0x00, 0x01, 0x99, 0xFE };
    const struct {
        rn::RequestFrame command;
        Bytes reply;
        const char *address; // nullptr: the fields keep what they held
    } cases[] = {
        { change, { 0x0C, 0x06, 0x0B, 0x00, 0x00, 0x0C }, "12" },
        { read, { 0x01, 0x25, 0x02, 0x00, 0x01 }, "1" },
        { read, { 0xFA }, nullptr },
        { change, { 0x00, 0xFF }, nullptr },
        { read, { 0x04, 0x09, 0xC4, 0x17, 0x70, 0xD0 }, nullptr },
    };
    w.st.opMode = rn::Operation::Configuration;
    for (const auto &c : cases) {
        w.st.request = c.command;
        // Set again in each round, or an address captured earlier would pass for one that was
        // kept.
        w.ui.txtSetID[0].text = "7";
        w.ui.txtStationID.text = "1";
        w.ui.lamp.show(Lamp::NotConnected);
        const std::int32_t before = w.st.errCount;
        receive(c.reply);

        SCOPED_TRACE(rn::replyDump(c.reply));
        EXPECT_EQ(w.ui.txtSetID[0].text, c.address ? c.address : "7");
        EXPECT_EQ(w.ui.txtStationID.text, c.address ? c.address : "1");
        EXPECT_EQ(w.ui.txtState.text, rn::replyDump(c.reply));
        EXPECT_EQ(w.ui.lamp.front, Lamp::Connected);
        // One for the event; a reply without an address adds nothing more.
        EXPECT_EQ(w.st.errCount, before + 1);
        EXPECT_EQ(values(), (std::vector<std::string> { "11.11", "11.11" }));
        EXPECT_EQ(w.ui.txtSetID[1].text, "9");
    }
}

// An empty buffer still clears the old dump and turns the lamp. After a measurement query the same
// event counts twice and leaves the lamp yellow.
TEST_F(ReceiveTest, EmptyBufferUnderConfiguration)
{
    w.st.opMode = rn::Operation::Configuration;
    w.ui.txtState.text = " 01";
    receive({});
    EXPECT_EQ(w.ui.txtState.text, "");
    EXPECT_EQ(w.ui.txtSetID[0].text, "7");
    EXPECT_EQ(w.ui.txtStationID.text, "1");
    EXPECT_EQ(w.ui.lamp.front, Lamp::Connected);
    EXPECT_EQ(w.st.errCount, 11);
}

// No query has run, so the bytes are dumped without being checked or decoded. The second dump
// replaces the first, which is why 0A is gone.
TEST_F(ReceiveTest, BytesBeforeAnyRequest)
{
    comm.deliver({ 0x0A });
    comm.deliver({ 0x00, 0x1F });
    EXPECT_EQ(w.ui.txtState.text, " 00 1F");
    EXPECT_EQ(w.ui.lamp.front, Lamp::Connected);
    EXPECT_EQ(w.st.errCount, 12);
    EXPECT_EQ(values(), (std::vector<std::string> { "11.11", "11.11" }));
    EXPECT_EQ(w.ui.txtStationID.text, "1");
    EXPECT_EQ(w.ui.txtSetID[0].text, "7");
}

} // namespace
