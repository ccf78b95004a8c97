// rn6402k-cli end to end: the program run as a user runs it, against rn6402k-sim or a scripted
// peer on a pseudo-terminal; its exit status, standard output and standard error.

#include "protocol/crc16.h"
#include "pty.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <grp.h>
#include <map>
#include <optional>
#include <poll.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

// Runs the command-line program as a child process and compares its exit status, standard output
// and standard error with what each test expects. Child starts a program and collects its two
// streams through pipes, and Sim wraps a Child that plays the sensor and prints the device path
// the program under test is given. Most tests go through runCli, whose callback runs between
// reads, so a test can answer as a scripted peer or empty a socket in the same thread. Tests that
// must send a signal, close a pipe or limit file sizes drive a Child directly. A peer has to be up
// before the program starts, and output is judged once wait() has returned.
extern char **environ;

namespace {

using Bytes = std::vector<std::uint8_t>;
using Clock = std::chrono::steady_clock;

// Upper bound on one wait() or waitForOutput(), not a delay: both return as soon as their
// condition holds. Raising it costs time in a failing run only, while lowering it can fail a
// correct program on a busy machine.
constexpr int kPatienceMs = 20000; // a loaded machine is slow, never wrong
// Both macros must expand to string literals when this source is compiled. They have to hold
// usable paths, since neither way of starting a child searches PATH.
const std::string kCli = RN_CLI_PROGRAM;
const std::string kSim = RN_SIM_PROGRAM;

// Where a child's standard output goes and what limits it runs under.
struct ChildSetup {
    std::string stdoutPath; // empty: a pipe the test reads
    std::optional<rlim_t> fileSizeLimit; // RLIMIT_FSIZE, in bytes
    // Takes effect on the forked path only. start() chooses that path by the other three fields,
    // so setting this one alone changes nothing.
    bool ignoreFileSizeSignal = true; // SIGXFSZ ignored from the start, as a shell may leave it
    bool closeStdout = false; // started with standard output closed, as `>&-` leaves it
};

// A program run with its standard output and error read through pipes.
class Child {
public:
    Child() = default;
    // A copy would hold the same process id and descriptors, and both destructors would then kill
    // the process and close the pipes.
    Child(const Child &) = delete;
    Child &operator=(const Child &) = delete;
    // A failed ASSERT leaves a test early, perhaps with the program still running. The destructor
    // then ends it with SIGKILL, which cannot be ignored, and reaps it so that no zombie stays
    // behind.
    ~Child()
    {
        if (m_pid > 0) {
            ::kill(m_pid, SIGKILL);
            ::waitpid(m_pid, nullptr, 0);
        }
        closePipes();
    }

    // Returns whether the program was started, not whether it did well. argv is taken by value
    // because the exec interface wants writable char pointers. The plain case uses posix_spawn,
    // and any setup that changes standard output or sets a limit goes through startForked().
    bool start(std::vector<std::string> argv, const std::vector<std::string> &env = {},
        const ChildSetup &setup = {})
    {
        int out[2];
        int err[2];
        // Close-on-exec keeps these four descriptors out of the program and out of other children
        // started later. A stray copy of a write end would hold the pipe open and the end of
        // output would not be seen.
        if (::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0)
            return false;
        if (!setup.stdoutPath.empty() || setup.fileSizeLimit || setup.closeStdout)
            return startForked(argv, env, setup, out, err);
        std::vector<std::string> environment;
        // The child gets the test's own environment with the extra variables added at the end. The
        // strings have to stay alive until the spawn call, since envp only points into them.
        for (char **e = environ; *e; ++e)
            environment.emplace_back(*e);
        environment.insert(environment.end(), env.begin(), env.end());
        // Pointers are taken once the vector of strings is complete. Adding a string afterwards
        // could move the others, and short strings keep their characters inside the object, so
        // earlier pointers would dangle.
        std::vector<char *> args;
        for (std::string &a : argv)
            args.push_back(a.data());
        args.push_back(nullptr);
        std::vector<char *> envp;
        for (std::string &e : environment)
            envp.push_back(e.data());
        envp.push_back(nullptr);

        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        // dup2 gives the child copies without the close-on-exec flag, so standard output and error
        // survive the exec while the original pipe ends close themselves.
        posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
        posix_spawn_file_actions_adddup2(&actions, err[1], STDERR_FILENO);
        // posix_spawn takes args[0] as a path, unlike posix_spawnp, which would search PATH. Hence
        // the full path to runuser in the permission tests.
        const int spawned
            = ::posix_spawn(&m_pid, args[0], &actions, nullptr, args.data(), envp.data());
        posix_spawn_file_actions_destroy(&actions);
        ::close(out[1]);
        ::close(err[1]);
        // The parent has just closed its write ends. Were one still open here, read() would never
        // report the end of the output and wait() would run into its deadline.
        m_out = out[0];
        m_err = err[0];
        // After a failed spawn the process id has no defined value. Setting it to -1 keeps the
        // destructor and signal() from sending a signal to some unrelated process.
        if (spawned != 0)
            m_pid = -1;
        return spawned == 0;
    }

    // Reads what is there, waiting up to ms; false once the program has ended and said all.
    bool pump(int ms)
    {
        // poll() ignores an entry whose descriptor is negative, so a stream that has already ended
        // needs no special case. The end of a stream wakes the call too, as a hang-up.
        pollfd fds[2] = { { m_out, POLLIN, 0 }, { m_err, POLLIN, 0 } };
        if (m_out >= 0 || m_err >= 0)
            ::poll(fds, 2, ms);
        // Both pipes are emptied on each round. If only one were read, a program writing a lot to
        // the other would fill that pipe and block.
        drain(m_out, out);
        drain(m_err, err);
        if (m_pid > 0) {
            int status = 0;
            // WNOHANG only asks whether the child has ended. Once it has been reaped, m_pid
            // becomes -1 so that its number, which the system may hand out again, is not waited
            // for or signalled.
            if (::waitpid(m_pid, &status, WNOHANG) == m_pid) {
                m_pid = -1;
                // A death by signal is reported as a shell does it, as 128 plus the signal number:
                // SIGPIPE, 13 on Linux, gives 141. A program that exits with 141 by itself looks
                // the same to the tests.
                m_status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            }
        }
        // The process may be gone while its last bytes still sit in a pipe. The answer therefore
        // stays true until the process is reaped and both pipes have reached their end, so text
        // written just before the exit is not lost.
        return m_pid > 0 || m_out >= 0 || m_err >= 0;
    }

    // Runs to its end, calling meanwhile between reads; its status, or -1 if it did not end.
    int wait(const std::function<void()> &meanwhile = {})
    {
        // The deadline covers the whole run and is not extended by output. When it passes, the
        // result is -1 and the program is left running until the Child is destroyed.
        const auto deadline = Clock::now() + std::chrono::milliseconds(kPatienceMs);
        while (pump(2)) {
            // The callback runs in the test's own thread after each read, so it may look at out
            // and err or call closeOutput() without locking. It should return quickly, because the
            // pipes are not emptied meanwhile.
            if (meanwhile)
                meanwhile();
            if (Clock::now() > deadline)
                return -1;
        }
        return m_status;
    }

    // Waits until standard output holds the text.
    bool waitForOutput(const std::string &text)
    {
        const auto deadline = Clock::now() + std::chrono::milliseconds(kPatienceMs);
        // Searches everything collected so far, so text that came during an earlier call is found
        // at once without waiting.
        while (out.find(text) == std::string::npos) {
            // The last pump may both deliver the text and report the end of the program. The text
            // is therefore looked for once more before the wait counts as failed.
            if (!pump(5) || Clock::now() > deadline)
                return out.find(text) != std::string::npos;
        }
        return true;
    }

    // The reader of standard output goes away, as head does once it has its lines.
    void closeOutput()
    {
        // What the program has already written is collected before the reading end closes. From
        // then on its next write to standard output meets a pipe with no reader, which means
        // SIGPIPE or EPIPE.
        drain(m_out, out);
        if (m_out >= 0)
            ::close(m_out);
        // With -1 here, later pumps skip the stream and a second closeOutput() does nothing. The
        // tests rely on that, since their callback calls it again on each round once the line
        // count is reached.
        m_out = -1;
    }

    void signal(int sig) const
    {
        // Does nothing once pump() has reaped the process, so a signal sent too late cannot reach
        // another process that was given the same number.
        if (m_pid > 0)
            ::kill(m_pid, sig);
    }

    std::string out;
    std::string err;

private:
    // fork and exec, for what posix_spawn cannot set up in the child: its resource limits.
    bool startForked(std::vector<std::string> &argv, const std::vector<std::string> &env,
        const ChildSetup &setup, int out[2], int err[2])
    {
        // All strings and pointer arrays are built before the fork. Allocating memory in the child
        // is not allowed by the rule between fork and exec, because another thread may have held
        // the allocator's lock.
        std::vector<std::string> environment;
        for (char **e = environ; *e; ++e)
            environment.emplace_back(*e);
        environment.insert(environment.end(), env.begin(), env.end());
        std::vector<char *> args;
        for (std::string &a : argv)
            args.push_back(a.data());
        args.push_back(nullptr);
        std::vector<char *> envp;
        for (std::string &e : environment)
            envp.push_back(e.data());
        envp.push_back(nullptr);
        int file = -1;
        if (!setup.stdoutPath.empty()) {
            // Opened in the parent, so a path that cannot be opened makes start() return false
            // instead of showing up as an odd exit status. An existing file is emptied; /dev/full
            // is unaffected by that.
            file = ::open(setup.stdoutPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
            if (file < 0)
                return false;
        }
        // Only async-signal-safe calls between fork and exec.
        m_pid = ::fork();
        // The child's half. When standard output goes to a file, the pipe's write end is not
        // duplicated and closes at the exec, so the parent sees an empty stream that ends at once
        // and out stays empty.
        if (m_pid == 0) {
            ::dup2(file >= 0 ? file : out[1], STDOUT_FILENO);
            ::dup2(err[1], STDERR_FILENO);
            // Closing comes after the dup2 calls, which would otherwise open descriptor 1 again.
            // The program then starts with that number free, and the next file it opens would
            // receive it.
            if (setup.closeStdout)
                ::close(STDOUT_FILENO);
            // An ignored signal stays ignored across exec, and one at its default stays at its
            // default. Setting it either way means the result does not depend on how the test
            // program itself was started.
            if (setup.ignoreFileSizeSignal)
                ::signal(SIGXFSZ, SIG_IGN);
            else
                ::signal(SIGXFSZ, SIG_DFL);
            if (setup.fileSizeLimit) {
                // Soft and hard limit are set alike, so an unprivileged program cannot raise its
                // limit again. The limit survives the exec and applies to regular files, not to
                // pipes.
                const rlimit limit { *setup.fileSizeLimit, *setup.fileSizeLimit };
                // 126 means the limit could not be set and 127 that the program could not be run.
                // Both arrive through wait() as a status, whereas a posix_spawn failure already
                // shows in the result of start().
                if (::setrlimit(RLIMIT_FSIZE, &limit) != 0)
                    ::_exit(126);
            }
            ::execve(args[0], args.data(), envp.data());
            ::_exit(127);
        }
        if (file >= 0)
            ::close(file);
        ::close(out[1]);
        ::close(err[1]);
        // These are set even if fork() failed, so that closePipes() will release the reading ends.
        // A failed fork leaves m_pid at -1, and the comparison below turns that into false.
        m_out = out[0];
        m_err = err[0];
        return m_pid > 0;
    }

    // Takes the descriptor by reference because reaching the end closes it and marks the caller's
    // member as closed. pump() reads that mark to learn that the stream has ended.
    static void drain(int &fd, std::string &into)
    {
        if (fd < 0)
            return;
        for (;;) {
            // The descriptors are blocking, so each read is preceded by a poll with a timeout of
            // zero. Without it the second pass of the loop would hang on a program that is running
            // but silent.
            pollfd p { fd, POLLIN, 0 };
            if (::poll(&p, 1, 0) <= 0)
                return;
            char buffer[4096];
            const ssize_t n = ::read(fd, buffer, sizeof buffer);
            // Zero bytes means that the last write end has closed. A read error is treated the
            // same way, which keeps wait() from looping on a broken descriptor until its deadline.
            if (n <= 0) {
                ::close(fd);
                fd = -1;
                return;
            }
            into.append(buffer, static_cast<std::size_t>(n));
        }
    }

    void closePipes()
    {
        for (int *fd : { &m_out, &m_err }) {
            if (*fd >= 0)
                ::close(*fd);
            *fd = -1;
        }
    }

    // Greater than zero only while there is a process to signal and reap; -1 before the start,
    // after a failed start and after the end.
    pid_t m_pid = -1;
    int m_out = -1;
    int m_err = -1;
    // Keeps -1 until the process has been reaped, a value no exit status can have, since those run
    // from 0 to 255.
    int m_status = -1;
};

// The simulated sensor on its own pseudo-terminal.
class Sim {
public:
    // Ready means that the first line of the simulator's output has arrived. That line is the path
    // of its pseudo-terminal, so a program started afterwards finds the device in place.
    bool start(std::vector<std::string> options)
    {
        // --exit-with-parent is passed on each start, ahead of the options of the test. It is
        // meant for a test program that dies without running destructors, when the kill in
        // ~Child() does not happen.
        std::vector<std::string> argv { kSim, "--pty", "--exit-with-parent" };
        argv.insert(argv.end(), options.begin(), options.end());
        if (!m_child.start(argv) || !m_child.waitForOutput("\n"))
            return false;
        // Only the text before the first newline is taken, as later output may already have been
        // read in the same pump.
        device = m_child.out.substr(0, m_child.out.find('\n'));
        return !device.empty();
    }
    // Stops it: it removes its --link, then closes its line.
    int stop()
    {
        // SIGTERM lets the simulator do its closing work, whereas simply destroying the Sim sends
        // SIGKILL. A test that depends on the link being removed has to call stop(). The result is
        // the simulator's exit status, or -1 if it did not end.
        m_child.signal(SIGTERM);
        return m_child.wait();
    }

    std::string device;

private:
    Child m_child;
};

struct Ran {
    // Remains -1 if the program could not be started, and becomes -1 if it ran past the deadline.
    // No expected status is negative, so both cases fail the comparison.
    int status = -1;
    std::string out;
    std::string err;
};

Ran runCli(std::vector<std::string> args, const std::function<void()> &meanwhile = {},
    const std::vector<std::string> &env = {})
{
    // Callers pass only the arguments; the program's own path is put in front here. Tests that use
    // Child directly have to begin their list with kCli themselves.
    args.insert(args.begin(), kCli);
    Child cli;
    Ran r;
    if (!cli.start(args, env))
        return r;
    r.status = cli.wait(meanwhile);
    r.out = cli.out;
    r.err = cli.err;
    return r;
}

std::size_t lines(const std::string &text)
{
    // Counts newline characters, so a last line cut off before its newline is not counted. The
    // tests that match rows against polls depend on that.
    return static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
}

Bytes withCrc(Bytes frame)
{
    // Lets a case spell out a frame without its checksum. With a valid CRC the program must judge
    // the frame by its address or function code and cannot reject it as damaged.
    rn::appendCrc(frame);
    return frame;
}

// A Modbus read of holding registers: address 1, function 03, two registers from register 0, then
// the CRC. The scripted peer insists on exactly these eight bytes, so a change in the program's
// default request fails there.
const Bytes kReadRequest { 0x01, 0x03, 0x00, 0x00, 0x00, 0x02, 0xC4, 0x0B };
// Carries four data bytes: 0x09C4 is 2500 and 0x1770 is 6000, hundredths that the program prints
// as 25.00 °C and 60.00 %RH.
const Bytes kReply2500 { 0x01, 0x03, 0x04, 0x09, 0xC4, 0x17, 0x70, 0xB6, 0x46 };

std::string tempDir()
{
    // mkdtemp writes the chosen name over the X characters, so pattern itself becomes the result.
    // It creates the directory with a unique name, which keeps parallel test runs apart. Failure
    // gives an empty string, and removing the directory is up to the caller.
    std::string pattern = (std::filesystem::temp_directory_path() / "rn-cli-XXXXXX").string();
    return ::mkdtemp(pattern.data()) ? pattern : std::string();
}

std::vector<std::string> readLines(const std::string &path)
{
    std::ifstream in(path);
    std::vector<std::string> out;
    // getline drops the newline and also accepts a last line without one, so a row cut short looks
    // normal here. expectWholeRows() checks the last byte of the file for that reason.
    for (std::string line; std::getline(in, line);)
        out.push_back(line);
    return out;
}

std::vector<std::string> fields(const std::string &line)
{
    std::vector<std::string> out;
    std::istringstream in(line);
    for (std::string f; std::getline(in, f, ',');)
        out.push_back(f);
    // getline yields nothing after a final comma, so that empty field is added by hand. A failed
    // read ends in an empty round-trip time: "T,1,,,no-reply," gives six fields, the last one
    // empty, where the loop alone would give five.
    if (!line.empty() && line.back() == ',')
        out.emplace_back();
    return out;
}

// Milliseconds and a numeric offset from UTC are both required. The pattern has no capture group
// of its own, so putting it inside a larger expression does not shift the group numbers that
// busRows() uses.
const std::string kTime = R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}[+-]\d\d:\d\d)";

// --- One run against the simulated sensor -----------------------------------------------------

struct SimCase {
    // Also becomes part of the test's name, so it has to be unique within its table and made of
    // letters and digits.
    const char *name;
    std::vector<std::string> sim; // empty: no simulator, the command line names the device
    std::vector<std::string> cli; // --device of the simulator added in front
    // Across the table, 0 goes with success, 2 with refused options or files, 3 with a port that
    // does not open, 4 with no reply and 5 with a reply that is wrong or a refusal. Status 6, for
    // output that cannot be written, appears in the later tables.
    int status;
    std::string out; // a pattern the whole of standard output matches
    // Only a part of standard error has to match, but an empty text demands complete silence. A
    // case that should succeed therefore also fails on an unexpected warning.
    std::string err; // text standard error contains; empty: it stays empty
};

void PrintTo(const SimCase &c, std::ostream *os)
{
    *os << c.name;
}

class CliAgainstSim : public ::testing::TestWithParam<SimCase> { };

// Whether the whole text matches the pattern, where "[^]*" stands for any run of characters.
// The pieces between are matched one after another: std::regex recurses once a character in
// "[^]*", which overflows the stack of a sanitized build on a help text.
bool matchesWhole(const std::string &text, const std::string &pattern)
{
    // Each piece between two of these markers is compiled as an expression of its own, so a group
    // or an alternative must not reach across a marker.
    static const std::string any = "[^]*";
    std::vector<std::string> pieces;
    // Cuts the pattern at each marker. "A[^]*B[^]*" gives the pieces "A", "B" and "", and the
    // empty last one means that anything may follow. A pattern without a marker gives a single
    // piece.
    for (std::size_t from = 0;;) {
        const std::size_t at = pattern.find(any, from);
        pieces.push_back(pattern.substr(from, at == std::string::npos ? at : at - from));
        if (at == std::string::npos)
            break;
        from = at + any.size();
    }
    // Marks how far the text has been used up. Each piece is searched from here on, so the pieces
    // must appear in order and without overlapping.
    auto it = text.cbegin();
    for (std::size_t i = 0; i < pieces.size(); ++i) {
        const bool first = i == 0;
        const bool last = i + 1 == pieces.size();
        std::smatch m;
        const std::regex piece(pieces[i]);
        // With no marker there is nothing to skip, and the whole text has to match in the ordinary
        // way. Most table entries take this path.
        if (first && last)
            return std::regex_match(text, piece);
        // The last piece has to reach the end of the text, hence the $. The group around it makes
        // the $ apply to all alternatives of the piece and not just to the last. An empty last
        // piece accepts any rest.
        if (last)
            return pieces[i].empty()
                || std::regex_search(it, text.cend(), m, std::regex("(?:" + pieces[i] + ")$"));
        // The first piece must begin at the very start of the text, as no marker stands before it.
        // Those in the middle may be found anywhere further on.
        const auto flags
            = first ? std::regex_constants::match_continuous : std::regex_constants::match_default;
        if (!std::regex_search(it, text.cend(), m, piece, flags))
            return false;
        // The search goes on behind the match and does not come back to try a later one. A middle
        // piece should therefore be text whose first appearance is the right one.
        it = m[0].second;
    }
    return true;
}

TEST_P(CliAgainstSim, StatusOutputAndMessages)
{
    const SimCase &c = GetParam();
    std::vector<std::string> args = c.cli;
    Sim sim;
    // An empty list of simulator options means no simulator at all, so a case that wants one must
    // pass at least one option.
    if (!c.sim.empty()) {
        ASSERT_TRUE(sim.start(c.sim));
        // The device goes in front of the case's own arguments because it is an option of the
        // program as a whole and has to come before the command.
        args.insert(args.begin(), { "--device", sim.device });
    }
    const Ran r = runCli(args);
    EXPECT_EQ(r.status, c.status) << r.err;
    EXPECT_TRUE(matchesWhole(r.out, c.out)) << r.out;
    if (c.err.empty())
        EXPECT_EQ(r.err, "");
    else
        EXPECT_NE(r.err.find(c.err), std::string::npos) << r.err;
}

// The readings behind most expected outputs: 25.00 °C and 60.00 %RH, in the registers 2500 and
// 6000.
const std::vector<std::string> kNominal { "--temperature", "25", "--humidity", "60" };
// Where nothing will come, a short wait; where a reply will, a long one, as a loaded machine may
// be slow: a wrong reply ends its try at once.
const std::vector<std::string> kQuick { "--timeout-ms", "100", "--retries", "1" };
// One retry makes two tries, which is where the "(2 tries)" in the expected messages comes from.
// Cases that run with --retries 0 expect no such note.
const std::vector<std::string> kPatient { "--timeout-ms", "5000", "--retries", "1" };

// Joins argument lists without changing the left one, so a shared constant such as kNominal can
// stand first. A bare braced list cannot be an operand, so the callers spell out the vector type.
std::vector<std::string> operator+(std::vector<std::string> a, const std::vector<std::string> &b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// The expected texts follow from the simulator's options. 655.35 fills a register with 65535, the
// value reported as no valid reading. A corrupted CRC arrives inverted, B6 46 as 49 B9. Truncation
// to 5 leaves 01 03 04 09 C4 of the nine-byte reply. The cases with a missing device and status 2
// also prove an order: options and files are refused before the port is opened, as otherwise the
// status would be 3.
INSTANTIATE_TEST_SUITE_P(Cli, CliAgainstSim,
    ::testing::Values(SimCase { "Read", { "--temperature", "23.45", "--humidity", "56.78" },
                          { "read" }, 0, "23\\.45 °C  56\\.78 %RH\n", "" },
        SimCase { "ReadBelowZero", { "--temperature", "-1.5", "--humidity", "0" }, { "read" }, 0,
            "-1\\.50 °C  0\\.00 %RH\n", "" },
        SimCase { "ReadInvalidRegister", { "--temperature", "655.35", "--humidity", "60" },
            { "read" }, 0, "-- °C  60\\.00 %RH\n",
            "the temperature register holds 65535: no valid reading" },
        SimCase { "ReadJson", kNominal, { "read", "--json" }, 0,
            R"(\{"time": ")" + kTime
                + R"(", "address": 1, "temperature": 25\.00, "humidity": 60\.00, "rtt_ms": \d+\.\d, "outcome": "ok"\}
)",
            "" },
        SimCase { "ReadJsonInvalidIsNull", { "--temperature", "25", "--humidity", "655.35" },
            { "--json", "read" }, 0, R"(\{.*"temperature": 25\.00, "humidity": null, .*\}
)",
            "humidity register holds 65535" },
        SimCase { "ReadInputRegisters", kNominal, { "read", "--function", "4" }, 0,
            "25\\.00 °C  60\\.00 %RH\n", "" },
        SimCase { "ReadAtItsAddressAndRate",
            kNominal + std::vector<std::string> { "--address", "7", "--baud", "19200" },
            { "--address", "7", "--baud", "19200", "read" }, 0, "25\\.00 °C  60\\.00 %RH\n", "" },
        SimCase { "AnotherRateIsSilence", kNominal + std::vector<std::string> { "--baud", "19200" },
            std::vector<std::string> { "read" } + kQuick, 4, "",
            "read from address 1 at 9600 baud on /dev/pts/" },
        SimCase { "AnotherAddressIsSilence",
            kNominal + std::vector<std::string> { "--address", "3" },
            std::vector<std::string> { "read" } + kQuick, 4, "",
            "no reply within 100 ms (2 tries)" },
        SimCase { "SilentSensor", kNominal + std::vector<std::string> { "--fault-silent" },
            std::vector<std::string> { "read" } + kQuick, 4, "", "check the wiring" },
        SimCase { "BadCrc", kNominal + std::vector<std::string> { "--fault-corrupt-crc" },
            std::vector<std::string> { "read" } + kPatient, 5, "",
            "fails its CRC check, damaged on the line (01 03 04 09 C4 17 70 49 B9) (2 tries)" },
        SimCase { "Truncated", kNominal + std::vector<std::string> { "--fault-truncate", "5" },
            { "read", "--retries", "0" }, 5, "",
            "an incomplete reply: 5 bytes within 122 ms (01 03 04 09 C4)" },
        // Fewer bytes than the shortest reply: the line holds them back, and gives them up at the
        // deadline.
        SimCase { "TruncatedShortOfAnyReply",
            kNominal + std::vector<std::string> { "--fault-truncate", "3" },
            { "read", "--retries", "0" }, 5, "",
            "an incomplete reply: 3 bytes within 122 ms (01 03 04)" },
        SimCase { "GarbageInFront", kNominal + std::vector<std::string> { "--fault-garbage", "3" },
            std::vector<std::string> { "read" } + kPatient, 5, "", " 01 03 04 09 C4 17 70 B6 46)" },
        SimCase { "Refused", kNominal + std::vector<std::string> { "--fault-exception", "2" },
            std::vector<std::string> { "read" } + kPatient, 5, "",
            "exception 02 from address 1, illegal data address" },
        SimCase { "EchoingAdapter", kNominal + std::vector<std::string> { "--fault-echo" },
            std::vector<std::string> { "read" } + kPatient, 0, "25\\.00 °C  60\\.00 %RH\n", "" },
        SimCase { "ReadAddress", kNominal + std::vector<std::string> { "--address", "7" },
            { "read-address" }, 0, "address 7\n", "" },
        SimCase { "ReadAddressJson", kNominal + std::vector<std::string> { "--address", "42" },
            { "read-address", "--json" }, 0,
            R"(\{"time": ")" + kTime + R"(", "address": 42, "rtt_ms": \d+\.\d\}
)",
            "" },
        SimCase { "SetOffset", kNominal, { "set-offset", "temperature", "-80" }, 0,
            "temperature offset set to -80 \\(-0\\.80 °C\\) at address 1\n", "" },
        SimCase { "SetOffsetJson", kNominal + std::vector<std::string> { "--address", "5" },
            { "set-offset", "humidity", "150", "--json" }, 0,
            R"(\{"time": ")" + kTime
                + R"(", "address": 5, "offset": "humidity", "value": 150, "rtt_ms": \d+\.\d\}
)",
            "" },
        SimCase { "SetAddressJson", kNominal + std::vector<std::string> { "--address", "7" },
            { "--json", "--address", "7", "set-address", "8" }, 0,
            R"(\{"time": ")" + kTime + R"(", "old_address": 7, "address": 8, "rtt_ms": \d+\.\d\}
)",
            "" },
        SimCase { "SetAddressFromAnAbsentOne",
            kNominal + std::vector<std::string> { "--address", "7" },
            std::vector<std::string> { "--address", "5", "set-address", "7" } + kQuick, 4, "",
            "read from address 5 at 9600 baud on /dev/pts/" },
        SimCase { "PortNotFound", {}, { "--device", "/nonexistent/ttyUSB0", "read" }, 3, "",
            "cannot open /nonexistent/ttyUSB0: no such device; is the adapter plugged in?" },
        SimCase { "UsageError", {}, { "poll", "--count", "0" }, 2, "", "Try 'rn6402k-cli --help'" },
        SimCase { "CsvRefusedBeforeThePortOpens", {},
            { "--device", "/nonexistent/ttyUSB0", "poll", "--csv", "/nonexistent/log.csv" }, 2, "",
            "cannot write the CSV file /nonexistent/log.csv" },
        SimCase { "Ports", {}, { "ports" }, 0, "(no serial devices found\n|(/dev/.*\n)+)", "" },
        SimCase { "Help", {}, { "--help" }, 0,
            "Usage: rn6402k-cli \\[OPTIONS\\] COMMAND \\[ARGS\\]\n[^]*", "" },
        SimCase { "Version", {}, { "--version" }, 0, "rn6402k-cli \\d+\\.\\d+\\.\\d+\n", "" },
        SimCase { "HelpOfPoll", {}, { "poll", "--help" }, 0,
            "Usage: rn6402k-cli \\[OPTIONS\\] poll\n[^]*--interval-ms[^]*", "" },
        SimCase { "ConfigFileMissing", {}, { "--config", "/nonexistent/bus.conf", "poll" }, 2, "",
            "rn6402k-cli: cannot read the configuration file /nonexistent/bus.conf: No such file "
            "or directory\nTry 'rn6402k-cli --help'." },
        // Refused before the port opens: a missing device would say 3.
        SimCase { "MqttPasswordFileMissing", {},
            { "--device", "/nonexistent/ttyUSB0", "poll", "--mqtt", "mqtt://localhost",
                "--mqtt-user", "u", "--mqtt-password-file", "/nonexistent/pw" },
            2, "",
            "rn6402k-cli: cannot read the MQTT password file /nonexistent/pw: No such file" },
        SimCase { "MetricsListenBad", {},
            { "--device", "/nonexistent/ttyUSB0", "poll", "--metrics-listen", "localhost:http" }, 2,
            "", "rn6402k-cli: --metrics-listen: " },
        SimCase { "MetricsListenNotHere", {},
            { "--device", "/nonexistent/ttyUSB0", "poll", "--metrics-listen", "192.0.2.1:9640" }, 2,
            "", "rn6402k-cli: cannot serve metrics on 192.0.2.1:9640: " }),
    [](const auto &info) { return info.param.name; });

// Compares the whole of standard error, so the advice on wiring that the SilentSensor case expects
// must be missing here. With no retries the message has no count of tries either.
TEST(CliAgainstSim, QuietSaysOnlyWhyItFailed)
{
    Sim sim;
    ASSERT_TRUE(sim.start(kNominal + std::vector<std::string> { "--fault-silent" }));
    const Ran r = runCli(
        { "--device", sim.device, "read", "--quiet", "--timeout-ms", "100", "--retries", "0" });
    EXPECT_EQ(r.status, 4);
    EXPECT_EQ(r.err,
        "rn6402k-cli: read from address 1 at 9600 baud on " + sim.device
            + ": no reply within 100 ms\n");
}

TEST(CliAgainstSim, VerboseShowsEveryFrameWithItsTime)
{
    Sim sim;
    ASSERT_TRUE(sim.start(kNominal));
    const Ran r = runCli({ "--device", sim.device, "-v", "read" });
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "25.00 °C  60.00 %RH\n");
    // The reply may come in pieces; together they are the whole frame.
    std::string received;
    // Group 1 takes the bytes with the space in front of each, so joining the pieces gives the
    // same text however the reply was split: " 01 03" and " 04 09" become " 01 03 04 09".
    const std::regex piece(kTime + " received((?: [0-9A-F]{2})+)\n");
    for (auto it = std::sregex_iterator(r.err.begin(), r.err.end(), piece);
         it != std::sregex_iterator(); ++it)
        received += (*it)[1];
    EXPECT_TRUE(std::regex_search(r.err, std::regex(kTime + " sent 01 03 00 00 00 02 C4 0B\n")))
        << r.err;
    EXPECT_EQ(received, " 01 03 04 09 C4 17 70 B6 46") << r.err;
}

TEST(CliAgainstSim, NotASerialPort)
{
    // A file of its own: a device such as /dev/null carries one lock for every program.
    const std::string dir = tempDir();
    ASSERT_FALSE(dir.empty());
    const std::string file = dir + "/ttyFAKE";
    // The temporary stream closes the file at the end of the statement, before the program opens
    // it. A regular file opens without trouble and then fails as a terminal, which is the message
    // wanted here.
    std::ofstream(file) << "not a tty";
    const Ran r = runCli({ "--device", file, "read" });
    EXPECT_EQ(r.status, 3);
    EXPECT_NE(r.err.find(
                  "cannot open " + file + ": Inappropriate ioctl for device; is it a serial port?"),
        std::string::npos)
        << r.err;
    std::filesystem::remove_all(dir);
}

TEST(CliAgainstSim, PortThroughItsComNumber)
{
    Sim sim;
    ASSERT_TRUE(sim.start(kNominal));
    // The port number is turned into a device through a variable named after it, RN6402K_COM12 for
    // 12. Passing it to this one child leaves the environment of the test program alone.
    const Ran r = runCli({ "--port", "12", "read" }, {}, { "RN6402K_COM12=" + sim.device });
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "25.00 °C  60.00 %RH\n");
}

// One simulator serves four separate runs, so the new address has to live in the sensor and not in
// the program. Reading at 7 must now be silent, with status 4, and read-address finds 9 without
// being told.
TEST(CliAgainstSim, SetAddressThenReadAtTheNewAddressOnly)
{
    Sim sim;
    ASSERT_TRUE(sim.start(kNominal + std::vector<std::string> { "--address", "7" }));
    const std::vector<std::string> line { "--device", sim.device };
    Ran r = runCli(line + std::vector<std::string> { "--address", "7", "set-address", "9" });
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "address 7 changed to 9\n");
    r = runCli(line + std::vector<std::string> { "--address", "9", "read" });
    EXPECT_EQ(r.status, 0) << r.err;
    r = runCli(line + std::vector<std::string> { "--address", "7", "read" } + kQuick);
    EXPECT_EQ(r.status, 4) << r.err;
    r = runCli(line + std::vector<std::string> { "read-address" });
    EXPECT_EQ(r.out, "address 9\n");
}

// Offsets are given in hundredths and stay in the sensor between runs: 25.00 - 0.80 gives 24.20,
// and 60.00 + 1.50 gives 61.50. The third run only reads, so the shift cannot come from the
// program's memory.
TEST(CliAgainstSim, OffsetsShiftTheReadings)
{
    Sim sim;
    ASSERT_TRUE(sim.start(kNominal));
    const std::vector<std::string> line { "--device", sim.device };
    EXPECT_EQ(
        runCli(line + std::vector<std::string> { "set-offset", "temperature", "-80" }).status, 0);
    EXPECT_EQ(runCli(line
                  + std::vector<std::string> { "set-offset", "humidity", "150", "--address", "1" })
                  .status,
        0);
    const Ran r = runCli(line + std::vector<std::string> { "read" });
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "24.20 °C  61.50 %RH\n");
}

// --- Scan ------------------------------------------------------------------------------------

TEST(CliScan, FindsTheSensorAtItsRateAmongSilentOnes)
{
    Sim sim;
    ASSERT_TRUE(
        sim.start(kNominal + std::vector<std::string> { "--address", "7", "--baud", "19200" }));
    // Long enough for a loaded machine; the silent tries take it all.
    const Ran r = runCli({ "--device", sim.device, "scan", "--bauds", "4800,9600,19200",
        "--addresses", "6-7", "--timeout-ms", "250" });
    EXPECT_EQ(r.status, 0) << r.err;
    // The found sensor is the only thing on standard output, so that it can be piped on. The count
    // of sensors goes to standard error.
    EXPECT_EQ(r.out, "address 7 at 19200 baud\n");
    EXPECT_NE(r.err.find("1 sensor found"), std::string::npos) << r.err;
}

struct RateCase {
    int baud;
    std::vector<std::string> bauds; // empty: the default list
};

void PrintTo(const RateCase &c, std::ostream *os)
{
    *os << c.baud << (c.bauds.empty() ? " default" : " listed");
}

class CliScanRate : public ::testing::TestWithParam<RateCase> { };

// Equality with a single line shows that the sensor is found and also that it is not listed twice,
// for instance at a neighbouring rate or by two kinds of request.
TEST_P(CliScanRate, FindsTheSensorOnceAtItsRate)
{
    const RateCase &c = GetParam();
    Sim sim;
    ASSERT_TRUE(sim.start(kNominal
        + std::vector<std::string> { "--address", "2", "--baud", std::to_string(c.baud) }));
    const Ran r = runCli(std::vector<std::string> { "--device", sim.device, "scan" } + c.bauds);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "address 2 at " + std::to_string(c.baud) + " baud\n");
}

INSTANTIATE_TEST_SUITE_P(Cli, CliScanRate,
    ::testing::Values(RateCase { 1200, {} }, RateCase { 4800, {} }, RateCase { 9600, {} },
        RateCase { 14400, {} }, RateCase { 4800, { "--bauds", "4800,9600,19200" } },
        RateCase { 9600, { "--bauds", "4800,9600,19200" } }),
    [](const auto &info) {
        // The rate alone would not do as a name, since 4800 and 9600 each occur with the default
        // list and with a given one. The names in a suite have to differ.
        return std::to_string(info.param.baud) + (info.param.bauds.empty() ? "Default" : "Listed");
    });

// Addresses 1 and 2 are silent and the sensor sits at 249, so it can be found only by the request
// that asks a sensor for its address. With --quiet the count on standard error has to be missing
// as well.
TEST(CliScan, TheAddressReadFindsAnAddressOutsideTheRange)
{
    Sim sim;
    ASSERT_TRUE(sim.start(kNominal + std::vector<std::string> { "--address", "249" }));
    const Ran r = runCli({ "--device", sim.device, "scan", "--bauds", "9600", "--addresses", "1-2",
        "--json", "--quiet", "--timeout-ms", "250" });
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "{\"address\": 249, \"baud\": 9600}\n");
    EXPECT_EQ(r.err, "");
}

TEST(CliScan, NothingAnswers)
{
    Sim sim;
    ASSERT_TRUE(sim.start(kNominal + std::vector<std::string> { "--baud", "14400" }));
    const Ran r
        = runCli({ "--device", sim.device, "scan", "--bauds", "9600,19200", "--addresses", "1-2" });
    EXPECT_EQ(r.status, 4) << r.err;
    EXPECT_EQ(r.out, "");
    // Silence at 250 means nothing to ask one by one: the addresses were not asked.
    EXPECT_NE(r.err.find("no sensor answered at 9600, 19200 baud (address 250, which every sensor "
                         "answers)"),
        std::string::npos)
        << r.err;
}

// A result that cannot be written ends the scan at once, as it ends a poll: nothing more is
// asked on the line once `| head -1` has its sensor or the disk is full. Three sensors answer
// 250 at once, so every address is asked; -v shows each request sent.
TEST(CliScan, EndsWhenItsResultsCannotBeWritten)
{
    // sentAtMost bounds the requests that -v reports, and status tells the two endings apart: 6
    // for a failed write, 128 + SIGPIPE for a reader that went away.
    const struct {
        const char *name;
        bool devFull; // else a pipe its reader closes after the first line
        int status;
        // The address read, then the addresses up to the unwritten result; a reader closes its
        // end a little after the first line, so one or two more may go out before the next
        // result meets the closed pipe. All of them went out before (22).
        std::size_t sentAtMost;
    } cases[] = {
        { "disk full", true, 6, 2 },
        { "reader gone", false, 128 + SIGPIPE, 5 },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        Sim sim;
        ASSERT_TRUE(sim.start(kNominal + std::vector<std::string> { "--address", "1-3" }));
        ChildSetup setup;
        // A path for standard output makes start() fork, and the test's pipe then stays empty.
        // cli.out has no lines in this case, which is why the callback below checks devFull first.
        if (c.devFull)
            setup.stdoutPath = "/dev/full";
        Child cli;
        ASSERT_TRUE(cli.start({ kCli, "--device", sim.device, "scan", "--bauds", "9600,19200",
                                  "--addresses", "1-20", "--timeout-ms", "100", "-v" },
            {}, setup));
        const int status = cli.wait([&] {
            if (!c.devFull && lines(cli.out) >= 1)
                cli.closeOutput();
        });
        EXPECT_EQ(status, c.status) << cli.err;
        // Counts the requests in the log of the -v option. The search resumes one character past
        // the last hit, which is enough because the text cannot overlap itself.
        std::size_t sent = 0;
        for (std::size_t at = cli.err.find(" sent "); at != std::string::npos;
             at = cli.err.find(" sent ", at + 1))
            ++sent;
        // Two is the least that makes sense: the request for the address, then one for a single
        // address whose result meets the failed write. Fewer would mean that the scan ended for
        // some other reason.
        EXPECT_GE(sent, 2u) << cli.err;
        EXPECT_LE(sent, c.sentAtMost) << cli.err;
        // A scan that was broken off must not report a count, since it did not look at all
        // addresses.
        EXPECT_EQ(cli.err.find("sensors found"), std::string::npos) << cli.err;
    }
}

// --- Poll ------------------------------------------------------------------------------------

TEST(CliPoll, CsvWrittenThenReadBackAndAppended)
{
    const std::string dir = tempDir();
    ASSERT_FALSE(dir.empty());
    const std::string csv = dir + "/readings.csv";
    {
        // The simulator lives in this block only. The second block starts a new one that is
        // silent, so both runs write to the same CSV file but see different sensors.
        Sim sim;
        ASSERT_TRUE(sim.start(kNominal));
        const Ran r = runCli({ "--device", sim.device, "poll", "--interval-ms", "20", "--count",
            "3", "--csv", csv });
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_TRUE(
            std::regex_match(r.out, std::regex("(" + kTime + "  25\\.00 °C  60\\.00 %RH\n){3}")))
            << r.out;
        EXPECT_NE(r.err.find("3 polls, 3 ok"), std::string::npos) << r.err;
    }
    {
        Sim sim;
        ASSERT_TRUE(sim.start(kNominal + std::vector<std::string> { "--fault-silent" }));
        const Ran r = runCli({ "--device", sim.device, "poll", "--interval-ms", "20", "--count",
            "2", "--timeout-ms", "50", "--retries", "0", "--csv", csv, "--quiet" });
        EXPECT_EQ(r.status, 4) << r.err;
        EXPECT_EQ(r.out, "");
        // The failures are in the log; quiet, the summary says why the status fails.
        EXPECT_EQ(r.err, "rn6402k-cli: 2 polls, 0 ok, 2 no reply, 100.0 % lost\n");
    }
    const std::vector<std::string> rows = readLines(csv);
    // One header, three rows of the first run and two of the second. A seventh row would mean that
    // the second run wrote the header again, and fewer that it emptied the file.
    ASSERT_EQ(rows.size(), 6u);
    EXPECT_EQ(rows[0], "time,address,temperature,humidity,outcome,rtt_ms");
    for (std::size_t i = 1; i < rows.size(); ++i) {
        const std::vector<std::string> f = fields(rows[i]);
        ASSERT_EQ(f.size(), 6u) << rows[i];
        EXPECT_TRUE(std::regex_match(f[0], std::regex(kTime))) << rows[i];
        EXPECT_EQ(f[1], "1");
        // Rows 1 to 3 come from the sensor that answered, 4 and 5 from the silent one. A failed
        // read keeps its time and address and leaves both values and the round-trip time empty.
        if (i <= 3) {
            EXPECT_EQ(f[2], "25.00");
            EXPECT_EQ(f[3], "60.00");
            EXPECT_EQ(f[4], "ok");
            EXPECT_TRUE(std::regex_match(f[5], std::regex("\\d+\\.\\d"))) << rows[i];
        } else {
            EXPECT_EQ(f[2] + f[3] + f[5], "") << rows[i];
            EXPECT_EQ(f[4], "no-reply");
        }
    }
    std::filesystem::remove_all(dir);
}

TEST(CliPoll, JsonObjectsCarryTheOutcome)
{
    Sim sim;
    ASSERT_TRUE(sim.start(kNominal));
    // The timeout the line needs (122 ms at 9600 baud): a reply 700 ms on is late, not lost.
    const Ran r = runCli(
        { "--device", sim.device, "poll", "--interval-ms", "20", "--count", "2", "--json" });
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(std::regex_match(r.out,
        std::regex("(\\{\"time\": \"" + kTime
            + "\", \"address\": 1, \"temperature\": 25\\.00, \"humidity\": 60\\.00, \"rtt_ms\": "
              "\\d+\\.\\d, \"outcome\": \"ok\"\\}\n){2}")))
        << r.out;
}

// A sensor slower than the timeout: its reply is taken as late, before any retry, with the time
// from the request it answers.
TEST(CliLate, ReadTakesTheLateReplyAndSaysSo)
{
    Sim sim;
    ASSERT_TRUE(sim.start(kNominal + std::vector<std::string> { "--turnaround-ms", "700" }));
    const Ran r = runCli({ "--device", sim.device, "read", "--json", "--timeout-ms", "500" });
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(std::regex_match(r.out,
        std::regex("\\{\"time\": \"" + kTime
            + "\", \"address\": 1, \"temperature\": 25\\.00, \"humidity\": 60\\.00, "
              "\"rtt_ms\": 7\\d\\d\\.\\d, \"outcome\": \"late\"\\}\n")))
        << r.out;
    EXPECT_NE(r.err.find("a late reply, 7"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("past the 500 ms timeout"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("raise --timeout-ms"), std::string::npos) << r.err;
}

TEST(CliLate, PollCountsLateReplies)
{
    Sim sim;
    ASSERT_TRUE(sim.start(kNominal + std::vector<std::string> { "--turnaround-ms", "700" }));
    // The timeout the line needs (122 ms at 9600 baud): a reply 700 ms on is late, not lost.
    const Ran r = runCli(
        { "--device", sim.device, "poll", "--interval-ms", "20", "--count", "2", "--json" });
    // Neither poll is ok in the summary, yet the status is 0, because a late reply still brings a
    // reading. The sensor must not be called offline for being slow.
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(std::regex_match(r.out,
        std::regex("(\\{\"time\": \"" + kTime
            + "\", \"address\": 1, \"temperature\": 25\\.00, \"humidity\": 60\\.00, \"rtt_ms\": "
              "7\\d\\d\\.\\d, \"outcome\": \"late\"\\}\n){2}")))
        << r.out;
    EXPECT_NE(r.err.find("2 polls, 0 ok, 2 late"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("past the 122 ms timeout"), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("offline"), std::string::npos) << r.err;
}

TEST(CliPoll, RetryHidesASpoiltReply)
{
    // Every second reply has a bad CRC: the second read gets the third reply.
    Sim sim;
    ASSERT_TRUE(sim.start(
        kNominal + std::vector<std::string> { "--fault-corrupt-crc", "--fault-every", "2" }));
    const Ran r = runCli({ "--device", sim.device, "poll", "--interval-ms", "20", "--count", "2" });
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(lines(r.out), 2u) << r.out;
    EXPECT_NE(r.err.find("2 polls, 2 ok"), std::string::npos) << r.err;
}

class CliPollSignal : public ::testing::TestWithParam<int> { };

TEST_P(CliPollSignal, EndsCleanlyWithASummary)
{
    Sim sim;
    ASSERT_TRUE(sim.start(kNominal));
    Child cli;
    ASSERT_TRUE(cli.start({ kCli, "--device", sim.device, "poll", "--interval-ms", "30" }));
    // The first complete line proves that the poll has read at least once. From then on a signal
    // is an ordinary end with status 0; the next test covers a signal that comes earlier.
    ASSERT_TRUE(cli.waitForOutput("%RH\n")) << cli.err;
    cli.signal(GetParam());
    EXPECT_EQ(cli.wait(), 0) << cli.err;
    // Counted after wait(), because the program may print another line between the signal and its
    // end. The summary must name the same number, with "poll" for one and "polls" for more.
    const std::size_t polls = lines(cli.out);
    EXPECT_NE(cli.err.find(std::to_string(polls) + (polls == 1 ? " poll, " : " polls, ")
                  + std::to_string(polls) + " ok"),
        std::string::npos)
        << cli.err;
}

// Stopped while its first exchange waits on a silent sensor: nothing was read, so it does not
// end as a poll that read does.
TEST_P(CliPollSignal, StoppedBeforeAnyReadEndsAsTheSignal)
{
    Sim sim;
    ASSERT_TRUE(sim.start(kNominal));
    Child cli;
    // The simulated sensor answers at its default address 1, so a request to 11 waits out its 3000
    // ms. The signal after 400 ms falls inside that first exchange, provided the program has
    // started by then.
    ASSERT_TRUE(cli.start(
        { kCli, "--device", sim.device, "--address", "11", "--timeout-ms", "3000", "poll" }));
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
    cli.signal(GetParam());
    EXPECT_EQ(cli.wait(), 128 + GetParam()) << cli.err;
    EXPECT_NE(cli.err.find("0 polls, 0 ok"), std::string::npos) << cli.err;
}

INSTANTIATE_TEST_SUITE_P(Cli, CliPollSignal, ::testing::Values(SIGINT, SIGTERM),
    [](const auto &info) { return info.param == SIGINT ? "Interrupt" : "Terminate"; });

TEST(CliPoll, SensorVanishingLeavesPortLostRows)
{
    const std::string dir = tempDir();
    ASSERT_FALSE(dir.empty());
    const std::string csv = dir + "/readings.csv";
    // Through a link that goes with the simulator: the pseudo-terminal's number may soon be
    // another's, and the program tries to reopen the path.
    const std::string link = dir + "/ttyUSB0";
    Sim sim;
    ASSERT_TRUE(sim.start(kNominal + std::vector<std::string> { "--link", link }));
    Child cli;
    ASSERT_TRUE(cli.start({ kCli, "--device", link, "poll", "--interval-ms", "30", "--timeout-ms",
        "100", "--retries", "0", "--csv", csv }));
    ASSERT_TRUE(cli.waitForOutput("%RH\n")) << cli.err;
    // Waits for the simulator to end, so the link has been removed before the test begins to look
    // for the lost port.
    EXPECT_EQ(sim.stop(), 0);
    // Reads the file anew each time, as another process is appending to it. A row caught half
    // written does not have six fields and counts as no outcome yet.
    const auto lastOutcome = [&] {
        const std::vector<std::string> rows = readLines(csv);
        const std::vector<std::string> f
            = rows.empty() ? std::vector<std::string>() : fields(rows.back());
        return f.size() == 6 ? f[4] : std::string();
    };
    // wait() cannot be used here, as the program goes on until it is told to stop. pump(10) serves
    // as the pause between two looks at the file and keeps the pipes empty meanwhile.
    const auto deadline = Clock::now() + std::chrono::milliseconds(kPatienceMs);
    while (lastOutcome() != "port-lost" && Clock::now() < deadline)
        cli.pump(10);
    cli.signal(SIGINT);
    // The poll had read the sensor before it vanished, so it ends with 0 on the signal although
    // its last cycles failed.
    EXPECT_EQ(cli.wait(), 0) << cli.err;

    const std::vector<std::string> rows = readLines(csv);
    // The header, at least one good row and at least one for the lost port. The ASSERT also
    // protects the access to rows[1] below.
    ASSERT_GE(rows.size(), 3u);
    EXPECT_EQ(fields(rows[1])[4], "ok");
    EXPECT_EQ(lastOutcome(), "port-lost");
    EXPECT_NE(cli.err.find("went away"), std::string::npos) << cli.err;
    EXPECT_NE(cli.err.find("reopening it once each cycle"), std::string::npos) << cli.err;
    std::filesystem::remove_all(dir);
}

// --- Outputs that cannot be written -----------------------------------------------------------

enum class Out {
    // Standard output goes to the test's own pipe and is read to the end, so its lines can be
    // counted.
    Pipe,
    DevFull, // standard output on /dev/full: every write finds the disk full
    File, // standard output on a file, under the limit
    ClosedAfter3, // the reader goes after three lines, as | head -3 does
    Closed, // no standard output at all (`>&-`): the first file opened must not take its place
};

struct OutputCase {
    const char *name;
    std::vector<std::string> cli; // after --device
    // Decides where the child's standard output goes, and with it which of the checks on the
    // output apply: lines are counted for Pipe and File, not for the others.
    Out out;
    bool csv; // --csv to a new file
    std::optional<rlim_t> limit; // the child's file-size limit
    bool ignoreFileSizeSignal;
    int status;
    std::string err; // text standard error contains; empty: it stays empty
    // Counts for the line-protocol file as well. It is 1 where that file is what failed: the last
    // poll was made and is in the summary, but its row did not fit.
    int csvRowsMissing; // polls without their row in the CSV
    int outLinesMissing; // polls without their line on standard output
    bool influx = false; // --influx to a new file, rows missing as for the CSV
};

void PrintTo(const OutputCase &c, std::ostream *os)
{
    *os << c.name;
}

class CliOutputFault : public ::testing::TestWithParam<OutputCase> { };

// Every row of the log is whole: the header, then rows of a good read each.
void expectWholeRows(const std::string &path, std::optional<rlim_t> limit)
{
    std::ifstream in(path, std::ios::binary);
    const std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // An ASSERT in a helper leaves the helper and not the test that called it. Here it guards
    // back() and rows[0] against an empty file.
    ASSERT_FALSE(all.empty());
    // A write that crosses the size limit can go through in part, up to the limit. The program
    // must not leave such a fragment, so the last byte has to be a newline.
    EXPECT_EQ(all.back(), '\n') << "a row cut short";
    if (limit) {
        EXPECT_LE(all.size(), *limit);
    }
    const std::vector<std::string> rows = readLines(path);
    EXPECT_EQ(rows[0], "time,address,temperature,humidity,outcome,rtt_ms");
    for (std::size_t i = 1; i < rows.size(); ++i) {
        const std::vector<std::string> f = fields(rows[i]);
        ASSERT_EQ(f.size(), 6u) << rows[i];
        EXPECT_TRUE(std::regex_match(f[0], std::regex(kTime))) << rows[i];
        EXPECT_EQ(f[1], "1") << rows[i];
        EXPECT_EQ(f[2], "25.00") << rows[i];
        EXPECT_EQ(f[3], "60.00") << rows[i];
        EXPECT_EQ(f[4], "ok") << rows[i];
        EXPECT_TRUE(std::regex_match(f[5], std::regex("\\d+\\.\\d"))) << rows[i];
    }
}

TEST_P(CliOutputFault, SaidOnceEndsTheRunAndLeavesWholeRows)
{
    const OutputCase &c = GetParam();
    const std::string dir = tempDir();
    ASSERT_FALSE(dir.empty());
    const std::string csv = dir + "/readings.csv";
    const std::string outFile = dir + "/out.txt";
    Sim sim;
    ASSERT_TRUE(sim.start(kNominal));
    std::vector<std::string> args { kCli, "--device", sim.device };
    args = args + c.cli;
    if (c.csv)
        args = args + std::vector<std::string> { "--csv", csv };
    const std::string influx = dir + "/readings.lp";
    if (c.influx)
        args = args + std::vector<std::string> { "--influx", influx };
    ChildSetup setup;
    // The limit applies to each regular file the child writes, the CSV as well as standard output.
    // The simulator was started before and is not affected.
    setup.fileSizeLimit = c.limit;
    setup.ignoreFileSizeSignal = c.ignoreFileSizeSignal;
    if (c.out == Out::DevFull)
        setup.stdoutPath = "/dev/full";
    if (c.out == Out::File)
        setup.stdoutPath = outFile;
    // Standard output is closed before the exec, so the CSV file could be given descriptor 1. The
    // expected "Bad file descriptor" shows that it was not.
    setup.closeStdout = c.out == Out::Closed;
    // Forked either way, so that the table's cases differ only in what they name.
    if (!setup.fileSizeLimit)
        setup.fileSizeLimit = RLIM_INFINITY;

    Child cli;
    ASSERT_TRUE(cli.start(args, {}, setup));
    // Only ClosedAfter3 acts on the callback. Further lines may arrive between the third one and
    // the closing, so no check relies on exactly three.
    const int status = cli.wait([&] {
        if (c.out == Out::ClosedAfter3 && lines(cli.out) >= 3)
            cli.closeOutput();
    });
    EXPECT_EQ(status, c.status) << cli.err;
    if (c.err.empty())
        EXPECT_EQ(cli.err, "");
    else
        EXPECT_NE(cli.err.find(c.err), std::string::npos) << cli.err;
    // Said once.
    EXPECT_EQ(cli.err.find("cannot write"), cli.err.rfind("cannot write")) << cli.err;

    std::smatch summary;
    // The summary has to be the last line of standard error, as the pattern ends in a newline and
    // $. Runs refused before polling and runs ended by a closed pipe print none.
    const bool summed = std::regex_search(
        cli.err, summary, std::regex("rn6402k-cli: (\\d+) polls?, (\\d+) ok, [^\n]*\n$"));
    // -1 marks a run without a summary. The comparisons below either test summed themselves or
    // stop at an ASSERT first, so the value does not enter the arithmetic.
    const int polls = summed ? std::stoi(summary[1]) : -1;
    if (c.csv) {
        expectWholeRows(csv, c.limit);
        const int rows = static_cast<int>(readLines(csv).size()) - 1;
        if (summed) {
            // Ties the file to the program's own count. 7 polls and one row missing must leave 6
            // rows; anything else means that a reading was lost or written twice without being
            // reported.
            EXPECT_EQ(rows, polls - c.csvRowsMissing) << cli.err;
        } else {
            // Without a summary there is no count to compare with. The reader left after three
            // lines, so at least those three readings must be in the CSV.
            EXPECT_GE(rows, 3);
        }
    }
    if (c.influx) {
        std::ifstream in(influx, std::ios::binary);
        const std::string all(
            (std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        // The whole file has to consist of complete rows of good reads, each with a timestamp of
        // 19 digits in nanoseconds. A fragment at the end would break the match.
        EXPECT_TRUE(std::regex_match(all,
            std::regex("(rn6402k,port=[a-zA-Z0-9_-]+,address=1 temperature=25\\.00,"
                       "humidity=60\\.00,rtt_ms=\\d+\\.\\d,outcome=\"ok\" \\d{19}\n)+")))
            << all;
        if (c.limit) {
            EXPECT_LE(all.size(), *c.limit);
        }
        ASSERT_TRUE(summed) << cli.err;
        EXPECT_EQ(static_cast<int>(lines(all)), polls - c.csvRowsMissing) << cli.err;
    }
    if (c.out == Out::Pipe && summed) {
        // With --influx - the rows on standard output are line protocol instead of the usual text.
        // Their number must be the same, which the case InfluxToStdoutBesideTheCsv checks with 50.
        EXPECT_EQ(static_cast<int>(lines(cli.out)), polls - c.outLinesMissing) << cli.err;
    }
    if (c.out == Out::File) {
        std::ifstream in(outFile, std::ios::binary);
        const std::string all(
            (std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        EXPECT_TRUE(
            std::regex_match(all, std::regex("(" + kTime + "  25\\.00 °C  60\\.00 %RH\n)+")))
            << all;
        ASSERT_TRUE(summed) << cli.err;
        EXPECT_EQ(static_cast<int>(lines(all)), polls - c.outLinesMissing) << cli.err;
    }
    std::filesystem::remove_all(dir);
}

// Fifty polls are more than the limits below leave room for, so the fault comes first. The count
// still ends the run if the fault is missed, and the wrong status then shows it.
const std::vector<std::string> kPollFast { "poll", "--interval-ms", "20", "--count", "50" };

// With a limit of 400 bytes the CSV header takes 49 and a row about 52, so six rows fit and the
// seventh poll fails: one row missing. On standard output a line is 52 bytes, so five fit into
// 300. /dev/full refuses the CSV at the start, with 2, since its header is the first write; line
// protocol has no header, so its first reading fails, with 6 after 1 poll.
INSTANTIATE_TEST_SUITE_P(Cli, CliOutputFault,
    ::testing::Values(OutputCase { "CsvOverTheFileSizeLimit", kPollFast, Out::Pipe, true, 400, true,
                          6, "cannot write the CSV file ", 1, 0 },
        OutputCase { "CsvOverTheLimitWithTheSignalNotIgnored", kPollFast, Out::Pipe, true, 400,
            false, 6, ": File too large\n", 1, 0 },
        OutputCase { "StdoutFileOverTheLimit", kPollFast, Out::File, false, 300, true, 6,
            "cannot write to standard output: File too large\n", 0, 1 },
        OutputCase { "ReadToDevFull", { "read" }, Out::DevFull, false, {}, true, 6,
            "rn6402k-cli: cannot write to standard output: No space left on device\n", 0, 0 },
        OutputCase { "PortsToDevFull", { "ports" }, Out::DevFull, false, {}, true, 6,
            "rn6402k-cli: cannot write to standard output: No space left on device\n", 0, 0 },
        OutputCase { "ReadJsonToDevFull", { "read", "--json" }, Out::DevFull, false, {}, true, 6,
            "rn6402k-cli: cannot write to standard output: No space left on device\n", 0, 0 },
        OutputCase { "PollToDevFullKeepsItsCsvRow", kPollFast, Out::DevFull, true, {}, true, 6,
            "cannot write to standard output: No space left on device\nrn6402k-cli: 1 poll, 1 "
            "ok, 0.0 % lost, rtt min/median/max ",
            0, 0 },
        OutputCase { "StdoutClosedKeepsItsCsvRow", kPollFast, Out::Closed, true, {}, true, 6,
            "cannot write to standard output: Bad file descriptor\nrn6402k-cli: 1 poll, 1 ok, ", 0,
            0 },
        OutputCase { "PipeClosedEndsQuietly", { "poll", "--interval-ms", "20" }, Out::ClosedAfter3,
            true, {}, true, 128 + SIGPIPE, "", 0, 0 },
        OutputCase { "JsonPipeClosedEndsQuietly", { "poll", "--interval-ms", "20", "--json" },
            Out::ClosedAfter3, true, {}, true, 128 + SIGPIPE, "", 0, 0 },
        OutputCase { "CsvInNoFolder", { "poll", "--csv", "/nonexistent/log.csv" }, Out::Pipe, false,
            {}, true, 2,
            "cannot write the CSV file /nonexistent/log.csv: No such file or directory", 0, 0 },
        OutputCase { "CsvIsAFolder", { "poll", "--csv", "/tmp" }, Out::Pipe, false, {}, true, 2,
            "cannot write the CSV file /tmp: Is a directory", 0, 0 },
        OutputCase { "CsvOnAFullDisk", { "poll", "--csv", "/dev/full" }, Out::Pipe, false, {}, true,
            2, "cannot write the CSV file /dev/full: No space left on device", 0, 0 },
        OutputCase { "InfluxOverTheFileSizeLimit", kPollFast, Out::Pipe, false, 400, true, 6,
            "cannot write the line-protocol file ", 1, 0, true },
        OutputCase { "InfluxOverTheLimitWithTheSignalNotIgnored", kPollFast, Out::Pipe, false, 400,
            false, 6, ".lp: File too large\n", 1, 0, true },
        OutputCase { "InfluxOnAFullDisk",
            kPollFast + std::vector<std::string> { "--influx", "/dev/full" }, Out::Pipe, false, {},
            true, 6,
            "rn6402k-cli: cannot write the line-protocol file /dev/full: No space left on "
            "device\nrn6402k-cli: 1 poll, 1 ok, 0.0 % lost, rtt min/median/max ",
            0, 0 },
        OutputCase { "InfluxToStdoutOnDevFull",
            kPollFast + std::vector<std::string> { "--influx", "-" }, Out::DevFull, false, {}, true,
            6, "rn6402k-cli: cannot write to standard output: No space left on device\n", 0, 0 },
        OutputCase { "InfluxToStdoutBesideTheCsv",
            kPollFast + std::vector<std::string> { "--influx", "-" }, Out::Pipe, true, {}, true, 0,
            "rn6402k-cli: 50 polls, 50 ok", 0, 0 },
        OutputCase { "InfluxPipeClosedEndsQuietly",
            { "poll", "--interval-ms", "20", "--influx", "-" }, Out::ClosedAfter3, true, {}, true,
            128 + SIGPIPE, "", 0, 0 },
        OutputCase { "InfluxInNoFolder", { "poll", "--influx", "/nonexistent/log.lp" }, Out::Pipe,
            false, {}, true, 2,
            "cannot write the line-protocol file /nonexistent/log.lp: No such file or directory", 0,
            0 },
        OutputCase { "CsvAndInfluxInOneFile",
            { "poll", "--csv", "/tmp/rn6402k-one-file.log", "--influx",
                "/tmp/rn6402k-one-file.log" },
            Out::Pipe, false, {}, true, 2,
            "--csv and --influx name the same file, /tmp/rn6402k-one-file.log: give each its own",
            0, 0 },
        OutputCase { "InfluxIsAFolder", { "poll", "--influx", "/tmp" }, Out::Pipe, false, {}, true,
            2, "cannot write the line-protocol file /tmp: Is a directory", 0, 0 }),
    [](const auto &info) { return info.param.name; });

// --- A bus of ten sensors -------------------------------------------------------------------

// One row of any output: which sensor, what became of the read, when (ms).
struct BusRow {
    // Comes from the row itself and not from its position, so a reply credited to the wrong sensor
    // ends up in the wrong group.
    int address = 0;
    std::string outcome;
    long long ms = 0;
};

// Milliseconds of the day from an ISO time with its offset, as the rows carry it.
long long msOfDay(const std::string &iso)
{
    // Takes the parts from fixed places in the text: "2024-05-01T13:07:09.250+02:00" gives 13, 7,
    // 9 and 250, so 47229250 ms. The offset is left out, because only differences between rows of
    // one output are used. The caller must have matched the text against kTime first.
    const int h = std::stoi(iso.substr(11, 2));
    const int m = std::stoi(iso.substr(14, 2));
    const int sec = std::stoi(iso.substr(17, 2));
    const int milli = std::stoi(iso.substr(20, 3));
    return ((h * 60LL + m) * 60 + sec) * 1000 + milli;
}

// Each line of the output parsed as its format writes it; a line that does not parse is torn.
std::vector<BusRow> busRows(const std::string &format, const std::string &all)
{
    // In text output "--" stands for a missing value. The other formats have their own forms: null
    // in JSON, an empty field in CSV and no field at all in line protocol.
    const std::string value = R"((-?\d+\.\d\d|--))";
    const std::regex text(
        "(" + kTime + ")  address (\\d+)  " + value + " °C  " + value + " %RH(  ([a-z-]+))?");
    // The raw strings use the delimiter x because the pattern itself contains a closing
    // parenthesis followed by a quote, which would end a plain raw string.
    const std::regex json(R"x(\{"time": "()x" + kTime
        + R"x()", "address": (\d+), "temperature": (-?\d+\.\d\d|null), )x"
          R"x("humidity": (-?\d+\.\d\d|null), "rtt_ms": (\d+\.\d|null), "outcome": "([a-z-]+)"\})x");
    const std::regex csv(
        "(" + kTime + R"x(),(\d+),(-?\d+\.\d\d)?,(-?\d+\.\d\d)?,([a-z-]+),(\d+\.\d)?)x");
    // Group 2 is present only if both values are, so it tells a good read from a failed one. The
    // address is group 1 here and group 2 in the other formats, since the time stands last in this
    // one.
    const std::regex influx(
        R"x(rn6402k,port=[a-zA-Z0-9_-]+,address=(\d+) )x"
        R"x((temperature=-?\d+\.\d\d,humidity=-?\d+\.\d\d,)?(rtt_ms=\d+\.\d,)?)x"
        R"x(outcome="([a-z-]+)" (\d{19}))x");
    std::vector<BusRow> rows;
    std::istringstream in(all);
    for (std::string line; std::getline(in, line);) {
        if (format == "csv" && line.starts_with("time,"))
            continue;
        std::smatch m;
        BusRow row;
        if (format == "text" && std::regex_match(line, m, text)) {
            // Text rows name the outcome only if the read failed, so a missing group 6 means ok.
            row = { std::stoi(m[2]), m[6].matched ? m[6].str() : "ok", msOfDay(m[1]) };
            // A row that says ok without values, or names a failure beside values, is well formed
            // but contradicts itself. Replacing its outcome lets the comparisons in the test fail
            // with a clear text.
            if ((row.outcome == "ok") != (m[3] != "--"))
                row.outcome = "values do not match the outcome";
        } else if (format == "json" && std::regex_match(line, m, json)) {
            row = { std::stoi(m[2]), m[6], msOfDay(m[1]) };
        } else if (format == "csv" && std::regex_match(line, m, csv)) {
            row = { std::stoi(m[2]), m[5], msOfDay(m[1]) };
        } else if (format == "influx" && std::regex_match(line, m, influx)) {
            // Nanoseconds since the epoch become milliseconds and then the time within the day:
            // 86'400'000 ms make one day. This day is UTC and that of the other formats local,
            // which does no harm because formats are not compared with each other.
            row = { std::stoi(m[1]), m[4], std::stoll(m[5]) / 1'000'000 % 86'400'000 };
            if ((row.outcome == "ok") != m[2].matched)
                row.outcome = "values do not match the outcome";
        } else {
            // Records a failure and goes on, so that one torn line is reported along with all the
            // others and the good rows are still returned.
            ADD_FAILURE() << format << ": a torn or unknown row: " << line;
            continue;
        }
        rows.push_back(row);
    }
    return rows;
}

// Ten sensors, 4 dead from the start, 7 answering 3 requests, then ignoring 4 (its three tries
// and one try offline) and answering again; every output read back row by row.
TEST(CliBus, TenSensorsOneDeadOneDyingAndBack)
{
    constexpr int kCycles = 12;
    constexpr int kIntervalMs = 500;
    constexpr int kTimeoutMs = 150;
    const std::string dir = tempDir();
    ASSERT_FALSE(dir.empty());
    // The same options are given to the simulator and to the program, so the two cannot disagree
    // about addresses or rate.
    const std::vector<std::string> bus { "--address", "1-10", "--baud", "19200" };
    const std::vector<std::string> poll { "poll", "--interval-ms", std::to_string(kIntervalMs),
        "--count", std::to_string(kCycles), "--timeout-ms", std::to_string(kTimeoutMs) };
    // Each run has its own simulator, because a port is held by one program at a time and the
    // count of requests to sensor 7 must not be shared.
    Sim textSim, jsonSim;
    ASSERT_TRUE(textSim.start(
        kNominal + bus + std::vector<std::string> { "--silent", "4", "--die", "7:3:4" }));
    ASSERT_TRUE(jsonSim.start(
        kNominal + bus + std::vector<std::string> { "--silent", "4", "--die", "7:3:4" }));
    // Two runs at once: text and CSV, JSON and line protocol.
    Child text, json;
    ASSERT_TRUE(text.start(std::vector<std::string> { kCli, "--device", textSim.device } + bus
        + poll + std::vector<std::string> { "--csv", dir + "/bus.csv" }));
    ASSERT_TRUE(json.start(std::vector<std::string> { kCli, "--device", jsonSim.device } + bus
        + poll + std::vector<std::string> { "--json", "--influx", dir + "/bus.lp" }));
    // While the text run is waited for, nobody reads the JSON run. Its 120 rows or fewer fit in
    // the pipe's usual 64 KiB; many more cycles could fill it, block the program and spoil its
    // periods.
    EXPECT_EQ(text.wait(), 0) << text.err;
    EXPECT_EQ(json.wait(), 0) << json.err;

    const auto readAll = [](const std::string &path) {
        std::ifstream in(path, std::ios::binary);
        return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    };
    const struct {
        std::string format;
        std::string all;
        // Two outputs come from each run, so each standard error is checked twice, against
        // different rows.
        const Child *run;
    } outputs[] = {
        { "text", text.out, &text },
        { "csv", readAll(dir + "/bus.csv"), &text },
        { "json", json.out, &json },
        { "influx", readAll(dir + "/bus.lp"), &json },
    };
    for (const auto &o : outputs) {
        SCOPED_TRACE(o.format);
        ASSERT_FALSE(o.all.empty());
        EXPECT_EQ(o.all.back(), '\n');
        const std::vector<BusRow> rows = busRows(o.format, o.all);
        std::map<int, std::vector<BusRow>> by;
        for (const BusRow &r : rows)
            by[r.address].push_back(r);
        ASSERT_EQ(by.size(), 10u);
        for (const auto &[address, of] : by) {
            SCOPED_TRACE(address);
            std::string outcomes;
            for (const BusRow &r : of)
                outcomes += (outcomes.empty() ? "" : " ") + r.outcome;
            // Once a sensor is offline it is asked less often than once a cycle, so there must be
            // fewer rows than the twelve cycles, but at least two.
            if (address == 4) {
                // Every try a row, fewer tries than cycles once it is offline.
                EXPECT_TRUE(std::regex_match(outcomes, std::regex("no-reply( no-reply)+")))
                    << outcomes;
                EXPECT_LT(of.size(), std::size_t(kCycles));
            } else if (address == 7) {
                // Seven ignores four requests: the fourth poll uses three of them in its tries,
                // and the next, now offline, uses the last one with its single try. That gives two
                // failed rows, and then it answers again.
                EXPECT_TRUE(
                    std::regex_match(outcomes, std::regex("ok ok ok no-reply no-reply( ok)+")))
                    << outcomes;
            } else {
                EXPECT_EQ(of.size(), std::size_t(kCycles)) << outcomes;
                // Outcomes are joined by spaces, so a string of only o, k and spaces holds nothing
                // but ok. Any other outcome, such as late, brings in another letter.
                EXPECT_EQ(outcomes.find_first_not_of("ok "), std::string::npos) << outcomes;
                // The median period of a healthy sensor within one try's timeout of the interval.
                std::vector<long long> periods;
                // Adding a day before taking the remainder keeps a run across midnight right: from
                // 86'399'900 to 400 gives 500 ms and not a large negative number.
                for (std::size_t k = 1; k < of.size(); ++k)
                    periods.push_back((of[k].ms - of[k - 1].ms + 86'400'000) % 86'400'000);
                std::sort(periods.begin(), periods.end());
                // Twelve rows give eleven periods, and the middle one is number 5 counted from 0.
                // A few cycles stretched by the dead sensors' timeouts do not move it, as they
                // would an average. It has to lie between 350 and 650 ms.
                const long long median = periods[periods.size() / 2];
                EXPECT_LE(std::abs(median - kIntervalMs), kTimeoutMs) << median;
            }
        }
        // Offline and back, once each, on standard error.
        const std::string &err = o.run->err;
        const auto said = [&](const std::string &what) {
            std::size_t n = 0;
            for (std::size_t at = err.find(what); at != std::string::npos;
                 at = err.find(what, at + 1))
                ++n;
            return n;
        };
        // Sensor 4 is named once in this form, when it goes offline, and not again for each failed
        // poll. The two lines with "offline now" belong to 4 and 7, and only 7 comes back.
        EXPECT_EQ(said("address 4 at 19200 baud on "), 1u) << err;
        EXPECT_EQ(said("offline now"), 2u) << err;
        EXPECT_EQ(said("is back, after"), 1u) << err;
        EXPECT_TRUE(std::regex_search(err,
            std::regex("address 7 at 19200 baud on [^\n]*: no reply within 150 ms \\(3 tries\\); "
                       "offline now")))
            << err;
        EXPECT_TRUE(std::regex_search(err,
            std::regex("address 7 at 19200 baud on [^\n]* is back, after \\d+\\.\\d s offline")))
            << err;
        EXPECT_NE(err.find("address 1: 12 polls, 12 ok"), std::string::npos) << err;
        EXPECT_TRUE(std::regex_search(
            err, std::regex("address 4: \\d+ polls, 0 ok, \\d+ no reply, 100\\.0 % lost")))
            << err;
    }
    std::filesystem::remove_all(dir);
}

// read of several addresses: a line each, the worst status.
TEST(CliBus, ReadSeveralAddresses)
{
    Sim sim;
    ASSERT_TRUE(
        sim.start(kNominal + std::vector<std::string> { "--address", "1-3", "--silent", "2" }));
    const Ran r = runCli({ "--device", sim.device, "--address", "1-3", "read", "--retries", "0" });
    EXPECT_EQ(r.status, 4) << r.err;
    // Sensor 3 reports 26.00 and 61.00 instead of the values given at the start, so a reply
    // printed under the wrong address would show. The failed sensor keeps its line in between, and
    // its status 4 decides the whole run.
    EXPECT_EQ(r.out,
        "address 1  25.00 °C  60.00 %RH\naddress 2  -- °C  -- %RH  no-reply\n"
        "address 3  26.00 °C  61.00 %RH\n");
    EXPECT_NE(r.err.find("read from address 2 at 9600 baud"), std::string::npos) << r.err;
}

TEST(CliReadJson, AFailedReadIsAnObjectWithItsOutcome)
{
    Sim sim;
    ASSERT_TRUE(sim.start(kNominal + std::vector<std::string> { "--fault-silent" }));
    const Ran r = runCli(
        { "--device", sim.device, "read", "--json", "--timeout-ms", "100", "--retries", "0" });
    EXPECT_EQ(r.status, 4);
    // A failed read still prints its object, with null for what was not measured, so a script gets
    // one line per read. The reason in words goes to standard error as usual.
    EXPECT_TRUE(std::regex_match(r.out,
        std::regex(R"(\{"time": ")" + kTime
            + R"(", "address": 1, "temperature": null, "humidity": null, "rtt_ms": null, "outcome": "no-reply"\}
)"))) << r.out;
    EXPECT_NE(r.err.find("no reply within 100 ms"), std::string::npos) << r.err;
}

// --- Ports held or forbidden -----------------------------------------------------------------

TEST(CliPort, HeldByAnotherProgramIsBusy)
{
    Sim sim;
    ASSERT_TRUE(sim.start(kNominal));
    Child holder;
    ASSERT_TRUE(holder.start({ kCli, "--device", sim.device, "poll", "--interval-ms", "50" }));
    // A printed reading proves that the first program has opened the port and holds it. Without
    // this wait the second could get there first.
    ASSERT_TRUE(holder.waitForOutput("%RH\n")) << holder.err;
    const Ran r = runCli({ "--device", sim.device, "read" });
    EXPECT_EQ(r.status, 3) << r.err;
    EXPECT_NE(r.err.find("busy, another program holds it"), std::string::npos) << r.err;
    holder.signal(SIGTERM);
    // The holder must end with 0, which also shows that the refused attempt did not disturb it.
    EXPECT_EQ(holder.wait(), 0);
}

TEST(CliPort, ForbiddenNamesTheDialoutGroup)
{
    // Changing the owner of the device and running a program as another user both need root, so
    // elsewhere the test is skipped and not failed.
    if (::geteuid() != 0 || ::access("/usr/sbin/runuser", X_OK) != 0)
        GTEST_SKIP() << "needs root and runuser to run as nobody";
    rn::test::Pty line; // root's, mode 620: not for nobody
    ASSERT_TRUE(line.ok()) << line.error();
    // As a serial adapter is on Debian, and nobody is not in dialout.
    const group *dialout = ::getgrnam("dialout");
    // The group is looked up by name because its number differs between systems.
    if (!dialout)
        GTEST_SKIP() << "no dialout group";
    // Owner root, group dialout and mode 0660 leave nobody without any access, as long as that
    // user is not in the group. The group is also what the message should name.
    ASSERT_EQ(::chown(line.slavePath().c_str(), 0, dialout->gr_gid), 0);
    ASSERT_EQ(::chmod(line.slavePath().c_str(), 0660), 0);
    Child cli;
    ASSERT_TRUE(cli.start({ "/usr/sbin/runuser", "-u", "nobody", "--", kCli, "--device",
        line.slavePath(), "--baud", "9600", "read" }));
    EXPECT_EQ(cli.wait(), 3) << cli.err;
    EXPECT_NE(cli.err.find("permission denied; add yourself to the dialout group with 'sudo "
                           "usermod -aG dialout $USER'"),
        std::string::npos)
        << cli.err;
}

// A device of another group: joining dialout would not open it, so that is not suggested.
TEST(CliPort, ForbiddenByAnotherGroupNamesThatGroup)
{
    if (::geteuid() != 0 || ::access("/usr/sbin/runuser", X_OK) != 0)
        GTEST_SKIP() << "needs root and runuser to run as nobody";
    rn::test::Pty line;
    ASSERT_TRUE(line.ok()) << line.error();
    // With group root the advice to join dialout would not help. The message must give the owner
    // and mode instead, and the last check makes sure that usermod is not mentioned.
    ASSERT_EQ(::chown(line.slavePath().c_str(), 0, 0), 0);
    ASSERT_EQ(::chmod(line.slavePath().c_str(), 0660), 0);
    Child cli;
    ASSERT_TRUE(cli.start({ "/usr/sbin/runuser", "-u", "nobody", "--", kCli, "--device",
        line.slavePath(), "--baud", "9600", "read" }));
    EXPECT_EQ(cli.wait(), 3) << cli.err;
    EXPECT_NE(cli.err.find("permission denied; only root may open it"), std::string::npos)
        << cli.err;
    EXPECT_NE(cli.err.find("(crw-rw---- root:root)"), std::string::npos) << cli.err;
    EXPECT_EQ(cli.err.find("usermod"), std::string::npos) << cli.err;
}

// --- Scripted peers: what the simulator does not do ------------------------------------------

struct PeerCase {
    const char *name;
    // Sent as it is, so a case has to include the CRC itself, valid through withCrc() or damaged
    // on purpose.
    Bytes answer; // to every request
    int status;
    std::string out;
    std::string err;
};

void PrintTo(const PeerCase &c, std::ostream *os)
{
    *os << c.name;
}

class CliAgainstPeer : public ::testing::TestWithParam<PeerCase> { };

TEST_P(CliAgainstPeer, StatusOutputAndMessages)
{
    const PeerCase &c = GetParam();
    rn::test::Pty line;
    ASSERT_TRUE(line.ok()) << line.error();
    // Requests may arrive in pieces, so the bytes are gathered here between the calls and used up
    // eight at a time, the length of kReadRequest.
    Bytes heard;
    // Runs between the program's reads as the callback of runCli(), so the peer needs no thread.
    // Its answer can be up to one pump late, a few milliseconds against a timeout of 1000.
    const auto answer = [&] {
        const Bytes more = line.available();
        heard.insert(heard.end(), more.begin(), more.end());
        while (heard.size() >= 8) {
            // An ASSERT inside the lambda leaves only the lambda, before any answer is sent. The
            // program then times out and the checks below fail too.
            ASSERT_EQ(Bytes(heard.begin(), heard.begin() + 8), kReadRequest);
            heard.erase(heard.begin(), heard.begin() + 8);
            line.send(c.answer);
        }
    };
    // Every case but the echo alone ends as soon as the reply is judged.
    const Ran r = runCli(
        { "--device", line.slavePath(), "read", "--timeout-ms", "1000", "--retries", "0" }, answer);
    EXPECT_EQ(r.status, c.status) << r.err;
    EXPECT_EQ(r.out, c.out);
    // An empty text is found in any string, so here it means that standard error is not checked.
    // In SimCase an empty text demands silence.
    EXPECT_NE(r.err.find(c.err), std::string::npos) << r.err;
}

Bytes cat(Bytes a, const Bytes &b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// The echo cases send the request back, with or without a reply behind it. 0x83 is function 03
// with the top bit set, the mark of a Modbus exception. FirstByteLost is the normal reply without
// its first byte, filled up to nine: its second byte 04 looks like a function code, yet the failed
// CRC has to decide. Flood sends 32771 bytes, far more than a reply needs.
INSTANTIATE_TEST_SUITE_P(Cli, CliAgainstPeer,
    ::testing::Values(
        PeerCase { "EchoSkipped", cat(kReadRequest, kReply2500), 0, "25.00 °C  60.00 %RH\n", "" },
        PeerCase { "EchoOnly", kReadRequest, 4, "",
            "only the echo of the request came back within 1000 ms, no reply: the adapter "
            "echoes what it sends, the sensor did not answer" },
        PeerCase { "Exception", withCrc({ 0x01, 0x83, 0x02 }), 5, "",
            "exception 02 from address 1, illegal data address: the sensor has no such "
            "register" },
        PeerCase { "OtherAddress", withCrc({ 0x02, 0x03, 0x04, 0x09, 0xC4, 0x17, 0x70 }), 5, "",
            "a reply from address 2 instead of 1" },
        PeerCase { "OtherFunction", withCrc({ 0x01, 0x04, 0x04, 0x09, 0xC4, 0x17, 0x70 }), 5, "",
            "a reply with function code 04 instead of 03" },
        // Damaged bytes are no other function, whatever their second byte.
        PeerCase { "FirstByteLost", { 0x03, 0x04, 0x09, 0xC4, 0x17, 0x70, 0xB6, 0x46, 0x00 }, 5, "",
            "a reply that fails its CRC check" },
        PeerCase { "Noise", { 0x01, 0x09, 0x7A, 0x11, 0x5C, 0x00, 0xFF, 0x12, 0x34 }, 5, "",
            "a reply that fails its CRC check" },
        // A flood: a reply's worth is kept, the rest counted.
        PeerCase { "Flood", cat(Bytes { 0x01, 0x03, 0xFF }, Bytes(32768, 0x55)), 5, "",
            " more bytes discarded)" }),
    [](const auto &info) { return info.param.name; });

} // namespace

// Started by systemd as a Type=notify unit: ready once polling, the watchdog fed also while the
// The service manager's notify socket, as systemd offers it to a Type=notify unit: read as the
// messages come, since a datagram socket holds only a few.
class NotifySocket {
public:
    NotifySocket() : m_dir(tempDir()), m_path(m_dir + "/notify")
    {
        // Non-blocking, so take() can empty the socket and return. It runs as the callback of
        // runCli(), where a blocking receive would stop the reading of the pipes.
        m_fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        sockaddr_un where {};
        where.sun_family = AF_UNIX;
        std::snprintf(where.sun_path, sizeof where.sun_path, "%s", m_path.c_str());
        // bind() creates the socket file. It has to exist before the program starts, so a
        // NotifySocket is constructed before runCli() is called.
        if (m_fd >= 0 && ::bind(m_fd, reinterpret_cast<sockaddr *>(&where), sizeof where) != 0) {
            ::close(m_fd);
            // ok() reports any failure of the constructor through this one value, and the
            // destructor then has nothing to close.
            m_fd = -1;
        }
    }
    ~NotifySocket()
    {
        if (m_fd >= 0)
            ::close(m_fd);
        // Removes the directory together with the socket file, which closing the descriptor leaves
        // in place.
        std::filesystem::remove_all(m_dir);
    }
    NotifySocket(const NotifySocket &) = delete;
    NotifySocket &operator=(const NotifySocket &) = delete;

    bool ok() const { return m_fd >= 0; }
    // In the form that runCli() takes for its extra variables, to be passed to the one child only.
    std::string env() const { return "NOTIFY_SOCKET=" + m_path; }
    // What has come since the last call.
    void take()
    {
        char buffer[512];
        // A datagram socket gives one whole message per call, so messages are not joined or split.
        // The loop ends with -1 when the queue is empty. Pings that are not fetched in time would
        // fill the queue and hold up the sender.
        for (ssize_t n; (n = ::recv(m_fd, buffer, sizeof buffer, 0)) > 0;)
            messages.emplace_back(buffer, static_cast<std::size_t>(n));
    }

    std::vector<std::string> messages;

private:
    // Has to be declared before m_path: members are initialised in the order of their declaration,
    // and m_path is built from this one.
    std::string m_dir;
    std::string m_path;
    int m_fd = -1;
};

// poll waits for its next cycle, the summary as the unit's status, then stopping.
TEST(CliService, PollTellsTheServiceManager)
{
    Sim sim;
    ASSERT_TRUE(sim.start(kNominal));
    NotifySocket notify;
    ASSERT_TRUE(notify.ok());
    // A watchdog of 100 ms: alive every 50 ms, about ten times in the 600 ms between the reads.
    const Ran r = runCli({ "--device", sim.device, "poll", "--interval-ms", "600", "--count", "2" },
        [&] { notify.take(); }, { notify.env(), "WATCHDOG_USEC=100000" });
    EXPECT_EQ(r.status, 0) << r.err;
    // The last messages may be sent after the final callback, shortly before the program ends.
    // This call collects them, and without it STOPPING could be missing.
    notify.take();
    const std::vector<std::string> &messages = notify.messages;

    // Ready, at least one ping, the status and stopping. The check also protects the access to the
    // last message but one.
    ASSERT_GE(messages.size(), 4u);
    EXPECT_EQ(messages.front(), "READY=1");
    EXPECT_EQ(messages.back(), "STOPPING=1");
    // rfind with position 0 tests only the start of the text, so the figures behind the counts may
    // vary.
    EXPECT_EQ(messages[messages.size() - 2].rfind("STATUS=2 polls, 2 ok", 0), 0u)
        << messages[messages.size() - 2];
    const auto pings = std::count(messages.begin(), messages.end(), "WATCHDOG=1");
    // About ten pings are due in 600 ms. Asking for half of them leaves room for a slow machine
    // and still fails if the program pings only once for each read.
    EXPECT_GE(pings, 5) << "only " << pings << " watchdog pings";
}

// One exchange with a long timeout and its retry holds the loop for seconds: the watchdog is fed
// through it, not only before and after.
TEST(CliService, WatchdogFedWithinOneLongExchange)
{
    Sim sim;
    ASSERT_TRUE(sim.start(kNominal));
    NotifySocket notify;
    ASSERT_TRUE(notify.ok());
    // Address 11 is silent: two tries of 800 ms and the wait between, 2.4 s; alive wanted every
    // 200 ms.
    const Ran r = runCli({ "--device", sim.device, "--address", "11", "--timeout-ms", "800",
                             "--retries", "1", "poll", "--count", "1" },
        [&] { notify.take(); }, { notify.env(), "WATCHDOG_USEC=400000" });
    notify.take();
    EXPECT_EQ(r.status, 4) << r.err;
    const auto pings = std::count(notify.messages.begin(), notify.messages.end(), "WATCHDOG=1");
    // At one ping each 200 ms, 2.4 s allow about twelve. Pings sent only before and after the
    // exchange would stay far below eight.
    EXPECT_GE(pings, 8) << "only " << pings << " watchdog pings in an exchange of 2.4 s";
}

// Without NOTIFY_SOCKET nothing is sent and the poll is as before.
TEST(CliService, PollWithoutServiceManager)
{
    Sim sim;
    ASSERT_TRUE(sim.start(kNominal));
    // WATCHDOG_USEC is set on purpose while no socket is named, so the interval alone must not
    // upset the poll.
    const Ran r = runCli({ "--device", sim.device, "poll", "--interval-ms", "20", "--count", "1" },
        {}, { "WATCHDOG_USEC=100000" });
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(lines(r.out), 1u) << r.out;
}

// A cycle over many sensors that do not answer feeds the watchdog between its exchanges, not
// only once a cycle: a bus that lost its power must not be taken for a hung service.
TEST(CliService, WatchdogFedWithinALongCycle)
{
    Sim sim;
    ASSERT_TRUE(sim.start(kNominal));
    NotifySocket notify;
    ASSERT_TRUE(notify.ok());
    // Ten silent addresses, 122 ms each: one cycle of about 1.2 s, and alive wanted every
    // 200 ms.
    const Ran r = runCli(
        { "--device", sim.device, "--address", "11-20", "--retries", "0", "poll", "--count", "1" },
        [&] { notify.take(); }, { notify.env(), "WATCHDOG_USEC=400000" });
    notify.take();
    EXPECT_EQ(r.status, 4) << r.err;
    const auto pings = std::count(notify.messages.begin(), notify.messages.end(), "WATCHDOG=1");
    // Six pings would be due in 1.2 s at one each 200 ms, and half of that is asked for. One ping
    // for the whole cycle, or one at each end, would not be enough.
    EXPECT_GE(pings, 3) << "only " << pings << " watchdog pings in a cycle of ten silent sensors";
}
