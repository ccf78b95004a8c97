#include "protocol/numbers.h"

#include <charconv>
#include <limits>
#include <cmath>
#include <cstdio>
#include <string>

namespace rn {

namespace {

bool isBlank(char c) { return c == ' ' || c == '\t'; }

std::string_view trim(std::string_view s)
{
    while (!s.empty() && isBlank(s.front()))
        s.remove_prefix(1);
    while (!s.empty() && isBlank(s.back()))
        s.remove_suffix(1);
    return s;
}

bool isDigit(char c) { return c >= '0' && c <= '9'; }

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
    std::string_view s = trim(text);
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

std::optional<double> readNumber(std::string_view text) { return parse<double>(text); }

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

double integerPart(double value) { return std::floor(value); }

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

std::optional<std::uint8_t> toByte(double value) { return toInt<std::uint8_t>(value); }
std::optional<std::int16_t> toInt16(double value) { return toInt<std::int16_t>(value); }
std::optional<std::int32_t> toInt32(double value) { return toInt<std::int32_t>(value); }

std::string formatFixed2(double value)
{
    // Round in decimal, half away from zero, then print; avoids "-0.00" for tiny negatives.
    double scaled = std::round(value * 100.0);
    if (scaled == 0)
        scaled = 0; // drops the sign of -0
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.2f", scaled / 100.0);
    return buf;
}

} // namespace rn
