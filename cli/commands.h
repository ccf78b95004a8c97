#pragma once

#include "cli/line.h"
#include "cli/options.h"
#include "cli/service.h"
#include "cli/sink.h"
#include "cli/target.h"
#include "output/rowwriter.h"

#include <cstdio>
#include <string>
#include <vector>

namespace rn::cli {

// The status of a command ended by SIGINT or SIGTERM, other than poll: the caller ends the way
// the signal would have.
inline constexpr int kStoppedStatus = 130;
// A result or a row could not be written: the disk is full, the file too large, an I/O error.
inline constexpr int kOutputFailedStatus = 6;
// Standard output's reader went away (| head): the caller ends as SIGPIPE ends a program, quietly.
inline constexpr int kOutputClosedStatus = 141;

struct Console {
    output::RowWriter *out = nullptr; // results, a line each
    std::FILE *err = stderr;
    bool progress = false; // a progress bar on err: it is a terminal
    bool journal = false; // err is the journal: lines carry their priority
    Service *service = nullptr; // told of the poll's progress, when there is one
    std::vector<ReadingSink *> sinks; // poll's readings also go there
    // poll's line protocol: its file, or `out` itself, which then carries nothing else.
    output::RowWriter *influx = nullptr;
};

// Opens the poll's log for appending, writing the header into a new or empty file. False with
// the reason when it cannot be written.
bool openCsvLog(const std::string &path, output::RowWriter &log, std::string &error);
// Opens the poll's line-protocol file for appending; it has no header. False with the reason.
bool openInfluxLog(const std::string &path, output::RowWriter &log, std::string &error);

// Opens the line at the target's rate and carries out the command; returns the exit status.
// csv is poll's open log, or null.
int runCommand(
    const Options &o, const Target &t, Line &line, const Console &console, output::RowWriter *csv);

} // namespace rn::cli
