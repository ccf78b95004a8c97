#include "sim/linespeed.h"

// The kernel's termios2 clashes with glibc's <termios.h>, so it lives alone in this file.
#include <asm/ioctls.h>
#include <asm/termbits.h>
#include <sys/ioctl.h>

namespace rn::sim {

bool setLineSpeed(int fd, unsigned baud)
{
    struct termios2 tio { };
    if (ioctl(fd, TCGETS2, &tio) != 0)
        return false;
    tio.c_cflag &= ~CBAUD;
    tio.c_cflag |= BOTHER;
    tio.c_ispeed = baud;
    tio.c_ospeed = baud;
    tio.c_cflag &= ~(CBAUD << IBSHIFT);
    tio.c_cflag |= BOTHER << IBSHIFT;
    return ioctl(fd, TCSETS2, &tio) == 0;
}

std::optional<unsigned> lineSpeed(int fd)
{
    // The master's termios requests reach the slave's settings.
    struct termios2 tio { };
    if (ioctl(fd, TCGETS2, &tio) != 0 || tio.c_ospeed == 0)
        return std::nullopt;
    return tio.c_ospeed;
}

} // namespace rn::sim
