/*
 * Runs sendConfiguration on a window whose serial component and message boxes are fakes, once with
 * the port open and once with it closed. The fake component logs the property settings and the
 * output in order, and WatchedComm adds what the window showed at the moment of sending. Both
 * tests start from the same stale window state, so a field that the call leaves alone shows up.
 */
#include "exchange/sendsequence.h"

#include "fakeboxes.h"
#include "fakecomm.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using rn::Lamp;
using rn::test::FakeBoxes;
using rn::test::FakeComm;

// Records which lamp is in front when each call reaches the component.
class WatchedComm : public FakeComm {
public:
    // Not owned. The fixture sets it once the window exists, which has to be before the first
    // output().
    const rn::Window *w = nullptr;
    std::vector<Lamp> lampAtOutput;
    std::vector<std::string> commandAtOutput;

    bool output(const std::vector<std::uint8_t> &bytes) override
    {
        lampAtOutput.push_back(w->ui.lamp.front);
        commandAtOutput.push_back(w->ui.txtCommand.text);
        return FakeComm::output(bytes);
    }
};

struct Fixture : testing::Test {
    WatchedComm comm;
    FakeBoxes boxes;
    // Declared after comm and boxes because it is built from them, and members are built in the
    // order of declaration.
    rn::Window w { comm, boxes };
    // The CRC bytes are still 0 here; the frame sent ends in 99 FE, so the call has to fill them
    // in.
    const rn::RequestFrame readAddress { 0xFA, 0x25, 0x02, 0x00, 0x00, 0x01, 0x00, 0x00 };

    Fixture()
    {
        comm.w = &w;
        comm.open = true;
        w.st.opMode = rn::Operation::Measurement;
        w.st.cmdEcho = "old echo";
        w.ui.txtState.text = " 01 02";
        w.ui.txtCommand.text = "old";
    }
};

using SendConfiguration = Fixture;

TEST_F(SendConfiguration, PortOpen)
{
    // Stale input: emptying the buffer ahead of Output keeps these bytes from being taken for the
    // reply.
    comm.inBuf = { 0x01, 0x02 };
    rn::sendConfiguration(w, readAddress, 7, 6);

    const std::vector<std::string> calls { "InBufferCount=0", "InputLen=0", "InputMode=1",
        "RThreshold=0", "RThreshold=6", "Output" };
    EXPECT_EQ(comm.calls, calls);
    EXPECT_TRUE(comm.inBuf.empty());
    ASSERT_EQ(comm.sent.size(), 1u);
    EXPECT_EQ(comm.sent[0],
        (std::vector<std::uint8_t> { 0xFA, 0x25, 0x02, 0x00, 0x00, 0x01, 0x99, 0xFE }));
    // Green lamp and the echo are up before the bytes go out.
    EXPECT_EQ(comm.lampAtOutput, std::vector<Lamp> { Lamp::Connected });
    EXPECT_EQ(comm.commandAtOutput, std::vector<std::string> { "FA 25 02 00 00 01 99 FE " });

    EXPECT_EQ(w.st.opMode, rn::Operation::Configuration);
    EXPECT_EQ(w.st.replyLen, 7);
    EXPECT_EQ(comm.threshold, 6);
    EXPECT_EQ(w.st.cmdEcho, "FA 25 02 00 00 01 99 FE ");
    EXPECT_EQ(w.st.hiByte, 0x99);
    EXPECT_EQ(w.st.loByte, 0xFE);
    EXPECT_EQ(w.ui.txtState.text, "");
    EXPECT_EQ(w.ui.lamp.front, Lamp::Connected);
    EXPECT_TRUE(boxes.shown.empty());
}

TEST_F(SendConfiguration, PortClosedStillShowsTheEcho)
{
    comm.open = false;
    // Starts on another lamp, so that NotConnected below must come from the call.
    w.ui.lamp.show(Lamp::Yellow);
    rn::sendConfiguration(w, readAddress, 7, 6);

    EXPECT_TRUE(comm.sent.empty());
    EXPECT_EQ(w.ui.lamp.front, Lamp::NotConnected);
    EXPECT_EQ(w.ui.txtCommand.text, "FA 25 02 00 00 01 99 FE ");
    EXPECT_EQ(w.st.opMode, rn::Operation::Configuration);
    EXPECT_EQ(w.st.replyLen, 7);
    EXPECT_EQ(comm.threshold, 6);
    EXPECT_EQ(w.ui.txtState.text, "");
    EXPECT_TRUE(boxes.shown.empty());
}

} // namespace
