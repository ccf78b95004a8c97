#pragma once

#include "protocol/frame.h"

#include <cstdint>
#include <string>

namespace rn {

// The pending operation, as the receive handler dispatches on it; not reset by a reply.
enum class Operation : std::int16_t {
    None = 0,
    Measurement = 1,
    Configuration = 5,
};

// Window-level state, held for the life of the window.
struct WindowState {
    std::int16_t commNum = 0;
    std::int16_t commRate = 0;
    // Named as the original names them: hiByte holds the CRC's low-order byte (sent first).
    std::uint8_t hiByte = 0;
    std::uint8_t loByte = 0;
    Operation opMode = Operation::None;
    std::int16_t replyLen = 0;
    std::string cmdEcho;
    std::int32_t errCount = 0;
    bool portReady = false;

    // The last request built, whose echo CmdEcho holds: a reply is checked against it, and a
    // configuration command's answer told from whatever else arrives.
    RequestFrame request {};
    bool requestSent = false;
};

} // namespace rn
