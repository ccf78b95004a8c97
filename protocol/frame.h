#pragma once

#include <array>
#include <cstdint>

namespace rn {

// Modbus RTU request: 0 address, 1 function, 2-5 data, 6 CRC low-order byte, 7 CRC high-order
// byte.
using RequestFrame = std::array<std::uint8_t, 8>;

} // namespace rn
