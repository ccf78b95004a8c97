/*
 * Sends the program's state to systemd as notify messages and works out how often alive() is due.
 */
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

// The period comes in microseconds, so 2000 both halves and converts it: 30000000 gives 15000 ms.
std::chrono::milliseconds SdNotify::aliveEvery() const
{
    std::uint64_t usec = 0;
    if (sd_watchdog_enabled(0, &usec) <= 0)
        return {};
    // Twice within the watchdog's period, as sd_watchdog_enabled(3) advises.
    return std::chrono::milliseconds(usec / 2000);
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
