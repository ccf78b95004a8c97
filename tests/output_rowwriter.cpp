// The row writer: rows go out whole or not at all, on real files, devices and pipes and on
// writes that play the faults a full disk, a file-size limit or a signal bring.

#include "output/rowwriter.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

namespace {

using rn::output::RowWriter;
using Result = RowWriter::Result;

std::string tempDir()
{
    std::string pattern = (std::filesystem::temp_directory_path() / "rn-output-XXXXXX").string();
    return ::mkdtemp(pattern.data()) ? pattern : std::string();
}

std::string contents(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream all;
    all << in.rdbuf();
    return all.str();
}

// What the stand-in write does at each call: write at most `bytes` of what it is given, or fail
// with `error`.
struct Step {
    std::size_t bytes = 0;
    int error = 0;
};
std::vector<Step> g_script;
std::size_t g_calls = 0;

ssize_t scriptedWrite(int fd, const void *data, size_t size)
{
    const Step step = g_calls < g_script.size() ? g_script[g_calls] : Step { size, 0 };
    ++g_calls;
    if (step.error) {
        errno = step.error;
        return -1;
    }
    return ::write(fd, data, std::min(size, step.bytes));
}

class RowWriterTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_dir = tempDir();
        ASSERT_FALSE(m_dir.empty());
        m_path = m_dir + "/rows.csv";
        std::signal(SIGPIPE, SIG_IGN);
        std::signal(SIGXFSZ, SIG_IGN);
        g_script.clear();
        g_calls = 0;
    }
    void TearDown() override { std::filesystem::remove_all(m_dir); }

    std::string m_dir;
    std::string m_path;
};

TEST_F(RowWriterTest, FaultsLeaveOnlyWholeRows)
{
    const struct {
        const char *name;
        std::vector<Step> script; // for the third row; the first two go out as they are
        Result result;
        int error;
        std::string file;
    } cases[] = {
        { "written", {}, Result::Written, 0, "a,1\nb,2\nc,3\n" },
        { "short, then the rest", { { 2, 0 } }, Result::Written, 0, "a,1\nb,2\nc,3\n" },
        { "interrupted, then written", { { 0, EINTR } }, Result::Written, 0, "a,1\nb,2\nc,3\n" },
        { "short, then the disk full", { { 2, 0 }, { 0, ENOSPC } }, Result::Failed, ENOSPC,
            "a,1\nb,2\n" },
        { "short, then too large", { { 1, 0 }, { 0, EFBIG } }, Result::Failed, EFBIG,
            "a,1\nb,2\n" },
        { "an I/O error at once", { { 0, EIO } }, Result::Failed, EIO, "a,1\nb,2\n" },
        { "nothing taken", { { 0, 0 } }, Result::Failed, EIO, "a,1\nb,2\n" },
        { "the reader gone", { { 0, EPIPE } }, Result::Closed, EPIPE, "a,1\nb,2\n" },
    };
    for (const auto &c : cases) {
        std::filesystem::remove(m_path);
        g_script.clear();
        g_calls = 0;
        const int fd = ::open(m_path.c_str(), O_WRONLY | O_APPEND | O_CREAT, 0644);
        ASSERT_GE(fd, 0);
        RowWriter w(fd, "the file", true, scriptedWrite);
        EXPECT_TRUE(w.empty()) << c.name;
        EXPECT_EQ(w.write("a,1"), Result::Written) << c.name;
        EXPECT_EQ(w.write("b,2"), Result::Written) << c.name;
        EXPECT_FALSE(w.empty()) << c.name;
        g_script.assign(2, Step { 100, 0 });
        g_script.insert(g_script.end(), c.script.begin(), c.script.end());
        EXPECT_EQ(w.write("c,3"), c.result) << c.name;
        EXPECT_EQ(w.error(), c.error) << c.name;
        EXPECT_EQ(contents(m_path), c.file) << c.name;
        if (c.result != Result::Written) {
            // Nothing more goes out once a row did not, not even a row that would fit.
            const std::size_t calls = g_calls;
            EXPECT_EQ(w.write("d"), c.result) << c.name;
            EXPECT_EQ(g_calls, calls) << c.name;
            EXPECT_EQ(contents(m_path), c.file) << c.name;
        }
    }
}

TEST_F(RowWriterTest, ATornRowIsCutWhereItBeganThoughOthersWroteBeforeIt)
{
    // Standard output and standard error on one file (> log 2>&1): one offset for both.
    const int fd = ::open(m_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    const int shared = ::dup(fd);
    RowWriter w(fd, "standard output", true, scriptedWrite);
    g_script = { { 100, 0 }, { 3, 0 }, { 0, ENOSPC } };
    ASSERT_EQ(w.write("row 1"), Result::Written);
    ASSERT_EQ(::write(shared, "a message\n", 10), 10);
    EXPECT_EQ(w.write("row 2"), Result::Failed);
    EXPECT_EQ(contents(m_path), "row 1\na message\n");
    // The next writer on the offset carries on at the end, leaving no hole.
    ASSERT_EQ(::write(shared, "the end\n", 8), 8);
    EXPECT_EQ(contents(m_path), "row 1\na message\nthe end\n");
    ::close(shared);
}

TEST_F(RowWriterTest, FileSizeLimit)
{
    rlimit saved {};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
    RowWriter w;
    ASSERT_TRUE(RowWriter::openAppend(m_path, "the file", w));
    rlimit limited = saved;
    limited.rlim_cur = 10; // two rows of four and half of a third
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limited), 0);
    const Result results[] = { w.write("r,1"), w.write("r,2"), w.write("r,3") };
    ::setrlimit(RLIMIT_FSIZE, &saved);
    EXPECT_EQ(results[0], Result::Written);
    EXPECT_EQ(results[1], Result::Written);
    EXPECT_EQ(results[2], Result::Failed);
    EXPECT_EQ(w.error(), EFBIG);
    EXPECT_EQ(w.reason(), "File too large");
    EXPECT_EQ(contents(m_path), "r,1\nr,2\n");
}

TEST_F(RowWriterTest, DeviceAndPipeAndNothing)
{
    const int full = ::open("/dev/full", O_WRONLY);
    ASSERT_GE(full, 0);
    RowWriter toFull(full, "/dev/full", true);
    EXPECT_TRUE(toFull.empty()); // a header would go first
    EXPECT_EQ(toFull.write("r,1"), Result::Failed);
    EXPECT_EQ(toFull.reason(), "No space left on device");

    int ends[2];
    ASSERT_EQ(::pipe(ends), 0);
    RowWriter toPipe(ends[1], "the pipe", true);
    EXPECT_EQ(toPipe.write("r,1"), Result::Written);
    char got[8] = {};
    EXPECT_EQ(::read(ends[0], got, sizeof got), 4);
    EXPECT_EQ(std::string(got), "r,1\n");
    ::close(ends[0]);
    EXPECT_EQ(toPipe.write("r,2"), Result::Closed);

    RowWriter none;
    EXPECT_EQ(none.write("r,1"), Result::Failed);
    EXPECT_EQ(none.error(), EBADF);
}

TEST_F(RowWriterTest, AppendsToWhatIsThere)
{
    std::ofstream(m_path) << "header\n";
    RowWriter w;
    ASSERT_TRUE(RowWriter::openAppend(m_path, "the file", w));
    EXPECT_FALSE(w.empty());
    EXPECT_EQ(w.write("r,1"), Result::Written);
    EXPECT_EQ(w.close(), Result::Written);
    EXPECT_EQ(contents(m_path), "header\nr,1\n");
    EXPECT_FALSE(RowWriter::openAppend(m_dir + "/no/such/folder.csv", "x", w));
    EXPECT_EQ(errno, ENOENT);
}

// A run killed in the middle of a row leaves a line without its end: the next run's rows are
// whole lines all the same, and the torn one is not glued to the first of them.
TEST_F(RowWriterTest, AppendsAfterATornLastLine)
{
    const struct {
        const char *name;
        std::string before;
        std::string after;
    } cases[] = {
        { "whole last line", "h\n1,2\n", "h\n1,2\nr,1\nr,2\n" },
        { "torn last line", "h\n1,2", "h\n1,2\nr,1\nr,2\n" },
        { "only a torn header", "h", "h\nr,1\nr,2\n" },
    };
    for (const auto &c : cases) {
        std::filesystem::remove(m_path);
        std::ofstream(m_path) << c.before;
        RowWriter w;
        ASSERT_TRUE(RowWriter::openAppend(m_path, "the file", w)) << c.name;
        EXPECT_EQ(w.write("r,1"), Result::Written) << c.name;
        EXPECT_EQ(w.write("r,2"), Result::Written) << c.name;
        EXPECT_EQ(w.close(), Result::Written) << c.name;
        EXPECT_EQ(contents(m_path), c.after) << c.name;
    }
}

} // namespace
