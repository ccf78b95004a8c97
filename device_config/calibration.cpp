#include "device_config/calibration.h"

#include "exchange/sendsequence.h"
#include "protocol/numbers.h"
#include "protocol/readings.h"
#include "protocol/sensorprotocol.h"

#include <cstdint>
#include <optional>

namespace rn {

namespace {

constexpr float kLargestOffset = 65535.0f;

} // namespace

void writeCalibration(Window &w, int index)
{
    if (index < 0 || index >= static_cast<int>(w.ui.txtsetValue.size()))
        return;
    const std::optional<float> entry
        = readSingle(w.ui.txtsetValue[static_cast<std::size_t>(index)].text);
    if (!entry || *entry > kLargestOffset || *entry < -kLargestOffset) {
        w.msgBox(WindowMessage::BadOffset);
        return;
    }
    RequestFrame frame {};
    frame[0] = proto::kAnyAddress;
    frame[1] = proto::kWriteSingle;
    proto::putWord(
        &frame[2], index == 0 ? proto::kTemperatureOffsetRegister : proto::kHumidityOffsetRegister);
    proto::putWord(&frame[4], proto::offsetWord(*entry));
    sendConfiguration(w, frame, 6, 6);
}

} // namespace rn
