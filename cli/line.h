#pragma once

#include "protocol/frame.h"
#include "protocol/outcome.h"
#include "protocol/sensorprotocol.h"
#include "serial/commcontrol.h"

#include <chrono>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace rn::cli {

using Bytes = std::vector<std::uint8_t>;
using Clock = std::chrono::steady_clock;

// What one exchange keeps of what comes back. Anything more is counted, not kept.
inline constexpr std::size_t kKeptBytes = keptBytes(kCliEchoPolicy);

// Why a port would not open, as the serial component tells it.
struct OpenFailure {
    OpenError error = OpenError::None;
    std::string systemText; // the system's own words
    DeviceAccess access; // for a refused opening
};

// A half-duplex serial line as a master uses it: send a request, wait for what comes back.
// Every wait ends early when the program is asked to stop (SIGINT, SIGTERM).
class Line {
public:
    enum class Wait {
        Data, // bytes came
        Timeout,
        Lost, // the device went away; the port is closed now
        Stopped,
    };
    struct Received {
        Wait wait = Wait::Timeout;
        Bytes bytes;
        std::size_t discarded = 0; // bytes that came beyond what the line keeps, not in `bytes`
    };

    virtual ~Line() = default;

    virtual Clock::time_point now() const = 0;
    // Opens the port, or reopens it, at the baud rate.
    virtual bool open(int baud, OpenFailure &why) = 0;
    virtual bool isOpen() const = 0;
    virtual bool setBaud(int baud) = 0;
    // Discards whatever came in so far, then sends.
    virtual bool send(std::span<const std::uint8_t> bytes) = 0;
    // The reader needs this many more bytes before it could make anything of them: from now on
    // receive may wait until that many have come, or the deadline, rather than wake at each.
    virtual void expect(std::size_t bytes) { (void)bytes; }
    // The reply the request asks for is this long in all: a line may leave its bytes unread
    // while so many could still be on their way, though the reader could judge fewer.
    virtual void expectReply(std::size_t length) { (void)length; }
    // What arrives next, up to the deadline.
    virtual Received receive(Clock::time_point deadline) = 0;
    // Waits until the time comes; false when asked to stop first.
    virtual bool sleepUntil(Clock::time_point until) = 0;
    virtual bool stopRequested() const = 0;
};

} // namespace rn::cli
