// rn6402k-bench: polls the simulated sensor with the tool's own core and serial component, then
// with mbpoll, and prints one markdown table with the figures side by side.

#include "bench/analysis.h"
#include "bench/plot.h"
#include "bench/pollrun.h"
#include "bench/processes.h"
#include "bench/results.h"

#include <QCoreApplication>

#include <algorithm>
#include <charconv>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include <fcntl.h>
#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using namespace rn::bench;

constexpr const char *kUsage = R"(Usage: rn6402k-bench [options]

Polls a simulated sensor (rn6402k-sim on a pseudo-terminal, wire timing on) with the tool's own
core and serial component at 50 ms, then with mbpoll at -l 50 and -l 11, at each baud rate, and
prints one markdown table of all runs, the targets met or missed, and a latency plot (PNG). Each
run gets a fresh simulator; the tool runs in a child process of its own. Peak memory is the
process image's high-water mark (VmHWM): ru_maxrss would also count what this program held
before the exec.

  --polls N          polls per run (default 600)
  --bauds LIST       baud rates, comma-separated (default 4800,9600,19200)
  --turnaround-ms T  the simulator's turnaround (default 5)
  --sim PATH         the simulator (default: the one built beside this program)
  --mbpoll PATH      mbpoll (default: mbpoll from PATH)
  --no-mbpoll        skip the mbpoll runs (and the CPU target)
  --plot FILE        latency plot (default bench-latency.png)
  --work DIR         keep the logs of every run in DIR (default: a temporary folder, removed)
  -h, --help         this text

Exit status: 0 when every target is met, 1 when one is missed, 2 when a run could not be made.
)";

struct Options {
    int polls = 600;
    std::vector<int> bauds { 4800, 9600, 19200 };
    double turnaroundMs = 5;
    std::string sim = RN_BENCH_SIM;
    std::string plotter = RN_BENCH_PLOT;
    std::string mbpoll = "mbpoll";
    bool runMbpoll = true;
    std::string plot = "bench-latency.png";
    std::string work;

    // A child run.
    int childBaud = 0;
    std::string device;
    std::string out;
};

[[noreturn]] void usageError(const std::string &message)
{
    std::fprintf(stderr, "rn6402k-bench: %s\nTry 'rn6402k-bench --help'.\n", message.c_str());
    std::exit(2);
}

int parseInt(std::string_view name, std::string_view text, int min, int max)
{
    int value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end != text.data() + text.size() || value < min || value > max)
        usageError(std::string(name) + " needs a whole number from " + std::to_string(min) + " to "
            + std::to_string(max) + ", not '" + std::string(text) + "'");
    return value;
}

Options parseOptions(int argc, char **argv)
{
    Options o;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        auto value = [&]() -> std::string_view {
            if (i + 1 >= argc)
                usageError(std::string(arg) + " needs a value");
            return argv[++i];
        };
        if (arg == "-h" || arg == "--help") {
            std::fputs(kUsage, stdout);
            std::exit(0);
        } else if (arg == "--polls") {
            o.polls = parseInt(arg, value(), 2, 1'000'000);
        } else if (arg == "--bauds") {
            o.bauds.clear();
            std::stringstream list { std::string(value()) };
            std::string item;
            while (std::getline(list, item, ','))
                o.bauds.push_back(parseInt(arg, item, 1200, 921600));
            if (o.bauds.empty())
                usageError("--bauds needs at least one baud rate");
        } else if (arg == "--turnaround-ms") {
            o.turnaroundMs = parseInt(arg, value(), 0, 1000);
        } else if (arg == "--sim") {
            o.sim = value();
        } else if (arg == "--mbpoll") {
            o.mbpoll = value();
        } else if (arg == "--no-mbpoll") {
            o.runMbpoll = false;
        } else if (arg == "--plot") {
            o.plot = value();
        } else if (arg == "--work") {
            o.work = value();
        } else if (arg == "--child") {
            o.childBaud = parseInt(arg, value(), 1200, 921600);
        } else if (arg == "--device") {
            o.device = value();
        } else if (arg == "--out") {
            o.out = value();
        } else {
            usageError("unknown option '" + std::string(arg) + "'");
        }
    }
    return o;
}

std::string selfPath()
{
    std::error_code ec;
    const auto p = std::filesystem::read_symlink("/proc/self/exe", ec);
    return ec ? std::string("rn6402k-bench") : p.string();
}

std::string cpuModel()
{
    std::ifstream in("/proc/cpuinfo");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind("model name", 0) == 0) {
            const auto colon = line.find(':');
            return colon == std::string::npos ? line : line.substr(colon + 2);
        }
    return "unknown CPU";
}

int cpuCount()
{
    cpu_set_t set;
    if (sched_getaffinity(0, sizeof set, &set) == 0)
        return CPU_COUNT(&set);
    return int(sysconf(_SC_NPROCESSORS_ONLN));
}

std::string today()
{
    const std::time_t now = std::time(nullptr);
    char text[64];
    std::strftime(text, sizeof text, "%Y-%m-%d %H:%M %Z", std::localtime(&now));
    return text;
}

int openLog(const std::string &path)
{
    return open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
}

std::string fixed(double v, int decimals)
{
    char text[64];
    std::snprintf(text, sizeof text, "%.*f", decimals, v);
    return text;
}

std::string ratio(double theirs, double ours)
{
    if (ours <= 0)
        return "";
    return " (×" + fixed(theirs / ours, theirs / ours < 10 ? 2 : 1) + ")";
}

std::string frames(const std::vector<std::pair<std::string, int>> &seen)
{
    std::string out;
    for (const auto &[frame, count] : seen)
        out += (out.empty() ? "" : "; ") + frame + " ×" + std::to_string(count);
    return out.empty() ? "none" : out;
}

struct Row {
    std::vector<std::string> cells;
};

void printTable(const std::vector<std::string> &header, const std::vector<Row> &rows)
{
    std::vector<std::size_t> width(header.size(), 3);
    const auto len = [](const std::string &s) {
        // Display width: count code points, not bytes.
        std::size_t n = 0;
        for (unsigned char c : s)
            if ((c & 0xC0) != 0x80)
                ++n;
        return n;
    };
    for (std::size_t c = 0; c < header.size(); ++c) {
        width[c] = std::max(width[c], len(header[c]));
        for (const Row &r : rows)
            width[c] = std::max(width[c], len(r.cells[c]));
    }
    const auto line = [&](const std::vector<std::string> &cells) {
        std::string out = "|";
        for (std::size_t c = 0; c < cells.size(); ++c)
            out += " " + cells[c] + std::string(width[c] - len(cells[c]), ' ') + " |";
        std::printf("%s\n", out.c_str());
    };
    line(header);
    std::string rule = "|";
    for (std::size_t w : width)
        rule += std::string(w + 2, '-') + "|";
    std::printf("%s\n", rule.c_str());
    for (const Row &r : rows)
        line(r.cells);
}

struct BaudResult {
    int baud = 0;
    std::optional<ToolFigures> tool;
    std::vector<MbpollFigures> mbpoll;
};

class Bench {
public:
    explicit Bench(const Options &o) : m_o(o) { }

    int run();

private:
    std::string file(const std::string &name) const { return m_dir + "/" + name; }
    std::optional<ToolFigures> runTool(int baud);
    std::optional<MbpollFigures> runMbpoll(int baud, int intervalMs);
    SimOptions simOptions(int baud, const std::string &tag) const
    {
        return { m_o.sim, baud, m_o.turnaroundMs, file(tag + "-replies.log"),
            file(tag + "-sim.log") };
    }
    void note(const std::string &text) { m_notes.push_back(text); }

    const Options &m_o;
    std::string m_dir;
    std::vector<std::string> m_notes;
    bool m_setupFailed = false;
};

std::optional<ToolFigures> Bench::runTool(int baud)
{
    const std::string tag = "tool-" + std::to_string(baud);
    std::fprintf(stderr, "%d baud: rn6402k-tool, %d polls at 50 ms...\n", baud, m_o.polls);
    std::string why;
    std::optional<Sim> sim = startSim(simOptions(baud, tag), why);
    if (!sim) {
        note("FAILED " + tag + ": " + why);
        return std::nullopt;
    }
    const int err = openLog(file(tag + "-stderr.log"));
    const pid_t child
        = spawn({ selfPath(), "--child", std::to_string(baud), "--device", sim->device, "--polls",
                    std::to_string(m_o.polls), "--out", file(tag + "-run.txt") },
            -1, err);
    close(err);
    if (child < 0) {
        stopSim(*sim);
        note("FAILED " + tag + ": cannot start the polling run");
        return std::nullopt;
    }
    const Exit e
        = waitFor(child, monotonicNs() + std::int64_t(m_o.polls) * 200'000'000 + 30'000'000'000);
    stopSim(*sim);

    const PollRun run = readPollRun(file(tag + "-run.txt"));
    if (e.timedOut || !WIFEXITED(e.status) || !run.error.empty()) {
        std::string what = run.error;
        if (e.timedOut)
            what = "killed after its deadline";
        else if (WIFSIGNALED(e.status))
            what = "ended by signal " + std::to_string(WTERMSIG(e.status)) + " (" + what + ")";
        note("FAILED " + tag + ": " + what + " (see " + file(tag + "-stderr.log") + ")");
        return std::nullopt;
    }
    ToolFigures f = analyseTool(baud, run, readReplyLog(file(tag + "-replies.log")));
    f.peakRssKb = run.peakRssKb;
    note("requests the simulator saw from rn6402k-tool at " + std::to_string(baud)
        + " baud: " + frames(requestsSeen(file(tag + "-sim.log"))));
    for (const std::string &box : run.boxes)
        note("WARNING " + tag + " message box: " + box);
    if (f.latency.count > 0 && f.latency.min < 0) {
        const auto early = std::count_if(
            f.latencyUs.begin(), f.latencyUs.end(), [](double us) { return us < 0; });
        note("note " + tag + ": " + std::to_string(early)
            + " replies were shown before the simulator took its time stamp (down to "
            + fixed(f.latency.min, 0)
            + " µs): it reads the clock after write() returns, and the tool can run first");
    }
    if (f.strayPasses > 0)
        note("WARNING " + tag + ": " + std::to_string(f.strayPasses)
            + " receive passes matched no reply or showed other values");
    return f;
}

std::optional<MbpollFigures> Bench::runMbpoll(int baud, int intervalMs)
{
    const std::string tag = "mbpoll-" + std::to_string(baud) + "-l" + std::to_string(intervalMs);
    std::fprintf(stderr, "%d baud: mbpoll -l %d, %d polls...\n", baud, intervalMs, m_o.polls);
    std::string why;
    const SimOptions so = simOptions(baud, tag);
    std::optional<Sim> sim = startSim(so, why);
    if (!sim) {
        note("FAILED " + tag + ": " + why);
        return std::nullopt;
    }
    const int out = openLog(file(tag + "-stdout.log"));
    const int err = openLog(file(tag + "-stderr.log"));
    const pid_t pid
        = spawn({ m_o.mbpoll, "-m", "rtu", "-P", "none", "-a", "1", "-t", "4", "-r", "1", "-c", "2",
                    "-b", std::to_string(baud), "-l", std::to_string(intervalMs), sim->device },
            out, err);
    close(out);
    close(err);
    if (pid < 0) {
        stopSim(*sim);
        note("FAILED " + tag + ": cannot start " + m_o.mbpoll);
        return std::nullopt;
    }

    // mbpoll polls until interrupted: stop it once the simulator has answered the count.
    const int log = open(so.replyLog.c_str(), O_RDONLY | O_CLOEXEC);
    const std::int64_t deadline = monotonicNs()
        + std::int64_t(m_o.polls)
            * std::int64_t((floorMs(baud, m_o.turnaroundMs) + intervalMs) * 3e6)
        + 20'000'000'000;
    int lines = 0;
    bool exited = false;
    while (lines < m_o.polls && monotonicNs() < deadline) {
        char buffer[4096];
        ssize_t n;
        while (log >= 0 && (n = read(log, buffer, sizeof buffer)) > 0)
            for (ssize_t i = 0; i < n; ++i)
                lines += buffer[i] == '\n';
        int status = 0;
        if (waitpid(pid, &status, WNOHANG | WNOWAIT) == pid) {
            exited = true;
            break;
        }
        const timespec ts { 0, 2'000'000 };
        nanosleep(&ts, nullptr);
    }
    if (log >= 0)
        close(log);
    const long peakKb = peakRssKb(pid);
    const Exit e = stop(pid, SIGINT);
    stopSim(*sim);
    if (exited || lines < m_o.polls) {
        note("FAILED " + tag + ": " + std::to_string(lines) + " of " + std::to_string(m_o.polls)
            + " replies" + (exited ? ", mbpoll ended early" : "") + " (see "
            + file(tag + "-stderr.log") + ")");
        return std::nullopt;
    }

    const auto seen = requestsSeen(so.verboseLog);
    int requests = 0;
    for (const auto &[frame, count] : seen)
        requests += count;
    MbpollFigures f = analyseMbpoll(baud, intervalMs, readReplyLog(so.replyLog), requests,
        countMbpollReads(file(tag + "-stdout.log")));
    f.cpuPerPollUs = requests > 0 ? cpuUs(e.usage) / requests : 0;
    f.peakRssKb = peakKb;
    note("requests the simulator saw from mbpoll -l " + std::to_string(intervalMs) + " at "
        + std::to_string(baud) + " baud: " + frames(seen));
    return f;
}

int Bench::run()
{
    namespace fs = std::filesystem;
    bool removeDir = false;
    if (m_o.work.empty()) {
        std::string dirTemplate = (fs::temp_directory_path() / "rn6402k-bench-XXXXXX").string();
        if (!mkdtemp(dirTemplate.data())) {
            std::fprintf(stderr, "rn6402k-bench: cannot make a temporary folder\n");
            return 2;
        }
        m_dir = dirTemplate;
        removeDir = true;
    } else {
        fs::create_directories(m_o.work);
        m_dir = fs::absolute(m_o.work).string();
    }

    std::vector<BaudResult> results;
    for (int baud : m_o.bauds) {
        BaudResult r;
        r.baud = baud;
        r.tool = runTool(baud);
        if (m_o.runMbpoll)
            for (int interval : { 50, 11 })
                if (auto m = runMbpoll(baud, interval))
                    r.mbpoll.push_back(*m);
        results.push_back(r);
    }

    std::printf("rn6402k-bench, %s; %d CPUs, %s; %d polls per run; simulator turnaround %g ms, "
                "fixed readings 25.00 / 60.00\n\n",
        today().c_str(), cpuCount(), cpuModel().c_str(), m_o.polls, m_o.turnaroundMs);

    const std::vector<std::string> header { "Baud", "Client", "Polls sent", "Replies decoded",
        "Lost", "Period median / p99 (ms)", "Polls/s", "Floor (ms)", "Send→screen median (ms)",
        "Reply→screen median / p99 / max (µs)", "CPU/poll (µs)", "Peak RSS (MiB)" };
    std::vector<Row> rows;
    for (const BaudResult &r : results) {
        const std::string floor = fixed(floorMs(r.baud, m_o.turnaroundMs), 2);
        const ToolFigures *t = r.tool ? &*r.tool : nullptr;
        if (t)
            rows.push_back({ { std::to_string(r.baud), "rn6402k-tool, 50 ms",
                std::to_string(t->sent), std::to_string(t->decoded), std::to_string(t->lost),
                fixed(t->periodMs.median, 2) + " / " + fixed(t->periodMs.p99, 2),
                fixed(t->pollsPerSecond, 2), floor, fixed(t->sendToScreenMs.median, 2),
                fixed(t->latency.median, 0) + " / " + fixed(t->latency.p99, 0) + " / "
                    + fixed(t->latency.max, 0),
                fixed(t->cpuPerPollUs, 1), fixed(t->peakRssKb / 1024.0, 1) } });
        else
            rows.push_back({ { std::to_string(r.baud), "rn6402k-tool, 50 ms", "failed", "", "", "",
                "", floor, "", "", "", "" } });
        for (const MbpollFigures &m : r.mbpoll) {
            const auto vs
                = [&](double theirs, double ours) { return t ? ratio(theirs, ours) : ""; };
            rows.push_back({ { std::to_string(r.baud), "mbpoll -l " + std::to_string(m.intervalMs),
                std::to_string(m.sent), std::to_string(m.decoded), std::to_string(m.lost),
                fixed(m.periodMs.median, 2) + " / " + fixed(m.periodMs.p99, 2)
                    + vs(m.periodMs.median, t ? t->periodMs.median : 0),
                fixed(m.pollsPerSecond, 2) + vs(m.pollsPerSecond, t ? t->pollsPerSecond : 0), floor,
                "–", "–", fixed(m.cpuPerPollUs, 1) + vs(m.cpuPerPollUs, t ? t->cpuPerPollUs : 0),
                fixed(m.peakRssKb / 1024.0, 1)
                    + vs(double(m.peakRssKb), t ? double(t->peakRssKb) : 0) } });
        }
    }
    printTable(header, rows);
    std::printf("\n(×r): mbpoll's figure divided by rn6402k-tool's at the same baud. Floor: one "
                "exchange at the wire's pace, (17 + 3.5) characters of 10 bits plus the "
                "turnaround.\n\n");

    // Targets.
    bool missed = false;
    const auto verdict = [&](bool ok, const std::string &what) {
        std::printf("%s %s\n", ok ? "PASS" : "FAIL", what.c_str());
        missed = missed || !ok;
    };
    for (const BaudResult &r : results) {
        const std::string at = " at " + std::to_string(r.baud) + " baud";
        if (!r.tool) {
            verdict(false, "rn6402k-tool run" + at + " failed");
            continue;
        }
        const ToolFigures &t = *r.tool;
        if (r.baud >= 9600)
            verdict(t.lost == 0 && t.sent == m_o.polls,
                "no reply lost at 50 ms polling" + at + ": " + std::to_string(t.lost) + " of "
                    + std::to_string(t.sent) + " lost");
        else
            std::printf("INFO %d of %d replies lost at 50 ms polling%s (no target: one exchange "
                        "takes %s of the 50 ms)\n",
                t.lost, t.sent, at.c_str(),
                (fixed(floorMs(r.baud, m_o.turnaroundMs), 1) + " ms").c_str());
        verdict(t.latency.count > 0 && t.latency.median < 1000,
            "median reply-to-screen latency under 1 ms" + at + ": " + fixed(t.latency.median, 0)
                + " µs");
        if (m_o.runMbpoll) {
            std::string theirs;
            bool ok = !r.mbpoll.empty();
            for (const MbpollFigures &m : r.mbpoll) {
                ok = ok && t.cpuPerPollUs <= 3 * m.cpuPerPollUs;
                theirs += (theirs.empty() ? "" : ", ") + fixed(m.cpuPerPollUs, 1) + " µs at -l "
                    + std::to_string(m.intervalMs);
            }
            verdict(ok,
                "CPU per poll no more than 3 × mbpoll's" + at + ": " + fixed(t.cpuPerPollUs, 1)
                    + " µs against " + (theirs.empty() ? "no mbpoll run" : theirs));
        }
    }

    std::vector<Series> series;
    for (const BaudResult &r : results)
        if (r.tool && !r.tool->latencyUs.empty())
            series.push_back({ std::to_string(r.baud) + " baud: median "
                    + fixed(r.tool->latency.median, 0) + " µs, p99 " + fixed(r.tool->latency.p99, 0)
                    + " µs, max " + fixed(r.tool->latency.max, 0) + " µs",
                r.tool->latencyUs });
    if (!series.empty()) {
        const std::string plotPath = std::filesystem::absolute(m_o.plot).string();
        const std::string data = file("latency-series.txt");
        std::string failed = writeSeries(data,
            "rn6402k-tool polling at 50 ms, " + std::to_string(m_o.polls)
                + " polls per baud rate: reply to screen",
            series);
        if (failed.empty()) {
            const Exit e = waitFor(spawn({ m_o.plotter, plotPath, data }, -1, STDERR_FILENO),
                monotonicNs() + 60'000'000'000);
            if (!WIFEXITED(e.status) || WEXITSTATUS(e.status) != 0)
                failed = m_o.plotter + " did not draw it";
        }
        if (failed.empty())
            std::printf("\nlatency plot: %s\n", plotPath.c_str());
        else
            note("FAILED plot: " + failed);
    }

    if (!m_notes.empty())
        std::printf("\n");
    for (const std::string &n : m_notes) {
        std::printf("%s\n", n.c_str());
        if (n.rfind("FAILED", 0) == 0)
            m_setupFailed = true;
    }
    if (m_setupFailed)
        removeDir = false;
    if (!removeDir)
        std::printf("logs: %s\n", m_dir.c_str());
    else
        std::filesystem::remove_all(m_dir);
    return m_setupFailed ? 2 : missed ? 1 : 0;
}

} // namespace

int main(int argc, char **argv)
{
    const Options o = parseOptions(argc, argv);
    if (o.childBaud > 0) {
        if (o.device.empty() || o.out.empty())
            usageError("--child needs --device and --out");
        return runPolling({ o.childBaud, o.polls, 50, o.device, o.out });
    }
    std::signal(SIGPIPE, SIG_IGN);
    return Bench(o).run();
}
