/*
 * Chooses where the settings file is read and where it is saved, beside the program or in the
 * user's configuration folder. The longer locateSettings works from its arguments and the state of
 * the disk; the shorter one supplies them from the build and the environment. Choosing creates
 * nothing, so makeSettingsFolder has to run before the first save into a new configuration folder.
 */
#include "settings/location.h"

#include "settings/commset.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace rn {

namespace {

std::string canonical(const std::string &path)
{
    char resolved[PATH_MAX];
    // A path that cannot be resolved is compared as given.
    return ::realpath(path.c_str(), resolved) ? std::string(resolved) : path;
}

bool isFile(const std::string &path)
{
    struct stat st { };
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// Empty when there is no configuration folder to name.
std::string userConfigFolder(const char *xdgConfigHome, const char *home)
{
    // A relative XDG_CONFIG_HOME is invalid and to be ignored.
    if (xdgConfigHome && xdgConfigHome[0] == '/')
        return xdgConfigHome;
    if (!home || home[0] != '/')
        return {};
    return std::string(home) + "/.config";
}

// HOME, else the user's home in the password database, as a login would set it.
const char *userHome()
{
    if (const char *home = std::getenv("HOME"); home && *home)
        return home;
    const passwd *pw = ::getpwuid(::getuid());
    return pw ? pw->pw_dir : nullptr;
}

} // namespace

SettingsFiles locateSettings(const std::string &appDir, const std::string &installedDir,
    const char *xdgConfigHome, const char *home)
{
    const std::string beside = commSetPath(appDir);
    // Both sides are resolved, so an installed folder reached through a symlink is still
    // recognised.
    const bool installed = !installedDir.empty() && canonical(appDir) == canonical(installedDir);
    if (!installed && folderWritable(appDir))
        return { beside, beside, false };
    const std::string config = userConfigFolder(xdgConfigHome, home);
    if (config.empty())
        return { beside, beside, false };
    const std::string user = config + "/rn6402k-tool/comm.set";
    // Only a file beside the program with none in the user's folder is read from there; with
    // neither, both paths name the user's file.
    return { isFile(user) || !isFile(beside) ? user : beside, user, true };
}

SettingsFiles locateSettings(const std::string &appDir)
{
#ifdef RN_INSTALLED_BINDIR
    const std::string installedDir = RN_INSTALLED_BINDIR;
#else
    const std::string installedDir;
#endif
    return locateSettings(appDir, installedDir, std::getenv("XDG_CONFIG_HOME"), userHome());
}

bool makeSettingsFolder(const std::string &file)
{
    // Starting at 1 skips the root slash. "/a/b/comm.set" makes "/a", then "/a/b".
    for (std::size_t slash = file.find('/', 1); slash != std::string::npos;
         slash = file.find('/', slash + 1)) {
        const std::string folder = file.substr(0, slash);
        if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST)
            return false;
    }
    return true;
}

} // namespace rn
