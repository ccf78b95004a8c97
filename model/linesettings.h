#pragma once

#include "protocol/numbers.h"

#include <cctype>
#include <charconv>
#include <optional>
#include <string>
#include <string_view>

namespace rn {

// A settings text of the serial component, "9600,N,8,1": its rate and its framing ("8N1").
struct LineSettings {
    int baud = 0;
    std::string framing;
};

inline std::optional<LineSettings> lineSettings(const std::string &settings)
{
    std::string_view fields[4];
    std::string_view rest = settings;
    for (int i = 0; i < 4; ++i) {
        const auto comma = rest.find(',');
        if ((comma == std::string_view::npos) != (i == 3))
            return std::nullopt;
        fields[i] = trimBlanks(rest.substr(0, comma));
        rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
    }
    LineSettings line;
    const char *end = fields[0].data() + fields[0].size();
    if (const auto parsed = std::from_chars(fields[0].data(), end, line.baud);
        parsed.ec != std::errc() || parsed.ptr != end || line.baud < 1)
        return std::nullopt;
    // One letter of parity and one digit of data bits, so that the framing names each field.
    if (fields[1].size() != 1 || fields[2].size() != 1)
        return std::nullopt;
    std::string parity(fields[1]);
    for (char &c : parity)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    line.framing = std::string(fields[2]) + parity + std::string(fields[3]);
    return line;
}

} // namespace rn
