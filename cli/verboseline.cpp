/*
 * Passes calls on to the wrapped line and logs them around it. Opening and rate changes are logged
 * once they succeed and data once it has arrived, but a frame before it is sent, so it is in the
 * log even if sending fails.
 */
#include "cli/verboseline.h"

#include "cli/report.h"
#include "protocol/hex.h"

#include <string>

namespace rn::cli {

bool VerboseLine::open(int baud, OpenFailure &why)
{
    const bool opened = m_line.open(baud, why);
    if (opened)
        std::fprintf(m_log, "%s open %d baud\n", rn::isoTime(WallClock::now()).c_str(), baud);
    return opened;
}

bool VerboseLine::setBaud(int baud)
{
    const bool set = m_line.setBaud(baud);
    if (set)
        std::fprintf(m_log, "%s baud %d\n", rn::isoTime(WallClock::now()).c_str(), baud);
    return set;
}

bool VerboseLine::send(std::span<const std::uint8_t> bytes)
{
    write("sent", bytes);
    return m_line.send(bytes);
}

Line::Received VerboseLine::receive(Clock::time_point deadline)
{
    Received r = m_line.receive(deadline);
    // A wait that ends without data leaves no entry.
    if (r.wait == Wait::Data)
        write("received", r.bytes);
    return r;
}

void VerboseLine::write(const char *what, std::span<const std::uint8_t> bytes) const
{
    std::fprintf(
        m_log, "%s %s%s\n", rn::isoTime(WallClock::now()).c_str(), what, replyDump(bytes).c_str());
    // Flushed at once, so frames can be followed live when the stream is buffered.
    std::fflush(m_log);
}

} // namespace rn::cli
