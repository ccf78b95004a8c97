#pragma once

#include <cstdint>

namespace rn {

// A window timer. It ticks only while enabled with an interval above 0. Each change of interval
// or enabled flag restarts the period, so the view counts generations to know when to restart.
struct WindowTimer {
    int interval = 0;
    bool enabled = true;
    std::uint64_t generation = 0;

    void setInterval(int ms)
    {
        interval = ms;
        ++generation;
    }
    void setEnabled(bool on)
    {
        enabled = on;
        ++generation;
    }
    bool ticking() const { return enabled && interval > 0; }
};

} // namespace rn
