#include "bench/trendrows.h"

#include "bench/processes.h"
#include "bench/results.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace rn::bench {

namespace {

// The history is fed at every reply; with the trend window closed nothing else may show.
constexpr double kClosedShare = 1.02;
// Whole runs with the trend window closed against no trend path: two runs of one program differ
// by 10 to 20 % here, so the median of the pairs strays past 1.10 now and then on its own.
constexpr double kClosedRunsBound = 1.15;
// Open and following, the plot repaints at most ten times a second.
constexpr double kOpenShare = 1.30;

std::string against(const ToolFigures *f, const ToolFigures *base, const std::string &name)
{
    if (!f || !base || base->cpuPerPollUs <= 0)
        return {};
    return " (" + times(f->cpuPerPollUs / base->cpuPerPollUs) + " " + name + ")";
}

void judgeShare(const ToolFigures *f, const ToolFigures *base, double target,
    const std::string &what, const std::string &baseName, Verdicts &verdict)
{
    const std::string at = " at " + std::to_string(kTrendBaud) + " baud";
    if (!f || !base) {
        verdict(false, what + at + ": a run failed");
        return;
    }
    // Three decimals: a share just over 1.02 must not print as 1.02 beside a FAIL.
    const Share share = shareOf(*f, *base);
    verdict(share.median > 0 && share.median <= target,
        what + " at most " + fixed(target, 2) + " × " + baseName + ", same run" + at + ": "
            + fixed(f->cpuPerPollUs, 1) + " µs against " + fixed(base->cpuPerPollUs, 1) + " µs, "
            + describe(share, 3));
}

} // namespace

std::string trendEnv(TrendMode mode)
{
    switch (mode) {
    case TrendMode::Off:
        return "RN6402K_BENCH_TREND=off";
    case TrendMode::Open:
        return "RN6402K_BENCH_TREND=open";
    case TrendMode::Closed:
        break;
    }
    return "RN6402K_BENCH_TREND=";
}

std::string trendTag(TrendMode mode)
{
    switch (mode) {
    case TrendMode::Off:
        return "window-off";
    case TrendMode::Open:
        return "window-open";
    case TrendMode::Closed:
        break;
    }
    return "window";
}

void TrendSegments::add(
    const std::optional<ToolFigures> &off, const std::optional<ToolFigures> &open)
{
    if (off)
        m_off.push_back(*off);
    if (open)
        m_open.push_back(*open);
    m_failed = m_failed || !off || !open;
}

TrendFigures TrendSegments::merged() const
{
    TrendFigures t;
    if (m_failed || m_off.empty())
        return t;
    t.off = merge(m_off);
    t.open = merge(m_open);
    return t;
}

std::vector<TrendRow> trendRows(const TrendFigures &t, const ToolFigures *closed)
{
    const ToolFigures *off = t.off ? &*t.off : nullptr;
    const ToolFigures *open = t.open ? &*t.open : nullptr;
    return { { "rn6402k-tool window, no trend path", off, "" },
        { "rn6402k-tool window, trend open", open, against(open, closed, "trend closed") } };
}

void judgeTrend(
    const TrendFigures &t, const ToolFigures *closed, double historyUs, Verdicts &verdict)
{
    const ToolFigures *off = t.off ? &*t.off : nullptr;
    const ToolFigures *open = t.open ? &*t.open : nullptr;
    const std::string closedWhat
        = "CPU per poll of the window feeding its history with the trend window closed at most "
        + fixed(kClosedShare, 2) + " × the window taking no trend path, same run at "
        + std::to_string(kTrendBaud) + " baud";
    if (!closed || !off || off->cpuPerPollUs <= 0)
        verdict(false, closedWhat + ": a run failed");
    else if (historyUs < 0)
        verdict(false, closedWhat + ": no figure of the history's own CPU per reading");
    else {
        // The history is all the closed path adds; runs of whole processes differ by more than
        // 2 % from one to the next on their own, so they are not what is judged. They still
        // must not stray far: past kClosedRunsBound, the closed path does more than feed it.
        const double share = 1 + historyUs / off->cpuPerPollUs;
        const Share runs = shareOf(*closed, *off);
        verdict(share <= kClosedShare && runs.median > 0 && runs.median <= kClosedRunsBound,
            closedWhat + ": the history's " + fixed(historyUs, 4) + " µs a reading beside "
                + fixed(off->cpuPerPollUs, 1) + " µs a poll with no trend path, ×" + fixed(share, 5)
                + "; the whole runs, " + fixed(closed->cpuPerPollUs, 1) + " µs against "
                + fixed(off->cpuPerPollUs, 1) + " µs, " + describe(runs, 3) + " (at most ×"
                + fixed(kClosedRunsBound, 2) + ")");
    }
    judgeShare(open, closed, kOpenShare,
        "CPU per poll of the window with the trend window open and following",
        "the window with it closed", verdict);
}

TrendDrawing runTrendDrawing(
    const std::string &program, const std::vector<std::string> &env, const std::string &log)
{
    TrendDrawing d;
    const int out = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    const pid_t pid = spawn({ program }, out, out, env);
    if (out >= 0)
        close(out);
    if (pid < 0) {
        d.why = "cannot start " + program;
        return d;
    }
    const Exit e = waitFor(pid, monotonicNs() + 120'000'000'000);
    // Its verdict is its last PASS or FAIL line; its exit status says which.
    static const std::string history = "INFO history CPU per reading ";
    std::ifstream in(log);
    std::string line;
    std::string last;
    while (std::getline(in, line)) {
        if (line.rfind("PASS ", 0) == 0 || line.rfind("FAIL ", 0) == 0)
            last = line;
        else if (line.rfind(history, 0) == 0)
            d.historyUsPerReading = std::strtod(line.c_str() + history.size(), nullptr);
    }
    const bool exited = !e.timedOut && WIFEXITED(e.status);
    const int status = exited ? WEXITSTATUS(e.status) : -1;
    const bool pass = status == 0 && last.rfind("PASS ", 0) == 0;
    const bool fail = status == 1 && last.rfind("FAIL ", 0) == 0;
    if (!pass && !fail) {
        d.why = program + (e.timedOut ? " was killed after its deadline" : " gave no verdict")
            + " (see " + log + ")";
        return d;
    }
    d.drew = pass;
    d.verdict = last.substr(5);
    return d;
}

} // namespace rn::bench
