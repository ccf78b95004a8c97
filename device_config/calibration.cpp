#include "device_config/calibration.h"

#include "exchange/sendsequence.h"
#include "protocol/numbers.h"
#include "protocol/sensorprotocol.h"

#include <cstdint>
#include <optional>

namespace rn {

namespace {

constexpr float kLargestOffset = 65535.0f;
constexpr std::int32_t kWrap = 65536;

} // namespace

void writeCalibration(Window &w, int index)
{
    if (index < 0 || index >= static_cast<int>(w.ui.txtsetValue.size()))
        return;
    const std::optional<float> entry
        = readSingle(w.ui.txtsetValue[static_cast<std::size_t>(index)].text);
    if (!entry || *entry > kLargestOffset || *entry < -kLargestOffset) {
        w.msgBox("你输入的值有误!");
        return;
    }
    // The register takes the offset modulo 65536. The sum stays in single precision, so -2.501
    // becomes 65533.5 and rounds to 65534.
    float value = *entry;
    if (value < 0)
        value = value + static_cast<float>(kWrap);
    std::int32_t n = toInt32(value).value_or(0);
    // A small negative offset rounds up to 65536, which is 0 in the register.
    if (n == kWrap)
        n = 0;

    RequestFrame frame {};
    frame[0] = proto::kAnyAddress;
    frame[1] = proto::kWriteSingle;
    proto::putWord(
        &frame[2], index == 0 ? proto::kTemperatureOffsetRegister : proto::kHumidityOffsetRegister);
    proto::putWord(&frame[4], static_cast<std::uint16_t>(n));
    sendConfiguration(w, frame, 6, 6);
}

} // namespace rn
