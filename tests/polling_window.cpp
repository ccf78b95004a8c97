// Polling through the window: ticks while a message box is open, port actions, and a
// configuration command sent while polling runs.
#include "app/frmmain.h"

#include "fakeboxes.h"
#include "fakecomm.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

namespace rn {
namespace {

using test::FakeBoxes;
using test::FakeComm;

const std::vector<std::uint8_t> kQuery { 0x01, 0x03, 0x00, 0x00, 0x00, 0x02, 0xC4, 0x0B };
const std::vector<std::uint8_t> kReply { 0x01, 0x03, 0x04, 0x09, 0xC4, 0x17, 0x70, 0xB6, 0x46 };

class WindowPolling : public ::testing::Test {
protected:
    FakeComm comm;
    FakeBoxes boxes;
    FrmMain frm { comm, boxes, "/nonexistent" };
    Window &w = frm.w;

    WindowPolling()
    {
        w.st.commRate = 9600;
        w.ui.txtStationID.text = "1"; // as start-up leaves it
        frm.chooseCombo1(0); // COM1: opens and sets PortReady
    }

    void start(const std::string &interval)
    {
        w.ui.txtTimerSet.text = interval;
        frm.cmdOneMClick();
    }
};

TEST_F(WindowPolling, TickWhileABoxIsOpenIsSkipped)
{
    ASSERT_TRUE(comm.open);
    start("100");
    w.ui.txtStationID.text = "abc";
    int delivered = 0;
    boxes.whileOpen = [&] {
        if (delivered++ == 0)
            frm.timer2Timer();
    };
    frm.timer2Timer();
    EXPECT_EQ(delivered, 1);
    EXPECT_EQ(boxes.shown.size(), 1u);
    EXPECT_EQ(w.ui.lblCounter.caption, "2");

    // Once the box is closed, the next tick polls again.
    w.ui.txtStationID.text = "1";
    frm.timer2Timer();
    EXPECT_EQ(w.ui.lblCounter.caption, "3");
    EXPECT_EQ(comm.lastSent(), kQuery);
}

TEST_F(WindowPolling, SerialEventsAreHandledWhileABoxIsOpen)
{
    start("100");
    frm.timer2Timer();
    ASSERT_EQ(comm.lastSent(), kQuery);
    boxes.whileOpen = [&] {
        comm.deliver(kReply);
        frm.timer2Timer();
    };
    start("10"); // refused: counters restart, the box stays up while the reply comes in
    boxes.whileOpen = nullptr;
    EXPECT_EQ(boxes.shown.size(), 1u);
    EXPECT_EQ(w.ui.txtValue[0].text, "25.00");
    EXPECT_EQ(w.ui.lblErrCounter.caption, "2");
    EXPECT_EQ(w.ui.lblCounter.caption, "1");
    EXPECT_EQ(comm.sent.size(), 1u);
}

TEST_F(WindowPolling, PollingResumesWhenAPortIsChosenAgain)
{
    start("100");
    comm.unavailable = { 3 };
    frm.chooseCombo1(2); // COM3 fails to open, yet PortReady is set
    EXPECT_TRUE(w.st.portReady);
    frm.timer2Timer();
    EXPECT_EQ(w.ui.lblCounter.caption, "2");
    EXPECT_FALSE(w.st.portReady);
    ASSERT_EQ(boxes.shown.size(), 1u);

    const std::size_t sent = comm.sent.size();
    frm.timer2Timer();
    frm.timer2Timer();
    EXPECT_EQ(w.ui.lblCounter.caption, "2");
    EXPECT_EQ(comm.sent.size(), sent);
    EXPECT_EQ(boxes.shown.size(), 1u);

    frm.chooseCombo1(0);
    frm.timer2Timer();
    EXPECT_EQ(w.ui.lblCounter.caption, "3");
    EXPECT_EQ(comm.lastSent(), kQuery);
    comm.deliver(kReply);
    EXPECT_EQ(w.ui.lblErrCounter.caption, "2");
}

TEST_F(WindowPolling, ConfigurationCommandIsSupersededByTheNextTick)
{
    start("100");
    frm.timer2Timer();
    comm.deliver(kReply);

    w.ui.txtSetID[0].text = "1";
    w.ui.txtSetID[1].text = "7";
    frm.cmdChangeIDClick();
    EXPECT_EQ(w.st.opMode, rn::Operation::Configuration);
    comm.deliver({ 0x07, 0x06, 0x0B });

    comm.calls.clear();
    frm.timer2Timer();
    EXPECT_EQ(w.st.opMode, rn::Operation::Measurement);
    EXPECT_EQ(w.st.replyLen, 9);
    EXPECT_EQ(comm.threshold, 9);
    EXPECT_NE(std::find(comm.calls.begin(), comm.calls.end(), "InBufferCount=0"), comm.calls.end());
    EXPECT_EQ(comm.lastSent(), kQuery);

    // The rest of the configuration reply is not enough for an event, and captures nothing.
    comm.deliver({ 0x00, 0x00, 0x07 });
    EXPECT_EQ(w.ui.txtSetID[0].text, "1");
    EXPECT_EQ(w.ui.txtStationID.text, "1");
    EXPECT_EQ(w.ui.lblErrCounter.caption, "2");
}

TEST_F(WindowPolling, ConfigurationReplyBeforeTheNextTickIsCaptured)
{
    start("100");
    frm.cmdReadAddClick();
    comm.deliver({ 0x05, 0x25, 0x02, 0x00, 0x05, 0x00, 0x00 });
    EXPECT_EQ(w.ui.txtStationID.text, "5");

    frm.timer2Timer();
    EXPECT_EQ(comm.lastSent()[0], 5);
    EXPECT_EQ(w.st.opMode, rn::Operation::Measurement);
}

} // namespace
} // namespace rn
