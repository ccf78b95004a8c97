#pragma once

#include <QObject>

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

// Stamps the end of paint events and of timer ticks, by handling them itself.
class EventStamps : public QObject {
public:
    std::function<void(QObject *watched, std::int64_t endNs)> painted;
    QObject *timer = nullptr;
    std::function<void(std::int64_t startNs)> beforeTick;
    std::function<void()> afterTick;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
};

// The end of the first pass that paints the window: the end of the last widget's paint in it.
// Watches every paint of the application until that pass has returned to the event loop.
class FirstPaint {
public:
    explicit FirstPaint(QWidget *window);
    ~FirstPaint();
    std::int64_t endNs() const { return m_endNs; }

private:
    QWidget *m_window;
    EventStamps m_stamps;
    std::int64_t m_lastNs = 0;
    std::int64_t m_endNs = 0;
    bool m_seen = false;
    bool m_watching = true;
};

// The CPU time of another process, -1 when it is not given or unknown.
std::int64_t otherCpuNs(int pid);

} // namespace rn::bench
