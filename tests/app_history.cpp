// What the window keeps of a run: the readings as its boxes show them, a gap for each failed
// measurement, a marker for each calibration write and address change that went out.
#include "app/frmmain.h"

#include "fakeboxes.h"
#include "fakecomm.h"
#include "frames.h"
#include "scratchdir.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <vector>

namespace rn {
namespace {

using std::chrono::milliseconds;
using test::bytesFromHex;
using test::FakeBoxes;
using test::FakeComm;

class HistoryFeed : public ::testing::Test {
protected:
    test::ScratchDir dir { "rn-history" }; // the application folder, for comm.set
    FakeComm comm;
    FakeBoxes boxes;
    // Built from comm, boxes and dir.path, so it must stay declared after them: members are
    // initialised in this order, and w then refers into frm.
    FrmMain frm { comm, boxes, dir.path };
    Window &w = frm.w;
    ExchangeTracker::Clock::time_point now { std::chrono::seconds(1000) };
    History::Clock::time_point wall { std::chrono::seconds(1'700'000'000) };
    std::vector<Reading> kept;
    int markersKept = 0;

    HistoryFeed()
    {
        comm.port = 4;
        comm.open = true;
        w.st.commNum = 4;
        w.st.commRate = 9600;
        w.st.portReady = true;
        w.ui.txtStationID.text = "1";
        w.line.now = [this] { return now; };
        frm.wallClock = [this] { return wall; };
        frm.readingKept = [this](const Reading &r) { kept.push_back(r); };
        frm.markerKept = [this] { ++markersKept; };
    }

    // Moves both clocks by the same step, so the tracker's time and the history's time stay in
    // agreement. The step is a fractional number of milliseconds, which lets a case ask for 21.4,
    // and the casts cut it to whole ticks of each clock.
    void pass(double ms)
    {
        const std::chrono::duration<double, std::milli> by(ms);
        now += std::chrono::duration_cast<decltype(now)::duration>(by);
        wall += std::chrono::duration_cast<decltype(wall)::duration>(by);
    }
    // The bounds take in every possible time, so an entry kept with a wrong stamp still turns up
    // and is counted.
    std::vector<History::Point> points() const
    {
        return frm.history.recent(
            std::numeric_limits<std::int64_t>::min(), std::numeric_limits<std::int64_t>::max());
    }
    std::vector<History::Marker> markers() const
    {
        return frm.history.markers(
            std::numeric_limits<std::int64_t>::min(), std::numeric_limits<std::int64_t>::max());
    }
};

// Part of a reply. afterMs counts from the piece before it, so waits of 10, 5 and 8 ms put the
// last piece at 23 ms.
struct Piece {
    double afterMs;
    const char *hex;
};

// One query, what comes back and the entry it must leave. An empty optional demands that the entry
// lacks that value.
struct FeedCase {
    const char *name;
    const char *temperatureCorrection; // txtTAdj
    std::vector<Piece> pieces;
    bool deadline; // the deadline passes after the pieces
    Outcome outcome;
    std::optional<double> temperature;
    std::optional<double> humidity;
    std::optional<double> rttMs;
};

void PrintTo(const FeedCase &c, std::ostream *os)
{
    *os << c.name;
}

class Feeds : public HistoryFeed, public ::testing::WithParamInterface<FeedCase> { };

TEST_P(Feeds, OneExchangeOneEntry)
{
    const FeedCase &c = GetParam();
    w.ui.txtTAdj.text = c.temperatureCorrection;
    frm.comDoOnceClick();
    ASSERT_EQ(comm.sent.size(), 1u);
    const auto sent = wall;
    for (const Piece &p : c.pieces) {
        pass(p.afterMs);
        comm.deliver(bytesFromHex(p.hex));
    }
    // A reply cut short must leave the deadline running, hence the check that it still ticks. The
    // whole interval is added on top of the pieces' waits, so the deadline is past whether it
    // counts from the query or from the last piece.
    if (c.deadline) {
        ASSERT_TRUE(w.line.deadline.ticking());
        pass(w.line.deadline.interval);
        frm.replyDeadlineTimer();
    }

    // This local hides the fixture's kept, which is why the callback's copies are reached through
    // this-> below.
    const std::vector<History::Point> kept = points();
    ASSERT_EQ(kept.size(), 1u);
    const Reading r = History::readingOf(kept[0]);
    EXPECT_EQ(r.outcome, c.outcome);
    EXPECT_EQ(r.address, 1);
    EXPECT_GE(r.time, sent) << "kept when it was decided";
    EXPECT_LE(r.time, wall);
    auto near = [](std::optional<double> got, std::optional<double> want) {
        return got.has_value() == want.has_value() && (!got || std::abs(*got - *want) < 1e-3);
    };
    EXPECT_TRUE(near(r.temperature, c.temperature)) << r.temperature.value_or(-1);
    EXPECT_TRUE(near(r.humidity, c.humidity)) << r.humidity.value_or(-1);
    EXPECT_TRUE(near(r.rttMs, c.rttMs)) << r.rttMs.value_or(-1);
    ASSERT_EQ(this->kept.size(), 1u) << "the view hears of each entry once";
    EXPECT_EQ(this->kept[0].outcome, c.outcome);
    // Compared without tolerance: the history must hold exactly the number the box text gives,
    // correction included.
    if (r.temperature) {
        EXPECT_EQ(std::stod(w.ui.txtValue[0].text), *r.temperature) << "as the box shows it";
    }
}

// The good reply carries 09 C4 = 2500 and 17 70 = 6000, hundredths that give 25.00 and 60.00; a
// correction of 1.5 makes the first 26.5 and leaves humidity alone. BadCrc differs in its last
// byte only. In Echo the request itself comes back first, and the valid reply 20 ms later does not
// turn the entry into a reading.
const FeedCase kFeeds[] = {
    { "Answered", "0", { { 21, "01 03 04 09 C4 17 70 B6 46" } }, false, Outcome::Ok, 25.0, 60.0,
        21.0 },
    { "WithTheDisplayCorrection", "1.5", { { 21, "01 03 04 09 C4 17 70 B6 46" } }, false,
        Outcome::Ok, 26.5, 60.0, 21.0 },
    { "InPieces", "0", { { 10, "01 03 04" }, { 5, "09 C4 17" }, { 8, "70 B6 46" } }, false,
        Outcome::Ok, 25.0, 60.0, 23.0 },
    // The log keeps a tenth of a millisecond, as the CLI's does.
    { "TimedFinerThanAMillisecond", "0", { { 21.4, "01 03 04 09 C4 17 70 B6 46" } }, false,
        Outcome::Ok, 25.0, 60.0, 21.4 },
    { "Silence", "0", {}, true, Outcome::NoReply, std::nullopt, std::nullopt, std::nullopt },
    { "CutShort", "0", { { 12, "01 03 04 09 C4" } }, true, Outcome::Incomplete, std::nullopt,
        std::nullopt, std::nullopt },
    { "BadCrc", "0", { { 21, "01 03 04 09 C4 17 70 B6 47" } }, false, Outcome::BadCrc, std::nullopt,
        std::nullopt, std::nullopt },
    { "Echo", "0", { { 1, "01 03 00 00 00 02 C4 0B" }, { 20, "01 03 04 09 C4 17 70 B6 46" } },
        false, Outcome::Echo, std::nullopt, std::nullopt, std::nullopt },
};

INSTANTIATE_TEST_SUITE_P(History, Feeds, ::testing::ValuesIn(kFeeds),
    [](const auto &info) { return std::string(info.param.name); });

// A query still open when the next goes out is decided then: its gap is the address it asked.
TEST_F(HistoryFeed, GapOfAnOpenQueryKeepsItsAddress)
{
    // The deadline timer is not run here: the second click alone closes the first query. One entry
    // for two sent frames shows that the second is still open, and address 3 that the box's new
    // text did not reach the first.
    w.ui.txtStationID.text = "3";
    frm.comDoOnceClick();
    pass(50);
    w.ui.txtStationID.text = "4";
    frm.comDoOnceClick();
    ASSERT_EQ(comm.sent.size(), 2u);

    ASSERT_EQ(kept.size(), 1u);
    EXPECT_EQ(kept[0].outcome, Outcome::NoReply);
    EXPECT_EQ(kept[0].address, 3);
}

TEST_F(HistoryFeed, ConfigurationExchangesAreNoReadings)
{
    // One address read gets a reply after 12 ms, the other runs into the deadline; neither may
    // leave a point or a gap among the readings.
    frm.cmdReadAddClick();
    pass(12);
    comm.deliver(bytesFromHex("01 25 02 00 01 72 CC"));
    pass(50);
    frm.cmdReadAddClick();
    pass(500);
    frm.replyDeadlineTimer();
    EXPECT_TRUE(points().empty());
    EXPECT_TRUE(kept.empty());
}

TEST_F(HistoryFeed, MarksWhatWentOutWithItsValue)
{
    // No reply is delivered to any of the three writes, so a marker depends on the frame going out
    // and not on an acknowledgement. The text keeps the number's sign, and two waits of 1000 ms
    // put the first and last markers 2000 ms apart.
    w.ui.txtsetValue[0].text = "100";
    frm.cmdSetClick(0);
    ASSERT_EQ(comm.sent.size(), 1u);
    pass(1000);
    w.ui.txtsetValue[1].text = "-250";
    frm.cmdSetClick(1);
    pass(1000);
    w.ui.txtSetID[0].text = "1";
    w.ui.txtSetID[1].text = "7";
    frm.cmdChangeIDClick();
    ASSERT_EQ(comm.sent.size(), 3u);

    const std::vector<History::Marker> m = markers();
    ASSERT_EQ(m.size(), 3u);
    EXPECT_EQ(m[0].kind, History::MarkerKind::Calibration);
    EXPECT_EQ(m[0].text, "温度校正值 100");
    EXPECT_EQ(m[1].kind, History::MarkerKind::Calibration);
    EXPECT_EQ(m[1].text, "湿度校正值 -250");
    EXPECT_EQ(m[2].kind, History::MarkerKind::Address);
    EXPECT_EQ(m[2].text, "1 → 7");
    EXPECT_EQ(m[2].ms - m[0].ms, 2000);
    EXPECT_EQ(markersKept, 3);
}

TEST_F(HistoryFeed, RefusedOrUnsentWritesAreNotMarked)
{
    // Three ways for a write not to go out: text that is no number, 250 as the new address, and a
    // closed port. The port is closed on the component only, with portReady still true.
    w.ui.txtsetValue[0].text = "abc";
    frm.cmdSetClick(0);
    EXPECT_EQ(boxes.shown.size(), 1u);
    w.ui.txtSetID[0].text = "1";
    w.ui.txtSetID[1].text = "250";
    frm.cmdChangeIDClick();
    comm.open = false;
    w.ui.txtsetValue[0].text = "100";
    frm.cmdSetClick(0);
    EXPECT_TRUE(comm.sent.empty());
    EXPECT_TRUE(markers().empty());
    EXPECT_EQ(markersKept, 0);
}

TEST_F(HistoryFeed, OffKeepsNothing)
{
    // Covers an answered query, one that times out and a calibration write. The silent second
    // query also leaves the box at the 25.00 of the first.
    frm.keepHistory = false;
    frm.comDoOnceClick();
    pass(21);
    comm.deliver(bytesFromHex("01 03 04 09 C4 17 70 B6 46"));
    frm.comDoOnceClick();
    pass(500);
    frm.replyDeadlineTimer();
    w.ui.txtsetValue[0].text = "100";
    frm.cmdSetClick(0);
    EXPECT_EQ(frm.history.totalCount(), 0u);
    EXPECT_TRUE(markers().empty());
    EXPECT_TRUE(kept.empty());
    EXPECT_EQ(w.ui.txtValue[0].text, "25.00") << "the window itself works as before";
}

} // namespace
} // namespace rn
