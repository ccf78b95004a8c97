#pragma once

#include <string>

namespace rn {

enum class Parity : char { None = 'N', Even = 'E', Odd = 'O', Mark = 'M', Space = 'S' };

// How a serial line runs: its rate and its framing.
struct LineSettings {
    int baud = 9600;
    int dataBits = 8;
    Parity parity = Parity::None;
    int stopBits = 1;

    bool operator==(const LineSettings &) const = default;
};

// The framing as it is usually written: "8N1".
inline std::string framingText(const LineSettings &line)
{
    return std::to_string(line.dataBits) + static_cast<char>(line.parity)
        + std::to_string(line.stopBits);
}

} // namespace rn
