#pragma once

#include "serial/commcontrol.h"

#include <cstdint>
#include <string>

namespace rn {

// The device's owner, group and mode, and whether this process or a new login of its user has
// that group.
DeviceAccess deviceAccess(const std::string &path);

// As ls writes it: "crw-rw----".
std::string modeText(std::uint32_t mode);

} // namespace rn
