// rn6402k-bench: polls the simulated sensor with the tool's own core and serial component, with
// the window, beside a plain Qt window doing the same job without a serial line and beside
// mbpoll, and prints one markdown table with the figures side by side.

#include "bench/analysis.h"
#include "bench/bridgesrun.h"
#include "bench/busrun.h"
#include "bench/plot.h"
#include "bench/pollrun.h"
#include "bench/processes.h"
#include "bench/report.h"
#include "bench/results.h"
#include "bench/scanrun.h"
#include "bench/trendrows.h"

#include <QCoreApplication>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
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

Polls a simulated sensor (rn6402k-sim on a pseudo-terminal, wire timing on, readings that change
at every reply) at 50 ms at each baud rate: with the tool's core and serial component headless,
with the window, and with mbpoll at -l 50 and -l 11; beside them a plain Qt window sets the same
texts at the same moments without a serial line, and again changing only its two counters. At
9600 baud the window runs twice more in the same turns, taking no trend path (no history fed)
and with the trend window open and following, beside its own run that feeds the history with the
trend window closed; rn6402k-bench-trend then times a day of readings drawn from scratch.
Prints one markdown table of all runs, the targets met or missed, and a latency plot (PNG). Each
run gets a fresh simulator and a process of its own; the windows paint on an Xvfb server the
benchmark starts, or offscreen without one.
CPU time is read from /proc/PID/task/*/schedstat over the polling phase only, for mbpoll from its
first reply to its last. Peak memory is the process image's high-water mark (VmHWM).

  --polls N          polls per run (default 600)
  --bauds LIST       baud rates, comma-separated (default 4800,9600,19200)
  --turnaround-ms T  the simulator's turnaround (default 5)
  --segments K       the window and the plain Qt window each run in K segments, taken in turn,
                     so that a machine whose speed drifts treats both alike; a CPU target is
                     judged on the median of the segments' ratios (default 9)
  --soak MINUTES     instead: the window alone polling for that long at the first baud rate,
                     its memory sampled every minute
  --offscreen        paint the windows offscreen even where Xvfb is installed
  --no-window        skip the window, plain Qt and trend runs (and their targets)
  --no-mbpoll        skip the mbpoll runs (and the CPU target against it)
  --no-scan          skip the rows of rn6402k-cli scan finding a lone sensor at each rate and
                     three sensors on one line at 9600 baud
  --scan-only        only those rows
  --bridges-only     only poll with MQTT and metrics against plain poll
  --bus-only         only rn6402k-cli poll on a bus of ten sensors, beside mbpoll -a 1:10, and
                     with one of them dead
  --bus-soak MINUTES instead: rn6402k-cli poll on that bus at its fastest for that long, its
                     memory sampled every minute
  --cli PATH         rn6402k-cli (default: the one built beside this program)
  --sim PATH         the simulator (default: the one built beside this program)
  --mbpoll PATH      mbpoll (default: mbpoll from PATH)
  --plot FILE        latency plot (default bench-latency.png)
  --work DIR         keep the logs of every run in DIR (default: a temporary folder, removed)
  -h, --help         this text

Exit status: 0 when every target is met, 1 when one is missed, 2 when a run could not be made.
)";

// The window's CPU per poll against the plain Qt window's: Qt's own text widgets, which the
// window keeps for focus, selection, copy and accessibility, leave no room below it.
constexpr double kWindowCpuShare = 1.0;

// What the command line settles, with the defaults of a plain run. Zero means off for soakMinutes
// and busSoakMinutes, and a childBaud above zero turns the process into one headless polling
// child. The RN_BENCH_ names are macros the build has to define as strings. Bench keeps only a
// reference, so the object must outlive it.
struct Options {
    int polls = 600;
    std::vector<int> bauds { 4800, 9600, 19200 };
    double turnaroundMs = 5;
    int segments = 9;
    int soakMinutes = 0;
    bool offscreen = false;
    bool runWindow = true;
    bool runMbpoll = true;
    std::string sim = RN_BENCH_SIM;
    std::string cli = RN_BENCH_CLI;
    bool runScan = true;
    bool scanOnly = false;
    bool bridgesOnly = false;
    bool busOnly = false;
    int busSoakMinutes = 0;
    std::string plotter = RN_BENCH_PLOT;
    std::string window = RN_BENCH_WINDOW;
    std::string floor = RN_BENCH_FLOOR;
    std::string trendDraw = RN_BENCH_TREND;
    std::string mbpoll = "mbpoll";
    std::string plot = "bench-latency.png";
    std::string work;

    // A child run.
    int childBaud = 0;
    std::string device;
    std::string out;
};

// Calls exit, so it belongs to the time before any child or Xvfb runs: the clean-up in
// Bench::finish() would be skipped.
[[noreturn]] void usageError(const std::string &message)
{
    std::fprintf(stderr, "rn6402k-bench: %s\nTry 'rn6402k-bench --help'.\n", message.c_str());
    std::exit(2);
}

// Takes the whole text or nothing: from_chars accepts no leading space or plus sign, and the end
// check turns down trailing characters, so "50" passes but neither "+50" nor "50ms" does. An
// overflow is caught through ec, and both bounds are allowed values.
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
        // Moves i on to the option's value through the reference, so the loop does not see that
        // value as an option. It must be called exactly once for an option that takes one.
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
            // Drops the defaults, and an earlier list as well. An empty item, as in "9600,,4800",
            // fails in parseInt, while a trailing comma yields no further item and passes. An
            // empty list leaves nothing, hence the check below.
            o.bauds.clear();
            std::stringstream list { std::string(value()) };
            std::string item;
            while (std::getline(list, item, ','))
                o.bauds.push_back(parseInt(arg, item, 1200, 921600));
            if (o.bauds.empty())
                usageError("--bauds needs at least one baud rate");
        } else if (arg == "--turnaround-ms") {
            o.turnaroundMs = parseInt(arg, value(), 0, 1000);
        } else if (arg == "--segments") {
            o.segments = parseInt(arg, value(), 1, 100);
        } else if (arg == "--soak") {
            o.soakMinutes = parseInt(arg, value(), 1, 24 * 60);
        } else if (arg == "--offscreen") {
            o.offscreen = true;
        } else if (arg == "--no-window") {
            o.runWindow = false;
        } else if (arg == "--no-mbpoll") {
            o.runMbpoll = false;
        } else if (arg == "--no-scan") {
            o.runScan = false;
        } else if (arg == "--scan-only") {
            o.scanOnly = true;
        } else if (arg == "--bridges-only") {
            o.bridgesOnly = true;
        } else if (arg == "--bus-only") {
            o.busOnly = true;
        } else if (arg == "--bus-soak") {
            o.busSoakMinutes = parseInt(arg, value(), 1, 24 * 60);
        } else if (arg == "--cli") {
            o.cli = value();
        } else if (arg == "--sim") {
            o.sim = value();
        } else if (arg == "--mbpoll") {
            o.mbpoll = value();
        } else if (arg == "--plot") {
            o.plot = value();
        } else if (arg == "--work") {
            o.work = value();
        } else if (arg == "--child") {
            // This option and the two after it are not in the usage text: runTool() and runChild()
            // pass them when this program is started again as its own headless child.
            o.childBaud = parseInt(arg, value(), 1200, 921600);
        } else if (arg == "--device") {
            o.device = value();
        } else if (arg == "--out") {
            o.out = value();
        } else {
            usageError("unknown option '" + std::string(arg) + "'");
        }
    }
    if (o.soakMinutes > 0 && !o.runWindow)
        usageError("--soak runs the window; it does not go with --no-window");
    return o;
}

BusBenchOptions busOptions(const Options &o)
{
    return { o.sim, o.cli, o.runMbpoll ? o.mbpoll : std::string() };
}

// The headless run is this same program started again, so its path is read from the kernel rather
// than from argv[0], which may be relative or a bare name. If the link cannot be read, the bare
// name is returned.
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

// Counts the CPUs this process may run on, so a benchmark pinned with taskset reports the pinned
// number. The count of online CPUs stands in when the mask cannot be read, for instance on a
// machine with more CPUs than cpu_set_t holds.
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

// Truncates, so a --work folder used again holds only the newest run's text under a name.
// O_CLOEXEC keeps the descriptor itself from staying open in programs started meanwhile. The
// caller closes it; the result is -1 when the file cannot be opened.
int openLog(const std::string &path)
{
    return open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
}

// The factor by which theirs exceeds ours, 76 against 50 giving 1.52 before times() formats it.
// Empty when ours is zero or less, which keeps a division by zero and an unknown negative figure
// out of the table.
std::string ratio(double theirs, double ours)
{
    if (ours <= 0)
        return "";
    return " (" + times(theirs / ours) + ")";
}

std::string mib(long kb)
{
    return kb < 0 ? "?" : fixed(kb / 1024.0, 1);
}

std::string latencyCells(const Summary &s)
{
    if (s.count == 0)
        return "–";
    return fixed(s.median, 0) + " / " + fixed(s.p99, 0) + " / " + fixed(s.max, 0);
}

std::string frames(const std::vector<std::pair<std::string, int>> &seen)
{
    std::string out;
    for (const auto &[frame, count] : seen)
        out += (out.empty() ? "" : "; ") + frame + " ×" + std::to_string(count);
    return out.empty() ? "none" : out;
}

// Pads every column to its widest cell. Each row must have exactly as many cells as the header:
// with fewer, the width loop would read past their end, and with more, line() would read past the
// end of width.
void printTable(const std::vector<std::string> &header, const std::vector<Row> &rows)
{
    std::vector<std::size_t> width(header.size(), 3);
    const auto len = [](const std::string &s) {
        // Display width: count code points, not bytes.
        std::size_t n = 0;
        // UTF-8 continuation bytes look like 10xxxxxx and are skipped: "µs" is three bytes but
        // counts as two. printf's own padding counts bytes, which is why the padding is built by
        // hand.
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

// All that was measured at one baud rate. An empty optional means the run was skipped or failed,
// and the options tell which. window and floor are filled together or not at all, since their
// ratio needs the same segments; passes may be missing on its own.
struct BaudResult {
    int baud = 0;
    std::optional<ToolFigures> tool; // headless
    std::optional<ToolFigures> window;
    std::optional<FloorFigures> floor;
    std::optional<FloorFigures> passes; // the plain Qt window changing its two counters only
    std::vector<MbpollFigures> mbpoll;
    TrendFigures trend; // at kTrendBaud
};

// What a child run left: its record, or why there is none.
struct ChildRun {
    PollRun run;
    std::int64_t spawnedAtNs = 0;
    bool ok = false;
};

// One full benchmark. run() makes the folder and the display, then either soaks the window or goes
// through the baud rates, prints the table, judges it and draws the plot; finish() comes last. The
// polling runs go one at a time, each with its simulator stopped before the next one starts, so
// that they do not compete for the CPU. A measuring method that fails leaves a note and returns
// nothing, and the other runs go on.
class Bench {
public:
    explicit Bench(const Options &o) : m_o(o) { }

    int run();

private:
    std::string file(const std::string &name) const { return m_dir + "/" + name; }
    bool makeFolder(bool &removeDir);
    std::vector<BaudResult> runAll();
    void printHeading() const;
    void printResults(const std::vector<BaudResult> &results) const;
    void judgeLoss(const ToolFigures &f, const std::string &who, int baud, Verdicts &verdict) const;
    void judgeCore(const BaudResult &r, Verdicts &verdict) const;
    void judgeWindow(const BaudResult &r, double historyUs, Verdicts &verdict);
    void judgeWindowCpu(const BaudResult &r, Verdicts &verdict) const;
    void drawPlot(const std::vector<BaudResult> &results);
    int runSoak();
    ChildRun runChild(const std::string &tag, std::vector<std::string> argv, std::int64_t deadline,
        const std::function<void(pid_t)> &whileRunning = {}, const std::string &env = {});
    std::optional<ToolFigures> runTool(int baud, bool window, int polls, const std::string &tag,
        TrendMode trend = TrendMode::Closed);
    std::optional<FloorFigures> runFloor(
        int baud, int polls, const std::string &tag, bool countersOnly);
    void runWindows(BaudResult &r);
    std::optional<MbpollFigures> runMbpoll(int baud, int intervalMs);
    // The two log names are built from the tag. runTool() rebuilds them the same way to read the
    // logs back, so both places have to change together, and a tag must be unique within the
    // benchmark or one run overwrites another's logs.
    SimOptions simOptions(int baud, const std::string &tag) const
    {
        return { m_o.sim, baud, m_o.turnaroundMs, file(tag + "-replies.log"),
            file(tag + "-sim.log"), {} };
    }
    std::vector<std::string> windowEnv() const;
    std::string platformName() const { return m_x ? "Xvfb" : "offscreen"; }
    // Kept until finish() prints them below the results. The first word matters: a text beginning
    // with "FAILED" makes the exit status 2 and keeps the logs, while "WARNING" and "note" change
    // neither.
    void note(const std::string &text) { m_notes.push_back(text); }
    bool startDisplay();
    int finish(bool missed, bool removeDir);

    const Options &m_o;
    std::string m_dir;
    std::string m_runtimeDir; // the windows' XDG_RUNTIME_DIR, private as Qt wants it
    std::optional<XServer> m_x;
    std::vector<std::string> m_notes;
};

// With Xvfb running the programs use Qt's xcb platform on its display, otherwise the offscreen
// one, so the result depends on startDisplay() having been called before. runChild() hands this
// environment to the headless child as well.
std::vector<std::string> Bench::windowEnv() const
{
    std::vector<std::string> env { "XDG_RUNTIME_DIR=" + m_runtimeDir, "LANG=C.UTF-8" };
    if (m_x) {
        env.push_back("QT_QPA_PLATFORM=xcb");
        env.push_back("DISPLAY=" + m_x->display);
    } else {
        env.push_back("QT_QPA_PLATFORM=offscreen");
    }
    return env;
}

// Leaves m_x empty when no window runs or offscreen painting was asked for. Xvfb failing to start
// does not fail the benchmark: m_x stays empty, a note is left and windowEnv() falls back to
// offscreen.
bool Bench::startDisplay()
{
    if (!m_o.runWindow || m_o.offscreen)
        return true;
    std::string why;
    m_x = startXvfb(why);
    if (!m_x)
        note("note: no Xvfb (" + why + "): the windows paint offscreen");
    return true;
}

// Starts one child, waits for it and reads the record it left at the --out path, which is added
// here. The run counts when the process ended by itself before the deadline and its record carries
// no error text. whileRunning is called before the wait and holds it up, so it has to return on
// its own. The deadline is a point on the monotonic clock, not a duration.
ChildRun Bench::runChild(const std::string &tag, std::vector<std::string> argv,
    std::int64_t deadline, const std::function<void(pid_t)> &whileRunning, const std::string &env)
{
    ChildRun c;
    const int err = openLog(file(tag + "-stderr.log"));
    argv.insert(argv.end(), { "--out", file(tag + "-run.txt") });
    std::vector<std::string> childEnv = windowEnv();
    if (!env.empty())
        childEnv.push_back(env);
    // Taken just before the start, because start-up times count from here to the end of the first
    // paint, process creation included.
    c.spawnedAtNs = monotonicNs();
    const pid_t child = spawn(argv, -1, err, childEnv);
    close(err);
    if (child < 0) {
        note("FAILED " + tag + ": cannot start " + argv.front());
        return c;
    }
    if (whileRunning)
        whileRunning(child);
    const Exit e = waitFor(child, deadline);
    c.run = readPollRun(file(tag + "-run.txt"));
    if (e.timedOut || !WIFEXITED(e.status) || !c.run.error.empty()) {
        std::string what = c.run.error;
        // The deadline is tested first for the message: a child killed for it has ended by a
        // signal too, and the signal alone would hide the cause.
        if (e.timedOut)
            what = "killed after its deadline";
        else if (WIFSIGNALED(e.status))
            what = "ended by signal " + std::to_string(WTERMSIG(e.status)) + " (" + what + ")";
        note("FAILED " + tag + ": " + what + " (see " + file(tag + "-stderr.log") + ")");
        return c;
    }
    for (const std::string &box : c.run.boxes)
        note("WARNING " + tag + " message box: " + box);
    c.ok = true;
    return c;
}

// One run of the tool against a fresh simulator, headless in a second process of this program or
// in the window program. The simulator is stopped before its logs are read, and analyseTool() then
// sets the child's record against the simulator's reply log. The result is nullopt when the
// simulator or the child failed.
std::optional<ToolFigures> Bench::runTool(
    int baud, bool window, int polls, const std::string &tag, TrendMode trend)
{
    const std::string who = window
        ? (trend == TrendMode::Closed ? std::string("window") : trendTag(trend))
        : std::string("headless");
    std::fprintf(
        stderr, "%d baud: rn6402k-tool %s, %d polls at 50 ms...\n", baud, who.c_str(), polls);
    std::string why;
    std::optional<Sim> sim = startSim(simOptions(baud, tag), why);
    if (!sim) {
        note("FAILED " + tag + ": " + why);
        return std::nullopt;
    }
    std::vector<std::string> argv;
    if (window) {
        argv = { m_o.window, "--device", sim->device, "--baud", std::to_string(baud), "--polls",
            std::to_string(polls) };
        if (m_x)
            argv.insert(argv.end(), { "--x-server", std::to_string(m_x->pid) });
    } else {
        argv = { selfPath(), "--child", std::to_string(baud), "--device", sim->device, "--polls",
            std::to_string(polls) };
    }
    // 200 ms a poll is four times the polling interval, with 30 seconds on top: 600 polls get 150
    // seconds. The product is taken in 64 bits, as 11 polls' worth of nanoseconds already exceeds
    // a 32-bit int.
    const ChildRun c
        = runChild(tag, argv, monotonicNs() + std::int64_t(polls) * 200'000'000 + 30'000'000'000,
            {}, window ? trendEnv(trend) : std::string());
    stopSim(*sim);
    if (!c.ok)
        return std::nullopt;

    ToolFigures f = analyseTool(
        baud, c.run, readReplyLog(file(tag + "-replies.log")), window ? c.spawnedAtNs : 0);
    note("requests the simulator saw from rn6402k-tool " + who + " at " + std::to_string(baud)
        + " baud: " + frames(requestsSeen(file(tag + "-sim.log"))));
    if (f.latency.count > 0 && f.latency.min < 0) {
        const auto early = std::count_if(
            f.latencyUs.begin(), f.latencyUs.end(), [](double us) { return us < 0; });
        note("note " + tag + ": " + std::to_string(early)
            + " replies reached the model before the simulator took its time stamp (down to "
            + fixed(f.latency.min, 0)
            + " µs): it reads the clock after write() returns, and the tool can run first");
    }
    if (f.strayPasses > 0)
        note("WARNING " + tag + ": " + std::to_string(f.strayPasses)
            + " receive passes matched no reply or showed other values");
    if (f.unpainted > 0)
        note("WARNING " + tag + ": " + std::to_string(f.unpainted)
            + " decoded replies were never painted in the value boxes");
    return f;
}

// Needs no simulator, since the reply is a timer in the child. By the formula printed under the
// table, 20.5 characters of 10 bits take 21.35 ms at 9600 baud; with the default turnaround of 5
// that makes 26.35 ms, rounded to 26.
std::optional<FloorFigures> Bench::runFloor(
    int baud, int polls, const std::string &tag, bool countersOnly)
{
    // The reply comes when it would on the wire at this baud rate.
    const int replyMs = int(std::lround(floorMs(baud, m_o.turnaroundMs)));
    std::fprintf(stderr, "%d baud: plain Qt window%s, %d polls at 50 ms, replies after %d ms...\n",
        baud, countersOnly ? " changing its counters only" : "", polls, replyMs);
    std::vector<std::string> argv { m_o.floor, "--polls", std::to_string(polls), "--reply-ms",
        std::to_string(replyMs) };
    if (m_x)
        argv.insert(argv.end(), { "--x-server", std::to_string(m_x->pid) });
    if (countersOnly)
        argv.push_back("--counters-only");
    const ChildRun c
        = runChild(tag, argv, monotonicNs() + std::int64_t(polls) * 200'000'000 + 30'000'000'000);
    if (!c.ok)
        return std::nullopt;
    return analyseFloor(c.run, c.spawnedAtNs);
}

// The window and its yardstick in turns, segment by segment.
void Bench::runWindows(BaudResult &r)
{
    // Leaves at least two polls for each segment, so that there is a period to measure; --polls is
    // at least 2, so there is at least one segment.
    const int segments = std::min(m_o.segments, m_o.polls / 2);
    std::vector<ToolFigures> windows;
    std::vector<FloorFigures> floors;
    std::vector<FloorFigures> passes;
    TrendSegments trend;
    bool failed = false;
    for (int k = 0; k < segments && !failed; ++k) {
        // Spreads the remainder over the first segments: 600 polls in 9 segments are six of 67 and
        // three of 66, which add up to 600 again.
        const int polls = m_o.polls / segments + (k < m_o.polls % segments ? 1 : 0);
        const std::string part = "-" + std::to_string(r.baud)
            + (segments > 1 ? "-" + std::to_string(k + 1) : std::string());
        std::optional<ToolFigures> modes[3];
        std::optional<FloorFigures> f;
        std::optional<FloorFigures> p;
        // The runs are collected first and started below, so that their order can change from one
        // segment to the next: with three of them, segment 0 goes 0, 1, 2 and segment 1 goes 1, 2,
        // 0. m is copied into its function, while the results are written through references to
        // this iteration's variables.
        std::vector<std::function<void()>> runs;
        if (r.baud == kTrendBaud)
            for (int m = 0; m < 3; ++m)
                runs.push_back([&, m] {
                    const TrendMode mode = kTrendModes[m];
                    modes[m] = runTool(r.baud, true, polls, trendTag(mode) + part, mode);
                });
        else
            runs.push_back([&] { modes[0] = runTool(r.baud, true, polls, "window" + part); });
        runs.push_back([&] { f = runFloor(r.baud, polls, "floor" + part, false); });
        runs.push_back([&] { p = runFloor(r.baud, polls, "floor-counters" + part, true); });
        // Each run takes each place in the segment in turn, so that the order favours none.
        for (std::size_t i = 0; i < runs.size(); ++i)
            runs[(i + std::size_t(k)) % runs.size()]();
        if (r.baud == kTrendBaud)
            trend.add(modes[1], modes[2]);
        if (modes[0])
            windows.push_back(*modes[0]);
        if (f)
            floors.push_back(*f);
        if (p)
            passes.push_back(*p);
        // A missing trend or counters-only run does not stop the segments; a missing window or
        // yardstick run does, since those two are only useful as pairs.
        failed = !modes[0] || !f;
    }
    if (failed)
        return;
    r.window = merge(windows);
    r.floor = merge(floors);
    r.trend = trend.merged();
    // One failed counters-only run leaves out the merged figure altogether: taken over fewer
    // segments, it would not compare fairly with the yardstick's.
    if (passes.size() == floors.size())
        r.passes = merge(passes);
}

// mbpoll writes no record of its own, so the simulator's logs are the measure here: requests and
// replies are counted at the other end of the line, and the decoded readings in mbpoll's standard
// output.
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

    // mbpoll polls until interrupted: stop it once the simulator has answered the count. Its
    // CPU time is taken at its first reply and at its last, so its start-up is not counted.
    const std::int64_t deadline = monotonicNs()
        + std::int64_t(m_o.polls)
            * std::int64_t((floorMs(baud, m_o.turnaroundMs) + intervalMs) * 3e6)
        + 20'000'000'000;
    // The limit is three times the ideal time plus 20 seconds. At 9600 baud with -l 50 and a
    // turnaround of 5 ms, that is 3 × 76.35 or about 229 ms a poll, some 157 seconds for 600
    // polls.
    const Followed followed = followReplies(pid, so.replyLog, 1, m_o.polls, deadline);
    // Read while mbpoll still lives: its /proc entry is gone once it has ended and been waited
    // for.
    const long peakKb = peakRssKb(pid);
    stop(pid, SIGINT);
    stopSim(*sim);
    if (followed.exited || followed.lines < m_o.polls) {
        note("FAILED " + tag + ": " + std::to_string(followed.lines) + " of "
            + std::to_string(m_o.polls) + " replies"
            + (followed.exited ? ", mbpoll ended early" : "") + " (see " + file(tag + "-stderr.log")
            + ")");
        return std::nullopt;
    }

    const auto seen = requestsSeen(so.verboseLog);
    int requests = 0;
    for (const auto &[frame, count] : seen)
        requests += count;
    MbpollFigures f = analyseMbpoll(baud, intervalMs, readReplyLog(so.replyLog), requests,
        countMbpollReads(file(tag + "-stdout.log")));
    // Never below zero. For a zero figure judgeCore() prints a question mark and counts a miss,
    // since no positive CPU time is at most twice zero.
    f.cpuPerPollUs = std::max(0.0, followed.cpuPerReplyUs());
    f.peakRssKb = peakKb;
    note("requests the simulator saw from mbpoll -l " + std::to_string(intervalMs) + " at "
        + std::to_string(baud) + " baud: " + frames(seen));
    return f;
}

int Bench::runSoak()
{
    const int baud = m_o.bauds.front();
    const int polls = m_o.soakMinutes * 60 * 20;
    const std::string tag = "soak-" + std::to_string(baud);
    std::fprintf(stderr, "%d baud: rn6402k-tool window polling at 50 ms for %d minutes...\n", baud,
        m_o.soakMinutes);
    std::string why;
    // The log names are left empty: the soak judges memory alone and can last a whole day, and
    // nothing below reads a simulator log.
    std::optional<Sim> sim = startSim({ m_o.sim, baud, m_o.turnaroundMs, {}, {}, {} }, why);
    if (!sim) {
        note("FAILED " + tag + ": " + why);
        return finish(false, false);
    }
    std::vector<RssSample> samples;
    const ChildRun c = runChild(tag,
        { m_o.window, "--device", sim->device, "--baud", std::to_string(baud), "--polls",
            std::to_string(polls), "--soak" },
        monotonicNs() + std::int64_t(polls) * 200'000'000 + 60'000'000'000,
        [&](pid_t pid) { samples = sampleRssEveryMinute(pid, m_o.soakMinutes); });
    stopSim(*sim);

    std::printf("rn6402k-bench --soak, %s; %d CPUs, %s; the window (%s) polling at 50 ms at %d "
                "baud for %d minutes, %d polls\n\n",
        today().c_str(), cpuCount(), cpuModel().c_str(), platformName().c_str(), baud,
        m_o.soakMinutes, polls);
    std::vector<Row> rows;
    for (const RssSample &s : samples)
        rows.push_back({ { fixed(s.minutes, 1), mib(s.rssKb) } });
    printTable({ "Minutes since start", "RSS (MiB)" }, rows);
    std::printf("\n");
    if (c.ok && samples.size() < 2)
        note("FAILED " + tag + ": fewer than two memory samples were taken");
    if (!c.ok || samples.size() < 2)
        return finish(false, false);
    const long peak = c.run.peakRssKb;
    // Against the first minute's figure: what the first passes load (fonts, glyph caches) is
    // growth of start-up, not of polling.
    const RssSample &settled = samples[std::min<std::size_t>(1, samples.size() - 2)];
    // With three samples or more the base is the second one; with exactly two it is the first, as
    // min(1, 0) is 0. The check above keeps size() - 2 from wrapping round. Memory given back
    // makes growth negative, which meets the target.
    const long growth = samples.back().rssKb - settled.rssKb;
    std::printf("polls sent: %d; peak RSS (VmHWM): %s MiB; RSS from %.1f minutes to the end: "
                "%+ld KiB\n\n",
        c.run.polls, mib(peak).c_str(), settled.minutes, growth);
    Verdicts verdict;
    verdict(peak >= 0 && peak < 60 * 1024,
        "peak RSS of the window under 60 MiB over the soak: " + mib(peak) + " MiB");
    verdict(growth <= 1024,
        "RSS flat over the soak (at most 1 MiB more at the end than after the first minute): "
            + std::to_string(growth) + " KiB");
    return finish(verdict.missed(), true);
}

// Stops Xvfb, prints the notes and picks the exit status. A failed run outranks a missed target,
// so 2 wins over 1. The folder is deleted only when nothing failed, no --work was given and the
// caller allows it, so that the logs named in a FAILED note are still there to read.
int Bench::finish(bool missed, bool removeDir)
{
    if (m_x)
        stopXvfb(*m_x);
    bool setupFailed = false;
    if (!m_notes.empty())
        std::printf("\n");
    for (const std::string &n : m_notes) {
        std::printf("%s\n", n.c_str());
        if (n.rfind("FAILED", 0) == 0)
            setupFailed = true;
    }
    if (setupFailed || !m_o.work.empty())
        std::printf("logs: %s\n", m_dir.c_str());
    else if (removeDir)
        std::filesystem::remove_all(m_dir);
    return setupFailed ? 2 : missed ? 1 : 0;
}

// Sets m_dir and m_runtimeDir, which file() and windowEnv() rely on, so it comes first in run().
// removeDir becomes true only for a temporary folder made here; one named with --work stays.
bool Bench::makeFolder(bool &removeDir)
{
    namespace fs = std::filesystem;
    removeDir = false;
    if (m_o.work.empty()) {
        std::string dirTemplate = (fs::temp_directory_path() / "rn6402k-bench-XXXXXX").string();
        // mkdtemp() replaces the X's in place, so it gets the string's own buffer, which holds the
        // folder's real name afterwards.
        if (!mkdtemp(dirTemplate.data())) {
            std::fprintf(stderr, "rn6402k-bench: cannot make a temporary folder\n");
            return false;
        }
        m_dir = dirTemplate;
        removeDir = true;
    } else {
        fs::create_directories(m_o.work);
        m_dir = fs::absolute(m_o.work).string();
    }
    m_runtimeDir = file("runtime");
    fs::create_directories(m_runtimeDir);
    // create_directories() follows the umask and leaves the mode of an existing folder alone, so
    // the mode is set in a step of its own.
    fs::permissions(m_runtimeDir, fs::perms::owner_all, fs::perm_options::replace);
    return true;
}

std::vector<BaudResult> Bench::runAll()
{
    std::vector<BaudResult> results;
    for (int baud : m_o.bauds) {
        BaudResult r;
        r.baud = baud;
        r.tool = runTool(baud, false, m_o.polls, "tool-" + std::to_string(baud));
        if (m_o.runWindow)
            runWindows(r);
        if (m_o.runMbpoll)
            for (int interval : { 50, 11 })
                if (auto m = runMbpoll(baud, interval))
                    r.mbpoll.push_back(*m);
        results.push_back(r);
    }
    return results;
}

void Bench::printHeading() const
{
    std::printf("rn6402k-bench, %s; %d CPUs, %s; %d polls per run; simulator turnaround %g ms, "
                "readings from 25.00 / 60.00 up by 0.01 at each reply; windows on %s, the window "
                "and the plain Qt window in %d segments each, in turns\n\n",
        today().c_str(), cpuCount(), cpuModel().c_str(), m_o.polls, m_o.turnaroundMs,
        platformName().c_str(), std::min(m_o.segments, m_o.polls / 2));
}

// Keeps all 13 cells that printTable() needs, in the header's order. The wire's time stays because
// it is computed, not measured.
Row failedRow(const std::string &baud, const std::string &client, const std::string &wire)
{
    return { { baud, client, "failed", "", "", "", "", wire, "", "", "", "", "" } };
}

std::string periodCells(const Summary &periodMs)
{
    return fixed(periodMs.median, 2) + " / " + fixed(periodMs.p99, 2);
}

// The cells have to follow the header in printResults(). A null pointer stands for a run without
// figures, and a negative start-up time shows as a dash.
Row toolRow(const std::string &baud, const std::string &client, const std::string &wire,
    const ToolFigures *f, const std::string &cpuNote)
{
    if (!f)
        return failedRow(baud, client, wire);
    return { { baud, client, std::to_string(f->sent), std::to_string(f->decoded),
        std::to_string(f->lost), periodCells(f->periodMs), fixed(f->pollsPerSecond, 2), wire,
        latencyCells(f->latency), latencyCells(f->painted), fixed(f->cpuPerPollUs, 1) + cpuNote,
        f->startupMs < 0 ? "–" : fixed(f->startupMs, 1), mib(f->peakRssKb) } };
}

Row floorRow(const std::string &baud, const std::string &client, const std::string &wire,
    const FloorFigures *f, const std::string &cpuNote)
{
    if (!f)
        return failedRow(baud, client, wire);
    return { { baud, client, std::to_string(f->polls), "–", "–", periodCells(f->periodMs),
        fixed(f->pollsPerSecond, 2), wire, "–", "–", fixed(f->cpuPerPollUs, 1) + cpuNote,
        fixed(f->startupMs, 1), mib(f->peakRssKb) } };
}

// Each figure beside the headless core's, when it ran.
Row mbpollRow(
    const std::string &baud, const std::string &wire, const MbpollFigures &m, const ToolFigures *t)
{
    // Without a headless run there is nothing to compare with, so the cell holds the bare figure.
    // The arguments are evaluated before the call, which is why each of them tests t as well.
    const auto vs = [&](double theirs, double ours) { return t ? ratio(theirs, ours) : ""; };
    return { { baud, "mbpoll -l " + std::to_string(m.intervalMs), std::to_string(m.sent),
        std::to_string(m.decoded), std::to_string(m.lost),
        periodCells(m.periodMs) + vs(m.periodMs.median, t ? t->periodMs.median : 0),
        fixed(m.pollsPerSecond, 2) + vs(m.pollsPerSecond, t ? t->pollsPerSecond : 0), wire, "–",
        "–", fixed(m.cpuPerPollUs, 1) + vs(m.cpuPerPollUs, t ? t->cpuPerPollUs : 0), "–",
        mib(m.peakRssKb) + vs(double(m.peakRssKb), t ? double(t->peakRssKb) : 0) } };
}

// A CPU per poll beside the plain Qt window's.
template <typename Figures> std::string versusPlain(const Figures *f, const FloorFigures *plain)
{
    return f && plain && plain->cpuPerPollUs > 0
        ? " (" + times(f->cpuPerPollUs / plain->cpuPerPollUs) + " plain Qt)"
        : std::string();
}

// Turns an optional into a pointer the row functions can test. It points into v, so v must outlive
// it and must not be reset meanwhile.
template <typename T> const T *ifAny(const std::optional<T> &v)
{
    return v ? &*v : nullptr;
}

// Builds the rows rate by rate, the headless run first, then the windows, then mbpoll. A tool or
// plain window run without figures still takes its place with a failed row, and only --no-window
// removes the window rows altogether; a failed mbpoll run has no row, just its note.
void Bench::printResults(const std::vector<BaudResult> &results) const
{
    const std::vector<std::string> header { "Baud", "Client", "Polls sent", "Replies decoded",
        "Lost", "Period median / p99 (ms)", "Polls/s", "Wire floor (ms)",
        "Reply→model median / p99 / max (µs)", "Reply→painted median / p99 / max (µs)",
        "CPU/poll (µs)", "Start-up (ms)", "Peak RSS (MiB)" };
    const std::string on = " (" + platformName() + ")";
    std::vector<Row> rows;
    for (const BaudResult &r : results) {
        const std::string baud = std::to_string(r.baud);
        const std::string wire = fixed(floorMs(r.baud, m_o.turnaroundMs), 2);
        const ToolFigures *t = ifAny(r.tool);
        rows.push_back(toolRow(baud, "rn6402k-tool core, headless", wire, t, ""));
        if (m_o.runWindow) {
            const ToolFigures *w = ifAny(r.window);
            const FloorFigures *plain = ifAny(r.floor);
            const FloorFigures *p = ifAny(r.passes);
            rows.push_back(
                toolRow(baud, "rn6402k-tool window" + on, wire, w, versusPlain(w, plain)));
            if (r.baud == kTrendBaud)
                for (const TrendRow &t : trendRows(r.trend, w))
                    rows.push_back(toolRow(baud, t.client + on, wire, t.figures, t.cpuNote));
            rows.push_back(floorRow(baud, "plain Qt window" + on, wire, plain, ""));
            rows.push_back(floorRow(
                baud, "plain Qt window, counters only" + on, wire, p, versusPlain(p, plain)));
        }
        for (const MbpollFigures &m : r.mbpoll)
            rows.push_back(mbpollRow(baud, wire, m, t));
    }
    printTable(header, rows);
    std::printf("\n(×r) on mbpoll's rows: its figure divided by the headless core's at the same "
                "baud; on the window's CPU: its CPU per poll divided by the plain Qt window's. "
                "Wire floor: one exchange at the wire's pace, (17 + 3.5) characters of 10 bits "
                "plus the turnaround. Reply→model: the reply's last byte written by the "
                "simulator to the model holding its values; reply→painted: to the end of the "
                "paint of the later value box showing them. Start-up: from starting the program "
                "to the end of its first paint, the median of the segments. Counters only: the "
                "plain Qt window at the same moments, changing only the poll counter at the "
                "request and the error counter at the reply. No trend path: the window feeding no "
                "history; trend open: the trend window open and following, its CPU against the "
                "window's own run, which feeds the history with the trend window closed.\n\n");
}

// There is a target from 9600 baud up only. At 4800 baud an exchange takes 42.71 ms on the wire
// plus the turnaround, with the default of 5 ms 47.71 of the 50, so the figures are printed
// without a verdict. The count sent must match as well, or a run that polled less could pass with
// nothing lost.
void Bench::judgeLoss(
    const ToolFigures &f, const std::string &who, int baud, Verdicts &verdict) const
{
    const std::string at = " at " + std::to_string(baud) + " baud";
    if (baud >= 9600)
        verdict(f.lost == 0 && f.sent == m_o.polls,
            "no reply lost by the " + who + " at 50 ms polling" + at + ": " + std::to_string(f.lost)
                + " of " + std::to_string(f.sent) + " lost");
    else
        std::printf("INFO %d of %d replies lost by the %s at 50 ms polling%s (no target: one "
                    "exchange takes %s of the 50 ms)\n",
            f.lost, f.sent, who.c_str(), at.c_str(),
            (fixed(floorMs(baud, m_o.turnaroundMs), 1) + " ms").c_str());
}

// Judges loss, latency and CPU of the headless run. A missing run is a missed target here, beside
// the FAILED note that runTool() left for it.
void Bench::judgeCore(const BaudResult &r, Verdicts &verdict) const
{
    const std::string at = " at " + std::to_string(r.baud) + " baud";
    if (!r.tool) {
        verdict(false, "rn6402k-tool headless run" + at + " failed");
        return;
    }
    const ToolFigures &t = *r.tool;
    judgeLoss(t, "headless core", r.baud, verdict);
    verdict(t.latency.count > 0 && t.latency.median < 1000,
        "median reply→model latency of the headless core under 1 ms" + at + ": "
            + fixed(t.latency.median, 0) + " µs");
    if (!m_o.runMbpoll)
        return;
    std::string theirs;
    // Each mbpoll run has to be met, and having none at all is a miss. A headless core at 100 µs
    // passes against 60 µs, where the limit is 120, but not against 45 µs, where it is 90.
    bool ok = !r.mbpoll.empty();
    for (const MbpollFigures &m : r.mbpoll) {
        ok = ok && t.cpuPerPollUs <= 2 * m.cpuPerPollUs;
        theirs += (theirs.empty() ? "" : ", ")
            + (m.cpuPerPollUs > 0 ? times(t.cpuPerPollUs / m.cpuPerPollUs) : "?") + " mbpoll -l "
            + std::to_string(m.intervalMs) + "'s " + fixed(m.cpuPerPollUs, 1) + " µs";
    }
    verdict(ok,
        "CPU per poll of the headless core no more than 2 × mbpoll's polling phase" + at + ": "
            + fixed(t.cpuPerPollUs, 1) + " µs, " + (theirs.empty() ? "no mbpoll run" : theirs));
}

// Judges the window at one rate and stops early when a run it needs is missing, which counts as a
// miss. historyUs is the cost per reading from the trend drawing and goes to judgeTrend() at
// kTrendBaud only. The method is not const because it leaves a note on the X server's CPU time.
void Bench::judgeWindow(const BaudResult &r, double historyUs, Verdicts &verdict)
{
    const std::string at = " at " + std::to_string(r.baud) + " baud";
    if (!r.window) {
        verdict(false, "rn6402k-tool window run" + at + " failed");
        return;
    }
    const ToolFigures &w = *r.window;
    judgeLoss(w, "window", r.baud, verdict);
    verdict(w.painted.count > 0 && w.painted.median < 2000 && w.painted.p99 < 10000,
        "reply→painted latency of the window, median under 2 ms and p99 under 10 ms" + at + ": "
            + fixed(w.painted.median, 0) + " / " + fixed(w.painted.p99, 0) + " µs");
    const Summary starts = summarize(w.startupsMs);
    verdict(w.startupMs > 0 && w.startupMs < 150,
        "start-up to the first painted window under 150 ms" + at + ": median "
            + fixed(starts.median, 1) + " ms of " + std::to_string(starts.count) + " starts ("
            + fixed(starts.min, 1) + " to " + fixed(starts.max, 1) + " ms)");
    verdict(w.peakRssKb >= 0 && w.peakRssKb < 60 * 1024,
        "peak RSS of the window under 60 MiB" + at + ": " + mib(w.peakRssKb) + " MiB");
    if (!r.floor) {
        verdict(false, "plain Qt window run" + at + " failed");
        return;
    }
    judgeWindowCpu(r, verdict);
    if (r.baud == kTrendBaud)
        judgeTrend(r.trend, &w, historyUs, verdict);
    const FloorFigures &fl = *r.floor;
    if (w.xServerCpuPerPollUs >= 0 && fl.xServerCpuPerPollUs >= 0)
        note("the X server's CPU per poll" + at
            + " over the same phases: " + fixed(w.xServerCpuPerPollUs, 1) + " µs for the window, "
            + fixed(fl.xServerCpuPerPollUs, 1) + " µs for the plain Qt window");
}

// The verdict rests on the share's median over the segments, not on the ratio of the two merged
// figures shown in the text, so one segment disturbed by other load shifts it little. Only 9600
// baud carries a target; without that rate in --bauds no verdict is given here. Both window and
// floor must be set, which judgeWindow() has tested.
void Bench::judgeWindowCpu(const BaudResult &r, Verdicts &verdict) const
{
    const std::string at = " at " + std::to_string(r.baud) + " baud";
    const ToolFigures &w = *r.window;
    const FloorFigures &fl = *r.floor;
    const Share share = shareOf(w, fl);
    const std::string what = "CPU per poll of the window at most " + fixed(kWindowCpuShare, 1)
        + " × the plain Qt window's, same run" + at + ": " + fixed(w.cpuPerPollUs, 1)
        + " µs against " + fixed(fl.cpuPerPollUs, 1) + " µs, " + describe(share, 2);
    if (r.baud == 9600)
        verdict(share.median > 0 && share.median <= kWindowCpuShare, what);
    else
        std::printf("INFO %s (the target is at 9600 baud)\n", what.c_str());
    if (!r.passes || fl.cpuPerPollUs <= 0)
        return;
    // What Qt spends on two passes with the least in them, against what the target leaves.
    const double passes = r.passes->cpuPerPollUs;
    const std::string core = r.tool
        ? ", and the headless core alone spends " + fixed(r.tool->cpuPerPollUs, 1) + " µs"
        : std::string();
    // With 300 µs for the plain window and 180 µs for the counters alone, a share of 1.0 leaves
    // 1.0 × 300 - 180 = 120 µs. The figure goes negative when the counters-only runs cost more
    // than the share allows.
    std::printf("INFO the two repaint passes alone%s: the plain Qt window changing only its "
                "counters spends %s µs a poll, %s the plain Qt window's; %s × leaves "
                "%s µs a poll beyond that for the serial line and everything else the "
                "window shows%s\n",
        at.c_str(), fixed(passes, 1).c_str(), times(passes / fl.cpuPerPollUs).c_str(),
        fixed(kWindowCpuShare, 1).c_str(),
        fixed(kWindowCpuShare * fl.cpuPerPollUs - passes, 1).c_str(), core.c_str());
}

// Collects the latencies of the runs that succeeded, writes them to a file in m_dir and has a
// separate program draw them. Having nothing to plot is no failure; a plot that could not be
// written or drawn is one, through its FAILED note, so this has to run before finish().
void Bench::drawPlot(const std::vector<BaudResult> &results)
{
    std::vector<Series> series;
    for (const BaudResult &r : results) {
        const auto add
            = [&](const std::string &what, const std::vector<double> &values, const Summary &s) {
                  if (!values.empty())
                      series.push_back({ std::to_string(r.baud) + " baud, " + what + ": median "
                              + fixed(s.median, 0) + " µs, p99 " + fixed(s.p99, 0) + " µs, max "
                              + fixed(s.max, 0) + " µs",
                          values });
              };
        if (r.tool)
            add("headless, reply→model", r.tool->latencyUs, r.tool->latency);
        if (r.window)
            add("window, reply→painted", r.window->paintedUs, r.window->painted);
    }
    if (series.empty())
        return;
    const std::string plotPath = std::filesystem::absolute(m_o.plot).string();
    const std::string data = file("latency-series.txt");
    std::string failed = writeSeries(data,
        "rn6402k-tool polling at 50 ms, " + std::to_string(m_o.polls)
            + " polls per run: reply to model (headless) and to painted (window)",
        series);
    if (failed.empty()) {
        const Exit e
            = waitFor(spawn({ m_o.plotter, plotPath, data }, -1, STDERR_FILENO,
                          { "XDG_RUNTIME_DIR=" + m_runtimeDir, "QT_QPA_PLATFORM=offscreen" }),
                monotonicNs() + 60'000'000'000);
        if (!WIFEXITED(e.status) || WEXITSTATUS(e.status) != 0)
            failed = m_o.plotter + " did not draw it";
    }
    if (failed.empty())
        std::printf("\nlatency plot: %s\n", plotPath.c_str());
    else
        note("FAILED plot: " + failed);
}

// The polling runs come first, and the targets are judged only after the trend drawing, because
// judgeTrend() needs its history cost. A failed run does not end the benchmark; a folder that
// cannot be made does, with 2 and without finish(), as nothing has been started by then.
int Bench::run()
{
    bool removeDir = false;
    if (!makeFolder(removeDir))
        return 2;
    startDisplay();
    if (m_o.soakMinutes > 0)
        return runSoak();

    const std::vector<BaudResult> results = runAll();
    printHeading();
    printResults(results);
    TrendDrawing drawing;
    if (m_o.runWindow) {
        std::fprintf(stderr,
            "the history fed a week of readings, and the trend window drawing a day of them from "
            "scratch...\n");
        drawing = runTrendDrawing(m_o.trendDraw, windowEnv(), file("trend-draw.log"));
    }
    Verdicts verdict;
    for (const BaudResult &r : results) {
        judgeCore(r, verdict);
        if (m_o.runWindow)
            judgeWindow(r, drawing.historyUsPerReading, verdict);
    }
    if (m_o.runWindow) {
        // A text in why means the drawing gave no result, which is a failed run and not a missed
        // target; drew is the outcome of one that did.
        if (drawing.why.empty())
            verdict(drawing.drew, drawing.verdict);
        else
            note("FAILED trend drawing: " + drawing.why);
    }
    bool missed = verdict.missed();
    // The call stands to the left of ||, so it happens even when a target was missed before; the
    // other way round its rows would be skipped. The same holds for the two calls below.
    if (m_o.runScan)
        missed = !runScanRow(m_o.sim, m_o.cli) || missed;
    missed = !runBridgesRow(m_o.sim, m_o.cli) || missed;
    missed = !runBusRows(busOptions(m_o)) || missed;
    drawPlot(results);
    return finish(missed, removeDir);
}

} // namespace

int main(int argc, char **argv)
{
    const Options o = parseOptions(argc, argv);
    // Comes before all else: this process is then the headless child started by runTool(), which
    // polls every 50 ms and returns without touching a folder or a display.
    if (o.childBaud > 0) {
        if (o.device.empty() || o.out.empty())
            usageError("--child needs --device and --out");
        return runPolling({ o.childBaud, o.polls, 50, o.device, o.out });
    }
    // With SIGPIPE ignored, a write to a pipe whose reader is gone returns an error instead of
    // ending the benchmark and leaving its children behind.
    std::signal(SIGPIPE, SIG_IGN);
    // The reduced modes need neither Bench nor its folder and return straight away, with 0 or 1 as
    // their only statuses here. When several are given, the first in this order wins.
    if (o.scanOnly)
        return runScanRow(o.sim, o.cli) ? 0 : 1;
    if (o.bridgesOnly)
        return runBridgesRow(o.sim, o.cli) ? 0 : 1;
    if (o.busOnly)
        return runBusRows(busOptions(o)) ? 0 : 1;
    if (o.busSoakMinutes > 0)
        return runBusSoak(busOptions(o), o.busSoakMinutes) ? 0 : 1;
    return Bench(o).run();
}
