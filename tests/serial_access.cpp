// Who may open a device, as a refused opening is told.

#include "serial/access.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Checks the owner, group, mode and membership reported for a temporary file against the process's
// effective ids, then unknown devices, then the mode text by itself.
TEST(DeviceAccess, FileOfTheProcesssOwnGroup)
{
    std::string tmpl = (std::filesystem::temp_directory_path() / "rn-access-XXXXXX").string();
    const int fd = ::mkstemp(tmpl.data());
    ASSERT_GE(fd, 0);
    ::close(fd);
    // mkstemp creates the file as 0600; the group read bit has to be set explicitly.
    ASSERT_EQ(::chmod(tmpl.c_str(), 0640), 0);
    const rn::DeviceAccess a = rn::deviceAccess(tmpl);
    // Removed before the assertions, since a failing ASSERT returns at once and would leave the
    // file behind.
    std::filesystem::remove(tmpl);

    ASSERT_TRUE(a.known);
    EXPECT_EQ(rn::modeText(a.mode), "-rw-r-----");
    const group *gr = ::getgrgid(::getegid());
    ASSERT_NE(gr, nullptr);
    EXPECT_EQ(a.group, gr->gr_name);
    const passwd *pw = ::getpwuid(::geteuid());
    ASSERT_NE(pw, nullptr);
    EXPECT_EQ(a.owner, pw->pw_name);
    EXPECT_TRUE(a.inGroup);
    EXPECT_TRUE(a.groupListsUser); // the user's own primary group
}

TEST(DeviceAccess, MissingDeviceIsNotKnown)
{
    EXPECT_FALSE(rn::deviceAccess("/dev/rn-no-such-device").known);
    EXPECT_FALSE(rn::deviceAccess("").known);
}

TEST(DeviceAccess, ModeAsLsWritesIt)
{
    EXPECT_EQ(rn::modeText(S_IFCHR | 0660), "crw-rw----");
    // Group digit 2 is write alone, hence "-w-" in the middle triple.
    EXPECT_EQ(rn::modeText(S_IFCHR | 0620), "crw--w----");
    EXPECT_EQ(rn::modeText(S_IFDIR | 0755), "drwxr-xr-x");
}

} // namespace
