#pragma once

#include <optional>
#include <string>
#include <vector>

namespace rn::cli {

// A serial device present on the machine, as the serial component and the file system tell it.
struct PortDescription {
    std::string device; // /dev/ttyUSB0
    std::vector<std::string> byId; // its names in /dev/serial/by-id/
    std::optional<int> vendorId; // USB
    std::optional<int> productId;
    std::string manufacturer;
    std::string product;
    std::string serialNumber;
    int comNumber = 0; // the COM port that maps to it; 0 for none
    bool accessible = false; // the user may open it for reading and writing
};

// The first COM port (1 to 255) whose path names the device, or 0.
int comNumberOf(const std::string &device);

// The listing of `ports`: one block a device, or a sentence when there is none.
std::string portsText(const std::vector<PortDescription> &ports);
std::string portsJson(const std::vector<PortDescription> &ports);

} // namespace rn::cli
