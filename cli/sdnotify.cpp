#include "cli/sdnotify.h"

#include <systemd/sd-daemon.h>

#include <cstdint>

namespace rn::cli {

void SdNotify::ready()
{
    sd_notify(0, "READY=1");
}

void SdNotify::alive()
{
    sd_notify(0, "WATCHDOG=1");
}

std::chrono::milliseconds SdNotify::aliveEvery() const
{
    if (!m_aliveEvery) {
        std::uint64_t usec = 0;
        // Twice within the watchdog's period, as sd_watchdog_enabled(3) advises.
        m_aliveEvery
            = std::chrono::milliseconds(sd_watchdog_enabled(0, &usec) > 0 ? usec / 2000 : 0);
    }
    return *m_aliveEvery;
}

void SdNotify::status(const std::string &text)
{
    sd_notify(0, ("STATUS=" + text).c_str());
}

void SdNotify::stopping()
{
    sd_notify(0, "STOPPING=1");
}

} // namespace rn::cli
