#include "history/csvlog.h"

#include "protocol/numbers.h"

#include <cerrno>
#include <cstdio>
#include <ctime>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace rn {

namespace {

std::string isoTimeOf(std::chrono::system_clock::time_point t)
{
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(t.time_since_epoch());
    const std::time_t seconds = static_cast<std::time_t>(ms.count() / 1000);
    const long milli = static_cast<long>(ms.count() % 1000);
    std::tm local {};
    ::localtime_r(&seconds, &local);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y-%m-%dT%H:%M:%S", &local);
    const long offset = local.tm_gmtoff / 60;
    const long magnitude = offset < 0 ? -offset : offset;
    char out[64];
    std::snprintf(out, sizeof out, "%s.%03ld%c%02ld:%02ld", stamp, milli, offset < 0 ? '-' : '+',
        magnitude / 60, magnitude % 60);
    return out;
}

std::string shown(const std::optional<double> &value)
{
    return value ? formatFixed2(*value) : std::string();
}

} // namespace

std::string readingsCsvHeader()
{
    return "time,address,temperature,humidity,outcome,rtt_ms";
}

std::string readingsCsvRow(const Reading &r)
{
    std::string row = isoTimeOf(r.time) + "," + std::to_string(r.address) + ",";
    if (r.ok())
        row += shown(r.temperature) + "," + shown(r.humidity);
    else
        row += ",";
    row += ",";
    row += outcomeToken(r.outcome);
    row += ",";
    if (r.rttMs) {
        char rtt[32];
        std::snprintf(rtt, sizeof rtt, "%.1f", *r.rttMs);
        row += rtt;
    }
    return row;
}

CsvLog::~CsvLog()
{
    close();
}

int CsvLog::open(const std::string &path)
{
    close();
    const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0)
        return errno;
    m_fd = fd;
    m_path = path;
    struct stat st { };
    if (::fstat(fd, &st) != 0) {
        const int e = errno;
        close();
        return e;
    }
    if (st.st_size == 0) {
        if (const int e = writeRow(readingsCsvHeader() + "\n"); e != 0) {
            close();
            return e;
        }
    }
    return 0;
}

int CsvLog::append(const Reading &reading)
{
    if (m_fd < 0)
        return EBADF;
    const int e = writeRow(readingsCsvRow(reading) + "\n");
    if (e != 0)
        close();
    return e;
}

void CsvLog::close()
{
    if (m_fd >= 0)
        ::close(m_fd);
    m_fd = -1;
}

// A row goes out in one write(2); should that write take only part of it, the rest is tried
// again to learn why, and on failure the file is cut back to where the row began.
int CsvLog::writeRow(const std::string &row)
{
    const off_t before = ::lseek(m_fd, 0, SEEK_END);
    if (before < 0)
        return errno;
    std::size_t done = 0;
    while (done < row.size()) {
        const ssize_t n = ::write(m_fd, row.data() + done, row.size() - done);
        if (n > 0) {
            done += static_cast<std::size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        const int e = n < 0 ? errno : EIO;
        if (done > 0 && ::ftruncate(m_fd, before) != 0)
            return errno;
        return e;
    }
    return 0;
}

} // namespace rn
