// rn6402k-sim end to end: started as a process, spoken to over its pseudo-terminal.

#include "protocol/crc16.h"
#include "sim/linespeed.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <span>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

// Handed to posix_spawn in SimProcess, so the child starts with the same environment as the test.
extern char **environ;

namespace {

using Bytes = std::vector<std::uint8_t>;

constexpr int kPatienceMs = 10000; // generous: a loaded machine may be slow, never wrong

// A Modbus read of two registers from 0 at address 1. The CRC goes low byte first, so the CRC
// value 0x0BC4 is sent as C4 0B.
const Bytes kRequest { 0x01, 0x03, 0x00, 0x00, 0x00, 0x02, 0xC4, 0x0B };
// Two data words in hundredths: 0x09C4 is 2500, or 25.00, and 0x1770 is 6000, or 60.00. They match
// the temperature and humidity fixedSensor() passes, so changing those switches means changing
// this frame and its CRC.
const Bytes kReply2500And6000 { 0x01, 0x03, 0x04, 0x09, 0xC4, 0x17, 0x70, 0xB6, 0x46 };

// The monotonic clock keeps deadlines unaffected when the wall clock is set. SimTiming also
// subtracts one of these stamps from a time in the reply log, which works only while both are
// taken from the same clock.
std::int64_t nowNs()
{
    timespec ts {};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return std::int64_t(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec;
}

// Recomputes the CRC over all but the last two bytes and compares it with those two, low byte
// first.
bool crcChecks(const Bytes &frame)
{
    // Rejects a frame with no byte in front of its CRC; for lengths 0 and 1, size() - 2 below
    // would wrap round to a huge length.
    if (frame.size() < 3)
        return false;
    const std::uint16_t crc = rn::crc16Modbus(std::span(frame.data(), frame.size() - 2));
    return frame[frame.size() - 2] == (crc & 0xFF) && frame[frame.size() - 1] == (crc >> 8);
}

// Reads until `count` bytes have come or the patience runs out.
Bytes readBytes(int fd, std::size_t count, int timeoutMs = kPatienceMs)
{
    // The result may be shorter than asked for: a timeout, a closed line or a read error ends the
    // loop with what has come so far. Callers therefore check the size or compare the whole frame.
    // A count of 0 returns at once without touching the line.
    Bytes out;
    const std::int64_t deadline = nowNs() + std::int64_t(timeoutMs) * 1'000'000;
    while (out.size() < count) {
        // Whole milliseconds only: a remainder under 1 ms becomes 0 and ends the wait, so poll is
        // not called in a busy loop with a timeout of 0.
        const std::int64_t left = (deadline - nowNs()) / 1'000'000;
        if (left <= 0)
            break;
        pollfd pfd { fd, POLLIN, 0 };
        // Covers both a timeout and an interrupted poll; the loop then works out the remaining
        // time again instead of starting the full wait anew.
        if (poll(&pfd, 1, static_cast<int>(left)) <= 0)
            continue;
        std::uint8_t buffer[256];
        // Asks for no more than is still missing, so surplus bytes stay in the descriptor. The
        // later one-byte reads that expect silence depend on this to notice a reply that is too
        // long.
        const ssize_t n = read(fd, buffer, std::min(sizeof buffer, count - out.size()));
        if (n > 0)
            out.insert(out.end(), buffer, buffer + n);
        else if (n == 0 || (errno != EAGAIN && errno != EINTR))
            break;
    }
    return out;
}

// A short write counts as a failure, because a request sent in two parts could reach the simulator
// as two frames. The ASSERT leaves only this helper; the calling test runs on and fails again at
// its next check.
void writeBytes(int fd, const Bytes &bytes)
{
    ASSERT_EQ(write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
}

// Frames are binary, and a terminal in its default mode acts on some of their bytes: 0x03 is the
// interrupt character and 0x04 end of input. It would also echo, translate line ends and hold
// input back until a newline.
void makeRaw(int fd)
{
    termios tio {};
    ASSERT_EQ(tcgetattr(fd, &tio), 0);
    cfmakeraw(&tio);
    ASSERT_EQ(tcsetattr(fd, TCSANOW, &tio), 0);
}

// Returns -1 if the path cannot be opened, so one ASSERT_GE in the caller also catches a simulator
// that printed no path. O_NOCTTY stops the pty from becoming the test's controlling terminal, and
// O_NONBLOCK leaves the waiting to poll in readBytes.
int openRaw(const std::string &path)
{
    const int fd = open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    if (fd >= 0)
        makeRaw(fd);
    return fd;
}

// mkdtemp replaces the X characters in the string it is given, so pattern holds the real path on
// success. An empty result means failure. The caller removes the folder.
std::string makeTempDir()
{
    std::string pattern = (std::filesystem::temp_directory_path() / "rn-sim-XXXXXX").string();
    return mkdtemp(pattern.data()) ? pattern : std::string();
}

// The program as a child process, its standard output and error read through pipes.
class SimProcess {
public:
    // Takes the arguments by value because the program's name is put in front and argv points into
    // these very strings, which have to stay in place until posix_spawn returns. If a pipe cannot
    // be made, the pid and both descriptors stay -1, and firstLine() and waitForLog() then fail
    // without waiting.
    explicit SimProcess(std::vector<std::string> args)
    {
        args.insert(args.begin(), RN_SIM_PROGRAM);
        int out[2];
        int err[2];
        if (pipe(out) != 0 || pipe(err) != 0)
            return;
        // In the child, the write ends become standard output and error, and the read ends, which
        // belong to the test, are closed.
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
        posix_spawn_file_actions_adddup2(&actions, err[1], STDERR_FILENO);
        posix_spawn_file_actions_addclose(&actions, out[0]);
        posix_spawn_file_actions_addclose(&actions, err[0]);
        std::vector<char *> argv;
        for (std::string &a : args)
            argv.push_back(a.data());
        // posix_spawn finds the end of the arguments by this null pointer.
        argv.push_back(nullptr);
        if (posix_spawn(&m_pid, argv[0], &actions, nullptr, argv.data(), environ) != 0)
            m_pid = -1;
        posix_spawn_file_actions_destroy(&actions);
        // The parent has to give up its write ends. While one is open, reading the pipe never
        // reports the end of the stream, and output() would wait out its full patience even after
        // the program has gone.
        close(out[1]);
        close(err[1]);
        m_out = out[0];
        m_err = err[0];
    }

    ~SimProcess()
    {
        // Runs when a test leaves early on an ASSERT or has no need of the exit status. SIGKILL
        // cannot be ignored, so the wait that clears the zombie ends. After stop() or reap() the
        // pid is -1 and nothing is signalled.
        if (m_pid > 0) {
            kill(m_pid, SIGKILL);
            waitpid(m_pid, nullptr, 0);
        }
        if (m_out >= 0)
            close(m_out);
        if (m_err >= 0)
            close(m_err);
    }

    // The first line of standard output: the path to open.
    std::string firstLine()
    {
        const std::int64_t deadline = nowNs() + std::int64_t(kPatienceMs) * 1'000'000;
        // Each pump() adds what has arrived to m_stdout until a newline is there. If the program
        // ends or the time runs out first, the result is empty. Text after the newline stays in
        // m_stdout, so output() still returns it.
        while (m_stdout.find('\n') == std::string::npos && pump(m_out, m_stdout, deadline)) { }
        const auto end = m_stdout.find('\n');
        return end == std::string::npos ? std::string() : m_stdout.substr(0, end);
    }

    // Waits for text on standard error after what an earlier wait found.
    bool waitForLog(const std::string &text)
    {
        const std::int64_t deadline = nowNs() + std::int64_t(kPatienceMs) * 1'000'000;
        for (;;) {
            // Searches what is already held before reading more, as one read can bring several log
            // lines. Each search starts at the cursor and not at the newest bytes, so a text split
            // over two reads is still found.
            const auto at = m_stderr.find(text, m_logCursor);
            if (at != std::string::npos) {
                // Moving past the match makes each wait need a fresh occurrence: two equal
                // requests need two equal "rx" lines. Waits must therefore follow the order of the
                // log, since text before the cursor is not looked at again.
                m_logCursor = at + text.size();
                return true;
            }
            if (!pump(m_err, m_stderr, deadline))
                return false;
        }
    }

    // Sends the signal and returns the exit status (-1 if it did not exit normally).
    int stop(int signal = SIGTERM)
    {
        // Nothing to signal: the program did not start, or it has been waited for already.
        if (m_pid <= 0)
            return -1;
        kill(m_pid, signal);
        return reap();
    }

    // Waits for the program to end by itself.
    int reap()
    {
        int status = 0;
        const pid_t pid = m_pid;
        // Cleared before the wait so that the destructor cannot signal a process number the system
        // may have given to another process by then.
        m_pid = -1;
        // Death by a signal counts as -1, so a test that expects stop() to return 0 also proves
        // that the program handles SIGTERM or SIGINT and ends in order.
        if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status))
            return -1;
        return WEXITSTATUS(status);
    }

    // Reads to the end of the stream, so it is meant for runs that end by themselves; with a
    // serving simulator it returns only after a full patience without output. Calling it before
    // reap() keeps the child from blocking on a full pipe while the test waits for its exit.
    const std::string &output()
    {
        while (pump(m_out, m_stdout, nowNs() + std::int64_t(kPatienceMs) * 1'000'000)) { }
        return m_stdout;
    }

private:
    // Does one poll and at most one read, so callers loop over it. False means no more is to be
    // had in time: no descriptor, deadline passed, end of stream or an error.
    static bool pump(int fd, std::string &into, std::int64_t deadline)
    {
        const std::int64_t left = (deadline - nowNs()) / 1'000'000;
        if (fd < 0 || left <= 0)
            return false;
        pollfd pfd { fd, POLLIN, 0 };
        if (poll(&pfd, 1, static_cast<int>(left)) <= 0)
            return false;
        char buffer[512];
        const ssize_t n = read(fd, buffer, sizeof buffer);
        if (n <= 0)
            return false;
        into.append(buffer, static_cast<std::size_t>(n));
        return true;
    }

    pid_t m_pid = -1;
    int m_out = -1;
    int m_err = -1;
    std::string m_stdout;
    std::string m_stderr;
    // Index into m_stderr just past the last text found. m_stderr only grows, so the index stays
    // valid.
    std::size_t m_logCursor = 0;
};

// The simulator on a pty, fast and talkative, with fixed readings, and any switches of a case.
std::vector<std::string> fixedSensor(const std::vector<std::string> &extra = {})
{
    // The -v is needed by the tests, which wait for the "rx" lines in the log. Fixed readings give
    // the known frame kReply2500And6000 for kRequest at address 1. The switches of a case go last.
    std::vector<std::string> args { "--pty", "--no-timing", "-v", "--temperature", "25",
        "--humidity", "60", "--exit-with-parent" };
    args.insert(args.end(), extra.begin(), extra.end());
    return args;
}

// Closes a descriptor at the end of its scope, also when an ASSERT leaves the test. It can hold -1
// from a failed open, which is not closed. It cannot be copied, as two owners would close the same
// number twice.
class Fd {
public:
    explicit Fd(int fd) : m_fd(fd) { }
    ~Fd()
    {
        if (m_fd >= 0)
            close(m_fd);
    }
    Fd(const Fd &) = delete;
    Fd &operator=(const Fd &) = delete;
    int get() const { return m_fd; }

private:
    int m_fd;
};

// --- Readings --------------------------------------------------------------------------------

struct ReadingCase {
    const char *name;
    const char *temperature;
    const char *humidity;
    // The register as it is on the wire, in hundredths, with negative values in two's complement.
    std::uint16_t temperatureWord;
    std::uint16_t humidityWord;
};

// GoogleTest finds this overload through the type's namespace and prints the case name in its
// messages instead of the raw bytes of the struct.
void PrintTo(const ReadingCase &c, std::ostream *os)
{
    *os << c.name;
}

class SimReadings : public ::testing::TestWithParam<ReadingCase> { };

TEST_P(SimReadings, ReplyCarriesTheGivenValues)
{
    const ReadingCase &c = GetParam();
    SimProcess sim({ "--pty", "--no-timing", "--temperature", c.temperature, "--humidity",
        c.humidity, "--exit-with-parent" });
    const std::string path = sim.firstLine();
    ASSERT_FALSE(path.empty());
    Fd port(openRaw(path));
    ASSERT_GE(port.get(), 0) << path;

    writeBytes(port.get(), kRequest);
    const Bytes reply = readBytes(port.get(), 9);
    ASSERT_EQ(reply.size(), 9u);
    EXPECT_TRUE(crcChecks(reply));
    EXPECT_EQ(reply[0], 0x01);
    EXPECT_EQ(reply[1], 0x03);
    EXPECT_EQ(reply[2], 0x04);
    // The bytes are promoted to int, so the value lies between 0 and 65535 and a negative
    // temperature is compared as its unsigned word.
    EXPECT_EQ(reply[3] << 8 | reply[4], c.temperatureWord);
    EXPECT_EQ(reply[5] << 8 | reply[6], c.humidityWord);
    EXPECT_EQ(sim.stop(), 0);
}

// 23.45 becomes 2345, or 0x0929, and 56.78 becomes 5678, or 0x162E. For -1.5 the value is -150,
// sent as 65536 - 150 = 65386, or 0xFF6A.
INSTANTIATE_TEST_SUITE_P(Values, SimReadings,
    ::testing::Values(ReadingCase { "Nominal", "25", "60", 0x09C4, 0x1770 },
        ReadingCase { "Hundredths", "23.45", "56.78", 0x0929, 0x162E },
        ReadingCase { "BelowZero", "-1.5", "0", 0xFF6A, 0x0000 }),
    [](const auto &info) { return info.param.name; });

TEST(SimReadings, DriftStaysNearNominal)
{
    SimProcess sim({ "--pty", "--no-timing", "--exit-with-parent" });
    Fd port(openRaw(sim.firstLine()));
    ASSERT_GE(port.get(), 0);
    writeBytes(port.get(), kRequest);
    const Bytes reply = readBytes(port.get(), 9);
    ASSERT_EQ(reply.size(), 9u);
    EXPECT_TRUE(crcChecks(reply));
    // With no readings given, the values may move around 25.00 and 60.00, so only a band of 0.10
    // on each side is checked.
    EXPECT_NEAR(reply[3] << 8 | reply[4], 2500, 10);
    EXPECT_NEAR(reply[5] << 8 | reply[6], 6000, 10);
}

// The readings step up by one hundredth at each reply, from the given ones.
TEST(SimReadings, StepReadingsChangeAtEveryReply)
{
    SimProcess sim({ "--pty", "--no-timing", "--temperature", "-0.01", "--humidity", "60",
        "--step-readings", "--exit-with-parent" });
    Fd port(openRaw(sim.firstLine()));
    ASSERT_GE(port.get(), 0);
    for (int n = 0; n < 3; ++n) {
        writeBytes(port.get(), kRequest);
        const Bytes reply = readBytes(port.get(), 9);
        ASSERT_EQ(reply.size(), 9u);
        EXPECT_TRUE(crcChecks(reply));
        // Starting at -0.01 takes the count through zero: the words are 0xFFFF, 0x0000 and 0x0001.
        // The cast to 16 signed bits turns the first into -1; without it, 65535 would be compared.
        EXPECT_EQ(std::int16_t(reply[3] << 8 | reply[4]), -1 + n) << n;
        EXPECT_EQ(reply[5] << 8 | reply[6], 6000 + n) << n;
    }
    EXPECT_EQ(sim.stop(), 0);
}

// --- Faults ----------------------------------------------------------------------------------

// What one reply looks like: garbage bytes, then the first `keep` bytes of the good reply,
// its CRC bytes spoiled or not.
struct Expect {
    std::size_t garbage;
    // At most 9, as it also indexes the good reply. The garbage in front is only counted; what its
    // bytes are is not checked.
    std::size_t keep;
    bool crcSpoiled;
};

constexpr Expect kGood { 0, 9, false };
// Reading zero bytes returns at once, so silence is not checked at that step. A stray reply would
// show up in the next exchange or in the read that ends the test.
constexpr Expect kNone { 0, 0, false };

struct FaultCase {
    const char *name;
    std::vector<std::string> args;
    // Entry i belongs to request i of one and the same process, so --fault-every counts through
    // the whole list.
    std::vector<Expect> replies;
};

void PrintTo(const FaultCase &c, std::ostream *os)
{
    *os << c.name;
}

class SimFaults : public ::testing::TestWithParam<FaultCase> { };

TEST_P(SimFaults, ReplyChangesAsPromised)
{
    const FaultCase &c = GetParam();
    SimProcess sim(fixedSensor(c.args));
    Fd port(openRaw(sim.firstLine()));
    ASSERT_GE(port.get(), 0);

    for (std::size_t i = 0; i < c.replies.size(); ++i) {
        const Expect &e = c.replies[i];
        writeBytes(port.get(), kRequest);
        const Bytes got = readBytes(port.get(), e.garbage + e.keep);
        ASSERT_EQ(got.size(), e.garbage + e.keep) << "reply " << i;
        for (std::size_t k = 0; k < e.keep; ++k) {
            // Bytes 7 and 8 of the good reply are its CRC. When spoiled, each one present has to
            // differ and all the others have to match; a reply cut to 8 bytes shows only byte 7.
            const bool spoiled = e.crcSpoiled && k >= 7;
            EXPECT_EQ(got[e.garbage + k] != kReply2500And6000[k], spoiled)
                << "reply " << i << " byte " << k;
        }
        // The next request must not join this one in a single frame.
        ASSERT_TRUE(sim.waitForLog("rx 01 03 00 00 00 02 C4 0B")) << "reply " << i;
    }
    // Nothing beyond what was promised: by now the program has logged its last reply.
    EXPECT_TRUE(readBytes(port.get(), 1, 200).empty());
}

// In EveryThirdCombined, requests 1, 2 and 4 get the good reply. For the third, 2 + 9 = 11 bytes
// are read, got[2] to got[8] must equal the first seven good bytes, and got[9] and got[10] must
// differ from B6 and 46.
INSTANTIATE_TEST_SUITE_P(Switches, SimFaults,
    ::testing::Values(FaultCase { "None", {}, { kGood, kGood } },
        FaultCase { "CorruptCrc", { "--fault-corrupt-crc" }, { { 0, 9, true }, { 0, 9, true } } },
        FaultCase { "Truncate", { "--fault-truncate", "4" }, { { 0, 4, false }, { 0, 4, false } } },
        FaultCase { "TruncateKeepsSpoiledCrc", { "--fault-truncate", "8", "--fault-corrupt-crc" },
            { { 0, 8, true } } },
        FaultCase { "Garbage", { "--fault-garbage", "3" }, { { 3, 9, false }, { 3, 9, false } } },
        FaultCase { "Silent", { "--fault-silent" }, { kNone, kNone } },
        FaultCase { "EverySecondSilent", { "--fault-silent", "--fault-every", "2" },
            { kGood, kNone, kGood, kNone } },
        FaultCase { "EveryThirdCombined",
            { "--fault-garbage", "2", "--fault-corrupt-crc", "--fault-every", "3" },
            { kGood, kGood, { 2, 9, true }, kGood } }),
    [](const auto &info) { return info.param.name; });

// Faults that put other bytes on the line than the reply: exactly what comes back for each
// request, in order.
struct LineCase {
    const char *name;
    std::vector<std::string> args;
    // An empty second part stands for silence.
    std::vector<std::pair<Bytes, Bytes>> exchanges; // request, every byte that comes back
};

void PrintTo(const LineCase &c, std::ostream *os)
{
    *os << c.name;
}

// "01 03 ...", as the simulator logs a frame.
std::string hexText(const Bytes &bytes)
{
    // The text is searched for in the log, so it has to match to the letter: two capital digits
    // for each byte, one space between bytes and none at the end.
    std::string out;
    char pair[4];
    for (std::uint8_t b : bytes) {
        std::snprintf(pair, sizeof pair, "%02X", b);
        out += (out.empty() ? "" : " ") + std::string(pair);
    }
    return out;
}

Bytes join(const Bytes &a, const Bytes &b)
{
    Bytes out = a;
    out.insert(out.end(), b.begin(), b.end());
    return out;
}

// A Modbus exception repeats the function code with its top bit set and then gives the reason:
// 0x03 becomes 0x83 here, and 0x04 becomes 0x84 in kInputException02.
const Bytes kException02 { 0x01, 0x83, 0x02, 0xC0, 0xF1 };
const Bytes kException04 { 0x01, 0x83, 0x04, 0x40, 0xF3 };
const Bytes kInputRead { 0x01, 0x04, 0x00, 0x00, 0x00, 0x02, 0x71, 0xCB };
const Bytes kInputException02 { 0x01, 0x84, 0x02, 0xC2, 0xC1 };
// Sent to address 0xFA, or 250, to which every live sensor answers. The reply starts with the
// sensor's own address and carries it again as its data word, here 1.
const Bytes kAddressRead { 0xFA, 0x25, 0x02, 0x00, 0x00, 0x01, 0x99, 0xFE };
const Bytes kAddressReply { 0x01, 0x25, 0x02, 0x00, 0x01, 0x72, 0xCC };
// kRequest with its last byte raised from 0B to 0C, so the CRC fails.
const Bytes kBadCrc { 0x01, 0x03, 0x00, 0x00, 0x00, 0x02, 0xC4, 0x0C };

class SimLineFaults : public ::testing::TestWithParam<LineCase> { };

// Runs the exchanges of a case in order against one process, so faults, counters and written
// settings carry over from one to the next. SimLineFaults and SimBus share it.
void expectExactly(const LineCase &c)
{
    SimProcess sim(fixedSensor(c.args));
    Fd port(openRaw(sim.firstLine()));
    ASSERT_GE(port.get(), 0);

    for (std::size_t i = 0; i < c.exchanges.size(); ++i) {
        const auto &[request, back] = c.exchanges[i];
        writeBytes(port.get(), request);
        EXPECT_EQ(readBytes(port.get(), back.size()), back) << "exchange " << i;
        // The log line shows that the program has dealt with this request. Only then does a quiet
        // line mean that nothing more is coming, and only then is the next request sure to be a
        // frame of its own.
        ASSERT_TRUE(sim.waitForLog("rx " + hexText(request))) << "exchange " << i;
        EXPECT_TRUE(readBytes(port.get(), 1, 100).empty()) << "more after exchange " << i;
    }
}

TEST_P(SimLineFaults, LineCarriesExactly)
{
    expectExactly(GetParam());
}

// With an echo, the request comes back in front of the answer: 8 + 9 = 17 bytes for a read, 8 + 7
// = 15 for the address and 8 + 5 = 13 for an exception.
INSTANTIATE_TEST_SUITE_P(Switches, SimLineFaults,
    ::testing::Values(LineCase { "Exception02", { "--fault-exception", "2" },
                          { { kRequest, kException02 }, { kInputRead, kInputException02 } } },
        LineCase { "Exception04EverySecond", { "--fault-exception", "4", "--fault-every", "2" },
            { { kRequest, kReply2500And6000 }, { kRequest, kException04 } } },
        // Only register reads are refused.
        LineCase { "ExceptionLeavesOtherRequests", { "--fault-exception", "2" },
            { { kAddressRead, kAddressReply } } },
        LineCase { "Echo", { "--fault-echo" },
            { { kRequest, join(kRequest, kReply2500And6000) },
                { kAddressRead, join(kAddressRead, kAddressReply) } } },
        // The adapter echoes what it sends, answered or not.
        LineCase { "EchoOfUnansweredRequests", { "--fault-echo" }, { { kBadCrc, kBadCrc } } },
        LineCase {
            "EchoWhileSilent", { "--fault-echo", "--fault-silent" }, { { kRequest, kRequest } } },
        LineCase { "EchoThenException", { "--fault-echo", "--fault-exception", "2" },
            { { kRequest, join(kRequest, kException02) } } }),
    [](const auto &info) { return info.param.name; });

// --- Several sensors on the line ------------------------------------------------------------

Bytes readAt(std::uint8_t address)
{
    // readAt(1) gives the same bytes as kRequest. Only requests are built with appendCrc(); the
    // expected replies are written out, so they do not depend on that function.
    Bytes r { address, 0x03, 0x00, 0x00, 0x00, 0x02 };
    rn::appendCrc(r);
    return r;
}

const Bytes kReadAt250 { 0xFA, 0x03, 0x00, 0x00, 0x00, 0x02, 0xD1, 0x80 };
// 25.00 and 60.00 at the first address of the list, 0.50 more in both at each next one.
const Bytes kReplyFrom2 { 0x02, 0x03, 0x04, 0x09, 0xF6, 0x17, 0xA2, 0xA4, 0xD4 };
// The third sensor of the list is two steps up: 2500 + 2 * 50 = 2600, or 0x0A28, and 6000 + 100 =
// 6100, or 0x17D4.
const Bytes kReplyFrom3 { 0x03, 0x03, 0x04, 0x0A, 0x28, 0x17, 0xD4, 0x55, 0x8C };
// The replies of 1 and 2 on the wire at once, each byte the AND of both.
const Bytes kCollisionOf1And2 { 0x00, 0x03, 0x04, 0x09, 0xC4, 0x17, 0x20, 0xA4, 0x44 };
const Bytes kNothing {};

// Values go by the place in the address list, not by the address. With "2,1,3-3", sensor 2 comes
// first and reports 25.00 (0x09C4), while sensor 3 is still third and keeps the reply it has with
// "1-3".
class SimBus : public ::testing::TestWithParam<LineCase> { };

TEST_P(SimBus, OneFrameOnTheLine)
{
    expectExactly(GetParam());
}

// The broadcast write of 0xFFB0, or -80, lowers both temperatures: 2500 becomes 2420 (0x0974) and
// 2550 becomes 2470 (0x09A6). With --die 2:2:3, sensor 2 answers two requests, misses three and
// then answers again; the read of sensor 1 in between does not count towards the three. With --die
// 1:1, which has no third number, sensor 1 stays dead, so the read at address 250 gets a clean
// reply from sensor 2 alone.
INSTANTIATE_TEST_SUITE_P(Sensors, SimBus,
    ::testing::Values(LineCase { "EachAddressItsOwnValues", { "--address", "1-3" },
                          { { readAt(3), kReplyFrom3 }, { readAt(1), kReply2500And6000 },
                              { readAt(2), kReplyFrom2 }, { readAt(4), kNothing } } },
        LineCase { "ListOfRanges", { "--address", "2,1,3-3" },
            { { readAt(2), { 0x02, 0x03, 0x04, 0x09, 0xC4, 0x17, 0x70, 0x85, 0x46 } },
                { readAt(3), kReplyFrom3 } } },
        LineCase {
            "AnyAddressCollides", { "--address", "1-2" }, { { kReadAt250, kCollisionOf1And2 } } },
        LineCase { "AnyAddressCleanWithOneAlive", { "--address", "1-3", "--silent", "2-3" },
            { { kReadAt250, kReply2500And6000 }, { kAddressRead, kAddressReply } } },
        LineCase { "BroadcastReachesAll", { "--address", "1-2" },
            { { { 0x00, 0x06, 0x0A, 0x00, 0xFF, 0xB0, 0xCB, 0x87 }, kNothing }, // -0.80
                { readAt(1), { 0x01, 0x03, 0x04, 0x09, 0x74, 0x17, 0x70, 0xB7, 0xA1 } },
                { readAt(2), { 0x02, 0x03, 0x04, 0x09, 0xA6, 0x17, 0xA2, 0xA4, 0xC5 } } } },
        LineCase { "SilentFromTheStart", { "--address", "1-3", "--silent", "3,1" },
            { { readAt(3), kNothing }, { readAt(1), kNothing }, { readAt(2), kReplyFrom2 },
                { readAt(3), kNothing } } },
        LineCase { "DiesAndComesBack", { "--address", "1-2", "--die", "2:2:3" },
            { { readAt(2), kReplyFrom2 }, { readAt(2), kReplyFrom2 }, { readAt(2), kNothing },
                { readAt(1), kReply2500And6000 }, { readAt(2), kNothing }, { readAt(2), kNothing },
                { readAt(2), kReplyFrom2 }, { readAt(2), kReplyFrom2 } } },
        LineCase { "DiesForGood", { "--address", "1-2", "--die", "1:1" },
            { { readAt(1), kReply2500And6000 }, { readAt(1), kNothing },
                { kReadAt250, kReplyFrom2 }, { readAt(1), kNothing } } },
        LineCase { "InvalidReadings", { "--address", "1-2", "--invalid-readings", "2" },
            { { readAt(2), { 0x02, 0x03, 0x04, 0xFF, 0xFF, 0xFF, 0xFF, 0xC8, 0xA7 } },
                { readAt(1), kReply2500And6000 } } }),
    [](const auto &info) { return info.param.name; });

// The log and the reply log say who answered.
TEST(SimBus, LogsNameTheSenders)
{
    const std::string dir = makeTempDir();
    ASSERT_FALSE(dir.empty());
    const std::string log = dir + "/replies.log";
    SimProcess sim(fixedSensor({ "--address", "1-3", "--silent", "3", "--reply-log", log }));
    // Waited for first because it is logged before any request; a later wait would have moved the
    // cursor past it.
    ASSERT_TRUE(sim.waitForLog("rn6402k-sim: addresses 1, 2, 3 on "));
    Fd port(openRaw(sim.firstLine()));
    ASSERT_GE(port.get(), 0);

    writeBytes(port.get(), readAt(2));
    EXPECT_EQ(readBytes(port.get(), 9), kReplyFrom2);
    EXPECT_TRUE(sim.waitForLog("rx 02 03 00 00 00 02 C4 38: answered by 2, reply 1: 02 03"));
    // Sensors 1 and 2 both answer while 3 is silent. Their bytes are combined by AND: 01 and 02
    // give 00, 70 and A2 give 20, and the CRC bytes B6 46 and A4 D4 give A4 44.
    writeBytes(port.get(), kReadAt250);
    EXPECT_EQ(readBytes(port.get(), 9), kCollisionOf1And2);
    EXPECT_TRUE(sim.waitForLog("rx FA 03 00 00 00 02 D1 80: collision of 1, 2, dead: 3, reply 2: "
                               "00 03 04 09 C4 17 20 A4 44"));
    writeBytes(port.get(), readAt(3));
    // The newline right after "dead: 3" proves that the log line names no reply. The reply log
    // checked below has no entry for this request either.
    EXPECT_TRUE(sim.waitForLog("rx 03 03 00 00 00 02 C5 E9: dead: 3\n"));
    // Stopped before the reply log is read, so that nothing is still being written to it.
    EXPECT_EQ(sim.stop(), 0);

    std::ifstream in(log);
    std::vector<std::string> lines;
    // Drops the first two fields of each line, a running number and a time, since the time differs
    // from run to run. The reply bytes and the senders remain, as in "00030409C41720A444 1+2".
    for (std::string line; std::getline(in, line);)
        lines.push_back(line.substr(line.find(' ', line.find(' ') + 1) + 1));
    EXPECT_EQ(
        lines, (std::vector<std::string> { "02030409F617A2A4D4 2", "00030409C41720A444 1+2" }));
    std::filesystem::remove_all(dir);
}

// --- Framing ---------------------------------------------------------------------------------

TEST(SimFraming, GarbageResyncsAtTheNextGap)
{
    SimProcess sim(fixedSensor());
    Fd port(openRaw(sim.firstLine()));
    ASSERT_GE(port.get(), 0);

    // Garbage and request go out in a single write, so there is no pause between them that would
    // let the simulator take the last 8 bytes as a frame.
    Bytes burst { 0x00, 0x11, 0x22 };
    burst.insert(burst.end(), kRequest.begin(), kRequest.end());
    writeBytes(port.get(), burst);
    // One frame of 11 bytes, its CRC spoiled by the garbage in front.
    ASSERT_TRUE(sim.waitForLog("rx 00 11 22 01 03 00 00 00 02 C4 0B: bad CRC"));
    EXPECT_TRUE(readBytes(port.get(), 1, 50).empty());

    // Sent only after the bad frame has been logged; earlier, these bytes could have been added to
    // it.
    writeBytes(port.get(), kRequest);
    EXPECT_EQ(readBytes(port.get(), 9), kReply2500And6000);
}

// Frames the line delimits by its silences, each answered as a Modbus slave answers it.
struct FrameStep {
    // Parsed into the bytes to send and also searched for in the log, so it has to keep the log's
    // form of two capital digits and single spaces.
    std::string request; // as the program logs it
    std::string reply; // "" for silence
};

struct FrameCase {
    const char *name;
    std::vector<FrameStep> steps;
};

void PrintTo(const FrameCase &c, std::ostream *os)
{
    *os << c.name;
}

Bytes bytesOf(const std::string &hex)
{
    // Reads hexadecimal numbers separated by blanks, so an empty text gives an empty frame, which
    // SimFrames takes as silence.
    Bytes out;
    std::istringstream in(hex);
    unsigned byte = 0;
    while (in >> std::hex >> byte)
        out.push_back(static_cast<std::uint8_t>(byte));
    return out;
}

class SimFrames : public ::testing::TestWithParam<FrameCase> { };

TEST_P(SimFrames, AnsweredAsASlave)
{
    // One process serves all steps of a case, because later steps depend on what earlier ones
    // wrote.
    SimProcess sim(fixedSensor());
    Fd port(openRaw(sim.firstLine()));
    ASSERT_GE(port.get(), 0);

    for (const FrameStep &step : GetParam().steps) {
        const Bytes reply = bytesOf(step.reply);
        writeBytes(port.get(), bytesOf(step.request));
        if (!reply.empty()) {
            EXPECT_EQ(readBytes(port.get(), reply.size()), reply) << step.request;
        }
        // Logged once its reply, if any, is out; nothing more may follow.
        ASSERT_TRUE(sim.waitForLog("rx " + step.request + ":")) << step.request;
        EXPECT_TRUE(readBytes(port.get(), 1, 50).empty()) << step.request;
    }
}

// After the two broadcast writes the sensor no longer answers at address 1 but at 5, and its
// temperature is 2420 (0x0974) instead of 2500. In the second case, functions 10 and 11 are
// refused with their top bit set and code 01, whatever the length of the frame, and the plain read
// after them is still answered.
INSTANTIATE_TEST_SUITE_P(Frames, SimFrames,
    ::testing::Values(FrameCase { "BroadcastWrites",
                          {
                              { "00 06 0A 00 FF B0 CB 87", "" },
                              { "00 06 0B 00 00 05 4A 3C", "" },
                              { "01 03 00 00 00 02 C4 0B", "" },
                              { "05 03 00 00 00 02 C5 8F", "05 03 04 09 74 17 70 F2 61" },
                          } },
        FrameCase { "OtherFunctionsAtAnyLength",
            {
                { "01 10 00 00 00 02 04 00 64 00 C8 B3 E6", "01 90 01 8D C0" },
                { "01 11 C0 2C", "01 91 01 8C 50" },
                { "01 25 02 00 00 01 00 74 A5", "" },
                { "01 03 00 00 00 02 C4 0B", "01 03 04 09 C4 17 70 B6 46" },
            } }),
    [](const auto &info) { return info.param.name; });

// --- Wire timing -----------------------------------------------------------------------------

struct TimingCase {
    const char *name;
    unsigned baud;
    double turnaroundMs;
};

void PrintTo(const TimingCase &c, std::ostream *os)
{
    *os << c.name;
}

class SimTiming : public ::testing::TestWithParam<TimingCase> { };

TEST_P(SimTiming, ReplyTakesAtLeastTheWireTime)
{
    const TimingCase &c = GetParam();
    const std::string dir = makeTempDir();
    ASSERT_FALSE(dir.empty());
    const std::string log = dir + "/replies.log";
    // No --no-timing here, unlike in the other tests: the delays themselves are under test.
    SimProcess sim({ "--pty", "--baud", std::to_string(c.baud), "--turnaround-ms",
        std::to_string(c.turnaroundMs), "--temperature", "25", "--humidity", "60", "--reply-log",
        log, "--exit-with-parent" });
    Fd port(openRaw(sim.firstLine()));
    ASSERT_GE(port.get(), 0);

    // 8 request characters, the 3.5-character gap (1.5 ms at least), the turnaround, 9 reply
    // characters, 10 bits each.
    const double charMs = 10'000.0 / c.baud;
    // At 9600 baud a character takes about 1.042 ms, so 17 take 17.71 ms; with a gap of 3.65 ms
    // and a turnaround of 5 ms the least time is about 26.35 ms. At 19200 the gap is about 1.82
    // ms, still above the fixed 1.5 ms.
    const double floorMs = (8 + 9) * charMs + std::max(3.5 * charMs, 1.5) + c.turnaroundMs;

    // Taken before the write, so the measured time can only be longer than the exchange itself.
    const std::int64_t sent = nowNs();
    writeBytes(port.get(), kRequest);
    const Bytes reply = readBytes(port.get(), 9);
    const std::int64_t received = nowNs();
    ASSERT_EQ(reply, kReply2500And6000);
    // Only a lower limit is checked, as a busy machine may delay the reply by any amount. The 0.05
    // ms allows for small differences in measuring.
    EXPECT_GE((received - sent) / 1e6, floorMs - 0.05);

    std::string line;
    const std::int64_t deadline = nowNs() + std::int64_t(kPatienceMs) * 1'000'000;
    // The reply can arrive before its log line is complete, so the file is opened again every 5
    // ms. Reaching the end of the file inside getline means the newline is still missing, and the
    // partial line is thrown away.
    while (line.empty() && nowNs() < deadline) {
        std::ifstream in(log);
        std::getline(in, line);
        if (line.empty() || in.eof())
            line.clear(); // not yet a whole line
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    std::istringstream fields(line);
    unsigned long long seq = 0;
    long long lastByteNs = 0;
    std::string bytes;
    ASSERT_TRUE(fields >> seq >> lastByteNs >> bytes) << line;
    EXPECT_EQ(seq, 1u);
    EXPECT_EQ(bytes, "01030409C41770B646");
    // The time the program logged for the last byte has to respect the same limit, independent of
    // how late this test was woken to read it.
    EXPECT_GE((lastByteNs - sent) / 1e6, floorMs - 0.05);

    EXPECT_EQ(sim.stop(), 0);
    std::filesystem::remove_all(dir);
}

INSTANTIATE_TEST_SUITE_P(Baud, SimTiming,
    ::testing::Values(TimingCase { "At9600", 9600, 5 }, TimingCase { "At4800", 4800, 0 },
        TimingCase { "At19200", 19200, 2 }),
    [](const auto &info) { return info.param.name; });

// --- Line speed ------------------------------------------------------------------------------

struct SpeedCase {
    const char *name;
    std::vector<std::string> args;
    unsigned lineBaud; // what the tool's side sets
    bool answered;
};

void PrintTo(const SpeedCase &c, std::ostream *os)
{
    *os << c.name;
}

class SimSpeed : public ::testing::TestWithParam<SpeedCase> { };

TEST_P(SimSpeed, AnswersOnlyAtItsOwnSpeed)
{
    const SpeedCase &c = GetParam();
    SimProcess sim(fixedSensor(c.args));
    Fd port(openRaw(sim.firstLine()));
    ASSERT_GE(port.get(), 0);
    // Set after the port is opened and made raw, and before the request, because the simulator
    // compares this speed with its own.
    ASSERT_TRUE(rn::sim::setLineSpeed(port.get(), c.lineBaud));

    writeBytes(port.get(), kRequest);
    if (c.answered) {
        EXPECT_EQ(readBytes(port.get(), 9), kReply2500And6000);
        return;
    }
    // The log line proves that the request arrived and was turned down for its speed; silence
    // alone could also mean that it was not yet handled.
    ASSERT_TRUE(sim.waitForLog("sent at " + std::to_string(c.lineBaud) + " baud, not heard"));
    EXPECT_TRUE(readBytes(port.get(), 1, 200).empty());
    // Still there: at its own speed it answers.
    ASSERT_TRUE(rn::sim::setLineSpeed(port.get(), 19200));
    writeBytes(port.get(), kRequest);
    EXPECT_EQ(readBytes(port.get(), 9), kReply2500And6000);
}

INSTANTIATE_TEST_SUITE_P(Baud, SimSpeed,
    ::testing::Values(SpeedCase { "Same", { "--baud", "19200" }, 19200, true },
        SpeedCase { "Slower", { "--baud", "19200" }, 9600, false },
        SpeedCase { "NoTermiosConstant", { "--baud", "19200" }, 14400, false },
        SpeedCase { "DefaultIs9600", {}, 9600, true },
        SpeedCase { "AnyBaud", { "--baud", "19200", "--any-baud" }, 4800, true }),
    [](const auto &info) { return info.param.name; });

// --- Lines -----------------------------------------------------------------------------------

TEST(SimLine, LinkFollowsThePtyAndSurvivesReopening)
{
    const std::string dir = makeTempDir();
    ASSERT_FALSE(dir.empty());
    const std::string link = dir + "/COM4";
    SimProcess sim({ "--pty", "--no-timing", "--temperature", "25", "--humidity", "60", "--link",
        link, "--exit-with-parent" });
    const std::string path = sim.firstLine();
    ASSERT_FALSE(path.empty());
    std::error_code ec;
    EXPECT_EQ(std::filesystem::read_symlink(link, ec).string(), path);

    // The port is closed at the end of each round, which leaves the test with no open end of the
    // pty. The simulator has to survive that and answer when the link is opened again.
    for (int round = 0; round < 3; ++round) {
        Fd port(openRaw(link));
        ASSERT_GE(port.get(), 0) << "round " << round;
        writeBytes(port.get(), kRequest);
        EXPECT_EQ(readBytes(port.get(), 9), kReply2500And6000) << "round " << round;
    }

    EXPECT_EQ(sim.stop(SIGINT), 0);
    // symlink_status looks at the link itself, so a link left behind is found even though the pty
    // it points to has gone.
    EXPECT_FALSE(std::filesystem::is_symlink(std::filesystem::symlink_status(link, ec)));
    std::filesystem::remove_all(dir);
}

TEST(SimLine, ServesAnExistingDevice)
{
    // Here the test makes the pty and keeps the master side, while the simulator opens the slave
    // side by its path. The test holds the slave open too, since on Linux reading the master fails
    // once no one has the slave open.
    int master = -1;
    int slave = -1;
    ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
    Fd masterFd(master);
    Fd slaveFd(slave);
    makeRaw(master);
    const std::string device = ttyname(slave);
    // openpty gives a blocking descriptor; readBytes is written for one that does not block.
    fcntl(master, F_SETFL, fcntl(master, F_GETFL) | O_NONBLOCK);

    SimProcess sim({ "--device", device, "--no-timing", "--address", "7", "--temperature", "25",
        "--humidity", "60", "--exit-with-parent" });
    // Also serves as the wait for the start: the request below is sent once the program has
    // printed its path.
    EXPECT_EQ(sim.firstLine(), device);

    writeBytes(master, { 0xFA, 0x25, 0x02, 0x00, 0x00, 0x01, 0x99, 0xFE });
    // The sensor at address 7 answers the request sent to 250 with 07 in front and 0007 as its
    // data word.
    EXPECT_EQ(readBytes(master, 7), (Bytes { 0x07, 0x25, 0x02, 0x00, 0x07, 0x7A, 0xCE }));
    EXPECT_EQ(sim.stop(), 0);
}

// --- Command line ----------------------------------------------------------------------------

struct UsageCase {
    const char *name;
    std::vector<std::string> args;
    // In this table, 2 stands for a command line that is refused and 1 for a device that cannot be
    // opened or is no terminal.
    int exitCode;
    std::string says = {}; // on standard error
};

void PrintTo(const UsageCase &c, std::ostream *os)
{
    *os << c.name;
}

class SimUsage : public ::testing::TestWithParam<UsageCase> { };

TEST_P(SimUsage, RefusesWithoutServing)
{
    SimProcess sim(GetParam().args);
    // Read to the end before the exit status is taken. Nothing may be printed here, as a caller
    // would take the first line for the path to open. Standard error stays in its pipe, so the
    // message can still be read after the exit.
    EXPECT_EQ(sim.output(), "");
    EXPECT_EQ(sim.reap(), GetParam().exitCode);
    if (!GetParam().says.empty()) {
        EXPECT_TRUE(sim.waitForLog(GetParam().says)) << GetParam().says;
    }
}

// The limits of the readings are those of a 16-bit word in hundredths: -32768 gives -327.68 as the
// lowest signed value and 65535 gives 655.35 as the highest unsigned one. So 700 and -400 are
// refused.
INSTANTIATE_TEST_SUITE_P(Errors, SimUsage,
    ::testing::Values(UsageCase { "NoLine", {}, 2 },
        UsageCase { "BothLines", { "--pty", "--device", "/dev/null" }, 2 },
        UsageCase { "UnknownOption", { "--pty", "--bogus" }, 2 },
        UsageCase { "AddressTooHigh", { "--pty", "--address", "250" }, 2 },
        UsageCase { "AddressZero", { "--pty", "--address", "0" }, 2 },
        UsageCase { "NotANumber", { "--pty", "--temperature", "warm" }, 2 },
        UsageCase { "TemperatureOutOfRange", { "--pty", "--temperature", "700" }, 2,
            "rn6402k-sim: --temperature needs a number from -327.68 to 655.35, not '700'\n" },
        UsageCase { "HumidityOutOfRange", { "--pty", "--humidity", "-400" }, 2,
            "--humidity needs a number from -327.68 to 655.35, not '-400'\n" },
        UsageCase { "TurnaroundOutOfRange", { "--pty", "--turnaround-ms", "-1" }, 2,
            "--turnaround-ms needs a number from 0 to 10000, not '-1'\n" },
        UsageCase { "FaultEveryZero", { "--pty", "--fault-every", "0" }, 2 },
        UsageCase { "ExceptionZero", { "--pty", "--fault-exception", "0" }, 2 },
        UsageCase { "ExceptionAboveAByte", { "--pty", "--fault-exception", "256" }, 2 },
        UsageCase { "EchoTakesNoValue", { "--pty", "--fault-echo=1" }, 2 },
        UsageCase { "MissingValue", { "--pty", "--baud" }, 2 },
        UsageCase { "AddressRangeBackwards", { "--pty", "--address", "3-1" }, 2,
            "--address needs addresses from 1 to 249, none twice, as 7, 1-10 or 1-3,7, not "
            "'3-1'\n" },
        UsageCase { "AddressTwice", { "--pty", "--address", "1-3,2" }, 2 },
        UsageCase { "AddressRangeTooHigh", { "--pty", "--address", "240-250" }, 2 },
        UsageCase { "SilentNotOnTheBus", { "--pty", "--address", "1-3", "--silent", "4" }, 2,
            "--silent or --die: no sensor at 4 (--address 1,2,3)\n" },
        UsageCase { "DieNotOnTheBus", { "--pty", "--die", "2:5" }, 2 },
        UsageCase { "InvalidNotOnTheBus", { "--pty", "--invalid-readings", "2" }, 2 },
        UsageCase { "DieWithoutCount", { "--pty", "--die", "1" }, 2,
            "--die needs ADDRESS:N or ADDRESS:N:M (address 1 to 249, N and M whole numbers of "
            "requests), not '1'\n" },
        UsageCase { "DieCountNotANumber", { "--pty", "--die", "1:x" }, 2 },
        UsageCase { "DieComesBackAtOnce", { "--pty", "--die", "1:3:0" }, 2 },
        UsageCase { "DieTooManyParts", { "--pty", "--die", "1:3:4:5" }, 2 },
        UsageCase { "DeadTwice", { "--pty", "--address", "1-2", "--silent", "2", "--die", "2:4" },
            2, "--silent or --die: 2 given twice\n" },
        UsageCase { "MissingDevice", { "--device", "/nonexistent/ttyUSB9" }, 1 },
        UsageCase { "NotATerminal", { "--device", "/dev/null" }, 1 }),
    [](const auto &info) { return info.param.name; });

TEST(SimUsage, VersionIsTheProjects)
{
    SimProcess sim({ "--version" });
    EXPECT_EQ(sim.output(), std::string("rn6402k-sim ") + RN_EXPECTED_VERSION + "\n");
    EXPECT_EQ(sim.reap(), 0);
}

// What it prints is what a caller needs (the help, the version, the path to open): not getting
// it there is a failure, not a silent success.
TEST(SimUsage, StandardOutputThatCannotBeWrittenFails)
{
    for (const char *args : { "--help", "--version", "--pty" }) {
        // Writing to /dev/full fails as on a full disk. If the program went on serving, timeout
        // would end it after 5 seconds and report 124, which differs from the expected 1.
        const std::string command
            = std::string("timeout 5 ") + RN_SIM_PROGRAM + " " + args + " >/dev/full 2>/dev/null";
        const int status = std::system(command.c_str());
        ASSERT_TRUE(WIFEXITED(status)) << args;
        EXPECT_EQ(WEXITSTATUS(status), 1) << args;
    }
}

TEST(SimUsage, HelpListsEveryOption)
{
    SimProcess sim({ "--help" });
    const std::string help = sim.output();
    EXPECT_EQ(sim.reap(), 0);
    // This list is kept by hand, so a new option is checked only once it is added here.
    for (const char *option : { "--pty", "--device", "--link", "--baud", "--turnaround-ms",
             "--no-timing", "--address", "--temperature", "--humidity", "--fault-corrupt-crc",
             "--fault-silent", "--fault-truncate", "--fault-garbage", "--fault-exception",
             "--fault-every", "--fault-echo", "--seed", "--reply-log", "--exit-with-parent",
             "--verbose", "--help", "--version", "--silent", "--die", "--invalid-readings" })
        EXPECT_NE(help.find(option), std::string::npos) << option;
}

} // namespace
