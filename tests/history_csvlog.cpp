#include "history/csvlog.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <csignal>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using rn::CsvLog;
using rn::Outcome;
using rn::Reading;

namespace {

Reading at(std::int64_t ms, std::optional<double> t, std::optional<double> h, Outcome o,
    std::optional<double> rtt, int address = 7)
{
    Reading r;
    r.time = std::chrono::system_clock::time_point(std::chrono::milliseconds(ms));
    r.address = static_cast<std::uint8_t>(address);
    r.temperature = t;
    r.humidity = h;
    r.outcome = o;
    r.rttMs = rtt;
    return r;
}

std::string slurp(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

std::string scratch(const char *name)
{
    const std::string path
        = ::testing::TempDir() + "history_csvlog_" + name + "_" + std::to_string(::getpid());
    ::unlink(path.c_str());
    return path;
}

// A child that logs up to `rows` readings to path, after `before` has set it up: it exits 0 when
// a row fails with `expected` after one went in whole and the log has stopped, 10 when the log
// does not open, 11 on any other failure and 12 when no row failed.
pid_t childLoggingUntilItFails(const std::string &path, int rows, int expected, void (*before)())
{
    const pid_t child = ::fork();
    if (child != 0)
        return child;
    before();
    CsvLog log;
    if (log.open(path) != 0)
        ::_exit(10);
    for (int i = 0; i < rows; ++i) {
        const int e
            = log.append(at(1798710293759 + i * 50, 25.0 + i / 100.0, 60.0, Outcome::Ok, 15.9));
        if (e != 0)
            ::_exit(e == expected && !log.isOpen() && i > 0 ? 0 : 11);
    }
    ::_exit(12);
}

class CsvLogTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ::setenv("TZ", "UTC", 1);
        ::tzset();
    }
};

} // namespace

TEST_F(CsvLogTest, RowsAreTheCommandLinesColumns)
{
    const struct {
        Reading reading;
        const char *row;
    } rows[] = {
        { at(1798710293759, 25.02, 60.03, Outcome::Ok, 15.9),
            "2026-12-31T09:44:53.759+00:00,7,25.02,60.03,ok,15.9" },
        { at(1798710293000, -3.5, 0.0, Outcome::Ok, 16.04, 247),
            "2026-12-31T09:44:53.000+00:00,247,-3.50,0.00,ok,16.0" },
        { at(1798710293001, std::nullopt, 60.0, Outcome::Ok, 12.0),
            "2026-12-31T09:44:53.001+00:00,7,,60.00,ok,12.0" },
        { at(1798710293100, std::nullopt, std::nullopt, Outcome::NoReply, std::nullopt),
            "2026-12-31T09:44:53.100+00:00,7,,,no-reply," },
        { at(1798710293100, 1.0, 2.0, Outcome::BadCrc, 20.0),
            "2026-12-31T09:44:53.100+00:00,7,,,bad-crc,20.0" },
    };
    for (const auto &r : rows)
        EXPECT_EQ(rn::readingsCsvRow(r.reading), r.row);
    EXPECT_EQ(rn::readingsCsvHeader(), "time,address,temperature,humidity,outcome,rtt_ms");
}

TEST_F(CsvLogTest, AppendsRowsAndWritesTheHeaderOnlyToANewFile)
{
    const std::string path = scratch("append");
    {
        CsvLog log;
        ASSERT_EQ(log.open(path), 0);
        ASSERT_EQ(log.append(at(1798710293759, 25.02, 60.03, Outcome::Ok, 15.9)), 0);
        // Read while it is still open: every row is in the file as it is appended.
        EXPECT_EQ(slurp(path),
            "time,address,temperature,humidity,outcome,rtt_ms\n"
            "2026-12-31T09:44:53.759+00:00,7,25.02,60.03,ok,15.9\n");
    }
    CsvLog again;
    ASSERT_EQ(again.open(path), 0);
    ASSERT_EQ(again.append(at(1798710294759, 25.03, 60.04, Outcome::Ok, 16.0)), 0);
    EXPECT_EQ(slurp(path),
        "time,address,temperature,humidity,outcome,rtt_ms\n"
        "2026-12-31T09:44:53.759+00:00,7,25.02,60.03,ok,15.9\n"
        "2026-12-31T09:44:54.759+00:00,7,25.03,60.04,ok,16.0\n");
    ::unlink(path.c_str());
}

TEST_F(CsvLogTest, AFileThatCannotBeOpenedSaysWhy)
{
    CsvLog log;
    EXPECT_EQ(log.open("/nonexistent-dir/readings.csv"), ENOENT);
    EXPECT_FALSE(log.isOpen());
    EXPECT_EQ(log.append(at(0, 1.0, 2.0, Outcome::Ok, 1.0)), EBADF);
}

// The file-size limit cuts a row in the middle; the log must stop with EFBIG and leave whole rows.
TEST_F(CsvLogTest, AWriteThatFailsStopsTheLogOnAWholeRow)
{
    const std::string path = scratch("limit");
    const pid_t child = childLoggingUntilItFails(path, 100, EFBIG, [] {
        std::signal(SIGXFSZ, SIG_IGN);
        const rlimit limit { 300, 300 };
        ::setrlimit(RLIMIT_FSIZE, &limit);
    });
    ASSERT_GE(child, 0);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    const std::string text = slurp(path);
    ASSERT_FALSE(text.empty());
    EXPECT_LE(text.size(), 300u);
    EXPECT_EQ(text.back(), '\n');
    std::istringstream lines(text);
    std::string line;
    int count = 0;
    while (std::getline(lines, line)) {
        const auto commas = std::count(line.begin(), line.end(), ',');
        EXPECT_EQ(commas, 5) << line;
        if (count > 0) {
            EXPECT_EQ(line.size(),
                std::string("2026-12-31T09:44:53.759+00:00,7,25.00,60.00,ok,15.9").size())
                << line;
        }
        ++count;
    }
    EXPECT_GE(count, 3);
    ::unlink(path.c_str());
}

// A named pipe that its reader empties too slowly, or that nobody reads: once it is full the log
// stops with EAGAIN instead of blocking the window that writes it, and what it holds is whole rows.
TEST_F(CsvLogTest, AFullPipeStopsTheLogRatherThanBlock)
{
    const std::string path = scratch("fifo");
    ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
    // Kept open so that what the log wrote stays there to read once it has stopped.
    const int reader = ::open(path.c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);
    // Far more rows than a pipe holds.
    const pid_t child = childLoggingUntilItFails(path, 100000, EAGAIN, [] {});
    ASSERT_GE(child, 0);
    int status = 0;
    pid_t done = 0;
    for (int i = 0; i < 200 && done == 0; ++i) {
        done = ::waitpid(child, &status, WNOHANG);
        if (done == 0)
            ::usleep(50 * 1000);
    }
    if (done == 0) {
        ::kill(child, SIGKILL);
        ::waitpid(child, &status, 0);
        ::close(reader);
        ::unlink(path.c_str());
        FAIL() << "the log blocked on the full pipe";
    }
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    std::string text;
    char buffer[4096];
    for (ssize_t n; (n = ::read(reader, buffer, sizeof buffer)) > 0;)
        text.append(buffer, std::size_t(n));
    ::close(reader);
    ::unlink(path.c_str());
    ASSERT_FALSE(text.empty());
    EXPECT_EQ(text.back(), '\n');
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line))
        EXPECT_EQ(std::count(line.begin(), line.end(), ','), 5) << line;
}
