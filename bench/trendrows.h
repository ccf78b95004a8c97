#pragma once

#include "bench/analysis.h"
#include "bench/report.h"

#include <optional>
#include <string>
#include <vector>

namespace rn::bench {

// What the window's history and trend window cost: the window run again with no trend path taken
// and with the trend window open and following, beside the window feeding its history with the
// trend window closed (the window's own run).

constexpr int kTrendBaud = 9600;

// The modes of the window child, as RN6402K_BENCH_TREND takes them; the window's own run
// sets it empty.
enum class TrendMode { Closed, Off, Open };
constexpr TrendMode kTrendModes[] = { TrendMode::Closed, TrendMode::Off, TrendMode::Open };
std::string trendEnv(TrendMode mode);
std::string trendTag(TrendMode mode); // "window", "window-off", "window-open"

struct TrendFigures {
    std::optional<ToolFigures> off;
    std::optional<ToolFigures> open;
};

// The two runs of each segment, merged once all have run; none if one failed.
class TrendSegments {
public:
    void add(const std::optional<ToolFigures> &off, const std::optional<ToolFigures> &open);
    TrendFigures merged() const;

private:
    std::vector<ToolFigures> m_off;
    std::vector<ToolFigures> m_open;
    bool m_failed = false;
};

// A table row of the window in one mode; figures null when its run failed.
struct TrendRow {
    std::string client;
    const ToolFigures *figures = nullptr;
    std::string cpuNote;
};

// The rows that follow the window's own; closed is that run.
std::vector<TrendRow> trendRows(const TrendFigures &t, const ToolFigures *closed);

// What rn6402k-bench-trend measured: the history's own CPU per reading, and its verdict on a day
// of readings drawn from scratch.
struct TrendDrawing {
    double historyUsPerReading = -1; // none
    bool drew = false; // its verdict, when it gave one
    std::string verdict;
    std::string why; // when it gave none
};

// The trend window closed against no trend path, judged on the history's own CPU per reading
// beside the window's CPU per poll, the whole runs' median bounded; open against closed, on the
// median of the segments.
void judgeTrend(
    const TrendFigures &t, const ToolFigures *closed, double historyUs, Verdicts &verdict);

// Runs rn6402k-bench-trend with the windows' environment, its output in log.
TrendDrawing runTrendDrawing(
    const std::string &program, const std::vector<std::string> &env, const std::string &log);

} // namespace rn::bench
