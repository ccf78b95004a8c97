#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace rn {

struct CommSettings {
    std::int16_t port = 0;
    std::int16_t rate = 0;
};

// "<port>,<rate>" and CR LF, in appDir.
std::string commSetPath(const std::string &appDir);
// Why a comm.set gave no settings.
enum class CommSetProblem {
    None,
    Missing,
    Directory,
    NotAFile, // a FIFO, a device or a socket
    Unreadable, // with the system's error
    Empty,
    NotText, // bytes no text editor writes
    OutOfRange, // a number beyond 16 bits
    Malformed, // not two numbers
};

struct CommSetReading {
    std::optional<CommSettings> settings;
    CommSetProblem problem = CommSetProblem::None;
    int error = 0; // errno, for Unreadable
};

// Never blocks, whatever the path names.
CommSetReading inspectCommSet(const std::string &path);
// Empty when the file is missing, not a regular file, unreadable or malformed.
std::optional<CommSettings> readCommSet(const std::string &path);
// Whether the user may create files in the folder. Root passes every access() check, so a folder
// without any write bit counts as read-only whoever runs the program.
bool folderWritable(const std::string &folder);
// The step at which saving failed.
enum class CommSetWriteStep {
    Folder, // the folder is missing, not a folder or not writable
    NotAFile, // the file is there but not a regular file
    ReadOnly,
    Create, // the temporary file beside it
    Permissions, // giving the new file the old one's
    Write,
    Replace,
};

struct CommSetWriteFailure {
    CommSetWriteStep step = CommSetWriteStep::Folder;
    std::string path; // the folder for Folder and Create, else the file
    int error = 0; // errno; 0 for NotAFile and ReadOnly
};

// Replaces the file atomically; on failure says at which step and why.
std::optional<CommSetWriteFailure> writeCommSet(const std::string &path, CommSettings settings);

} // namespace rn
