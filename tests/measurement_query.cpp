/*
 * Runs measurementQuery on a window with a fake port and checks the frame it sends, the state it
 * leaves and the order of its steps. Control passes from the field checks through the port check
 * to arming the receiver, sending and showing the echo; the tests stop it at different stages and
 * look at what has changed by then. WatchedComm copies the window state at the moment of a port
 * call, because the state after the return cannot show the order. The fixture starts with
 * leftovers of an earlier exchange, so an untouched field can be told from a rewritten one.
 */
#include "measurement/query.h"

#include "fakeboxes.h"
#include "fakecomm.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using rn::Lamp;
using rn::test::FakeBoxes;
using rn::test::FakeComm;
using Bytes = std::vector<std::uint8_t>;

// What the window showed when a call reached the component, to check the order of the steps
// around the calls.
struct Seen {
    std::string call;
    Lamp lamp;
    rn::Operation opMode;
    std::int16_t replyLen;
    std::string txtCommand;
    std::string cmdEcho;
};

// Three of the port calls are watched, the others go straight to FakeComm. The copy is taken
// before the base class acts.
class WatchedComm : public FakeComm {
public:
    // Not owned. Must point to the window before a watched call arrives, since note() reads
    // through it.
    const rn::Window *w = nullptr;
    std::vector<Seen> seen;
    bool refuseOutput = false;

    bool setInBufferCount(int c) override
    {
        note("InBufferCount");
        return FakeComm::setInBufferCount(c);
    }
    bool setRThreshold(std::int16_t c) override
    {
        note("RThreshold=" + std::to_string(c));
        return FakeComm::setRThreshold(c);
    }
    bool output(const std::vector<std::uint8_t> &bytes) override
    {
        note("Output");
        return !refuseOutput && FakeComm::output(bytes);
    }

private:
    void note(std::string call)
    {
        seen.push_back({ std::move(call), w->ui.lamp.front, w->st.opMode, w->st.replyLen,
            w->ui.txtCommand.text, w->st.cmdEcho });
    }
};

struct QueryTest : testing::Test {
    WatchedComm comm;
    FakeBoxes boxes;
    // Works on comm and boxes, so it must stay declared after them.
    rn::Window w { comm, boxes };

    QueryTest()
    {
        comm.w = &w;
        comm.open = true;
        comm.threshold = 1;
        w.st.portReady = true;
        w.st.cmdEcho = "previous echo";
        w.ui.txtCommand.text = "previous command";
        w.ui.txtState.text = " 01 02 03";
        w.ui.pictureShowVisible = false;
        w.ui.txtStationID.text = "1";
        w.ui.txtFunID.text = "3";
        w.ui.txtStartID.text = "0";
        w.ui.txtDataLength.text = "2";
    }

    void fields(const char *station, const char *function, const char *start, const char *count)
    {
        w.ui.txtStationID.text = station;
        w.ui.txtFunID.text = function;
        w.ui.txtStartID.text = start;
        w.ui.txtDataLength.text = count;
    }
};

TEST_F(QueryTest, DefaultsSendTheReadRequest)
{
    comm.inBuf = { 0x01, 0x03 }; // the rest of an earlier reply
    rn::measurementQuery(w);

    // The buffer is emptied and the threshold set to 0 before it is armed at 9, so the leftover 01
    // 03 cannot count as the beginning of the new reply.
    const std::vector<std::string> calls { "InBufferCount=0", "InputLen=0", "InputMode=1",
        "RThreshold=0", "RThreshold=9", "Output" };
    EXPECT_EQ(comm.calls, calls);
    EXPECT_TRUE(comm.inBuf.empty());
    const Bytes request { 0x01, 0x03, 0x00, 0x00, 0x00, 0x02, 0xC4, 0x0B };
    ASSERT_EQ(comm.sent.size(), 1u);
    EXPECT_EQ(comm.sent[0], request);

    EXPECT_EQ(w.ui.txtCommand.text, "01 03 00 00 00 02 C4 0B ");
    EXPECT_EQ(w.st.cmdEcho, w.ui.txtCommand.text);
    EXPECT_EQ(w.st.replyLen, 9);
    EXPECT_EQ(comm.threshold, 9);
    EXPECT_EQ(w.st.opMode, rn::Operation::Measurement);
    // hiByte is the CRC byte sent first, loByte the one sent last. Modbus sends the low-order half
    // first, so the CRC as a number is 0x0BC4.
    EXPECT_EQ(w.st.hiByte, 0xC4);
    EXPECT_EQ(w.st.loByte, 0x0B);
    EXPECT_EQ(Bytes(w.st.request.begin(), w.st.request.end()), request);
    EXPECT_TRUE(w.st.requestSent);
    EXPECT_EQ(w.ui.lamp.front, Lamp::Yellow);
    EXPECT_EQ(w.ui.txtState.text, "");
    EXPECT_TRUE(w.ui.pictureShowVisible);
    EXPECT_TRUE(w.st.portReady);
    EXPECT_TRUE(boxes.shown.empty());
}

TEST_F(QueryTest, StepsAroundTheCalls)
{
    rn::measurementQuery(w);

    // Four entries against six port calls, as InputLen and InputMode are not watched.
    ASSERT_EQ(comm.seen.size(), 4u);
    // Yellow before the receiving side is prepared; the old echo is already gone.
    EXPECT_EQ(comm.seen[0].call, "InBufferCount");
    EXPECT_EQ(comm.seen[0].lamp, Lamp::Yellow);
    EXPECT_EQ(comm.seen[0].cmdEcho, "");
    EXPECT_EQ(comm.seen[1].call, "RThreshold=0");
    // Armed at the new ReplyLen, OpMode not yet set.
    EXPECT_EQ(comm.seen[2].call, "RThreshold=9");
    // The length is stored before the threshold is armed, so an event raised at once would already
    // find it.
    EXPECT_EQ(comm.seen[2].replyLen, 9);
    EXPECT_EQ(comm.seen[2].opMode, rn::Operation::None);
    // OpMode 1 before sending; the echo only after.
    EXPECT_EQ(comm.seen[3].call, "Output");
    // A reply may come as soon as the bytes are out, and the receiving side treats it according to
    // OpMode.
    EXPECT_EQ(comm.seen[3].opMode, rn::Operation::Measurement);
    EXPECT_EQ(comm.seen[3].cmdEcho, "");
    EXPECT_EQ(comm.seen[3].txtCommand, "previous command");
}

struct FrameCase {
    const char *station, *function, *start, *count;
    Bytes request;
};

class QueryFrames : public QueryTest, public testing::WithParamInterface<FrameCase> { };

TEST_P(QueryFrames, Sent)
{
    const FrameCase &c = GetParam();
    fields(c.station, c.function, c.start, c.count);
    rn::measurementQuery(w);

    EXPECT_TRUE(boxes.shown.empty());
    ASSERT_EQ(comm.sent.size(), 1u);
    EXPECT_EQ(comm.sent[0], c.request);
    // request[5] is the count after cutting, so "2.9" expects 5 + 2 * 2 = 9 and "1.5" expects 7.
    EXPECT_EQ(w.st.replyLen, 5 + 2 * c.request[5]);
    EXPECT_EQ(comm.threshold, w.st.replyLen);
    EXPECT_EQ(w.ui.txtCommand.text.size(), 24u);
    EXPECT_EQ(Bytes(w.st.request.begin(), w.st.request.end()), c.request);
}

// "1.9" is cut to 1 and "2.9" to 2, while "2.5" rounds to 2 and "3.5" to 4. "-0.5" is cut to -1
// and "255.5" rounds to 256; neither fits in a byte, so 0 goes out. Such values are not refused: a
// range is enforced for the data length alone.
INSTANTIATE_TEST_SUITE_P(Fields, QueryFrames,
    testing::Values(FrameCase { "1", "3", "0", "1", { 1, 3, 0, 0, 0, 1, 0x84, 0x0A } },
        FrameCase { "2", "3", "0", "2", { 2, 3, 0, 0, 0, 2, 0xC4, 0x38 } },
        FrameCase { "1", "4", "0", "2", { 1, 4, 0, 0, 0, 2, 0x71, 0xCB } },
        FrameCase { "1", "3", "1", "2", { 1, 3, 0, 1, 0, 2, 0x95, 0xCB } },
        FrameCase { "1", "3", "255", "2", { 1, 3, 0, 0xFF, 0, 2, 0xF4, 0x3B } },
        FrameCase { "250", "3", "0", "1", { 0xFA, 3, 0, 0, 0, 1, 0x91, 0x81 } },
        // The function code is rounded, half to even; the others are cut to their floor.
        FrameCase { "1", "2.5", "0", "2", { 1, 2, 0, 0, 0, 2, 0xF9, 0xCB } },
        FrameCase { "1", "3.5", "0", "2", { 1, 4, 0, 0, 0, 2, 0x71, 0xCB } },
        FrameCase { "1.9", "3", "0.7", "2.9", { 1, 3, 0, 0, 0, 2, 0xC4, 0x0B } },
        FrameCase { " 2 ", "3.4", "1.99", "1.5", { 2, 3, 0, 1, 0, 1, 0xD5, 0xF9 } },
        // What does not fit in a byte goes out as 0, with the CRC of the bytes as they stand.
        FrameCase { "300", "3", "0", "2", { 0, 3, 0, 0, 0, 2, 0xC5, 0xDA } },
        FrameCase { "-0.5", "3", "0", "2", { 0, 3, 0, 0, 0, 2, 0xC5, 0xDA } },
        FrameCase { "1", "255.5", "0", "2", { 1, 0, 0, 0, 0, 2, 0x80, 0x0B } },
        FrameCase { "1", "3", "256", "2", { 1, 3, 0, 0, 0, 2, 0xC4, 0x0B } },
        FrameCase { "1", "3", "-1", "2", { 1, 3, 0, 0, 0, 2, 0xC4, 0x0B } }));

struct Refusal {
    const char *station, *function, *start, *count;
    const char *message;
};

class QueryRefusals : public QueryTest, public testing::WithParamInterface<Refusal> { };

TEST_P(QueryRefusals, FirstFailingFieldOnly)
{
    const Refusal &c = GetParam();
    fields(c.station, c.function, c.start, c.count);
    // Mode, length and lamp differ from the Measurement, 7 or 9 and yellow of a query, so a step
    // run too early would show.
    w.st.opMode = rn::Operation::Configuration;
    w.st.replyLen = 6;
    w.ui.lamp.show(Lamp::Connected);
    rn::measurementQuery(w);

    ASSERT_EQ(boxes.shown.size(), 1u);
    EXPECT_EQ(boxes.shown[0].text, c.message);
    EXPECT_EQ(boxes.shown[0].icon, rn::MsgIcon::None);
    EXPECT_EQ(boxes.shown[0].title, rn::kAppTitle);
    // Only the panel and the emptied echo have taken effect.
    EXPECT_TRUE(w.ui.pictureShowVisible);
    EXPECT_EQ(w.st.cmdEcho, "");
    EXPECT_TRUE(comm.calls.empty());
    EXPECT_TRUE(comm.sent.empty());
    EXPECT_EQ(comm.threshold, 1);
    // Still filled: the old dump goes only once the fields have passed, as PortClosed shows by
    // finding it empty.
    EXPECT_EQ(w.ui.txtState.text, " 01 02 03");
    EXPECT_EQ(w.ui.txtCommand.text, "previous command");
    EXPECT_EQ(w.ui.lamp.front, Lamp::Connected);
    EXPECT_EQ(w.st.opMode, rn::Operation::Configuration);
    EXPECT_EQ(w.st.replyLen, 6);
    EXPECT_FALSE(w.st.requestSent);
}

// Compared word for word with what the user sees, so a new wording has to be entered here too. In
// turn they report a bad device address, function code, data length and start address, then a data
// length outside 1 to 2.
constexpr const char *kStation = "你输入的设备地址格式有误!";
constexpr const char *kFunction = "你输入的功能码格式有误!";
constexpr const char *kCount = "你输入的数据长度格式有误!";
constexpr const char *kStart = "你输入的起始地址格式有误!";
constexpr const char *kCountRange = "你输入的数据长度格式有误,正确的值应该为1-2!";

// The data length is judged by its floor: "0.999" counts as 0 and is refused, while "2.9" in the
// frames above goes out as 2. "0x3" does not pass as a number.
INSTANTIATE_TEST_SUITE_P(Fields, QueryRefusals,
    testing::Values(Refusal { "", "3", "0", "2", kStation },
        Refusal { "abc", "x", "y", "z", kStation }, Refusal { "1", "", "0", "2", kFunction },
        Refusal { "1", "0x3", "y", "z", kFunction },
        // Data length is tested before the start field.
        Refusal { "1", "3", "y", "two", kCount }, Refusal { "1", "3", "", "2", kStart },
        // All four are numbers before the range of the data length is looked at.
        Refusal { "1", "3", "y", "3", kStart }, Refusal { "1", "3", "0", "3", kCountRange },
        Refusal { "1", "3", "0", "0", kCountRange }, Refusal { "1", "3", "0", "0.5", kCountRange },
        Refusal { "1", "3", "0", "-1", kCountRange },
        Refusal { "1", "3", "0", "0.999", kCountRange }));

TEST_F(QueryTest, PortClosed)
{
    comm.open = false;
    w.st.opMode = rn::Operation::Configuration;
    w.st.replyLen = 6;
    w.ui.lamp.show(Lamp::Connected);
    // The message comes first; the lamp turns red and PortReady clears after it.
    std::vector<std::pair<Lamp, bool>> duringBox;
    // Runs while the message box is up, the one moment at which the state between message and red
    // lamp can be seen.
    boxes.whileOpen = [&] { duringBox.push_back({ w.ui.lamp.front, w.st.portReady }); };
    rn::measurementQuery(w);

    ASSERT_EQ(boxes.shown.size(), 1u);
    EXPECT_EQ(boxes.shown[0].text, "打开串口出错，请确定串口是否已被占用");
    EXPECT_EQ(boxes.shown[0].icon, rn::MsgIcon::None);
    EXPECT_EQ(boxes.shown[0].title, rn::kAppTitle);
    ASSERT_EQ(duringBox.size(), 1u);
    EXPECT_EQ(duringBox[0].first, Lamp::Connected);
    EXPECT_TRUE(duringBox[0].second);

    EXPECT_EQ(w.ui.lamp.front, Lamp::NotConnected);
    EXPECT_FALSE(w.st.portReady);
    EXPECT_EQ(w.ui.txtState.text, "");
    EXPECT_EQ(w.ui.txtCommand.text, "previous command");
    EXPECT_EQ(w.st.cmdEcho, "");
    // Mode, length and threshold keep their earlier values, since the query ends before it
    // prepares the receiving side.
    EXPECT_EQ(w.st.opMode, rn::Operation::Configuration);
    EXPECT_EQ(w.st.replyLen, 6);
    EXPECT_EQ(comm.threshold, 1);
    EXPECT_TRUE(comm.calls.empty());
    EXPECT_TRUE(comm.sent.empty());
}

// After a failed output the echo, the mode and the armed threshold look just like those of a sent
// query; requestSent tells the two apart. While it is false, checkMeasurementReply gives no
// verdict.
TEST_F(QueryTest, FailedSendStillShowsTheEcho)
{
    comm.refuseOutput = true;
    rn::measurementQuery(w);

    EXPECT_TRUE(comm.sent.empty());
    EXPECT_EQ(w.ui.txtCommand.text, "01 03 00 00 00 02 C4 0B ");
    EXPECT_EQ(w.st.opMode, rn::Operation::Measurement);
    EXPECT_EQ(comm.threshold, 9);
    // Nothing went out, so no reply can answer it.
    EXPECT_FALSE(w.st.requestSent);
}

} // namespace
