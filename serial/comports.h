#pragma once

#include <string>

namespace rn {

// Device path of COM n: COM1-4 /dev/ttyS0-3, COM5-12 /dev/ttyUSB0-7, COM13-16 /dev/ttyACM0-3;
// the environment variable RN6402K_COM<n> overrides it. Empty for a port with no path.
std::string comDevicePath(int port);

} // namespace rn
