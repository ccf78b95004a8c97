/*
 * Tests how comm.set, the file with the port number and baud rate, is located, read, diagnosed and
 * rewritten. Each fixture test works in a fresh temporary folder, where it arranges real files,
 * folders, permissions and even a file size limit, then checks the returned value and what is left
 * on disk. Reading is covered twice, once for the settings alone and once for the named reason why
 * there are none. Writing is checked for an all-or-nothing result, and its failures for the step,
 * path and system error that the window turns into words.
 */
#include "settings/commset.h"

#include "model/windowtexts.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <ostream>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace rn {
namespace {

// Binary mode keeps the bytes as given, and the temporary stream is closed at the end of the
// statement, so the content is in the file before the caller goes on.
void write(const std::string &file, const std::string &content)
{
    std::ofstream(file, std::ios::binary) << content;
}

// Why saving failed, as the window tells it.
std::optional<std::string> told(const std::optional<CommSetWriteFailure> &failure)
{
    // No text means that the write succeeded; the tests rely on this when they assert that there
    // is no failure.
    if (!failure)
        return std::nullopt;
    return commSetFailureText(*failure);
}

class CommSetFile : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::string tmpl = (fs::temp_directory_path() / "rn-commset-XXXXXX").string();
        // mkdtemp overwrites the X's in place, so it needs the string's own writable buffer; the
        // finished name is read from it afterwards.
        ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
        dir = tmpl;
        path = commSetPath(dir.string());
    }
    void TearDown() override
    {
        // Some tests take the write permission away from the folder, and without it the files
        // inside could not be removed.
        fs::permissions(dir, fs::perms::owner_all, fs::perm_options::add);
        fs::remove_all(dir);
    }

    void put(const std::string &content) { std::ofstream(path, std::ios::binary) << content; }
    std::string contents() const
    {
        std::ifstream in(path, std::ios::binary);
        // Reads the raw bytes to the end, line ends included. A file that cannot be opened gives
        // an empty string.
        return { std::istreambuf_iterator<char>(in), {} };
    }
    // Shows whether a write left a helper file beside comm.set. The order of a directory listing
    // is unspecified, so the tests compare it with one name or none.
    std::vector<std::string> entries() const
    {
        std::vector<std::string> names;
        for (const auto &e : fs::directory_iterator(dir))
            names.push_back(e.path().filename().string());
        return names;
    }

    fs::path dir;
    std::string path;
};

TEST_F(CommSetFile, PathIsInTheApplicationFolder)
{
    EXPECT_EQ(commSetPath("/opt/rn6402k"), "/opt/rn6402k/comm.set");
}

struct ReadCase {
    const char *name;
    std::string content;
    std::optional<CommSettings> expected;
    // GoogleTest finds this by argument-dependent lookup and prints the case's name instead of a
    // dump of its bytes.
    friend void PrintTo(const ReadCase &c, std::ostream *os) { *os << c.name; }
};

class ReadCommSet : public CommSetFile, public ::testing::WithParamInterface<ReadCase> { };

TEST_P(ReadCommSet, ReadsTheFirstTwoFields)
{
    put(GetParam().content);
    const std::optional<CommSettings> got = readCommSet(path);
    // Fatal when one side has a value and the other has not, so both may be dereferenced below.
    ASSERT_EQ(got.has_value(), GetParam().expected.has_value());
    if (got) {
        EXPECT_EQ(got->port, GetParam().expected->port);
        EXPECT_EQ(got->rate, GetParam().expected->rate);
    }
}

// A comma or a line end may separate the fields, blanks and tabs around them are skipped, and
// whatever follows the second field is ignored. Both numbers must fit a signed 16-bit integer:
// 32767 and -32768 pass, while a rate of 32768 fails. A field is taken whole or not at all, so
// 96x00 does not count as 96. A rate of 0 is still read, since reading does not judge whether a
// rate is usable.
INSTANTIATE_TEST_SUITE_P(Contents, ReadCommSet,
    ::testing::Values(ReadCase { "Written", "4,9600\r\n", CommSettings { 4, 9600 } },
        ReadCase { "NoLineEnd", "4,9600", CommSettings { 4, 9600 } },
        ReadCase { "BlankAfterComma", "4, 9600\r\n", CommSettings { 4, 9600 } },
        ReadCase { "BlanksAndTabs", "  4 ,\t9600 \r\n", CommSettings { 4, 9600 } },
        ReadCase { "TwoLines", "4\r\n9600\r\n", CommSettings { 4, 9600 } },
        ReadCase { "TwoUnixLines", "4\n9600\n", CommSettings { 4, 9600 } },
        ReadCase { "TrailingFieldsIgnored", "2,19200,7,x\r\nanything", CommSettings { 2, 19200 } },
        ReadCase { "RateZero", "3,0\r\n", CommSettings { 3, 0 } },
        ReadCase { "SixteenBitLimits", "32767,-32768\r\n", CommSettings { 32767, -32768 } },
        ReadCase { "Empty", "", std::nullopt }, ReadCase { "Garbage", "garbage\r\n", std::nullopt },
        ReadCase { "OneField", "4\r\n", std::nullopt },
        ReadCase { "Truncated", "4,", std::nullopt },
        ReadCase { "EmptyFirstField", ",9600\r\n", std::nullopt },
        ReadCase { "PortOver16Bits", "99999,9600\r\n", std::nullopt },
        ReadCase { "RateOver16Bits", "4,32768\r\n", std::nullopt },
        ReadCase { "NotANumber", "4,96x00\r\n", std::nullopt },
        ReadCase { "Hex", "0x4,9600\r\n", std::nullopt }),
    [](const auto &info) { return std::string(info.param.name); });

TEST_F(CommSetFile, MissingOrUnreadableReadsNothing)
{
    EXPECT_FALSE(readCommSet(path).has_value());
    // On Linux a folder can be opened for reading and only the read itself fails, so this takes a
    // different path from the missing file above.
    fs::create_directory(path);
    EXPECT_FALSE(readCommSet(path).has_value());
}

// What each kind of unusable file is called, so that a message can say what is wrong with it.
TEST_F(CommSetFile, SaysWhyAFileGivesNoSettings)
{
    const struct {
        const char *name;
        std::function<void(const std::string &)> make;
        CommSetProblem problem;
    } cases[] = {
        { "missing", [](const std::string &) {}, CommSetProblem::Missing },
        { "folder", [](const std::string &f) { fs::create_directory(f); },
            CommSetProblem::Directory },
        // No writer ever comes: opening or reading it must not wait for one.
        { "fifo", [](const std::string &f) { ASSERT_EQ(::mkfifo(f.c_str(), 0600), 0); },
            CommSetProblem::NotAFile },
        { "empty", [](const std::string &f) { write(f, ""); }, CommSetProblem::Empty },
        { "binary",
            [](const std::string &f) {
                // The length is given because the content ends in two zero bytes, at which a plain
                // C string would stop after seven. The literal is split after \x7f because the E
                // that follows is a hex digit and would be taken into the escape.
                write(f,
                    std::string("\x7f"
                                "ELF\x02\x01\x01\0\0",
                        9));
            },
            CommSetProblem::NotText },
        { "port out of range", [](const std::string &f) { write(f, "99999,9600\r\n"); },
            CommSetProblem::OutOfRange },
        { "rate out of range", [](const std::string &f) { write(f, "4,115200\r\n"); },
            CommSetProblem::OutOfRange },
        { "words", [](const std::string &f) { write(f, "COM4 at 9600\r\n"); },
            CommSetProblem::Malformed },
        { "one field", [](const std::string &f) { write(f, "4\r\n"); }, CommSetProblem::Malformed },
        { "usable", [](const std::string &f) { write(f, "4,9600\r\n"); }, CommSetProblem::None },
    };
    for (const auto &c : cases) {
        // Removes what the previous case made, be it a file, folder or pipe. The missing case
        // makes nothing and depends on this.
        fs::remove_all(path);
        c.make(path);
        const CommSetReading got = inspectCommSet(path);
        EXPECT_EQ(got.problem, c.problem) << c.name;
        // Settings come back exactly when no problem is reported, never beside one.
        EXPECT_EQ(got.settings.has_value(), c.problem == CommSetProblem::None) << c.name;
    }
}

TEST_F(CommSetFile, UnreadableFileNamesTheSystemError)
{
    // Permission bits do not stop root from reading, so the refusal expected below could not be
    // produced.
    if (::geteuid() == 0)
        GTEST_SKIP() << "root reads every file";
    put("4,9600\r\n");
    fs::permissions(path, fs::perms::none);
    const CommSetReading got = inspectCommSet(path);
    EXPECT_EQ(got.problem, CommSetProblem::Unreadable);
    EXPECT_EQ(got.error, EACCES);
}

TEST_F(CommSetFile, WritesOneLineReplacingEverything)
{
    // The old content is longer than the new, so an overwrite without truncation would leave a
    // visible tail.
    put("12,14400\r\nleft over from an older version\r\n");
    // Mode 0640 differs from the 0644 that a new file gets under the common umask, so the check
    // below notices a replacement that loses the old file's mode.
    fs::permissions(path, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);

    const std::optional<std::string> failure = told(writeCommSet(path, { 2, 19200 }));
    ASSERT_FALSE(failure.has_value()) << failure.value_or("");

    // Compared byte for byte, including the line end and the absence of anything after it.
    EXPECT_EQ(contents(), std::string("\x32\x2C\x31\x39\x32\x30\x30\x0D\x0A"));
    EXPECT_EQ(fs::status(path).permissions() & fs::perms::all,
        fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    EXPECT_EQ(entries(), std::vector<std::string> { "comm.set" });
    const std::optional<CommSettings> back = readCommSet(path);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->port, 2);
    EXPECT_EQ(back->rate, 19200);
}

TEST_F(CommSetFile, CreatesTheFile)
{
    const std::optional<std::string> failure = told(writeCommSet(path, { 4, 9600 }));
    ASSERT_FALSE(failure.has_value()) << failure.value_or("");
    EXPECT_EQ(contents(), "4,9600\r\n");
    EXPECT_EQ(entries(), std::vector<std::string> { "comm.set" });
}

TEST_F(CommSetFile, ReadOnlyFileIsNotReplaced)
{
    put("4,9600\r\n");
    // The folder stays writable, and there a rename over a read-only file would succeed. The
    // refusal therefore has to come from looking at the file's own permissions.
    fs::permissions(path, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);

    const std::optional<std::string> failure = told(writeCommSet(path, { 2, 19200 }));

    ASSERT_TRUE(failure);
    EXPECT_NE(failure->find("只读"), std::string::npos) << *failure;
    EXPECT_EQ(contents(), "4,9600\r\n");
    EXPECT_EQ(entries(), std::vector<std::string> { "comm.set" });
}

TEST_F(CommSetFile, FolderThatCannotBeWrittenFails)
{
    // The folder can still be listed and entered, but no file can be created in it.
    fs::permissions(dir, fs::perms::owner_read | fs::perms::owner_exec);
    const std::optional<std::string> failure = told(writeCommSet(path, { 2, 19200 }));
    // Restored before the assertions, because a failing ASSERT leaves the test at once.
    fs::permissions(dir, fs::perms::owner_all);

    ASSERT_TRUE(failure);
    EXPECT_NE(failure->find(dir.string()), std::string::npos) << *failure;
    EXPECT_TRUE(entries().empty());

    // A folder that does not exist is reported in words of its own and is not created by the
    // write.
    const std::optional<std::string> missing
        = told(writeCommSet(commSetPath((dir / "gone").string()), { 2, 19200 }));
    ASSERT_TRUE(missing);
    EXPECT_NE(missing->find("不存在"), std::string::npos) << *missing;
}

TEST_F(CommSetFile, FailedWriteKeepsTheOldFileWhole)
{
    put("4,9600\r\n");
    // The disk "fills up" after four bytes of the new content.
    rlimit saved {};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
    rlimit small = saved;
    // Only the soft limit is lowered; with the hard limit untouched, an ordinary process may raise
    // it again. The new line, 2,19200 with its line end, is nine bytes, so the write cannot
    // complete.
    small.rlim_cur = 4;
    // Exceeding the limit raises SIGXFSZ, which by default ends the process. When it is ignored,
    // the write fails with an error instead, so this has to precede the lower limit.
    const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    const std::optional<std::string> failure = told(writeCommSet(path, { 2, 19200 }));
    // The limit holds for every file the process writes, test output included, so it is lifted
    // before anything is reported, and the signal's old handling returns only after that.
    setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, oldHandler);

    ASSERT_TRUE(failure);
    EXPECT_EQ(contents(), "4,9600\r\n");
    EXPECT_EQ(entries(), std::vector<std::string> { "comm.set" });
}

// Each refusal names its step, the file or folder and the system's error; the window words it.
TEST_F(CommSetFile, FailuresNameTheirStepAndTheWindowWordsThem)
{
    const std::string gone = (dir / "gone").string();
    const std::string plain = (dir / "plain").string();
    // The error is 0 where the refusal comes from the kind or mode of the file and no system call
    // failed. The words are compared in full, so a change to the window's wording has to be
    // repeated here.
    const struct Case {
        const char *name;
        std::function<void()> arrange;
        std::string target;
        CommSetWriteStep step;
        std::string path;
        int error;
        std::string words;
    } cases[] = {
        { "missing folder", [] {}, commSetPath(gone), CommSetWriteStep::Folder, gone, ENOENT,
            "无法写入文件夹“" + gone + "”：文件夹不存在" },
        { "folder is a file", [&] { write(plain, "x"); }, commSetPath(plain),
            CommSetWriteStep::Folder, plain, ENOTDIR,
            "无法写入文件夹“" + plain + "”：路径不是文件夹" },
        { "folder without write bits",
            [&] { fs::permissions(dir, fs::perms::owner_read | fs::perms::owner_exec); }, path,
            CommSetWriteStep::Folder, dir.string(), EACCES,
            "无法写入文件夹“" + dir.string() + "”：没有写入权限" },
        { "a folder in its place", [&] { fs::create_directory(path); }, path,
            CommSetWriteStep::NotAFile, path, 0, "“" + path + "”不是普通文件" },
        { "read-only file",
            [&] {
                put("4,9600\r\n");
                // Taken away after the content is written, since put could not open a read-only
                // file for writing.
                fs::permissions(path, fs::perms::owner_read);
            },
            path, CommSetWriteStep::ReadOnly, path, 0, "文件“" + path + "”为只读" },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        c.arrange();
        const std::optional<CommSetWriteFailure> failure = writeCommSet(c.target, { 2, 19200 });
        // Cleaning up comes before the assertions and in this order: the folder needs its write
        // permission back before anything in it can be removed. The next case then starts from an
        // empty folder.
        fs::permissions(dir, fs::perms::owner_all);
        fs::remove_all(path);
        fs::remove_all(plain);
        ASSERT_TRUE(failure);
        EXPECT_EQ(failure->step, c.step);
        EXPECT_EQ(failure->path, c.path);
        EXPECT_EQ(failure->error, c.error);
        EXPECT_EQ(commSetFailureText(*failure), c.words);
    }
}

TEST(CommSetFailureText, ErrorsWithoutWordsOfTheirOwnKeepTheSystemsText)
{
    // Built by hand, as a rename across file systems is hard to provoke in a test. EXDEV has no
    // wording of its own, so the system's text follows the colon.
    const CommSetWriteFailure failure { CommSetWriteStep::Replace, "/x/comm.set", EXDEV };
    EXPECT_EQ(
        commSetFailureText(failure), "无法替换“/x/comm.set”：" + std::string(std::strerror(EXDEV)));
}

} // namespace
} // namespace rn
