/*
 * Maps a port number to a device path by fixed ranges, after looking for an override in the
 * environment.
 */
#include "serial/comports.h"

#include <cstdlib>

namespace rn {

std::string comDevicePath(int port)
{
    if (port < 1)
        return {};
    const std::string var = "RN6402K_COM" + std::to_string(port);
    // A variable set to nothing counts as unset. The override also works for numbers above 16.
    if (const char *over = std::getenv(var.c_str()); over && *over)
        return over;
    if (port <= 4)
        return "/dev/ttyS" + std::to_string(port - 1);
    if (port <= 12)
        return "/dev/ttyUSB" + std::to_string(port - 5);
    if (port <= 16)
        return "/dev/ttyACM" + std::to_string(port - 13);
    return {};
}

} // namespace rn
