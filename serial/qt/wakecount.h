#pragma once

#include <memory>

namespace rn {

// The count of bytes a tty's driver holds before a read wakes (VMIN, with VTIME 0), changed with
// one system call: the rest of the line's settings are read once and kept until forgotten.
class WakeCount {
public:
    WakeCount();
    ~WakeCount();
    WakeCount(const WakeCount &) = delete;
    WakeCount &operator=(const WakeCount &) = delete;

    // False leaves the count as it was.
    bool set(int fd, int count);
    // The count last set; 0 while none has been set since the line was set up.
    int count() const { return m_count; }
    // The line was set up anew (Qt opens with VMIN 0): its settings are read again before the
    // next change.
    void forget()
    {
        m_known = false;
        m_count = 0;
    }

private:
    struct Settings;
    std::unique_ptr<Settings> m_settings;
    bool m_known = false;
    int m_count = 0;
};

} // namespace rn
