#pragma once

#include "bench/results.h"

#include <QApplication>

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

class QWidget;

namespace rn::bench {

// The options of the window's and the floor program's child runs: "--name value" pairs and
// flags, nothing positional. Exits with 2 on a malformed one.
class ChildOptions {
public:
    ChildOptions(int argc, char **argv, std::vector<std::string_view> flags);
    std::string text(std::string_view name) const;
    std::int64_t number(std::string_view name, std::int64_t otherwise) const;
    bool flag(std::string_view name) const;

private:
    std::vector<std::pair<std::string, std::string>> m_values;
    std::vector<std::string> m_flags;
};

// The application of a child run. It stamps the end of every paint event and the ticks of one
// timer as they are delivered, event filters and all, so nothing is painted differently.
class StampingApplication : public QApplication {
public:
    StampingApplication(int &argc, char **argv) : QApplication(argc, argv) { }

    std::function<void(QObject *receiver, std::int64_t endNs)> painted;
    QObject *timer = nullptr;
    std::function<void(std::int64_t startNs)> beforeTick;
    std::function<void()> afterTick;

    bool notify(QObject *receiver, QEvent *event) override;
};

// The end of the first pass that paints the window: the end of the last widget's paint in it.
class FirstPaint {
public:
    explicit FirstPaint(QWidget *window) : m_window(window) { }
    // Every paint until the first pass is over.
    void painted(QObject *receiver, std::int64_t endNs);
    std::int64_t endNs() const { return m_endNs; }

private:
    QWidget *m_window;
    std::int64_t m_lastNs = 0;
    std::int64_t m_endNs = 0;
    bool m_seen = false;
};

// The CPU time of this process and of the X server (when its pid is given) over the polling
// phase.
class PhaseCpu {
public:
    explicit PhaseCpu(int xServer) : m_xServer(xServer) { }
    void start();
    // The first end counts; false if the phase had ended already.
    bool end();
    // Into the record, the phase ended now if it has not ended yet.
    void record(PollRun &run);

private:
    int m_xServer;
    std::int64_t m_start = 0, m_end = 0, m_xStart = -1, m_xEnd = -1;
};

} // namespace rn::bench
