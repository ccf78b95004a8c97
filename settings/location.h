#pragma once

#include <string>

namespace rn {

// Where comm.set is read from at start-up and where a save writes it.
struct SettingsFiles {
    std::string read; // read at start-up when it exists
    std::string save;
    bool inUserConfig = false; // save lies in the user's configuration; its folder may be new
};

// Beside the executable when the user may write that folder and it is not the folder the program
// was installed to: the portable and build-tree use. Otherwise in the user's configuration,
// $XDG_CONFIG_HOME/rn6402k-tool/ (~/.config/rn6402k-tool/ when that is unset or not absolute),
// read from there once it exists and until then from beside the executable, a system-wide
// default. Without either folder (no home), beside the executable.
SettingsFiles locateSettings(const std::string &appDir, const std::string &installedDir,
    const char *xdgConfigHome, const char *home);
// The same for this program: the installed folder as the build knows it, and the environment
// (the home from the password database when HOME is unset).
SettingsFiles locateSettings(const std::string &appDir);

// Creates the folder of a settings file in the user's configuration, parents included, for the
// user alone. False with errno set when it cannot be made.
bool makeSettingsFolder(const std::string &file);

} // namespace rn
