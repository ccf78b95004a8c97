/*
 * Settles which port to open and at what rate: an option wins over the stored settings. Port and
 * rate are chosen apart, so a device given as an option can still run at the stored rate. Having
 * no port is an error without a target, while a stored rate that cannot be used only adds a note.
 */
#include "cli/target.h"

#include "cli/words.h"
#include "serial/comports.h"

#include <algorithm>

namespace rn::cli {

std::string Target::name() const
{
    if (port == 0)
        return device;
    const std::string com = "COM" + std::to_string(port);
    return device.empty() ? com : com + " (" + device + ")";
}

TargetChoice chooseTarget(
    const Options &o, const CommSetReading &reading, const std::string &commSetPath)
{
    const std::optional<CommSettings> &stored = reading.settings;
    Target t;
    // Only the stored rate is held to kBauds; one given as an option is taken as it is.
    const bool storedBaud = stored
        && std::find(std::begin(kBauds), std::end(kBauds), stored->rate) != std::end(kBauds);
    t.baud = o.baud.value_or(storedBaud ? stored->rate : 9600);
    // 0 is no rate stored, which the window takes as 9600 too; another is a mistake to say.
    std::string note;
    if (!o.baud && stored && stored->rate != 0 && !storedBaud) {
        std::string rates;
        for (const int b : kBauds)
            rates += (rates.empty() ? "" : ", ") + std::to_string(b);
        note = commSetPath + " stores the baud rate " + std::to_string(stored->rate)
            + ", which is none of " + rates + ": 9600 is taken";
    }
    // A path wins over a port number and leaves port at 0, by which name() shows the path alone.
    if (o.device) {
        t.device = *o.device;
    } else {
        if (o.port)
            t.port = *o.port;
        else if (stored && stored->port >= 1)
            t.port = stored->port;
        else
            return { std::nullopt,
                "no port chosen: give --device PATH (such as /dev/ttyUSB0) or --port N, or "
                "store a port with the window's save button ("
                    + (stored ? commSetPath + " names none"
                              : commSetProblemText(reading, commSetPath))
                    + ")" };
        t.device = comDevicePath(t.port);
    }
    return { t, {}, note };
}

} // namespace rn::cli
