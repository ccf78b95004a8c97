/*
 * Gives a benchmark child process its command line, its paint and timer stamps and its CPU bill.
 * ChildOptions sorts argv into flags and name-value pairs once, and ends the process with 2 on
 * input it cannot use. StampingApplication passes the end of each delivered paint event to its
 * painted callback when one is set, and that callback can feed FirstPaint. PhaseCpu brackets the
 * polling: start() first, then end() or record(), which stores the difference in microseconds.
 */
#include "bench/childhooks.h"

#include "bench/results.h"

#include <QCoreApplication>
#include <QEvent>
#include <QTimer>
#include <QWidget>

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <cstdlib>

namespace rn::bench {

ChildOptions::ChildOptions(int argc, char **argv, std::vector<std::string_view> flags)
{
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (std::find(flags.begin(), flags.end(), arg) != flags.end()) {
            m_flags.emplace_back(arg);
        } else if (arg.starts_with("--") && i + 1 < argc) {
            // The word after a name is taken whatever it looks like, so a value may itself begin
            // with "--"; a name that comes last has no value and ends the process.
            m_values.emplace_back(arg.substr(2), argv[++i]);
        } else {
            std::fprintf(stderr, "%s: unexpected '%s'\n", argv[0], argv[i]);
            std::exit(2);
        }
    }
}

std::string ChildOptions::text(std::string_view name) const
{
    for (const auto &[key, value] : m_values)
        if (key == name)
            return value;
    return {};
}

std::int64_t ChildOptions::number(std::string_view name, std::int64_t otherwise) const
{
    const std::string t = text(name);
    if (t.empty())
        return otherwise;
    std::int64_t value = 0;
    const auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), value);
    if (ec != std::errc() || end != t.data() + t.size()) {
        std::fprintf(
            stderr, "--%s needs a whole number, not '%s'\n", std::string(name).c_str(), t.c_str());
        std::exit(2);
    }
    return value;
}

bool ChildOptions::flag(std::string_view name) const
{
    return std::find(m_flags.begin(), m_flags.end(), name) != m_flags.end();
}

bool StampingApplication::notify(QObject *receiver, QEvent *event)
{
    if (event->type() == QEvent::Paint && painted) {
        const bool done = QApplication::notify(receiver, event);
        painted(receiver, monotonicNs());
        return done;
    }
    if (event->type() == QEvent::Timer && receiver == timer && timer) {
        if (beforeTick)
            beforeTick(monotonicNs());
        const bool done = QApplication::notify(receiver, event);
        if (afterTick)
            afterTick();
        return done;
    }
    return QApplication::notify(receiver, event);
}

void FirstPaint::painted(QObject *receiver, std::int64_t endNs)
{
    if (m_endNs != 0 || !receiver->isWidgetType()
        || static_cast<QWidget *>(receiver)->window() != m_window)
        return;
    m_lastNs = endNs;
    if (m_seen)
        return;
    // Later paints of the same pass still move m_lastNs; the zero timer then freezes it in
    // m_endNs, and the check at the top ignores paints from then on.
    m_seen = true;
    // Runs once the pass, its flush included, has returned to the event loop.
    QTimer::singleShot(0, [this] { m_endNs = m_lastNs; });
}

namespace {

std::int64_t otherCpuNs(int pid)
{
    return pid > 0 ? cpuNs(pid) : -1;
}

} // namespace

void PhaseCpu::start()
{
    // The X server is read first here and last in end(), so this process's interval lies inside
    // the server's.
    m_xStart = otherCpuNs(m_xServer);
    m_start = cpuNs();
}

bool PhaseCpu::end()
{
    if (m_end != 0)
        return false;
    m_end = cpuNs();
    m_xEnd = otherCpuNs(m_xServer);
    return true;
}

void PhaseCpu::record(PollRun &run)
{
    end();
    run.cpuUs = (m_end - m_start) / 1000;
    if (m_xStart >= 0 && m_xEnd >= 0)
        run.xServerCpuUs = (m_xEnd - m_xStart) / 1000;
}

} // namespace rn::bench
