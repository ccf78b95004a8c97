#include "serial/qt/wakecount.h"

// The kernel's own termios2, not the C library's termios: tcsetattr reads the settings back
// around every change, three system calls where one will do.
#include <asm/termbits.h>
#include <sys/ioctl.h>

namespace rn {

struct WakeCount::Settings {
    termios2 tio {};
};

WakeCount::WakeCount() : m_settings(std::make_unique<Settings>()) { }

WakeCount::~WakeCount() = default;

bool WakeCount::set(int fd, int count)
{
    if (count < 0 || count > 255)
        return false;
    termios2 &tio = m_settings->tio;
    if (!m_known) {
        if (::ioctl(fd, TCGETS2, &tio) != 0)
            return false;
        m_known = true;
    }
    const cc_t min = tio.c_cc[VMIN], time = tio.c_cc[VTIME];
    tio.c_cc[VMIN] = static_cast<cc_t>(count);
    tio.c_cc[VTIME] = 0;
    if (::ioctl(fd, TCSETS2, &tio) == 0) {
        m_count = count;
        return true;
    }
    tio.c_cc[VMIN] = min;
    tio.c_cc[VTIME] = time;
    return false;
}

} // namespace rn
