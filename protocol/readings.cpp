#include "protocol/readings.h"

#include "protocol/numbers.h"

namespace rn::proto {

std::uint16_t offsetWord(float entry)
{
    constexpr std::int32_t wrap = 65536;
    // The sum stays in single precision, so -2.501 becomes 65533.5 and rounds to 65534.
    float value = entry;
    if (value < 0)
        value = value + static_cast<float>(wrap);
    const std::int32_t n = toInt32(value).value_or(0);
    return static_cast<std::uint16_t>(n == wrap ? 0 : n);
}

} // namespace rn::proto
