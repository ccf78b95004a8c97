#pragma once

#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

namespace rn::test {

using Bytes = std::vector<std::uint8_t>;

// "01 03 0A" into its bytes.
inline Bytes bytesFromHex(const std::string &text)
{
    Bytes out;
    std::istringstream in(text);
    unsigned value = 0;
    while (in >> std::hex >> value)
        out.push_back(static_cast<std::uint8_t>(value));
    return out;
}

// The measurement request after start-up: station 1, function 3, start 0, two registers.
inline const Bytes kDefaultQuery { 0x01, 0x03, 0x00, 0x00, 0x00, 0x02, 0xC4, 0x0B };
// Its answers: 25.00 and 60.00, then 26.00 and 63.00.
inline const Bytes kReply2500 { 0x01, 0x03, 0x04, 0x09, 0xC4, 0x17, 0x70, 0xB6, 0x46 };
inline const Bytes kReply2600 { 0x01, 0x03, 0x04, 0x0A, 0x28, 0x18, 0x9C, 0x73, 0x8A };

} // namespace rn::test
