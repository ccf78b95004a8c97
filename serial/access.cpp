/*
 * Gathers what is needed to explain a refused opening: who owns the device, its mode, and whether
 * the user has its group. Group membership is looked at twice, in the running process and in the
 * user database, because a process keeps the groups it started with while the database may have
 * changed since.
 */
#include "serial/access.h"

#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace rn {

namespace {

bool processHasGroup(gid_t gid)
{
    // The effective group is tested separately, as getgroups need not include it.
    if (::getegid() == gid)
        return true;
    // A size of 0 asks only for the number of groups, which then sizes the vector.
    const int count = ::getgroups(0, nullptr);
    if (count <= 0)
        return false;
    std::vector<gid_t> groups(static_cast<std::size_t>(count));
    const int got = ::getgroups(count, groups.data());
    for (int i = 0; i < got; ++i)
        if (groups[static_cast<std::size_t>(i)] == gid)
            return true;
    return false;
}

} // namespace

DeviceAccess deviceAccess(const std::string &path)
{
    DeviceAccess a;
    struct stat st { };
    // On failure the result keeps known == false, and its other fields mean nothing.
    if (path.empty() || ::stat(path.c_str(), &st) != 0)
        return a;
    a.known = true;
    a.mode = st.st_mode;
    const passwd *owner = ::getpwuid(st.st_uid);
    // Copied into a string at once, because a later getpwuid call may reuse the storage. An id
    // without an entry is shown as its number.
    a.owner = owner ? owner->pw_name : std::to_string(st.st_uid);
    const group *gr = ::getgrgid(st.st_gid);
    a.group = gr ? gr->gr_name : std::to_string(st.st_gid);
    a.inGroup = processHasGroup(st.st_gid);

    const passwd *me = ::getpwuid(::geteuid());
    // The primary group comes from the user's passwd entry and is often not repeated in the
    // group's member list, so it is checked first.
    if (me && me->pw_gid == st.st_gid)
        a.groupListsUser = true;
    // getgrgid's result may have been overwritten by the getpwuid calls.
    if (me && !a.groupListsUser && (gr = ::getgrgid(st.st_gid)) != nullptr) {
        const std::string name = me->pw_name;
        for (char **member = gr->gr_mem; *member; ++member)
            if (name == *member)
                a.groupListsUser = true;
    }
    return a;
}

std::string modeText(std::uint32_t mode)
{
    std::string text = S_ISCHR(mode) ? "c"
        : S_ISBLK(mode)              ? "b"
        : S_ISDIR(mode)              ? "d"
        : S_ISLNK(mode)              ? "l"
        : S_ISFIFO(mode)             ? "p"
        : S_ISSOCK(mode)             ? "s"
                                     : "-";
    const char letters[] = "rwxrwxrwx";
    // The mask moves from owner read (0400) down to others execute (0001), in step with letters:
    // 0640 gives "rw-r-----".
    for (int bit = 0; bit < 9; ++bit)
        text += (mode & (0400u >> bit)) ? letters[bit] : '-';
    return text;
}

} // namespace rn
