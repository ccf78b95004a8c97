#pragma once

#include "model/window.h"
#include "protocol/frame.h"

#include <cstdint>

namespace rn {

// Flush the input buffer and disarm the receive event before a new request.
void prepareReceive(Window &w);

// Crc16 over bytes 0 to 5 into HiByte and LoByte, then into frame bytes 6 and 7.
void applyCrc(Window &w, RequestFrame &frame);

// The configuration commands' send sequence, from recording OpMode 5 to the port test, for a
// frame whose bytes 0 to 5 are filled. Port closed: red lamp only, nothing sent.
void sendConfiguration(
    Window &w, RequestFrame frame, std::int16_t replyLen, std::int16_t threshold);

} // namespace rn
