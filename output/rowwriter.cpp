#include "output/rowwriter.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace rn::output {

RowWriter::RowWriter(int fd, std::string name, bool own, WriteCall write)
    : m_fd(fd), m_name(std::move(name)), m_own(own), m_write(write ? write : &::write)
{
    struct stat st { };
    if (m_fd >= 0 && ::fstat(m_fd, &st) == 0 && S_ISREG(st.st_mode)) {
        m_regular = true;
        // Appended to, or written from where the shell left it (">" truncates, "1<>" need not).
        const int flags = ::fcntl(m_fd, F_GETFL);
        const off_t at
            = (flags >= 0 && (flags & O_APPEND)) ? st.st_size : ::lseek(m_fd, 0, SEEK_CUR);
        m_empty = at == 0;
        // A row torn by a crash before this run ends the file: the first row starts a line of
        // its own rather than finish that one. Unreadable (write-only), the file is taken as it is.
        char last = '\n';
        m_unended = !m_empty && ::pread(m_fd, &last, 1, at - 1) == 1 && last != '\n';
    }
}

bool RowWriter::openAppend(
    const std::string &path, std::string name, RowWriter &into, bool blocking)
{
    const int flags = O_APPEND | O_CREAT | O_CLOEXEC | (blocking ? 0 : O_NONBLOCK);
    // Readable too, so that its last byte can be looked at; a file others may only write to is
    // still appended to.
    int fd = ::open(path.c_str(), O_RDWR | flags, 0666);
    if (fd < 0 && errno == EACCES)
        fd = ::open(path.c_str(), O_WRONLY | flags, 0666);
    if (fd < 0)
        return false;
    into = RowWriter(fd, std::move(name), true);
    return true;
}

RowWriter::RowWriter(RowWriter &&other) noexcept
{
    *this = std::move(other);
}

RowWriter &RowWriter::operator=(RowWriter &&other) noexcept
{
    if (this != &other) {
        close();
        m_fd = std::exchange(other.m_fd, -1);
        m_name = std::move(other.m_name);
        m_own = std::exchange(other.m_own, false);
        m_write = other.m_write;
        m_regular = other.m_regular;
        m_empty = other.m_empty;
        m_unended = other.m_unended;
        m_line = std::move(other.m_line);
        m_result = other.m_result;
        m_error = other.m_error;
    }
    return *this;
}

RowWriter::~RowWriter()
{
    close();
}

RowWriter::Result RowWriter::write(std::string_view row)
{
    if (m_result != Result::Written)
        return m_result;
    if (m_fd < 0)
        return fail(EBADF, 0);
    m_line.assign(m_unended ? "\n" : "");
    m_line += row;
    m_line += '\n';
    std::size_t written = 0;
    while (written < m_line.size()) {
        const ssize_t n = m_write(m_fd, m_line.data() + written, m_line.size() - written);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return fail(errno, written);
        // A short write is followed by one that says why it stopped (ENOSPC, EFBIG).
        if (n == 0)
            return fail(EIO, written);
        written += static_cast<std::size_t>(n);
    }
    m_empty = false;
    m_unended = false;
    return Result::Written;
}

RowWriter::Result RowWriter::fail(int error, std::size_t written)
{
    if (m_regular && written > 0) {
        // Where this row began: what it wrote is what the offset moved by, whoever else (a
        // shared standard error) wrote before it.
        const off_t end = ::lseek(m_fd, 0, SEEK_CUR);
        if (end >= static_cast<off_t>(written)) {
            const off_t start = end - static_cast<off_t>(written);
            if (::ftruncate(m_fd, start) == 0)
                ::lseek(m_fd, start, SEEK_SET);
        }
    }
    m_error = error;
    m_result = error == EPIPE ? Result::Closed : Result::Failed;
    return m_result;
}

RowWriter::Result RowWriter::close()
{
    if (m_fd >= 0 && m_own) {
        const int fd = std::exchange(m_fd, -1);
        // Closed whatever close() says (Linux): no retry on EINTR.
        if (::close(fd) != 0 && m_result == Result::Written && errno != EINTR) {
            m_error = errno;
            m_result = Result::Failed;
        }
    }
    m_fd = -1;
    return m_result;
}

bool RowWriter::writesTo(const std::string &path) const
{
    struct stat mine { };
    struct stat other { };
    return m_fd >= 0 && ::fstat(m_fd, &mine) == 0 && ::stat(path.c_str(), &other) == 0
        && mine.st_dev == other.st_dev && mine.st_ino == other.st_ino;
}

std::string RowWriter::reason() const
{
    return m_error ? std::strerror(m_error) : std::string();
}

} // namespace rn::output
