#pragma once

#include "protocol/sensorprotocol.h"

#include <cstdint>

// The sensor's signed hundredths, in both directions: a measurement register into a reading, a
// calibration entry into the register value that goes out.
namespace rn::proto {

// Registers up to this value are readings from 0.00 up; above it, two's complement down to
// -455.35. The sensor never reads above 200.00, so the split lies there, not at 32767.
inline constexpr std::uint16_t kHighestNonNegative = 20000;

struct Reading {
    enum class Kind {
        Invalid, // the register holds 65535: no reading
        NonNegative, // a display correction applies
        Negative,
    };
    Kind kind = Kind::Invalid;
    double value = 0; // degrees or percent; 0 when invalid
};

constexpr Reading readingOf(std::uint16_t reg)
{
    if (reg == kInvalidReading)
        return { Reading::Kind::Invalid, 0 };
    if (reg <= kHighestNonNegative)
        return { Reading::Kind::NonNegative, reg / 100.0 };
    return { Reading::Kind::Negative, (reg - 65536) / 100.0 };
}

// A calibration entry, in hundredths, as the register value it writes: negative entries have
// 65536 added in single precision, then the sum is rounded half to even. A small negative entry
// rounds up to 65536, which the register holds as 0. Entries are within -65535..65535.
std::uint16_t offsetWord(float entry);

} // namespace rn::proto
