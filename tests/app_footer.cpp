// The footer through the window: line settings, a rate chosen but not saved, and the outcome of
// every exchange, decided by its bytes, its deadline, the next request or the device vanishing.
#include "app/frmmain.h"

#include "fakeboxes.h"
#include "fakecomm.h"
#include "frames.h"
#include "scratchdir.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace rn {
namespace {

using std::chrono::milliseconds;
using test::Bytes;
using test::bytesFromHex;
using test::FakeBoxes;
using test::FakeComm;

// Drives the real window over a fake port, fake message boxes and a clock that moves only when a
// test says so. Members are initialised in the order they are declared: the window is built from
// the folder, port and boxes and must follow them, and w refers into the window.
class FooterTest : public ::testing::Test {
protected:
    test::ScratchDir dir { "rn-footer" }; // the application folder, for comm.set
    FakeComm comm;
    FakeBoxes boxes;
    FrmMain frm { comm, boxes, dir.path };
    Window &w = frm.w;
    ExchangeTracker::Clock::time_point now { std::chrono::seconds(1000) };

    FooterTest()
    {
        // As start-up leaves a window on COM4 at 9600 baud.
        comm.port = 4;
        comm.open = true;
        w.st.commNum = 4;
        w.st.commRate = 9600;
        w.st.portReady = true;
        // Entry 1 of the rate list is 9600, the rate in use, so the footer starts without a note
        // about an unsaved choice.
        w.ui.combo2.setListIndex(1);
        w.ui.txtStationID.text = "1";
        // Reads the fixture's time at each call, so that every pass() is seen by the exchange
        // under way.
        w.line.now = [this] { return now; };
    }

    const std::string &footer() const { return w.ui.label4.caption; }
    void pass(int ms) { now += milliseconds(ms); }
    // The view's deadline timer, ticking once its interval has passed.
    void deadlineTicks()
    {
        // A fatal failure here leaves only this helper; the calling test runs on.
        ASSERT_TRUE(w.line.deadline.ticking());
        // Moves the clock by the whole interval and then calls the handler by hand, as no real
        // timer runs in these tests.
        pass(w.line.deadline.interval);
        frm.replyDeadlineTimer();
    }
};

enum class Press { Query, ReadAddress, Calibration, AddressChange };

// Fills in the fields a button needs before clicking it, so the replies in the table must match
// these values: 100 is the 00 64 of a calibration reply, and 7 is the address that answers after
// an address change.
void press(FrmMain &f, Press p)
{
    switch (p) {
    case Press::Query:
        f.comDoOnceClick();
        break;
    case Press::ReadAddress:
        f.cmdReadAddClick();
        break;
    case Press::Calibration:
        f.w.ui.txtsetValue[0].text = "100";
        f.cmdSetClick(0);
        break;
    case Press::AddressChange:
        f.w.ui.txtSetID[0].text = "1";
        f.w.ui.txtSetID[1].text = "7";
        f.cmdChangeIDClick();
        break;
    }
}

// The time counts from the previous piece, not from the request: pieces after 10, 5 and 8 ms
// complete a reply at 23 ms.
struct Piece {
    int afterMs;
    const char *hex;
};

// What ends the exchange when its bytes do not.
enum class Then { Nothing, Deadline, NextQuery, Vanish };

struct OutcomeCase {
    const char *name;
    Press press;
    std::vector<Piece> pieces;
    Then then;
    const char *footer;
    Outcome counted;
};

void PrintTo(const OutcomeCase &c, std::ostream *os)
{
    *os << c.name;
}

class Outcomes : public FooterTest, public ::testing::WithParamInterface<OutcomeCase> { };

TEST_P(Outcomes, FooterSaysWhatHappened)
{
    const OutcomeCase &c = GetParam();
    press(frm, c.press);
    // One click sends one request; without it the bytes below would answer nothing.
    ASSERT_EQ(comm.sent.size(), 1u);
    EXPECT_EQ(footer(), "COM4 /dev/fake4 9600 8N1 已打开") << "nothing decided yet";
    EXPECT_TRUE(w.line.deadline.ticking());

    for (const Piece &p : c.pieces) {
        pass(p.afterMs);
        comm.deliver(bytesFromHex(p.hex));
    }
    switch (c.then) {
    case Then::Nothing:
        break;
    case Then::Deadline:
        // The bytes so far must not have settled the outcome, or the deadline would not be what is
        // tested.
        EXPECT_EQ(footer(), "COM4 /dev/fake4 9600 8N1 已打开") << "decided before the deadline";
        deadlineTicks();
        break;
    case Then::NextQuery:
        // Sooner than the 122 ms deadline, so it is the new request that ends the old exchange,
        // and the footer gives the 50 ms actually waited.
        pass(50);
        frm.comDoOnceClick();
        break;
    case Then::Vanish:
        pass(5);
        comm.vanish();
        break;
    }

    EXPECT_EQ(footer(), c.footer);
    // The second query has started a wait of its own, so here the timer rightly runs on.
    if (c.then != Then::NextQuery) {
        EXPECT_FALSE(w.line.deadline.ticking()) << "nothing is awaited any more";
    }
    EXPECT_EQ(w.line.counts[std::size_t(c.counted)], 1);
    // The sum over all kinds shows that the exchange was counted once and under no second kind.
    int total = 0;
    for (int n : w.line.counts)
        total += n;
    EXPECT_EQ(total, 1);
}

// A full reply to the query is nine bytes: address, function, byte count 04, two words and the
// CRC. An outcome with Then::Nothing must come from the bytes alone; one with Then::Deadline must
// stay open until the timer ticks, as for the seven-byte reply with one register instead of two.
// In AddressReadEchoed the eight-byte request comes back split after seven bytes, the length of a
// whole address reply, and must still be recognised as an echo.
const OutcomeCase kOutcomes[] = {
    { "QueryAnswered", Press::Query, { { 21, "01 03 04 09 C4 17 70 B6 46" } }, Then::Nothing,
        "COM4 /dev/fake4 9600 8N1 已打开 | 应答正常 (21 ms)", Outcome::Ok },
    { "QueryAnsweredInPieces", Press::Query,
        { { 10, "01 03 04" }, { 5, "09 C4 17" }, { 8, "70 B6 46" } }, Then::Nothing,
        "COM4 /dev/fake4 9600 8N1 已打开 | 应答正常 (23 ms)", Outcome::Ok },
    { "Silence", Press::Query, {}, Then::Deadline,
        "COM4 /dev/fake4 9600 8N1 已打开 | 无应答 (122 ms 内)", Outcome::NoReply },
    { "SilenceUntilTheNextQuery", Press::Query, {}, Then::NextQuery,
        "COM4 /dev/fake4 9600 8N1 已打开 | 无应答 (50 ms 内)", Outcome::NoReply },
    { "CutShort", Press::Query, { { 12, "01 03 04 09 C4" } }, Then::Deadline,
        "COM4 /dev/fake4 9600 8N1 已打开 | 应答不完整 (收到 5 字节)", Outcome::Incomplete },
    { "BadCrc", Press::Query, { { 21, "01 03 04 09 C4 17 70 B6 47" } }, Then::Nothing,
        "COM4 /dev/fake4 9600 8N1 已打开 | CRC 错误", Outcome::BadCrc },
    { "OtherAddress", Press::Query, { { 21, "02 03 04 09 C4 17 70 85 46" } }, Then::Nothing,
        "COM4 /dev/fake4 9600 8N1 已打开 | 应答来自地址 2", Outcome::OtherAddress },
    { "OtherFunction", Press::Query, { { 21, "01 04 04 09 C4 17 70 B7 F1" } }, Then::Nothing,
        "COM4 /dev/fake4 9600 8N1 已打开 | 功能码不符", Outcome::OtherFunction },
    { "OneRegisterOfTwo", Press::Query, { { 18, "01 03 02 09 C4 BF 87" } }, Then::Deadline,
        "COM4 /dev/fake4 9600 8N1 已打开 | 字节数不符", Outcome::WrongByteCount },
    // Five bytes: the receive event armed at nine never comes, the footer still tells.
    { "Exception02", Press::Query, { { 9, "01 83 02 C0 F1" } }, Then::Nothing,
        "COM4 /dev/fake4 9600 8N1 已打开 | 异常应答 02 非法数据地址", Outcome::Exception },
    { "Exception04", Press::Query, { { 9, "01 83 04 40 F3" } }, Then::Nothing,
        "COM4 /dev/fake4 9600 8N1 已打开 | 异常应答 04 从站设备故障", Outcome::Exception },
    { "ExceptionByNumber", Press::Query, { { 9, "01 83 0B 00 F7" } }, Then::Nothing,
        "COM4 /dev/fake4 9600 8N1 已打开 | 异常应答 0B", Outcome::Exception },
    { "Echo", Press::Query,
        { { 1, "01 03 00 00 00 02 C4 0B" }, { 20, "01 03 04 09 C4 17 70 B6 46" } }, Then::Nothing,
        "COM4 /dev/fake4 9600 8N1 已打开 | 收到请求回显", Outcome::Echo },
    { "DeviceVanished", Press::Query, {}, Then::Vanish,
        "COM4 /dev/fake4 9600 8N1 未打开 | 设备已断开", Outcome::DeviceLost },
    { "AddressRead", Press::ReadAddress, { { 12, "01 25 02 00 01 72 CC" } }, Then::Nothing,
        "COM4 /dev/fake4 9600 8N1 已打开 | 应答正常 (12 ms，地址 1)", Outcome::Ok },
    { "AddressReadEchoed", Press::ReadAddress,
        { { 1, "FA 25 02 00 00 01 99" }, { 1, "FE" }, { 12, "01 25 02 00 01 72 CC" } },
        Then::Nothing, "COM4 /dev/fake4 9600 8N1 已打开 | 收到请求回显", Outcome::Echo },
    // The receive event comes at six bytes; the outcome waits for the CRC.
    { "CalibrationAnswered", Press::Calibration, { { 15, "01 06 0A 00 00 64" }, { 4, "8B F9" } },
        Then::Nothing, "COM4 /dev/fake4 9600 8N1 已打开 | 应答正常 (19 ms，地址 1)", Outcome::Ok },
    { "CalibrationWithAnotherValue", Press::Calibration, { { 19, "01 06 0A 00 00 65 4A 39" } },
        Then::Nothing, "COM4 /dev/fake4 9600 8N1 已打开 | 应答内容不符", Outcome::WrongContent },
    { "CalibrationCutAtTheEvent", Press::Calibration, { { 15, "01 06 0A 00 00 64" } },
        Then::Deadline, "COM4 /dev/fake4 9600 8N1 已打开 | 应答不完整 (收到 6 字节)",
        Outcome::Incomplete },
    { "AddressChangeAnsweredByTheNewAddress", Press::AddressChange,
        { { 19, "07 06 0B 00 00 07 CA 4A" } }, Then::Nothing,
        "COM4 /dev/fake4 9600 8N1 已打开 | 应答正常 (19 ms，地址 7)", Outcome::Ok },
};

INSTANTIATE_TEST_SUITE_P(Exchanges, Outcomes, ::testing::ValuesIn(kOutcomes),
    [](const auto &info) { return std::string(info.param.name); });

TEST_F(FooterTest, DeadlineAtTheLineRate)
{
    const struct {
        const char *settings;
        Press press;
        int ms;
    } cases[] = {
        { "9600,N,8,1", Press::Query, 122 },
        { "4800,N,8,1", Press::Query, 143 },
        { "19200,N,8,1", Press::Query, 111 },
        { "9600,N,8,1", Press::Calibration, 121 },
        { "9600,N,8,1", Press::ReadAddress, 120 },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.settings);
        comm.line = *parseSettingsText(c.settings);
        // The previous exchange is still open at this point, so each press also shows that a new
        // request sets the deadline afresh.
        press(frm, c.press);
        EXPECT_TRUE(w.line.deadline.ticking());
        EXPECT_EQ(w.line.deadline.interval, c.ms);
    }
    // One register makes the reply two bytes shorter than the nine of the default query, which
    // brings the deadline down from 122 to 120.
    w.ui.txtDataLength.text = "1";
    comm.line = *parseSettingsText("9600,N,8,1");
    press(frm, Press::Query);
    EXPECT_EQ(w.line.deadline.interval, 120) << "seven bytes for one register";
}

TEST_F(FooterTest, NothingSentNothingAwaited)
{
    // With the port closed, a click must neither start the deadline nor leave an outcome in the
    // footer, or silence would be blamed on a sensor that was never asked.
    comm.open = false;
    press(frm, Press::Query);
    ASSERT_EQ(boxes.shown.size(), 1u);
    press(frm, Press::Calibration);
    EXPECT_TRUE(comm.sent.empty());
    EXPECT_FALSE(w.line.deadline.ticking());
    EXPECT_EQ(footer(), "COM4 /dev/fake4 9600 8N1 未打开");
}

TEST_F(FooterTest, BytesBetweenExchangesDecideNothing)
{
    comm.threshold = 1; // armed at one byte, as after opening
    // A well-formed reply, but no request is open that it could answer, so the footer stays
    // without an outcome.
    comm.deliver(bytesFromHex("01 03 04 09 C4 17 70 B6 46"));
    EXPECT_EQ(footer(), "COM4 /dev/fake4 9600 8N1 已打开");
    press(frm, Press::Query);
    pass(20);
    comm.deliver(bytesFromHex("01 03 04 09 C4 17 70 B6 46"));
    // The rest of the reply, and a duplicate, after the outcome: it stands.
    comm.deliver(bytesFromHex("01 03 04 09 C4 17 70 B6 46"));
    pass(200);
    // A tick that arrives after the outcome must not turn an answered exchange into a missing
    // reply.
    frm.replyDeadlineTimer();
    EXPECT_EQ(footer(), "COM4 /dev/fake4 9600 8N1 已打开 | 应答正常 (20 ms)");
    EXPECT_EQ(w.line.counts[std::size_t(Outcome::Ok)], 1);
}

TEST_F(FooterTest, RateChosenButNotSaved)
{
    const std::string note = " (已选 19200，按“保存设置”后生效)";
    // Entry 3 is 19200. Choosing it changes only the note; the line itself still runs at 9600.
    frm.chooseCombo2(3);
    EXPECT_EQ(footer(), "COM4 /dev/fake4 9600 8N1 已打开" + note);
    // Text that names no entry would not be saved.
    frm.typeCombo2("1920");
    EXPECT_EQ(footer(), "COM4 /dev/fake4 9600 8N1 已打开");
    frm.typeCombo2("19200");
    EXPECT_EQ(footer(), "COM4 /dev/fake4 9600 8N1 已打开" + note);
    frm.chooseCombo1(3); // the port action reopens at the rate in use
    EXPECT_EQ(footer(), "COM4 /dev/fake4 9600 8N1 已打开" + note);

    // Saving puts the chosen rate into use, so the footer shows 19200 and the note goes.
    frm.cmdComClick();
    EXPECT_EQ(footer(), "COM4 /dev/fake4 19200 8N1 已打开");

    // The note compares with the rate now in use: 9600, which needed none at the start, is the
    // unsaved choice after the save.
    frm.chooseCombo2(1);
    EXPECT_EQ(footer(), "COM4 /dev/fake4 19200 8N1 已打开 (已选 9600，按“保存设置”后生效)");
}

TEST_F(FooterTest, NoPortChosen)
{
    // Port number 0 stands for no port. The unfinished text typed below names none either, so the
    // footer drops the device and the open or closed state.
    w.st.commNum = 0;
    comm.open = false;
    frm.typeCombo1("COM");
    EXPECT_EQ(footer(), "未选择串口 9600 8N1");
}

TEST_F(FooterTest, CountsInTheTooltip)
{
    for (int i = 0; i < 3; ++i) {
        press(frm, Press::Query);
        pass(20);
        comm.deliver(test::kReply2500);
    }
    press(frm, Press::Query);
    deadlineTicks();
    press(frm, Press::Query);
    // The request's own bytes come back, which makes this fifth exchange an echo after three
    // answers and one silence.
    comm.deliver(Bytes(comm.lastSent()));

    const std::string &tip = w.ui.label4.toolTip;
    // These kinds are listed even at zero, whereas late replies and discarded bytes have no line
    // until there are some.
    EXPECT_EQ(tip,
        footer()
            + "\n自窗口打开以来："
              "\n应答正常 3\n无应答 1\n应答不完整 0\nCRC 错误 0\n应答来自其他地址 0"
              "\n功能码不符 0\n字节数不符 0\n应答内容不符 0\n异常应答 0\n收到请求回显 1"
              "\n设备已断开 0"
              "\n设置文件："
            + frm.settingsFiles().save);
    EXPECT_EQ(footer(), "COM4 /dev/fake4 9600 8N1 已打开 | 收到请求回显");
}

// A reply after the deadline and before the next query is late, not missing; the window decodes
// it all the same.
TEST_F(FooterTest, LateReply)
{
    press(frm, Press::Query);
    deadlineTicks();
    EXPECT_EQ(footer(), "COM4 /dev/fake4 9600 8N1 已打开 | 无应答 (122 ms 内)");
    // Together with the 122 ms of the deadline this makes the 345 ms shown below: a late reply is
    // timed from its request.
    pass(223);
    comm.deliver(test::kReply2500);
    EXPECT_EQ(footer(), "COM4 /dev/fake4 9600 8N1 已打开 | 应答迟到 (345 ms)");
    EXPECT_EQ(w.ui.txtValue[0].text, "25.00");
    EXPECT_EQ(w.line.counts[std::size_t(Outcome::Late)], 1);
    // The exchange moves from one count to the other, so it is still counted once.
    EXPECT_EQ(w.line.counts[std::size_t(Outcome::NoReply)], 0);
    EXPECT_NE(w.ui.label4.toolTip.find("\n无应答 0\n"), std::string::npos);
    EXPECT_NE(w.ui.label4.toolTip.find("\n应答迟到 1\n"), std::string::npos);

    // The next query ends the wait: its own silence is no reply again.
    press(frm, Press::Query);
    deadlineTicks();
    press(frm, Press::Query);
    // The clock passes 122 ms but the timer handler is not called, so the reply is on time: the
    // tick ends the wait, not the clock. It belongs to the third query and leaves the second one's
    // silence counted.
    pass(200);
    comm.deliver(test::kReply2600);
    EXPECT_EQ(footer(), "COM4 /dev/fake4 9600 8N1 已打开 | 应答正常 (200 ms)");
    EXPECT_EQ(w.line.counts[std::size_t(Outcome::NoReply)], 1);
    EXPECT_EQ(w.line.counts[std::size_t(Outcome::Late)], 1);
}

// A flood keeps a reply's worth of bytes; the tooltip counts the rest.
TEST_F(FooterTest, FloodDiscardedInTheTooltip)
{
    press(frm, Press::Query);
    Bytes flood = test::kReply2500;
    // Keeps the valid reply at the front and fills up behind it, so the exchange is answered
    // normally and only the surplus is at issue: 10000 - 264 leaves 9736 bytes discarded.
    flood.resize(10000, 0x55);
    pass(20);
    comm.deliver(flood);
    EXPECT_EQ(footer(), "COM4 /dev/fake4 9600 8N1 已打开 | 应答正常 (20 ms)");
    EXPECT_NE(w.ui.label4.toolTip.find("\n超出应答长度而丢弃的字节 " + std::to_string(10000 - 264)),
        std::string::npos)
        << w.ui.label4.toolTip;
}

// A component whose flush takes in what its driver still held, as the real one does.
class FlushingComm : public FakeComm {
public:
    Bytes unread;
    bool setInBufferCount(int count) override
    {
        // The exchange empties unread before the callback runs, so a flush made from within the
        // callback finds nothing and the bytes are handed over once.
        if (count == 0 && !unread.empty() && onTakenIn)
            onTakenIn(std::exchange(unread, {}));
        return FakeComm::setInBufferCount(count);
    }
};

class FooterShows : public ::testing::Test {
protected:
    FlushingComm comm;
    FakeBoxes boxes;
    // These tests need no settings file, so a folder that does not exist will do.
    FrmMain frm { comm, boxes, "/nonexistent" };
    std::vector<std::string> seen; // the dump and the footer each time the view is told

    FooterShows()
    {
        comm.port = 4;
        comm.open = true;
        frm.w.st.commNum = 4;
        frm.w.st.portReady = true;
        frm.w.ui.combo2.setListIndex(1);
        frm.w.ui.txtStationID.text = "1";
        // The clock stands still, which is why the expected footers show 0 ms.
        frm.w.line.now = [] { return ExchangeTracker::Clock::time_point {}; };
        // Hooked up last, so that setting up the fields above is not recorded.
        frm.changed
            = [this] { seen.push_back(frm.w.ui.txtState.text + "|" + frm.w.ui.label4.caption); };
    }
};

// The address read's event comes at six bytes; its flush takes in the seventh. The view hears
// of it once, when the receive handler is done.
TEST_F(FooterShows, AfterTheHandlerWhoseFlushDecided)
{
    frm.cmdReadAddClick();
    // Forgets what the click itself reported, leaving only the effects of the delivery.
    seen.clear();
    // The last CRC byte is still held back by the driver and arrives only through the handler's
    // flush.
    comm.unread = { 0xCC };
    comm.deliver({ 0x01, 0x25, 0x02, 0x00, 0x01, 0x72 });
    // One entry, not two: the dump holds the six bytes the handler read, while the footer already
    // has the outcome that the seventh byte decided.
    EXPECT_EQ(seen,
        std::vector<std::string> {
            " 01 25 02 00 01 72|COM4 /dev/fake4 9600 8N1 已打开 | 应答正常 (0 ms，地址 1)" });
}

// Bytes that come while a box is open show at once, as any event handled meanwhile does.
TEST_F(FooterShows, AtOnceWhileABoxIsOpen)
{
    frm.comDoOnceClick();
    // An unusable function code makes the second click open a box instead of sending, so the first
    // query is still waiting for its reply while the box is open.
    frm.w.ui.txtFunID.text = "x";
    boxes.whileOpen = [this] {
        // Dropping the earlier entries makes the first one left the notice caused by this
        // delivery.
        seen.clear();
        comm.deliver({ 0x01, 0x83, 0x02, 0xC0, 0xF1 }); // five bytes: no receive event
    };
    frm.comDoOnceClick();
    // If the box had not opened, the delivery above would not have run and the checks below would
    // mean nothing.
    ASSERT_EQ(boxes.last(), "你输入的功能码格式有误!");
    ASSERT_FALSE(seen.empty());
    // Only the first entry is checked, as more may follow once the click handler finishes. The
    // dump before the bar is empty because five bytes raise no receive event; the footer tells the
    // outcome all the same.
    EXPECT_EQ(seen.front(), "|COM4 /dev/fake4 9600 8N1 已打开 | 异常应答 02 非法数据地址");
}

} // namespace
} // namespace rn
