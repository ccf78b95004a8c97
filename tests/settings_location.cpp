// Where an installed or a portable program keeps comm.set, through the window's start-up and save.

#include "app/frmmain.h"
#include "settings/location.h"

#include "fakeboxes.h"
#include "fakecomm.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>

namespace fs = std::filesystem;

namespace rn {
namespace {

using test::FakeBoxes;
using test::FakeComm;

std::optional<std::string> contents(const fs::path &file)
{
    std::ifstream in(file, std::ios::binary);
    if (!in)
        return std::nullopt;
    return std::string { std::istreambuf_iterator<char>(in), {} };
}

void put(const fs::path &file, const std::string &content)
{
    std::ofstream(file, std::ios::binary) << content;
}

struct LocationCase {
    const char *name;
    bool appDirWritable;
    bool appDirIsInstalled; // the folder the build installs the program to
    std::optional<std::string> beside; // comm.set beside the executable beforehand
    std::optional<std::string> user; // the user's comm.set beforehand
    enum Xdg { Set, Unset, Relative } xdg;
    int portAtStart; // CommNum after start-up
    bool savedBeside; // where the save (COM2 at 19200) lands
    friend void PrintTo(const LocationCase &c, std::ostream *os) { *os << c.name; }
};

class SettingsLocation : public ::testing::TestWithParam<LocationCase> {
protected:
    void SetUp() override
    {
        std::string tmpl = (fs::temp_directory_path() / "rn-location-XXXXXX").string();
        ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
        root = tmpl;
        appDir = root / "bin";
        home = root / "home";
        xdg = root / "xdg";
        fs::create_directories(appDir);
        fs::create_directories(home);
    }
    void TearDown() override
    {
        fs::permissions(appDir, fs::perms::owner_all, fs::perm_options::add);
        fs::remove_all(root);
    }

    // The user's file as the case's environment names it.
    fs::path userFile() const
    {
        const LocationCase &c = GetParam();
        return (c.xdg == LocationCase::Set ? xdg : home / ".config") / "rn6402k-tool" / "comm.set";
    }

    SettingsFiles locate() const
    {
        const LocationCase &c = GetParam();
        const std::string x = c.xdg == LocationCase::Set ? xdg.string() : "relative/config";
        return locateSettings(appDir.string(), c.appDirIsInstalled ? appDir.string() : "/nowhere",
            c.xdg == LocationCase::Unset ? nullptr : x.c_str(), home.c_str());
    }

    // A new window: start-up, then whatever the test does.
    struct Run {
        FakeComm comm;
        FakeBoxes boxes;
        FrmMain core;
        explicit Run(SettingsFiles files) : core(comm, boxes, std::move(files)) { core.load(); }
    };

    fs::path root, appDir, home, xdg;
};

TEST_P(SettingsLocation, ReadsAndSavesWhereTheUserCanKeepThem)
{
    const LocationCase &c = GetParam();
    if (c.beside)
        put(appDir / "comm.set", *c.beside);
    if (c.user) {
        fs::create_directories(userFile().parent_path());
        put(userFile(), *c.user);
    }
    if (!c.appDirWritable)
        fs::permissions(appDir, fs::perms::owner_read | fs::perms::owner_exec);

    {
        Run first(locate());
        EXPECT_EQ(first.core.w.st.commNum, c.portAtStart);
        // The tooltip names the file a save writes, and the one read when that was another.
        const std::string &tip = first.core.w.ui.label4.toolTip;
        const fs::path target = c.savedBeside ? appDir / "comm.set" : userFile();
        EXPECT_NE(tip.find("设置文件：" + target.string()), std::string::npos) << tip;
        const bool readBeside = !c.savedBeside && c.beside && !c.user;
        EXPECT_EQ(tip.find("启动时读取：" + (appDir / "comm.set").string()) != std::string::npos,
            readBeside)
            << tip;
        first.core.chooseCombo2(3);
        first.core.chooseCombo1(1);
        first.boxes.clear();
        first.core.cmdComClick();
        ASSERT_EQ(first.boxes.shown.size(), 1u);
        EXPECT_EQ(first.boxes.last(), "串口设置保存成功");
        EXPECT_EQ(first.core.settingsFiles().save,
            (c.savedBeside ? appDir / "comm.set" : userFile()).string());
        EXPECT_EQ(first.core.w.ui.label4.toolTip.find("启动时读取"), std::string::npos);
    }
    // Same bytes wherever they go; the other place is left as it was.
    const fs::path saved = c.savedBeside ? appDir / "comm.set" : userFile();
    const fs::path other = c.savedBeside ? userFile() : appDir / "comm.set";
    EXPECT_EQ(contents(saved), "2,19200\r\n");
    EXPECT_EQ(contents(other), c.savedBeside ? c.user : c.beside);
    // A folder the save made is the user's alone.
    if (!c.savedBeside && !c.user)
        EXPECT_EQ(fs::status(userFile().parent_path()).permissions() & fs::perms::all,
            fs::perms::owner_all);

    // The next start reads what was saved.
    Run second(locate());
    EXPECT_EQ(second.core.w.st.commNum, 2);
    EXPECT_EQ(second.core.w.st.commRate, 19200);
}

INSTANTIATE_TEST_SUITE_P(Folders, SettingsLocation,
    ::testing::Values(LocationCase { "WritableFolder", true, false, "4,9600\r\n", "3,4800\r\n",
                          LocationCase::Set, 4, true },
        LocationCase { "ReadOnlyFolderWithoutFile", false, false, std::nullopt, std::nullopt,
            LocationCase::Set, 0, false },
        LocationCase { "ReadOnlyFolderWithAFile", false, false, "4,9600\r\n", std::nullopt,
            LocationCase::Set, 4, false },
        LocationCase { "UserFileWinsOverTheOneBeside", false, false, "4,9600\r\n", "3,4800\r\n",
            LocationCase::Set, 3, false },
        LocationCase {
            "XdgUnset", false, false, std::nullopt, std::nullopt, LocationCase::Unset, 0, false },
        LocationCase { "XdgRelativeIsIgnored", false, false, "4,9600\r\n", std::nullopt,
            LocationCase::Relative, 4, false },
        LocationCase { "InstalledFolderEvenIfWritable", true, true, "4,9600\r\n", std::nullopt,
            LocationCase::Set, 4, false }),
    [](const auto &info) { return std::string(info.param.name); });

TEST(SettingsLocationFailure, NoHomeKeepsToTheFileBesideTheProgram)
{
    // Neither a folder at the root of the file system nor a relative one stands in for a home.
    for (const char *home : { static_cast<const char *>(nullptr), "", "relative/home" }) {
        const SettingsFiles files = locateSettings("/usr/bin", "/usr/bin", nullptr, home);
        EXPECT_EQ(files.read, "/usr/bin/comm.set") << (home ? home : "null");
        EXPECT_EQ(files.save, "/usr/bin/comm.set") << (home ? home : "null");
        EXPECT_FALSE(files.inUserConfig);
    }
}

TEST(SettingsLocationFailure, UserConfigThatCannotBeMadeIsReported)
{
    std::string tmpl = (fs::temp_directory_path() / "rn-location-XXXXXX").string();
    ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
    const fs::path root = tmpl;
    fs::create_directories(root / "bin");
    fs::permissions(root / "bin", fs::perms::owner_read | fs::perms::owner_exec);
    // A home that is a file: no folder can be made in it, not even by root.
    put(root / "home", "");
    {
        FakeComm comm;
        FakeBoxes boxes;
        FrmMain core(comm, boxes,
            locateSettings((root / "bin").string(), "/nowhere", nullptr, (root / "home").c_str()));
        core.load();
        core.chooseCombo1(1);
        boxes.clear();
        core.cmdComClick();
        ASSERT_EQ(boxes.shown.size(), 1u);
        EXPECT_EQ(boxes.last().rfind("串口设置保存失败：", 0), 0u) << boxes.last();
        EXPECT_EQ(boxes.shown[0].title, "系统信息");
        EXPECT_TRUE(comm.open);
    }
    fs::permissions(root / "bin", fs::perms::owner_all);
    EXPECT_TRUE(fs::is_empty(root / "bin"));
    fs::remove_all(root);
}

} // namespace
} // namespace rn
