// Cyclic polling: the start with its interval entry, the tick with its counters, and stop. The
// timer is driven by hand: each pollTick() is one tick.
#include "app/receive.h"
#include "measurement/polling.h"

#include "fakeboxes.h"
#include "fakecomm.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace rn {
namespace {

using test::FakeBoxes;
using test::FakeComm;

constexpr const char *kIntervalMessage = "你输入的定时时长格式有误，应该为数字，值范围为50-60000!";
constexpr const char *kPortMessage = "打开串口出错，请确定串口是否已被占用";

// The default query (station 1, function 3, start 0, two registers) and an answer: 25.00, 60.00.
const std::vector<std::uint8_t> kQuery { 0x01, 0x03, 0x00, 0x00, 0x00, 0x02, 0xC4, 0x0B };
// After station, function and byte count 04 come 0x09C4 = 2500 and 0x1770 = 6000, in hundredths,
// then the two CRC bytes: nine bytes in all.
const std::vector<std::uint8_t> kReply { 0x01, 0x03, 0x04, 0x09, 0xC4, 0x17, 0x70, 0xB6, 0x46 };

// Fixture with a window on a fake port and fake message boxes, already open and ready. Tests call
// pollTick() for a tick and comm.deliver() for incoming bytes, so the order of polls and replies
// is exact and no time passes.
class Polling : public ::testing::Test {
protected:
    FakeComm comm;
    FakeBoxes boxes;
    // Declared after comm and boxes because members are built in declaration order and the window
    // is built from both.
    Window w { comm, boxes };

    Polling()
    {
        // Both are needed for a poll to go out: a tick without portReady sends nothing, and the
        // query itself finds a closed port.
        comm.open = true;
        w.st.portReady = true;
        w.ui.txtStationID.text = "1"; // as start-up leaves it
        // Delivered bytes reach the window through this callback, so a reply is handled before
        // deliver() returns.
        comm.onComm = [this] { receiveHandler(w); };
    }

    // Goes through the text field, as the interval is parsed and checked from there. It may also
    // be called while polling runs.
    void start(const std::string &interval)
    {
        w.ui.txtTimerSet.text = interval;
        startPolling(w);
    }
};

// --- start ------------------------------------------------------------------------------------

struct IntervalCase {
    const char *entry;
    int interval; // 0: refused
};

// Each entry is tried on a stopped and on a running timer, since a refused entry has to leave
// either one exactly as it was.
class IntervalEntry : public Polling, public ::testing::WithParamInterface<IntervalCase> { };

TEST_P(IntervalEntry, SetsTheRoundedIntervalOrKeepsTheTimer)
{
    const IntervalCase &c = GetParam();
    // From a stopped timer and from one polling at 1000 ms.
    for (const bool running : { false, true }) {
        SCOPED_TRACE(running ? "running" : "stopped");
        boxes.clear();
        w.ui.timer2.setInterval(1000);
        w.ui.timer2.setEnabled(running);
        // Taken after the set-up calls, so that a later difference comes from start() alone.
        const auto generation = w.ui.timer2.generation;
        // The counters and the picture get values unlike the expected ones, otherwise a start that
        // did not reset them would go unnoticed.
        w.ui.lblCounter.caption = "42";
        w.st.errCount = 17;
        w.ui.lblErrCounter.caption = "17";
        w.ui.pictureShowVisible = false;

        start(c.entry);

        // These hold for refused entries too: the picture is shown and the counters restart at 1
        // whether or not the interval is taken.
        EXPECT_TRUE(w.ui.pictureShowVisible);
        EXPECT_EQ(w.ui.lblCounter.caption, "1");
        EXPECT_EQ(w.st.errCount, 1);
        EXPECT_EQ(w.ui.lblErrCounter.caption, "1");
        if (c.interval) {
            EXPECT_TRUE(boxes.shown.empty());
            EXPECT_EQ(w.ui.timer2.interval, c.interval);
            EXPECT_TRUE(w.ui.timer2.enabled);
            // For the entry "1000" on a running timer, interval and enabled look the same before
            // and after; only the generation shows that the timer was set anew.
            EXPECT_GT(w.ui.timer2.generation, generation);
        } else {
            ASSERT_EQ(boxes.shown.size(), 1u);
            EXPECT_EQ(boxes.shown[0].text, kIntervalMessage);
            EXPECT_EQ(boxes.shown[0].icon, MsgIcon::None);
            EXPECT_EQ(boxes.shown[0].title, kAppTitle);
            EXPECT_EQ(w.ui.timer2.interval, 1000);
            EXPECT_EQ(w.ui.timer2.enabled, running);
            // An unchanged generation means that a refused entry did not restart the running
            // period either.
            EXPECT_EQ(w.ui.timer2.generation, generation);
        }
        // Starting does not touch the port. The first query goes out with the first tick.
        EXPECT_TRUE(comm.calls.empty());
    }
}

INSTANTIATE_TEST_SUITE_P(Entries, IntervalEntry,
    ::testing::Values(IntervalCase { "49.9", 0 }, IntervalCase { "50", 50 },
        IntervalCase { "50.5", 50 }, IntervalCase { "51.5", 52 }, IntervalCase { "1000", 1000 },
        IntervalCase { "60000", 60000 }, IntervalCase { "60000.7", 60001 },
        IntervalCase { "60001", 0 }, IntervalCase { "", 0 }, IntervalCase { "abc", 0 },
        IntervalCase { "-100", 0 }, IntervalCase { "1e3", 1000 }, IntervalCase { "100ms", 0 }));

// The end state cannot tell whether the reset came before or after the message, so the captions
// are read while the box is still open.
TEST_F(Polling, CountersAreRestartedBeforeTheEntryIsChecked)
{
    w.ui.lblCounter.caption = "300";
    w.st.errCount = 12;
    w.ui.lblErrCounter.caption = "12";
    std::string shownWithBox;
    boxes.whileOpen
        = [&] { shownWithBox = w.ui.lblCounter.caption + "/" + w.ui.lblErrCounter.caption; };
    start("10");
    EXPECT_EQ(shownWithBox, "1/1");
}

TEST_F(Polling, NoTickBeforeTheFirstStart)
{
    EXPECT_FALSE(w.ui.timer2.ticking());
    start("200");
    EXPECT_TRUE(w.ui.timer2.ticking());
}

// --- stop -------------------------------------------------------------------------------------

TEST_F(Polling, StopDisablesTheTimerAndKeepsEverythingElse)
{
    // Both counters start at 1. Two polls bring the poll counter to 3, and the single reply brings
    // the receive counter to 2, leaving the second poll unanswered.
    start("250");
    pollTick(w);
    comm.deliver(kReply);
    pollTick(w);
    // Hidden by hand so that the check below proves stopPolling() shows it.
    w.ui.pictureShowVisible = false;

    stopPolling(w);
    EXPECT_TRUE(w.ui.pictureShowVisible);
    EXPECT_FALSE(w.ui.timer2.ticking());
    EXPECT_EQ(w.ui.timer2.interval, 250);
    EXPECT_EQ(w.ui.lblCounter.caption, "3");
    EXPECT_EQ(w.ui.lblErrCounter.caption, "2");
    EXPECT_TRUE(w.st.portReady);

    // A reply already under way is still handled.
    comm.deliver(kReply);
    // This is the answer to the second poll. Stopping ends the ticks but leaves reception as it
    // was, so the reply still counts and shows its values.
    EXPECT_EQ(w.ui.lblErrCounter.caption, "3");
    EXPECT_EQ(w.ui.txtValue[0].text, "25.00");

    // Stop while stopped.
    const Controls before = w.ui;
    stopPolling(w);
    EXPECT_EQ(w.ui.timer2.interval, before.timer2.interval);
    EXPECT_EQ(w.ui.timer2.enabled, before.timer2.enabled);
    EXPECT_EQ(w.ui.lblCounter.caption, before.lblCounter.caption);
    EXPECT_EQ(w.ui.lblErrCounter.caption, before.lblErrCounter.caption);
    EXPECT_TRUE(w.ui.pictureShowVisible);
}

// --- tick -------------------------------------------------------------------------------------

TEST_F(Polling, AfterKAnsweredPollsBothCountersShowKPlusOne)
{
    // The start sets both counters to 1 rather than 0, so k answered polls show k + 1.
    start("50");
    for (int k = 1; k <= 5; ++k) {
        pollTick(w);
        ASSERT_EQ(comm.lastSent(), kQuery);
        comm.deliver(kReply);
        EXPECT_EQ(w.ui.lblCounter.caption, std::to_string(k + 1));
        EXPECT_EQ(w.ui.lblErrCounter.caption, std::to_string(k + 1));
    }
    EXPECT_EQ(w.ui.txtValue[0].text, "25.00");
    EXPECT_EQ(w.ui.txtValue[1].text, "60.00");
    EXPECT_EQ(comm.sent.size(), 5u);

    // An unanswered poll leaves the receive counter behind.
    pollTick(w);
    // Two polls but one reply: the poll counter goes from 6 to 8, the receive counter from 6 to 7.
    // The gap stays, as nothing brings the counters level again but a new start.
    pollTick(w);
    comm.deliver(kReply);
    EXPECT_EQ(w.ui.lblCounter.caption, "8");
    EXPECT_EQ(w.ui.lblErrCounter.caption, "7");
}

// Five of the nine bytes arrive, then the next tick drops them with its new query. The remaining
// four are short of a full reply, so nothing is counted or shown, and the two halves are never
// joined across polls.
TEST_F(Polling, AReplyStillArrivingAtTheNextTickIsDiscarded)
{
    start("50");
    pollTick(w);
    comm.deliver({ kReply.begin(), kReply.begin() + 5 });
    pollTick(w);
    comm.deliver({ kReply.begin() + 5, kReply.end() });
    EXPECT_EQ(w.ui.lblErrCounter.caption, "1");
    EXPECT_EQ(w.ui.txtState.text, "");
    EXPECT_EQ(w.ui.txtValue[0].text, "0");
    EXPECT_EQ(w.ui.lblCounter.caption, "3");
}

// One tick on a given caption, with the port flag set or not. The caption itself holds the count,
// so a case can begin anywhere.
struct WrapCase {
    const char *before;
    bool ready;
    const char *after;
};

// The wrap comes first and does not depend on the port; the increment follows only when ready. So
// 65536 is still shown once, and the next tick turns it into 0 and then 1 when ready, or leaves it
// at 0 when not.
TEST_F(Polling, PollCounterWrapsAfter65536)
{
    const WrapCase cases[] = {
        { "65534", true, "65535" },
        { "65535", true, "65536" },
        { "65536", true, "1" },
        { "65536", false, "0" },
        { "0", false, "0" },
        { "0", true, "1" },
        { "65535", false, "65535" },
    };
    for (const WrapCase &c : cases) {
        SCOPED_TRACE(std::string(c.before) + (c.ready ? " ready" : " not ready"));
        comm.sent.clear();
        w.ui.lblCounter.caption = c.before;
        w.st.portReady = c.ready;
        pollTick(w);
        EXPECT_EQ(w.ui.lblCounter.caption, c.after);
        EXPECT_EQ(comm.sent.size(), c.ready ? 1u : 0u);
    }
}

// An entry that is not a number becomes "1" silently, and this happens before the ready check, so
// the field is corrected even on ticks that send nothing.
TEST_F(Polling, RegisterCountIsRepairedAtEveryTick)
{
    for (const bool ready : { false, true }) {
        for (const char *entry : { "", "abc", "2x" }) {
            SCOPED_TRACE(std::string(entry) + (ready ? " ready" : " not ready"));
            comm.sent.clear();
            w.st.portReady = ready;
            w.ui.txtDataLength.text = entry;
            pollTick(w);
            EXPECT_EQ(w.ui.txtDataLength.text, "1");
            if (ready) {
                // The query that follows asks for one register.
                const std::vector<std::uint8_t> one { 0x01, 0x03, 0x00, 0x00, 0x00, 0x01, 0x84,
                    0x0A };
                EXPECT_EQ(comm.lastSent(), one);
                // One register makes a reply of 7 bytes: station, function, byte count, two data
                // bytes and two CRC bytes. Two registers make 9.
                EXPECT_EQ(w.st.replyLen, 7);
            } else {
                EXPECT_TRUE(comm.sent.empty());
            }
        }
    }
    EXPECT_TRUE(boxes.shown.empty());

    // A number is left as it is, even one the query refuses.
    w.ui.txtDataLength.text = "3";
    // The loop above ended with portReady set, so this tick gets as far as the query, which
    // refuses 3 with its own message.
    pollTick(w);
    EXPECT_EQ(w.ui.txtDataLength.text, "3");
    EXPECT_EQ(boxes.last(), "你输入的数据长度格式有误,正确的值应该为1-2!");
}

// The failed query clears portReady, and that flag, not the timer, holds back later ticks. This
// way the user gets one message instead of one per tick.
TEST_F(Polling, ClosedPortStopsThePollsUntilAPortActionSetsReadyAgain)
{
    start("100");
    comm.open = false;
    pollTick(w);
    // Counted before the query found the port closed.
    EXPECT_EQ(w.ui.lblCounter.caption, "2");
    EXPECT_EQ(boxes.last(), kPortMessage);
    EXPECT_FALSE(w.st.portReady);
    EXPECT_EQ(w.ui.lamp.front, Lamp::NotConnected);

    boxes.clear();
    comm.calls.clear();
    for (int i = 0; i < 3; ++i)
        pollTick(w);
    EXPECT_EQ(w.ui.lblCounter.caption, "2");
    EXPECT_TRUE(comm.calls.empty());
    EXPECT_TRUE(boxes.shown.empty());
    // The timer keeps running while the ticks do nothing, which is why setting portReady again is
    // enough to resume without a new start.
    EXPECT_TRUE(w.ui.timer2.ticking());

    // What the port selection leaves: port open, ready set. Polling resumes by itself.
    comm.open = true;
    w.st.portReady = true;
    pollTick(w);
    EXPECT_EQ(w.ui.lblCounter.caption, "3");
    EXPECT_EQ(comm.lastSent(), kQuery);
    comm.deliver(kReply);
    EXPECT_EQ(w.ui.lblErrCounter.caption, "2");
}

// Unlike a closed port, a refused field leaves portReady set. Both ticks are therefore counted,
// taking the caption from 1 to 3, and both show the message, though nothing is sent.
TEST_F(Polling, RefusedFieldIsReportedAtEveryTickAndPollingGoesOn)
{
    start("100");
    w.ui.txtStationID.text = "abc";
    pollTick(w);
    pollTick(w);
    EXPECT_EQ(boxes.shown.size(), 2u);
    EXPECT_EQ(boxes.last(), "你输入的设备地址格式有误!");
    EXPECT_EQ(w.ui.lblCounter.caption, "3");
    EXPECT_TRUE(comm.sent.empty());
    EXPECT_TRUE(w.ui.timer2.ticking());
}

// Four answered polls bring both counters to 5, so the 1 seen after the refused entry is a real
// restart, while the timer goes on at 500 ms.
TEST_F(Polling, RefusedIntervalWhilePollingKeepsTheOldInterval)
{
    start("500");
    for (int i = 0; i < 4; ++i) {
        pollTick(w);
        comm.deliver(kReply);
    }
    start("20");
    EXPECT_EQ(boxes.last(), kIntervalMessage);
    EXPECT_EQ(w.ui.lblCounter.caption, "1");
    EXPECT_EQ(w.ui.lblErrCounter.caption, "1");
    EXPECT_EQ(w.ui.timer2.interval, 500);
    EXPECT_TRUE(w.ui.timer2.ticking());

    // The counts go on from the restart.
    pollTick(w);
    comm.deliver(kReply);
    EXPECT_EQ(w.ui.lblCounter.caption, "2");
    EXPECT_EQ(w.ui.lblErrCounter.caption, "2");
}

} // namespace
} // namespace rn
