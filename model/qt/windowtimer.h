#pragma once

#include "model/windowtimer.h"

#include <QTimer>

#include <cstdint>
#include <functional>
#include <optional>

namespace rn {

// A window timer of the model run on a QTimer. Precise, since a coarse timer may tick up to 5 %
// early and an early tick flushes a reply still arriving; restarted whenever the model's interval
// or enabled flag changes; stopped rather than started at 0 ms, which would fire on every pass of
// the event loop.
class QtWindowTimer {
public:
    // tick runs at each timeout: the window's Timer event.
    QtWindowTimer(const WindowTimer &model, std::function<void()> tick);

    // Follows the model; call after every change of it.
    void sync();

    QTimer &timer() { return m_timer; }
    const QTimer &timer() const { return m_timer; }

private:
    const WindowTimer &m_model;
    QTimer m_timer;
    std::optional<std::uint64_t> m_generation;
};

} // namespace rn
