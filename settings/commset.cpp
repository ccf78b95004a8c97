/*
 * Reads and writes a one-line text file holding two 16-bit numbers, a port and a rate. Reading
 * takes a bounded piece of the file and parses two fields; when that fails, the same text is gone
 * through again to name the cause. Writing checks the folder and the old file, fills a temporary
 * file in the same folder, syncs it and renames it over the target, so a reader finds either the
 * old content or the new. No state is kept between calls, and failures come back as values.
 */
#include "settings/commset.h"

#include "protocol/numbers.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <csignal>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>

namespace rn {

namespace {

// Only the first two fields are read; nothing sensible is longer than this.
constexpr std::size_t kReadLimit = 4096;

bool isLineEnd(char c)
{
    return c == '\r' || c == '\n';
}

// A field ends at a comma or at the end of a line; blanks around it are the number's to skip.
// Advances pos past the field's terminator.
std::string_view fieldText(std::string_view s, std::size_t &pos)
{
    // For "3,96\r\n" the first call returns "3" and leaves pos at 2; the second returns "96" and
    // leaves pos at 6.
    const std::size_t start = pos;
    while (pos < s.size() && s[pos] != ',' && !isLineEnd(s[pos]))
        ++pos;
    const std::string_view field = s.substr(start, pos - start);
    if (pos < s.size()) {
        // CR LF counts as one terminator. Taken singly, the LF would end an empty field of its
        // own, and a rate on the second line would be missed.
        if (s[pos] == '\r' && pos + 1 < s.size() && s[pos + 1] == '\n')
            ++pos;
        ++pos;
    }
    return field;
}

std::optional<std::int16_t> readField(std::string_view s, std::size_t &pos)
{
    // pos moves on even when the field is refused. Text that is no number and a number beyond 16
    // bits both give nothing here; judgeFields tells them apart.
    const std::optional<double> value = readNumber(fieldText(s, pos));
    if (!value)
        return std::nullopt;
    return toInt16(*value);
}

// Why the first two fields give no settings.
CommSetProblem judgeFields(std::string_view s)
{
    if (s.empty())
        return CommSetProblem::Empty;
    std::size_t pos = 0;
    for (int k = 0; k < 2; ++k) {
        const std::string_view field = fieldText(s, pos);
        const bool binary = std::any_of(field.begin(), field.end(), [](char c) {
            // Without the cast, bytes from 0x80 up would be negative where char is signed and
            // would count as control characters.
            const auto u = static_cast<unsigned char>(c);
            return (u < 0x20 && c != '\t') || u == 0x7F;
        });
        // Tested before the number, so that binary content is reported as such and not as a
        // malformed number.
        if (binary)
            return CommSetProblem::NotText;
        const std::optional<double> value = readNumber(field);
        if (!value)
            return CommSetProblem::Malformed;
        if (!toInt16(*value))
            return CommSetProblem::OutOfRange;
    }
    return CommSetProblem::Malformed;
}

// Root passes every access() check, so a file or folder without any write bit counts as
// read-only whoever runs the program.
bool writable(const std::string &path, const struct stat &st, int mode)
{
    if ((st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0)
        return false;
    // AT_EACCESS asks for the effective user, the one that opening and renaming are checked
    // against.
    return faccessat(AT_FDCWD, path.c_str(), mode, AT_EACCESS) == 0;
}

std::string folderOf(const std::string &path)
{
    // "a/b" gives "a", "/b" gives "/" and a bare "b" gives ".".
    const std::size_t slash = path.find_last_of('/');
    if (slash == std::string::npos)
        return ".";
    if (slash == 0)
        return "/";
    return path.substr(0, slash);
}

bool writeAll(int fd, std::string_view data)
{
    while (!data.empty()) {
        const ssize_t n = ::write(fd, data.data(), data.size());
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        // A write may take only part of the data; the loop goes on with what is left.
        data.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

// Temporary files of saves that were killed before their rename: "<name>.tmp<pid>-<n>" whose
// process no longer exists. Without this they would pile up beside comm.set.
void removeAbandonedTemps(const std::string &folder, const std::string &path)
{
    // Without a slash, npos + 1 wraps to 0 and the whole path is the name.
    const std::string prefix = path.substr(path.find_last_of('/') + 1) + ".tmp";
    DIR *dir = ::opendir(folder.c_str());
    if (!dir)
        return;
    while (const dirent *entry = ::readdir(dir)) {
        const std::string_view name(entry->d_name);
        if (name.substr(0, prefix.size()) != prefix)
            continue;
        const std::string_view rest = name.substr(prefix.size());
        const std::size_t dash = rest.find('-');
        if (dash == 0 || dash == std::string_view::npos)
            continue;
        pid_t pid = 0;
        const char *end = rest.data() + dash;
        // The digits must reach right up to the dash, so "12x-0" is left alone. Zero and negative
        // numbers would make kill address process groups, and this process's own files may belong
        // to a save still running.
        if (const auto parsed = std::from_chars(rest.data(), end, pid);
            parsed.ec != std::errc() || parsed.ptr != end || pid <= 0 || pid == ::getpid())
            continue;
        // Signal 0 is not delivered, it only tests for the process. EPERM means it exists under
        // another user, so only ESRCH allows the removal.
        if (::kill(pid, 0) != 0 && errno == ESRCH)
            ::unlinkat(::dirfd(dir), entry->d_name, 0);
    }
    ::closedir(dir);
}

} // namespace

bool folderWritable(const std::string &folder)
{
    struct stat st { };
    // Creating an entry takes search permission on the folder as well as write permission.
    return ::stat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode)
        && writable(folder, st, W_OK | X_OK);
}

std::string commSetPath(const std::string &appDir)
{
    return appDir + "/comm.set";
}

CommSetReading inspectCommSet(const std::string &path)
{
    // A FIFO would wait for a writer and a terminal for a line, both before the window is up:
    // opened without blocking, and anything but a regular file gives no settings.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) {
        const int err = errno;
        return { std::nullopt,
            err == ENOENT || err == ENOTDIR ? CommSetProblem::Missing : CommSetProblem::Unreadable,
            err };
    }
    struct stat st { };
    // Checked on the open descriptor, so the answer holds for the very file that is read, even if
    // the path is replaced meanwhile. A folder opens for reading without error and is caught here.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return { std::nullopt,
            S_ISDIR(st.st_mode) ? CommSetProblem::Directory : CommSetProblem::NotAFile, 0 };
    }
    std::string content(kReadLimit, '\0');
    std::size_t got = 0;
    int failure = 0;
    while (got < content.size()) {
        const ssize_t n = ::read(fd, content.data() + got, content.size() - got);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            failure = errno;
            break;
        }
        if (n == 0)
            break;
        got += static_cast<std::size_t>(n);
    }
    ::close(fd);
    if (failure != 0)
        return { std::nullopt, CommSetProblem::Unreadable, failure };
    // Cuts the unused NUL padding, which would otherwise hide an empty file and count as binary.
    content.resize(got);

    std::size_t pos = 0;
    const std::optional<std::int16_t> port = readField(content, pos);
    // Both calls share pos, so the rate is tried only after a good port. Whatever follows the
    // second field is ignored.
    const std::optional<std::int16_t> rate = port ? readField(content, pos) : std::nullopt;
    if (port && rate)
        return { CommSettings { *port, *rate }, CommSetProblem::None, 0 };

    return { std::nullopt, judgeFields(content), 0 };
}

std::optional<CommSettings> readCommSet(const std::string &path)
{
    return inspectCommSet(path).settings;
}

std::optional<CommSetWriteFailure> writeCommSet(const std::string &path, CommSettings settings)
{
    const std::string folder = folderOf(path);
    struct stat folderStat { };
    if (::stat(folder.c_str(), &folderStat) != 0)
        return CommSetWriteFailure { CommSetWriteStep::Folder, folder, errno };
    if (!S_ISDIR(folderStat.st_mode))
        return CommSetWriteFailure { CommSetWriteStep::Folder, folder, ENOTDIR };
    // Needed even when the file exists: the temporary file and the rename both change the folder.
    if (!writable(folder, folderStat, W_OK | X_OK))
        return CommSetWriteFailure { CommSetWriteStep::Folder, folder, EACCES };

    struct stat old { };
    const bool exists = ::stat(path.c_str(), &old) == 0;
    if (exists) {
        if (!S_ISREG(old.st_mode))
            return CommSetWriteFailure { CommSetWriteStep::NotAFile, path, 0 };
        // The rename needs no write permission on the old file, so without this test a
        // write-protected one would be replaced.
        if (!writable(path, old, W_OK))
            return CommSetWriteFailure { CommSetWriteStep::ReadOnly, path, 0 };
    }

    std::string temp;
    int fd = -1;
    // O_EXCL keeps a file that is already there from being reused. A leftover with the same
    // process number gives EEXIST and the next number is tried; another error ends the loop at
    // once.
    for (int attempt = 0; fd < 0 && attempt < 100; ++attempt) {
        temp = path + ".tmp" + std::to_string(::getpid()) + "-" + std::to_string(attempt);
        fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd < 0 && errno != EEXIST)
            break;
    }
    if (fd < 0)
        return CommSetWriteFailure { CommSetWriteStep::Create, folder, errno };

    const auto fail = [&](CommSetWriteStep step) {
        // Taken first, because close and unlink may change errno.
        const int err = errno;
        if (fd >= 0)
            ::close(fd);
        ::unlink(temp.c_str());
        return CommSetWriteFailure { step, path, err };
    };

    // The mode is set after creation because the umask cuts what open asks for; 07777 drops the
    // file type bits.
    if (exists && ::fchmod(fd, old.st_mode & 07777) != 0)
        return fail(CommSetWriteStep::Permissions);
    const std::string line
        = std::to_string(settings.port) + "," + std::to_string(settings.rate) + "\r\n";
    // Synced before the rename, or a crash could leave the final name on a file whose data never
    // reached the disk.
    if (!writeAll(fd, line) || ::fsync(fd) != 0)
        return fail(CommSetWriteStep::Write);
    const int closing = ::close(fd);
    // Cleared before the result is looked at: Linux releases the descriptor even when close
    // reports an error, and fail must not close the number again.
    fd = -1;
    if (closing != 0)
        return fail(CommSetWriteStep::Write);
    if (::rename(temp.c_str(), path.c_str()) != 0)
        return fail(CommSetWriteStep::Replace);

    // The new name must survive a crash too; a failure here leaves a complete file either way.
    const int dirFd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dirFd >= 0) {
        ::fsync(dirFd);
        ::close(dirFd);
    }
    removeAbandonedTemps(folder, path);
    return std::nullopt;
}

} // namespace rn
