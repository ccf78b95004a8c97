#pragma once

#include <optional>

namespace rn::sim {

// Sets any baud rate, also one that termios has no constant for (14400). Linux only.
bool setLineSpeed(int fd, unsigned baud);

// The speed the line runs at. On the master side of a pseudo-terminal: the speed that whoever
// opened the slave side set. Empty when the device cannot say.
std::optional<unsigned> lineSpeed(int fd);

} // namespace rn::sim
