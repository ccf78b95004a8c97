#pragma once

#include "protocol/numbers.h"
#include "serial/commcontrol.h"
#include "serial/linesettings.h"

#include <cctype>
#include <charconv>
#include <optional>
#include <string>
#include <string_view>

namespace rn {

// The line's settings as the window's handlers write them for the serial component: "9600,N,8,1",
// rate, parity, data bits and stop bits. Nothing else carries them as text.
inline std::optional<LineSettings> parseSettingsText(std::string_view text)
{
    std::string_view fields[4];
    std::string_view rest = text;
    for (int i = 0; i < 4; ++i) {
        const auto comma = rest.find(',');
        if ((comma == std::string_view::npos) != (i == 3))
            return std::nullopt;
        fields[i] = trimBlanks(rest.substr(0, comma));
        rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
    }
    LineSettings line;
    const auto number = [](std::string_view field, int &value) {
        const char *end = field.data() + field.size();
        const auto parsed = std::from_chars(field.data(), end, value);
        return parsed.ec == std::errc() && parsed.ptr == end;
    };
    if (!number(fields[0], line.baud) || line.baud < 1)
        return std::nullopt;
    if (fields[1].size() != 1)
        return std::nullopt;
    switch (std::toupper(static_cast<unsigned char>(fields[1][0]))) {
    case 'N':
        line.parity = Parity::None;
        break;
    case 'E':
        line.parity = Parity::Even;
        break;
    case 'O':
        line.parity = Parity::Odd;
        break;
    case 'M':
        line.parity = Parity::Mark;
        break;
    case 'S':
        line.parity = Parity::Space;
        break;
    default:
        return std::nullopt;
    }
    if (fields[2].size() != 1 || !number(fields[2], line.dataBits))
        return std::nullopt;
    if (fields[3] != "1" && fields[3] != "2")
        return std::nullopt;
    line.stopBits = fields[3][0] - '0';
    return line;
}

inline std::string settingsText(const LineSettings &line)
{
    return std::to_string(line.baud) + ',' + static_cast<char>(line.parity) + ','
        + std::to_string(line.dataBits) + ',' + std::to_string(line.stopBits);
}

// Sets the component's line from such a text. A text that is none is refused as the component
// refuses settings it cannot run: false, and the component as it was.
inline bool setSettings(CommControl &comm, std::string_view text)
{
    const std::optional<LineSettings> line = parseSettingsText(text);
    return line && comm.setLineSettings(*line);
}

} // namespace rn
