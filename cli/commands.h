#pragma once

#include "cli/line.h"
#include "cli/options.h"
#include "cli/target.h"

#include <cstdio>
#include <string>

namespace rn::cli {

// The status of a command ended by SIGINT or SIGTERM, other than poll: the caller ends the way
// the signal would have.
inline constexpr int kStoppedStatus = 130;

struct Console {
    std::FILE *out = stdout;
    std::FILE *err = stderr;
    bool progress = false; // a progress bar on err: it is a terminal
};

// Opens the poll's log for appending, writing the header into a new or empty file. Null with
// the reason when it cannot be written.
std::FILE *openCsvLog(const std::string &path, std::string &error);

// Opens the line at the target's rate and carries out the command; returns the exit status.
// csv is poll's open log, or null.
int runCommand(
    const Options &o, const Target &t, Line &line, const Console &console, std::FILE *csv);

} // namespace rn::cli
