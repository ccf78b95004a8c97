#include "protocol/numbers.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <string>

namespace rn {

namespace {

bool isDigit(char c)
{
    return c >= '0' && c <= '9';
}

// Accepts [+-]digits[.digits][(e|E)[+-]digits] with at least one mantissa digit; nothing else
// (no hex, no inf or nan, no thousands separators).
bool wellFormed(std::string_view s)
{
    std::size_t i = 0;
    if (i < s.size() && (s[i] == '+' || s[i] == '-'))
        ++i;
    std::size_t digits = 0;
    while (i < s.size() && isDigit(s[i])) {
        ++i;
        ++digits;
    }
    if (i < s.size() && s[i] == '.') {
        ++i;
        while (i < s.size() && isDigit(s[i])) {
            ++i;
            ++digits;
        }
    }
    if (digits == 0)
        return false;
    if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
        ++i;
        if (i < s.size() && (s[i] == '+' || s[i] == '-'))
            ++i;
        std::size_t expDigits = 0;
        while (i < s.size() && isDigit(s[i])) {
            ++i;
            ++expDigits;
        }
        if (expDigits == 0)
            return false;
    }
    return i == s.size();
}

template <typename T> std::optional<T> parse(std::string_view text)
{
    std::string_view s = trimBlanks(text);
    if (!wellFormed(s))
        return std::nullopt;
    if (s.front() == '+')
        s.remove_prefix(1);
    T value {};
    const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
    if (ec != std::errc() || end != s.data() + s.size() || !std::isfinite(value))
        return std::nullopt;
    return value;
}

template <typename Int> std::optional<Int> toInt(double value)
{
    if (!std::isfinite(value))
        return std::nullopt;
    const double r = roundHalfEven(value);
    if (r < static_cast<double>(std::numeric_limits<Int>::min())
        || r > static_cast<double>(std::numeric_limits<Int>::max()))
        return std::nullopt;
    return static_cast<Int>(r);
}

} // namespace

std::string_view trimBlanks(std::string_view s)
{
    const auto first = s.find_first_not_of(" \t");
    if (first == std::string_view::npos)
        return {};
    return s.substr(first, s.find_last_not_of(" \t") - first + 1);
}

std::optional<double> readNumber(std::string_view text)
{
    return parse<double>(text);
}

std::optional<float> readSingle(std::string_view text)
{
    const auto d = readNumber(text);
    if (!d)
        return std::nullopt;
    const float f = static_cast<float>(*d);
    if (!std::isfinite(f))
        return std::nullopt;
    return f;
}

double integerPart(double value)
{
    return std::floor(value);
}

double roundHalfEven(double value)
{
    const double lower = std::floor(value);
    const double frac = value - lower;
    if (frac > 0.5)
        return lower + 1;
    if (frac < 0.5)
        return lower;
    return std::fmod(lower, 2.0) == 0 ? lower : lower + 1;
}

std::optional<std::uint8_t> toByte(double value)
{
    return toInt<std::uint8_t>(value);
}
std::optional<std::int16_t> toInt16(double value)
{
    return toInt<std::int16_t>(value);
}
std::optional<std::int32_t> toInt32(double value)
{
    return toInt<std::int32_t>(value);
}

std::string formatFixed2(double value)
{
    if (!std::isfinite(value)) {
        char buf[16];
        std::snprintf(buf, sizeof buf, "%.2f", value);
        return buf;
    }
    // Round the number as it would be written, to 15 significant digits, not its binary value:
    // 1.005 and 0.285 are halves to the operator, though their doubles lie just below them.
    char sci[32] = {};
    // d.dddddddddddddde+XX, as printf's %.14e writes it, without the locale and the format parsing
    std::to_chars(sci, sci + sizeof sci - 1, std::fabs(value), std::chars_format::scientific, 14);
    const std::string digits = sci[0] + std::string(sci + 2, 14);
    const int exponent = std::atoi(sci + 17);

    // The digits of |value| x 100, rounded to a whole number, half away from zero.
    std::string hundredths;
    const int shift = 12 - exponent; // digits of `digits` that lie behind the second decimal
    if (shift <= 0) {
        hundredths = digits + std::string(static_cast<std::size_t>(-shift), '0');
    } else {
        const int keep = 15 - shift;
        hundredths = keep > 0 ? digits.substr(0, static_cast<std::size_t>(keep)) : "0";
        if (keep >= 0 && digits[static_cast<std::size_t>(keep)] >= '5') {
            int i = static_cast<int>(hundredths.size()) - 1;
            for (; i >= 0 && hundredths[static_cast<std::size_t>(i)] == '9'; --i)
                hundredths[static_cast<std::size_t>(i)] = '0';
            if (i < 0)
                hundredths.insert(hundredths.begin(), '1');
            else
                ++hundredths[static_cast<std::size_t>(i)];
        }
    }
    hundredths.erase(0, std::min(hundredths.find_first_not_of('0'), hundredths.size()));
    const bool zero = hundredths.empty();
    if (hundredths.size() < 3)
        hundredths.insert(0, 3 - hundredths.size(), '0');
    hundredths.insert(hundredths.size() - 2, 1, '.');
    // No "-0.00" for a negative number that rounds to zero.
    return (value < 0 && !zero ? "-" : "") + hundredths;
}

} // namespace rn
