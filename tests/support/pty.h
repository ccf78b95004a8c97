#pragma once

// A pseudo-terminal pair standing in for a serial line, for tests over a real device.
//
//     rn::test::Pty line;                         // check line.ok() / line.error()
//     qputenv("RN6402K_COM7", line.slavePath().c_str());
//     ... the code under test opens COM7 ...
//     line.send({ 0x01, 0x03 });                  // the peer writes to the line
//     auto got = line.receive(8);                 // the peer reads what the tool sent
//     line.closeMaster();                         // the peer vanishes: the tool's side hangs up
//
// The master side is raw (every byte value passes unchanged) and non-blocking. The pair keeps
// its own slave fd open until closeSlave() or destruction, so the slave path stays valid and
// the master never sees a hang-up while the tool closes and re-opens its port. Only the tool
// should read the slave. Plain POSIX, header only: usable from GoogleTest and QtTest alike.

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

namespace rn::test {

class Pty {
public:
    Pty()
    {
        // posix_openpt rather than openpty: <pty.h> would name this very header.
        m_master = ::posix_openpt(O_RDWR | O_NOCTTY);
        char name[256] = {};
        if (m_master < 0 || ::grantpt(m_master) != 0 || ::unlockpt(m_master) != 0
            || ::ptsname_r(m_master, name, sizeof name) != 0) {
            m_error = std::string("pseudo-terminal: ") + std::strerror(errno);
            return;
        }
        m_slave = ::open(name, O_RDWR | O_NOCTTY);
        if (m_slave < 0) {
            m_error = std::string(name) + ": " + std::strerror(errno);
            return;
        }
        m_slavePath = name;
        termios tio {};
        if (::tcgetattr(m_master, &tio) != 0) {
            m_error = std::string("tcgetattr: ") + std::strerror(errno);
            return;
        }
        ::cfmakeraw(&tio);
        if (::tcsetattr(m_master, TCSANOW, &tio) != 0) {
            m_error = std::string("tcsetattr: ") + std::strerror(errno);
            return;
        }
        ::fcntl(m_master, F_SETFL, ::fcntl(m_master, F_GETFL) | O_NONBLOCK);
        ::fcntl(m_master, F_SETFD, FD_CLOEXEC);
        ::fcntl(m_slave, F_SETFD, FD_CLOEXEC);
    }
    ~Pty()
    {
        closeMaster();
        closeSlave();
    }
    Pty(const Pty &) = delete;
    Pty &operator=(const Pty &) = delete;

    bool ok() const { return m_error.empty(); }
    const std::string &error() const { return m_error; } // why the pair could not be made
    const std::string &slavePath() const { return m_slavePath; } // "/dev/pts/N"
    int masterFd() const { return m_master; } // -1 once closed
    int slaveFd() const { return m_slave; } // -1 once closed

    // Writes every byte to the master, waiting up to timeoutMs for room; false on error or
    // timeout. Blocks the calling thread: fine for a few bytes, use a thread for a flood.
    bool send(const void *data, std::size_t size, int timeoutMs = 5000)
    {
        const auto *p = static_cast<const std::uint8_t *>(data);
        const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
        while (size > 0) {
            const ssize_t n = ::write(m_master, p, size);
            if (n > 0) {
                p += n;
                size -= static_cast<std::size_t>(n);
            } else if (n < 0 && errno != EAGAIN && errno != EINTR) {
                return false;
            } else if (!waitFor(POLLOUT, deadline)) {
                return false;
            }
        }
        return true;
    }
    bool send(const std::vector<std::uint8_t> &bytes, int timeoutMs = 5000)
    {
        return send(bytes.data(), bytes.size(), timeoutMs);
    }

    // Reads from the master until count bytes have come or timeoutMs has passed; returns what
    // came (fewer bytes on timeout). Blocks the calling thread: QtCommPort::output() hands its
    // bytes to the driver at once, but a writer that leaves them to its event loop needs
    // available() in a QTRY loop instead.
    std::vector<std::uint8_t> receive(std::size_t count, int timeoutMs = 5000)
    {
        std::vector<std::uint8_t> out;
        const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
        while (out.size() < count) {
            std::uint8_t buf[4096];
            const std::size_t want = std::min(sizeof buf, count - out.size());
            const ssize_t n = ::read(m_master, buf, want);
            if (n > 0)
                out.insert(out.end(), buf, buf + n);
            else if ((n < 0 && errno != EAGAIN && errno != EINTR) || n == 0)
                break;
            else if (!waitFor(POLLIN, deadline))
                break;
        }
        return out;
    }

    // Whatever the tool has written so far, without waiting.
    std::vector<std::uint8_t> available()
    {
        std::vector<std::uint8_t> out;
        std::uint8_t buf[4096];
        ssize_t n;
        while ((n = ::read(m_master, buf, sizeof buf)) > 0)
            out.insert(out.end(), buf, buf + n);
        return out;
    }

    // The peer vanishing: the tool's side of the line hangs up.
    void closeMaster()
    {
        if (m_master >= 0)
            ::close(m_master);
        m_master = -1;
    }
    // Drops the pair's own slave fd; once the tool closes too, the slave path disappears.
    void closeSlave()
    {
        if (m_slave >= 0)
            ::close(m_slave);
        m_slave = -1;
    }

private:
    using Clock = std::chrono::steady_clock;

    bool waitFor(short events, Clock::time_point deadline)
    {
        const auto left
            = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0)
            return false;
        pollfd p { m_master, events, 0 };
        return ::poll(&p, 1, static_cast<int>(left.count())) > 0;
    }

    int m_master = -1;
    int m_slave = -1;
    std::string m_slavePath;
    std::string m_error;
};

} // namespace rn::test
