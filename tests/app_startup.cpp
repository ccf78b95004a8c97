/*
 * Checks how the window takes port and rate from the settings file at start, reopens the port when
 * another is chosen and writes the file on a save. StartupTest gives each test its own temporary
 * folder and a Rig, where selecting a Combo1 entry runs the port selection against a fake
 * component. The tests then compare the component's calls in order, the boxes shown and the file's
 * bytes. The footer tests at the end skip start-up and hand updatePortLabel a port status of their
 * own.
 */
#include "app/startup.h"
#include "settings/commset.h"

#include "fakeboxes.h"
#include "fakecomm.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <ostream>

namespace fs = std::filesystem;

namespace rn {
namespace {

using test::FakeBoxes;
using test::FakeComm;

using Calls = std::vector<std::string>;

// A window as the program builds it: Combo1's click is the port selection.
struct Rig {
    FakeComm comm;
    FakeBoxes boxes;
    Window w { comm, boxes };
    Rig()
    {
        // The handler captures this, so a Rig must stay where it was built. StartupTest holds it
        // by pointer, which also lets a test swap in a new one as a restart.
        w.ui.combo1.onClick = [this] { portSelection(w); };
    }
};

class StartupTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::string tmpl = (fs::temp_directory_path() / "rn-startup-XXXXXX").string();
        ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
        dir = tmpl;
        rig = std::make_unique<Rig>();
    }
    void TearDown() override
    {
        // One test takes write permission from the folder; without this, a folder left that way
        // could not be emptied.
        fs::permissions(dir, fs::perms::owner_all, fs::perm_options::add);
        fs::remove_all(dir);
    }

    std::string file() const { return commSetPath(dir.string()); }
    void put(const std::string &content) { std::ofstream(file(), std::ios::binary) << content; }
    // A missing file gives nullopt and an empty one an empty string, so a test can tell that
    // nothing was created.
    std::optional<std::string> contents() const
    {
        std::ifstream in(file(), std::ios::binary);
        if (!in)
            return std::nullopt;
        return std::string { std::istreambuf_iterator<char>(in), {} };
    }
    // Without content the folder is left as it is, so a second start reads what a save wrote
    // before.
    void start(const std::optional<std::string> &content = std::nullopt)
    {
        if (content)
            put(*content);
        startup(rig->w, files());
    }
    void save() { saveSettings(rig->w, files()); }
    // Both paths name the same file, so what a save writes is what contents() and the next start
    // see.
    SettingsFiles files() const { return { file(), file(), false }; }

    FakeComm &comm() { return rig->comm; }
    FakeBoxes &boxes() { return rig->boxes; }
    Window &w() { return rig->w; }

    fs::path dir;
    std::unique_ptr<Rig> rig;
};

// combo2 and combo1 are the expected list indexes, -1 for no entry. Port n stands at index n - 1,
// and combo1 also decides whether the port is expected to open.
struct StartupCase {
    const char *name;
    std::optional<std::string> file;
    std::int16_t commNum;
    std::int16_t commRate;
    int combo2;
    int combo1;
    friend void PrintTo(const StartupCase &c, std::ostream *os) { *os << c.name; }
};

class StartupTable : public StartupTest, public ::testing::WithParamInterface<StartupCase> { };

TEST_P(StartupTable, RestoresWhatTheFileHolds)
{
    const StartupCase &c = GetParam();
    // Hidden beforehand, so the check below sees start-up showing the value panel.
    w().ui.pictureShowVisible = false;
    start(c.file);
    const bool opened = c.combo1 >= 0;

    EXPECT_EQ(w().st.commNum, c.commNum);
    EXPECT_EQ(w().st.commRate, c.commRate);
    EXPECT_EQ(comm().settings(), std::to_string(c.commRate) + ",N,8,1");
    EXPECT_EQ(w().ui.combo2.listIndex, c.combo2);
    // With a rate that has no entry, such as 1200, the field shows "19200" while the component is
    // set to 1200.
    EXPECT_EQ(w().ui.combo2.text, c.combo2 >= 0 ? w().ui.combo2.items[c.combo2] : "19200");
    EXPECT_EQ(w().ui.combo1.listIndex, c.combo1);
    EXPECT_EQ(w().ui.combo1.text, opened ? w().ui.combo1.items[c.combo1] : "COM4");
    EXPECT_EQ(comm().open, opened);
    EXPECT_EQ(w().st.portReady, opened);
    if (opened)
        EXPECT_EQ(comm().port, c.combo1 + 1);
    else
        EXPECT_EQ(std::count(comm().calls.begin(), comm().calls.end(), "PortOpen=true"), 0);
    EXPECT_EQ(w().ui.txtStationID.text, "1");
    EXPECT_TRUE(w().ui.pictureShowVisible);
    EXPECT_EQ(w().ui.lamp.front, Lamp::NotConnected);
    EXPECT_TRUE(boxes().shown.empty()) << boxes().last();
    // Start-up only reads: an existing file keeps its bytes, and a missing one is not created.
    EXPECT_EQ(contents(), c.file);
    // The component has a port of its own (COM1) even when the file named none.
    const std::string footer = c.commNum < 1 ? "未选择串口" : "COM" + std::to_string(c.commNum);
    EXPECT_EQ(w().ui.label4.caption.rfind(footer, 0), 0u) << w().ui.label4.caption;
}

// A rate of 0 becomes 9600, while 1200 is kept though the list lacks it. Port 17 is kept too but
// not opened, as it has no entry. A file that does not yield both numbers, or holds one too big
// for 16 bits, gives port 0 and 9600: "4," does not keep its 4. A line break separates the numbers
// as well as a comma does.
INSTANTIATE_TEST_SUITE_P(CommSet, StartupTable,
    ::testing::Values(StartupCase { "Port4At9600", "4,9600\r\n", 4, 9600, 1, 3 },
        StartupCase { "RateZero", "3,0\r\n", 3, 9600, 1, 2 },
        StartupCase { "RateOffTheList", "5,1200\r\n", 5, 1200, -1, 4 },
        StartupCase { "LastEntries", "16,19200\r\n", 16, 19200, 3, 15 },
        StartupCase { "PortOffTheList", "17,9600\r\n", 17, 9600, 1, -1 },
        StartupCase { "Missing", std::nullopt, 0, 9600, 1, -1 },
        StartupCase { "Garbage", "\x01\xff garbage\r\n", 0, 9600, 1, -1 },
        StartupCase { "BlankAfterComma", "4, 9600\r\n", 4, 9600, 1, 3 },
        StartupCase { "TwoLines", "4\r\n9600\r\n", 4, 9600, 1, 3 },
        StartupCase { "Over16Bits", "99999,9600\r\n", 0, 9600, 1, -1 },
        StartupCase { "Truncated", "4,", 0, 9600, 1, -1 }),
    [](const auto &info) { return std::string(info.param.name); });

TEST_F(StartupTest, ConfiguresTheComponentThenOpensThroughThePortList)
{
    // The exact order counts. Buffers, thresholds and settings are in place before the port opens,
    // and selecting COM4 then repeats port and settings. No PortOpen=false comes first, as nothing
    // was open.
    start("4,9600\r\n");
    EXPECT_EQ(comm().calls,
        (Calls { "CommPort=4", "InputMode=1", "InputLen=0", "InBufferCount=0", "OutBufferCount=0",
            "SThreshold=0", "RThreshold=1", "InputMode=1", "Settings=9600,N,8,1",
            // the port selection, run by selecting COM4
            "CommPort=4", "Settings=9600,N,8,1", "PortOpen=true", "RThreshold=1", "InputMode=1" }));
}

TEST_F(StartupTest, PortThatCannotBeOpenedIsReported)
{
    comm().unavailable = { 4 };
    std::string footerBehindBox;
    // Reads the caption while the box is up, which shows that the footer gives the reason before
    // the operator dismisses the box.
    boxes().whileOpen = [&] { footerBehindBox = w().ui.label4.caption; };

    start("4,9600\r\n");

    ASSERT_EQ(boxes().shown.size(), 1u);
    EXPECT_EQ(boxes().shown[0].text, "请检查串口端口,串口端口4无法打开!");
    EXPECT_EQ(boxes().shown[0].title, "TAVU系统出错提示");
    EXPECT_EQ(boxes().shown[0].icon, MsgIcon::None);
    EXPECT_NE(footerBehindBox.find("占用"), std::string::npos) << footerBehindBox;
    EXPECT_FALSE(comm().open);
    EXPECT_FALSE(w().st.portReady);
    EXPECT_EQ(w().ui.combo1.listIndex, 3);
}

TEST_F(StartupTest, ChoosingAPortReopensAtTheLoadedRate)
{
    start("4,9600\r\n");
    const std::optional<std::string> before = contents();
    w().ui.combo2.setListIndex(3); // "19200" chosen but not saved
    comm().calls.clear();

    w().ui.combo1.setListIndex(6);

    // The open port is closed before its number changes, and the settings still say 9600: a rate
    // picked in Combo2 takes effect through a save.
    EXPECT_EQ(comm().calls,
        (Calls { "PortOpen=false", "CommPort=7", "Settings=9600,N,8,1", "PortOpen=true",
            "RThreshold=1", "InputMode=1" }));
    EXPECT_TRUE(comm().open);
    EXPECT_EQ(comm().port, 7);
    EXPECT_EQ(w().st.commNum, 7);
    EXPECT_EQ(w().st.commRate, 9600);
    EXPECT_TRUE(boxes().shown.empty());
    EXPECT_EQ(contents(), before);
}

TEST_F(StartupTest, ChoosingAPortThatCannotBeOpenedStillArmsAndSetsReady)
{
    comm().unavailable = { 7 };
    start(); // no comm.set: nothing opened, PortReady false
    ASSERT_FALSE(w().st.portReady);
    comm().calls.clear();

    // A port refused here brings no message box, in contrast to start-up. The threshold is set and
    // portReady turns true although open is false, so portReady alone does not tell that the port
    // is open.
    w().ui.combo1.setListIndex(6);

    EXPECT_TRUE(boxes().shown.empty()) << boxes().last();
    EXPECT_FALSE(comm().open);
    EXPECT_TRUE(w().st.portReady);
    EXPECT_EQ(comm().calls,
        (Calls {
            "CommPort=7", "Settings=9600,N,8,1", "PortOpen=true", "RThreshold=1", "InputMode=1" }));
    EXPECT_FALSE(contents().has_value());
}

TEST_F(StartupTest, PortSelectionWithoutAnEntryAsks)
{
    start("4,9600\r\n");
    // Typed text leaves the list without a selected entry. The selection closes the port opened at
    // start-up even though it goes no further than the question.
    w().ui.combo1.typeText("COM9");
    portSelection(w());
    EXPECT_FALSE(comm().open);
    ASSERT_EQ(boxes().shown.size(), 1u);
    EXPECT_EQ(boxes().shown[0].text, "请选择端口");
    EXPECT_EQ(boxes().shown[0].title, kAppTitle);
}

TEST_F(StartupTest, SavingAfterTypingAPortWritesNothing)
{
    start("4,9600\r\n");
    w().ui.combo1.typeText("COM2");
    comm().calls.clear();

    // The save closes the port, finds no chosen entry and stops with the question. The port is
    // left closed, portReady stays true and the file keeps its old line.
    save();

    EXPECT_EQ(comm().calls, (Calls { "PortOpen=false" }));
    EXPECT_FALSE(comm().open);
    EXPECT_TRUE(w().st.portReady);
    ASSERT_EQ(boxes().shown.size(), 1u);
    EXPECT_EQ(boxes().shown[0].text, "请选择端口");
    EXPECT_EQ(boxes().shown[0].icon, MsgIcon::None);
    EXPECT_EQ(boxes().shown[0].title, kAppTitle);
    EXPECT_EQ(contents(), "4,9600\r\n");
}

TEST_F(StartupTest, SavedSettingsComeBackAtTheNextStart)
{
    start();
    w().ui.combo1.setListIndex(1);
    w().ui.combo2.setListIndex(3);
    // Choosing COM2 has already opened it at 9600. Clearing here leaves just the calls of the
    // save, which closes the port and opens it again at 19200.
    comm().calls.clear();

    save();

    EXPECT_EQ(comm().calls,
        (Calls { "PortOpen=false", "CommPort=2", "Settings=19200,N,8,1", "PortOpen=true",
            "RThreshold=1", "InputMode=1" }));
    EXPECT_EQ(contents(), std::string("\x32\x2C\x31\x39\x32\x30\x30\x0D\x0A"));
    ASSERT_EQ(boxes().shown.size(), 1u);
    EXPECT_EQ(boxes().shown[0].text, "串口设置保存成功");
    EXPECT_EQ(boxes().shown[0].title, "系统提示");
    EXPECT_EQ(boxes().shown[0].icon, MsgIcon::None);

    // A new window with its initial state: what this start brings back can only have come from the
    // file.
    rig = std::make_unique<Rig>();
    start();
    EXPECT_EQ(w().st.commNum, 2);
    EXPECT_EQ(w().st.commRate, 19200);
    EXPECT_EQ(w().ui.combo1.text, "COM2");
    EXPECT_EQ(w().ui.combo2.listIndex, 3);
    EXPECT_TRUE(comm().open);
    EXPECT_EQ(comm().settings(), "19200,N,8,1");
}

// With no Combo2 entry chosen, the rate saved is the one the field shows when it names an
// entry, else the rate in use.
struct UnchosenRate {
    const char *name;
    std::optional<std::string> typed; // nullopt: the field left as start-up left it ("19200")
    std::int16_t stored;
    friend void PrintTo(const UnchosenRate &c, std::ostream *os) { *os << c.name; }
};

class SaveWithoutChoosing : public StartupTest,
                            public ::testing::WithParamInterface<UnchosenRate> { };

TEST_P(SaveWithoutChoosing, StoresWhatTheFieldShows)
{
    // 1200 has no entry, which leaves Combo2 unselected with "19200" in its field; the check below
    // guards that premise.
    start("5,1200\r\n");
    ASSERT_EQ(w().ui.combo2.listIndex, -1);
    if (GetParam().typed)
        w().ui.combo2.typeText(*GetParam().typed);

    save();

    const std::string rate = std::to_string(GetParam().stored);
    EXPECT_EQ(contents(), "5," + rate + "\r\n");
    EXPECT_EQ(w().st.commRate, GetParam().stored);
    EXPECT_EQ(comm().settings(), rate + ",N,8,1");
    EXPECT_EQ(boxes().last(), "串口设置保存成功");
}

// An untouched field saves 19200 although 1200 was in use. "14400" is an entry and is taken;
// "115200" is a number but no entry, so like "abc" and an emptied field it falls back to 1200. The
// empty string is typed, while nullopt types nothing.
INSTANTIATE_TEST_SUITE_P(Combo2Field, SaveWithoutChoosing,
    ::testing::Values(UnchosenRate { "FieldUntouched", std::nullopt, 19200 },
        UnchosenRate { "TypedAnEntry", "14400", 14400 },
        UnchosenRate { "TypedOtherText", "abc", 1200 },
        UnchosenRate { "TypedOtherRate", "115200", 1200 },
        UnchosenRate { "FieldCleared", "", 1200 }),
    [](const auto &info) { return std::string(info.param.name); });

TEST_F(StartupTest, SaveAfterAFailedOpeningStillWritesAndConfirms)
{
    start("4,9600\r\n");
    // Set after start-up, so COM4 opens at first and the reopening inside the save fails. The
    // confirmation concerns the file, which gets the new rate 4800 even though the port stays
    // closed.
    comm().unavailable = { 4 };
    w().ui.combo2.setListIndex(0);

    save();

    EXPECT_EQ(contents(), "4,4800\r\n");
    EXPECT_EQ(boxes().last(), "串口设置保存成功");
    EXPECT_FALSE(comm().open);
    EXPECT_TRUE(w().st.portReady);
    EXPECT_EQ(comm().threshold, 1);
}

// A component whose port will not close.
class StuckComm : public FakeComm {
public:
    bool setPortOpen(bool o) override
    {
        // Refuses just the closing of an open port, and open keeps its value. Opening goes on to
        // the fake, so start-up works as usual.
        if (!o && open) {
            calls.push_back("PortOpen=false (refused)");
            return false;
        }
        return FakeComm::setPortOpen(o);
    }
};

TEST_F(StartupTest, PortStillOpenAfterClosingIsReportedAndNothingWritten)
{
    put("4,9600\r\n");
    StuckComm stuck;
    FakeBoxes shown;
    Window win(stuck, shown);
    win.ui.combo1.onClick = [&] { portSelection(win); };
    startup(win, files());
    ASSERT_TRUE(stuck.open);
    win.ui.combo2.setListIndex(3);

    saveSettings(win, files());

    // A single box means that no confirmation followed the report. The file still holds 9600, not
    // the 19200 chosen above.
    ASSERT_EQ(shown.shown.size(), 1u);
    EXPECT_EQ(shown.shown[0].text, "所选的串行端口已被其他设备所使用!");
    EXPECT_EQ(shown.shown[0].icon, MsgIcon::Exclamation);
    EXPECT_EQ(shown.shown[0].title, "系统信息");
    EXPECT_EQ(contents(), "4,9600\r\n");
}

TEST_F(StartupTest, ReadOnlySettingsFileIsRefused)
{
    start("4,9600\r\n");
    // Done after start(), which has to write the file first. The folder stays writable, so a new
    // file could still be renamed over this one; the save must refuse all the same.
    fs::permissions(file(), fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
    w().ui.combo1.setListIndex(1);
    w().ui.combo2.setListIndex(3);
    boxes().clear();

    save();

    ASSERT_EQ(boxes().shown.size(), 1u);
    const std::string prefix = "串口设置保存失败：";
    EXPECT_EQ(boxes().shown[0].text.rfind(prefix, 0), 0u) << boxes().shown[0].text;
    EXPECT_GT(boxes().shown[0].text.size(), prefix.size());
    EXPECT_EQ(boxes().shown[0].icon, MsgIcon::Exclamation);
    EXPECT_EQ(boxes().shown[0].title, "系统信息");
    EXPECT_EQ(contents(), "4,9600\r\n");
    EXPECT_TRUE(comm().open);
    // The settings file is the only entry, so the refused save left no helper file beside it.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 1);
}

TEST_F(StartupTest, UnwritableFolderIsReported)
{
    start();
    w().ui.combo1.setListIndex(1);
    // Read and search rights stay, so paths in the folder still resolve and creating a file is
    // what fails. These bits do not bind root, so the test needs an ordinary user.
    fs::permissions(dir, fs::perms::owner_read | fs::perms::owner_exec);

    save();
    fs::permissions(dir, fs::perms::owner_all);

    ASSERT_EQ(boxes().shown.size(), 1u);
    EXPECT_EQ(boxes().shown[0].text.rfind("串口设置保存失败：", 0), 0u) << boxes().shown[0].text;
    EXPECT_EQ(boxes().shown[0].title, "系统信息");
    EXPECT_TRUE(fs::is_empty(dir));
}

// The footer as the operator reads it, for each state the component can report.
class StatusComm : public FakeComm {
public:
    PortStatus reported;
    PortStatus status() const override { return reported; }
};

struct FooterCase {
    const char *name;
    std::int16_t port;
    PortStatus status;
    std::vector<std::string> says;
    friend void PrintTo(const FooterCase &c, std::ostream *os) { *os << c.name; }
};

// Rough width at the window font: CJK about 12 px, ASCII about 7 px.
int estimatedPixels(const std::string &text)
{
    int px = 0;
    // Continuation bytes (10xxxxxx) are skipped, so a character counts once, by its first byte:
    // "COM4 已打开" gives 5 x 7 + 3 x 12 = 71. The cast matters where char is signed, since a lead
    // byte would be negative there and pass as ASCII.
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        if ((c & 0xC0) == 0x80)
            continue;
        px += c < 0x80 ? 7 : 12;
    }
    return px;
}

class Footer : public ::testing::TestWithParam<FooterCase> { };

TEST_P(Footer, SaysWhichPortAndWhy)
{
    StatusComm comm;
    FakeBoxes boxes;
    Window w(comm, boxes);
    comm.port = GetParam().port;
    w.st.commNum = GetParam().port;
    comm.reported = GetParam().status;
    w.ui.combo2.setListIndex(1); // 9600, the rate in use

    updatePortLabel(w);

    const FooterLabel &footer = w.ui.label4;
    const std::string &label = footer.caption;
    for (const std::string &part : GetParam().says)
        EXPECT_NE(label.find(part), std::string::npos) << "missing \"" << part << "\" in " << label;
    const bool denied = GetParam().status.lastError == OpenError::PermissionDenied;
    EXPECT_EQ(label.find("dialout") != std::string::npos, denied) << label;
    EXPECT_EQ(label.find('\n'), std::string::npos);
    // The device path gives way in the view; the rest must fit as it is.
    ASSERT_LE(footer.squeezeAt + footer.squeezeLength, label.size());
    const std::string squeezable = label.substr(footer.squeezeAt, footer.squeezeLength);
    if (!squeezable.empty()) {
        EXPECT_EQ(squeezable, GetParam().status.device);
    }
    std::string squeezed = label;
    // With no path to shorten, the length may be 0; this then inserts the ellipsis and adds 12 px,
    // which makes the width check slightly stricter.
    squeezed.replace(footer.squeezeAt, footer.squeezeLength, "…");
    EXPECT_LE(estimatedPixels(squeezed), 529) << squeezed;
    // The tooltip opens with the whole caption, so a path shortened in the view can still be read
    // there.
    EXPECT_EQ(footer.toolTip.rfind(label + "\n", 0), 0u) << footer.toolTip;
}

// 62 characters, or 434 of the 529 px by the estimate. The caption must still hold the path's
// tail, as the shortening belongs to the view.
const std::string kById = "/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0";

// The rows give device, open, last error and the system's text, and leave the access details at
// their defaults. Other expects the system's text in the caption. The path of over 5000 characters
// meets the width limit only if it is squeezed or left out.
INSTANTIATE_TEST_SUITE_P(States, Footer,
    ::testing::Values(FooterCase { "Open", 4, { "/dev/ttyS3", true, OpenError::None, "" },
                          { "COM4 /dev/ttyS3 9600 8N1 已打开" } },
        FooterCase { "Closed", 4, { "/dev/ttyS3", false, OpenError::None, "" },
            { "COM4 /dev/ttyS3 9600 8N1 未打开" } },
        FooterCase { "NotFound", 5, { "/dev/ttyUSB0", false, OpenError::NotFound, "" },
            { "COM5", "/dev/ttyUSB0", "找不到" } },
        FooterCase { "Busy", 13, { "/dev/ttyACM0", false, OpenError::Busy, "" },
            { "COM13", "/dev/ttyACM0", "其他程序占用" } },
        FooterCase { "PermissionDenied", 12,
            { "/dev/ttyUSB7", false, OpenError::PermissionDenied, "Permission denied" },
            { "COM12", "/dev/ttyUSB7", "权限", "sudo usermod -aG dialout $USER", "重新登录" } },
        FooterCase { "Other", 4,
            { "/dev/ttyS3", false, OpenError::Other, "Inappropriate ioctl for device" },
            { "COM4", "打开失败", "Inappropriate ioctl" } },
        FooterCase { "PathTooLong", 7,
            { "/dev/" + std::string(5000, 'd'), false, OpenError::PathTooLong,
                "File name too long" },
            { "COM7", "设备路径过长" } },
        FooterCase { "NoSuchPort", 17, { "", false, OpenError::NoSuchPort, "" },
            { "COM17", "COM1", "COM16" } },
        FooterCase { "NoPortChosen", 0, { "", false, OpenError::None, "" }, { "未选择" } },
        FooterCase { "LongDevicePath", 6, { kById, false, OpenError::Busy, "" },
            { "COM6", "if00-port0", "占用" } }),
    [](const auto &info) { return std::string(info.param.name); });

// The footer's short form of the same advice: dialout only where joining it opens the device.
TEST(FooterPermission, NamesTheDevicesGroupAndMode)
{
    // 020000 marks a character device, the leading c in crw-------. in says that the running
    // process has the group, listed that the user has been entered in it; after joining, the two
    // differ until the next login.
    const auto access = [](const char *group, std::uint32_t mode, bool in, bool listed) {
        return DeviceAccess { true, "root", group, 020000 | mode, in, listed };
    };
    // Joining is suggested when dialout has read and write (0660) and the user is not listed, or
    // when the device was not looked at. Mode 0600 gives the group no rights, so joining would not
    // help, and for uucp or root the caption says who can open the device without suggesting a
    // command.
    const struct {
        const char *name;
        DeviceAccess access;
        std::string says;
        bool suggestsJoining;
    } cases[] = {
        { "not looked at", DeviceAccess {}, "sudo usermod -aG dialout $USER 后重新登录", true },
        { "dialout, not in it", access("dialout", 0660, false, false),
            "sudo usermod -aG dialout $USER", true },
        { "dialout, joined since the login", access("dialout", 0660, false, true),
            "权限不足：已加入 dialout 组，请重新登录", false },
        { "in a group without rights", access("dialout", 0600, true, true),
            "权限不足（dialout 组，crw-------）：该组无读写权限", false },
        { "another group", access("uucp", 0660, false, false),
            "权限不足（uucp 组，crw-rw----）：仅 root 与该组可打开", false },
        { "root's alone", access("root", 0600, false, false), "仅 root 可打开", false },
    };
    // One test runs all the rows, so the checks on the caption print the row's name, and each row
    // builds its own window so that no caption carries over.
    for (const auto &c : cases) {
        StatusComm comm;
        FakeBoxes boxes;
        Window w(comm, boxes);
        comm.port = 5;
        w.st.commNum = 5;
        comm.reported
            = { "/dev/ttyUSB0", false, OpenError::PermissionDenied, "Permission denied", c.access };
        w.ui.combo2.setListIndex(1);
        updatePortLabel(w);
        const std::string &label = w.ui.label4.caption;
        EXPECT_NE(label.find(c.says), std::string::npos) << c.name << ": " << label;
        EXPECT_EQ(label.find("usermod") != std::string::npos, c.suggestsJoining)
            << c.name << ": " << label;
        std::string squeezed = label;
        squeezed.replace(w.ui.label4.squeezeAt, w.ui.label4.squeezeLength, "…");
        EXPECT_LE(estimatedPixels(squeezed), 529) << squeezed;
    }
}

} // namespace
} // namespace rn
