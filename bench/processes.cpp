/*
 * Starts, watches and ends the child processes of a benchmark: the simulator, an X server and the
 * clients measured. Starting returns a handle only after the child has announced its device or
 * display through a pipe, and the matching stop call ends and reaps it. The two watching functions
 * look at a running child without reaping it, so its exit status is still there for waitFor() or
 * stop() afterwards. Deadlines are on the clock of monotonicNs().
 */
#include "bench/processes.h"

#include "bench/results.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <ctime>
#include <fstream>
#include <map>
#include <string_view>

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char **environ;

namespace rn::bench {

namespace {

// ms must stay below 1000, because all of it goes into the nanosecond field.
void sleepMs(int ms)
{
    const timespec ts { 0, long(ms) * 1'000'000 };
    nanosleep(&ts, nullptr);
}

} // namespace

pid_t spawn(
    const std::vector<std::string> &argv, int out, int err, const std::vector<std::string> &env)
{
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    // The duplicate does not inherit close-on-exec, so callers can open their descriptors with
    // that flag and the child still gets its stream.
    if (out >= 0)
        posix_spawn_file_actions_adddup2(&actions, out, 1);
    else
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    if (err >= 0)
        posix_spawn_file_actions_adddup2(&actions, err, 2);
    else
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);

    // These pointers lead into the caller's strings, which outlive the call. argv must not be
    // empty, as args[0] names the program.
    std::vector<char *> args;
    for (const std::string &a : argv)
        args.push_back(const_cast<char *>(a.c_str()));
    args.push_back(nullptr);

    std::vector<char *> envp;
    for (const std::string &e : env)
        envp.push_back(const_cast<char *>(e.c_str()));
    for (char **e = environ; *e; ++e) {
        const std::string_view entry(*e);
        // The name keeps its "=", so an entry for "PATH=" does not also replace "PATHEXT=".
        const auto name = entry.substr(0, entry.find('=') + 1);
        const bool replaced = std::any_of(env.begin(), env.end(),
            [&](const std::string &mine) { return mine.rfind(name, 0) == 0; });
        if (!replaced)
            envp.push_back(*e);
    }
    envp.push_back(nullptr);

    pid_t pid = -1;
    const int rc = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    // posix_spawnp returns its error instead of setting errno; the caller just gets -1.
    return rc == 0 ? pid : -1;
}

Exit waitFor(pid_t pid, std::int64_t deadlineNs)
{
    Exit e;
    for (;;) {
        // wait4 also hands over the resource usage of the child it reaps.
        const pid_t r = wait4(pid, &e.status, WNOHANG, &e.usage);
        // An error other than an interruption, such as no such child, ends the wait with status
        // still 0.
        if (r == pid || (r < 0 && errno != EINTR))
            return e;
        // The kill is sent once. The loop then goes on until the child is reaped, so that no
        // zombie stays and the usage is filled in.
        if (monotonicNs() > deadlineNs && !e.timedOut) {
            e.timedOut = true;
            kill(pid, SIGKILL);
        }
        sleepMs(5);
    }
}

Exit stop(pid_t pid, int signal)
{
    kill(pid, signal);
    Exit e = waitFor(pid, monotonicNs() + 2'000'000'000);
    return e;
}

std::optional<Sim> startSim(
    const SimOptions &o, std::string &why, const std::vector<std::string> &extraArgs)
{
    int pipeFds[2];
    // Close-on-exec keeps both ends out of children started later, which would otherwise hold the
    // pipe open.
    if (pipe2(pipeFds, O_CLOEXEC) != 0) {
        why = std::strerror(errno);
        return std::nullopt;
    }
    const int err = o.verboseLog.empty()
        ? -1
        : open(o.verboseLog.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);

    std::vector<std::string> argv { o.program, "--pty", "--baud", std::to_string(o.baud),
        "--turnaround-ms", std::to_string(o.turnaroundMs), "--temperature", "25", "--humidity",
        "60", "--step-readings", "--exit-with-parent" };
    if (!o.replyLog.empty())
        argv.insert(argv.end(), { "--reply-log", o.replyLog });
    if (!o.verboseLog.empty())
        argv.push_back("-v");
    if (!o.addresses.empty())
        argv.insert(argv.end(), { "--address", o.addresses });
    argv.insert(argv.end(), extraArgs.begin(), extraArgs.end());

    Sim sim;
    sim.pid = spawn(argv, pipeFds[1], err);
    // With this copy open, read() would never report end of file, and a simulator that died early
    // would look like one that is merely slow.
    close(pipeFds[1]);
    if (err >= 0)
        close(err);
    sim.stdoutFd = pipeFds[0];
    if (sim.pid < 0) {
        why = "cannot start " + o.program;
        close(sim.stdoutFd);
        return std::nullopt;
    }

    // The first line is the device to open.
    std::string line;
    const std::int64_t deadline = monotonicNs() + 10'000'000'000;
    // The line can arrive in pieces, so reading goes on until a line break is there.
    while (line.find('\n') == std::string::npos) {
        const auto left = deadline - monotonicNs();
        pollfd pfd { sim.stdoutFd, POLLIN, 0 };
        // Adding 1 rounds the wait up: with 0.4 ms left poll waits 1 ms instead of spinning at 0.
        if (left <= 0 || poll(&pfd, 1, int(left / 1'000'000) + 1) <= 0) {
            why = o.program + " printed no device";
            stopSim(sim);
            return std::nullopt;
        }
        char buffer[256];
        const ssize_t n = read(sim.stdoutFd, buffer, sizeof buffer);
        if (n <= 0) {
            why = o.program + " ended before printing its device";
            stopSim(sim);
            return std::nullopt;
        }
        line.append(buffer, std::size_t(n));
    }
    sim.device = line.substr(0, line.find('\n'));
    // The pipe stays open in the result, so that later output does not meet a closed reader;
    // stopSim() closes it.
    return sim;
}

void stopSim(Sim &sim)
{
    // The guard matters: kill() with -1 would signal every process this user may signal.
    if (sim.pid > 0)
        stop(sim.pid, SIGTERM);
    if (sim.stdoutFd >= 0)
        close(sim.stdoutFd);
    // Clearing the handle makes a second call harmless.
    sim = {};
}

std::optional<XServer> startXvfb(std::string &why)
{
    int pipeFds[2];
    if (pipe2(pipeFds, O_CLOEXEC) != 0) {
        why = std::strerror(errno);
        return std::nullopt;
    }
    // The server writes its display number to descriptor 3 once it takes connections.
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    // spawn() places only streams 0 to 2, so the actions are built by hand here to add descriptor
    // 3.
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], 3);
    const char *args[] = { "Xvfb", "-displayfd", "3", "-screen", "0", "1280x1024x24", "-nolisten",
        "tcp", "-noreset", nullptr };
    XServer server;
    const int rc
        = posix_spawnp(&server.pid, args[0], &actions, nullptr, const_cast<char **>(args), environ);
    posix_spawn_file_actions_destroy(&actions);
    // As in startSim(), end of file arrives only once this copy is closed.
    close(pipeFds[1]);
    if (rc != 0) {
        close(pipeFds[0]);
        why = "cannot start Xvfb";
        return std::nullopt;
    }
    std::string number;
    const std::int64_t deadline = monotonicNs() + 10'000'000'000;
    while (number.find('\n') == std::string::npos) {
        const auto left = deadline - monotonicNs();
        pollfd pfd { pipeFds[0], POLLIN, 0 };
        char buffer[32];
        ssize_t n = 0;
        // The order counts: read() runs only after poll() has reported something, and would
        // otherwise block past the deadline.
        if (left <= 0 || poll(&pfd, 1, int(left / 1'000'000) + 1) <= 0
            || (n = read(pipeFds[0], buffer, sizeof buffer)) <= 0) {
            close(pipeFds[0]);
            why = "Xvfb gave no display";
            stopXvfb(server);
            return std::nullopt;
        }
        number.append(buffer, std::size_t(n));
    }
    close(pipeFds[0]);
    // "99" and a line break become ":99".
    server.display = ":" + number.substr(0, number.find('\n'));
    return server;
}

void stopXvfb(XServer &server)
{
    if (server.pid > 0)
        stop(server.pid, SIGTERM);
    server = {};
}

std::vector<std::pair<std::string, int>> requestsSeen(const std::string &verboseLog)
{
    // The map also sorts the result by frame.
    std::map<std::string, int> counts;
    std::ifstream in(verboseLog);
    std::string line;
    while (std::getline(in, line)) {
        const auto at = line.find(": rx ");
        if (at == std::string::npos)
            continue;
        // Skips the five characters of ": rx ". In "sim: rx 0103: ok" the frame counted is "0103";
        // without a second colon it is the rest of the line.
        const auto from = at + 5;
        const auto to = line.find(':', from);
        ++counts[line.substr(from, to == std::string::npos ? std::string::npos : to - from)];
    }
    std::vector<std::pair<std::string, int>> seen(counts.begin(), counts.end());
    return seen;
}

double cpuUs(const rusage &ru)
{
    const auto us = [](const timeval &tv) { return double(tv.tv_sec) * 1e6 + double(tv.tv_usec); };
    return us(ru.ru_utime) + us(ru.ru_stime);
}

double Followed::cpuPerReplyUs() const
{
    // Covers a missing reading at either end and a log that did not grow in between.
    if (cpuFirstNs < 0 || cpuLastNs <= cpuFirstNs || lines <= linesAtFirst)
        return -1;
    // 30,000,000 ns over 100 lines gives 300 µs.
    return double(cpuLastNs - cpuFirstNs) / 1e3 / (lines - linesAtFirst);
}

Followed followReplies(
    pid_t pid, const std::string &replyLog, int from, int lines, std::int64_t deadlineNs)
{
    Followed f;
    // Opened once, so the log must exist by now. If it does not, the loop still waits for the
    // child's end or the deadline.
    const int log = open(replyLog.c_str(), O_RDONLY | O_CLOEXEC);
    while (f.lines < lines && monotonicNs() < deadlineNs) {
        char buffer[4096];
        ssize_t n;
        // The descriptor keeps its place, so each look reads only what is new. Counting line
        // breaks leaves out a line still being written.
        while (log >= 0 && (n = read(log, buffer, sizeof buffer)) > 0)
            f.lines += int(std::count(buffer, buffer + n, '\n'));
        if (f.lines >= from && f.cpuFirstNs < 0) {
            f.cpuFirstNs = cpuNs(pid);
            // Keeps the count actually found, which can be past `from`: with 100 asked and 103
            // found, the average starts at 103.
            f.linesAtFirst = f.lines;
        }
        int status = 0;
        // WNOWAIT leaves the ended child to be reaped by the caller.
        if (waitpid(pid, &status, WNOHANG | WNOWAIT) == pid) {
            f.exited = true;
            break;
        }
        // No sleep after the last line, so that the final CPU reading follows at once.
        if (f.lines < lines)
            sleepMs(1);
    }
    f.cpuLastNs = cpuNs(pid);
    if (log >= 0)
        close(log);
    return f;
}

std::vector<RssSample> sampleRssEveryMinute(pid_t pid, int minutes)
{
    std::vector<RssSample> samples;
    const std::int64_t start = monotonicNs();
    for (int minute = 0; minute <= minutes; ++minute) {
        // For two minutes the samples fall at 5, 59 and 119 s. Stopping a second short catches a
        // child that ends on the full minute.
        const std::int64_t at = start + std::int64_t(minute) * 60'000'000'000
            + (minute == 0 ? 5'000'000'000 : -1'000'000'000);
        // Short sleeps let the end of the child be noticed within about 100 ms.
        while (monotonicNs() < at) {
            int status = 0;
            if (waitpid(pid, &status, WNOHANG | WNOWAIT) == pid)
                return samples;
            const timespec ts { 0, 100'000'000 };
            nanosleep(&ts, nullptr);
        }
        // The time stored is the planned one, not the moment of reading.
        samples.push_back({ double(at - start) / 60e9, rssKb(pid) });
    }
    return samples;
}

} // namespace rn::bench
