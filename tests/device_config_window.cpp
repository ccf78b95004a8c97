// The configuration commands and their replies through the window: the first byte of a reply
// becomes the address the next change and the next query go to.
#include "app/frmmain.h"
#include "protocol/hex.h"

#include "fakeboxes.h"
#include "fakecomm.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace rn {
namespace {

using test::FakeBoxes;
using test::FakeComm;

class ConfigReply : public ::testing::Test {
protected:
    FakeComm comm;
    FakeBoxes boxes;
    FrmMain frm { comm, boxes, "/nonexistent" };
    Window &w = frm.w;

    ConfigReply()
    {
        comm.open = true;
        w.st.portReady = true;
        w.ui.txtStationID.text = "1"; // as start-up leaves it
    }
};

struct Capture {
    const char *name;
    std::function<void(FrmMain &)> press;
    std::vector<std::uint8_t> reply;
    const char *address;
};

TEST_F(ConfigReply, FirstByteBecomesTheAddressOfTheNextRequests)
{
    const Capture cases[] = {
        { "change",
            [](FrmMain &f) {
                f.w.ui.txtSetID[1].text = "12";
                f.cmdChangeIDClick();
            },
            { 0x0C, 0x06, 0x0B, 0x00, 0x00, 0x0C }, "12" },
        { "read", [](FrmMain &f) { f.cmdReadAddClick(); },
            { 0x03, 0x25, 0x02, 0x00, 0x03, 0x00, 0x00 }, "3" },
        { "calibration", [](FrmMain &f) { f.cmdSetClick(0); },
            { 0xFA, 0x06, 0x0A, 0x00, 0xFF, 0xB0 }, "250" },
    };
    for (const Capture &c : cases) {
        SCOPED_TRACE(c.name);
        w.ui.txtSetID[0].text = "1";
        w.ui.txtStationID.text = "1";
        const std::int32_t events = w.st.errCount;
        c.press(frm);
        EXPECT_EQ(w.ui.lamp.front, Lamp::Connected);
        w.ui.lamp.show(Lamp::Yellow);

        comm.deliver(c.reply);
        EXPECT_EQ(w.ui.txtSetID[0].text, c.address);
        EXPECT_EQ(w.ui.txtStationID.text, c.address);
        EXPECT_EQ(w.ui.lamp.front, Lamp::Connected);
        EXPECT_EQ(w.st.errCount, events + 1);
        EXPECT_EQ(w.st.opMode, rn::Operation::Configuration);
        EXPECT_TRUE(boxes.shown.empty());
    }

    // The query now goes to the captured address.
    frm.comDoOnceClick();
    ASSERT_FALSE(comm.sent.empty());
    EXPECT_EQ(comm.lastSent()[0], 250);
}

// Whatever else reaches the threshold is dumped and counted, and lends no address: the tail of a
// measurement reply cut short by the flush, a reply to another command, a garbled answer.
TEST_F(ConfigReply, OnlyAnAnswerToTheCommandLendsItsAddress)
{
    const Capture cases[] = {
        { "read, a measurement reply's tail", [](FrmMain &f) { f.cmdReadAddClick(); },
            { 0x04, 0x09, 0xC4, 0x17, 0x70, 0xD0 }, nullptr },
        { "read, another address inside", [](FrmMain &f) { f.cmdReadAddClick(); },
            { 0x07, 0x25, 0x02, 0x00, 0x08, 0x3A, 0xCA }, nullptr },
        { "read, a measurement reply", [](FrmMain &f) { f.cmdReadAddClick(); },
            { 0x07, 0x03, 0x04, 0x09, 0xC4, 0x17, 0x70, 0xD0, 0x46 }, nullptr },
        { "change, another new address",
            [](FrmMain &f) {
                f.w.ui.txtSetID[1].text = "7";
                f.cmdChangeIDClick();
            },
            { 0x08, 0x06, 0x0B, 0x00, 0x00, 0x08 }, nullptr },
        { "calibration, the other register", [](FrmMain &f) { f.cmdSetClick(0); },
            { 0x01, 0x06, 0x0A, 0x02, 0xFF, 0xB0 }, nullptr },
        { "calibration, refused", [](FrmMain &f) { f.cmdSetClick(0); },
            { 0x01, 0x86, 0x02, 0xC3, 0xA1, 0x00 }, nullptr },
    };
    for (const Capture &c : cases) {
        SCOPED_TRACE(c.name);
        w.ui.txtSetID[0].text = "1";
        w.ui.txtStationID.text = "1";
        const std::int32_t events = w.st.errCount;
        c.press(frm);
        w.ui.lamp.show(Lamp::Yellow);

        comm.deliver(c.reply);
        EXPECT_EQ(w.ui.txtSetID[0].text, "1");
        EXPECT_EQ(w.ui.txtStationID.text, "1");
        EXPECT_EQ(w.ui.txtState.text, replyDump(c.reply));
        EXPECT_EQ(w.ui.lamp.front, Lamp::Connected);
        EXPECT_EQ(w.st.errCount, events + 1);
    }
}

TEST_F(ConfigReply, ShortReplyCapturesNothing)
{
    w.ui.txtSetID[0].text = "2";
    w.ui.txtSetID[1].text = "5";
    frm.cmdChangeIDClick();
    comm.deliver({ 0x05, 0x06, 0x0B, 0x00, 0x00 });
    EXPECT_EQ(w.ui.txtSetID[0].text, "2");
    EXPECT_EQ(w.ui.txtStationID.text, "1");
    comm.deliver({ 0x05 });
    EXPECT_EQ(w.ui.txtSetID[0].text, "5");
    EXPECT_EQ(w.ui.txtStationID.text, "5");
    EXPECT_EQ(w.ui.txtState.text, " 05 06 0B 00 00 05");
}

TEST_F(ConfigReply, AfterAChangeFromOneToSevenTheNextChangeAddressesSeven)
{
    w.ui.txtSetID[0].text = "1";
    w.ui.txtSetID[1].text = "7";
    frm.cmdChangeIDClick();
    comm.deliver({ 0x07, 0x06, 0x0B, 0x00, 0x00, 0x07, 0x00, 0x00 });
    w.ui.txtSetID[1].text = "9";
    frm.cmdChangeIDClick();
    ASSERT_EQ(comm.sent.size(), 2u);
    EXPECT_EQ(comm.lastSent()[0], 7);
    EXPECT_EQ(comm.lastSent()[5], 9);
}

} // namespace
} // namespace rn
