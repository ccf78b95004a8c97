#pragma once

namespace rn::sim {

// Sets any baud rate, also one that termios has no constant for (14400). Linux only.
bool setLineSpeed(int fd, unsigned baud);

} // namespace rn::sim
