#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace rn {

// The conversions the handlers apply to the texts of entry fields.

// Without the blanks (spaces and tabs) around it.
std::string_view trimBlanks(std::string_view text);

// A decimal number with optional sign, fraction and exponent, blanks around it allowed.
std::optional<double> readNumber(std::string_view text);
inline bool isNumeric(std::string_view text)
{
    return readNumber(text).has_value();
}
// The same, held in single precision.
std::optional<float> readSingle(std::string_view text);

// floor: -1.5 gives -2.
double integerPart(double value);

// Nearest integer, a half to the even neighbour.
double roundHalfEven(double value);

// Rounded half to even; empty outside the target range.
std::optional<std::uint8_t> toByte(double value);
std::optional<std::int16_t> toInt16(double value);
std::optional<std::int32_t> toInt32(double value);

// The text of a number in the format "#0.00": rounded as written to 15 significant digits,
// halves away from zero.
std::string formatFixed2(double value);

} // namespace rn
