#pragma once

#include <string>
#include <string_view>

namespace rn {

// Every character outside [a-zA-Z0-9_-] becomes '_', so the id is safe in a topic level, a tag
// and a Home Assistant object id.
std::string reduceToId(std::string_view text);

// The bus id for a serial device: its name under byIdDir when the path is one or resolves to
// the same device as one (a stable name that survives re-plugging), else the path's base name.
std::string busIdFromDevice(
    const std::string &devicePath, const std::string &byIdDir = "/dev/serial/by-id");

} // namespace rn
