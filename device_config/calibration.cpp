/*
 * Checks the offset typed for one quantity and sends it as a write request; a refused entry shows
 * a message and sends nothing.
 */
#include "device_config/calibration.h"

#include "exchange/sendsequence.h"
#include "protocol/numbers.h"
#include "protocol/readings.h"
#include "protocol/requests.h"
#include "protocol/sensorprotocol.h"

#include <cstdint>
#include <optional>

namespace rn {

namespace {

// The bounds themselves are accepted: 65535 and -65535 pass.
constexpr float kLargestOffset = 65535.0f;

} // namespace

void writeCalibration(Window &w, int index)
{
    // Keeps the lookup below inside the array; an index without an entry field is ignored
    // silently.
    if (index < 0 || index >= static_cast<int>(w.ui.txtsetValue.size()))
        return;
    const std::optional<float> entry
        = readSingle(w.ui.txtsetValue[static_cast<std::size_t>(index)].text);
    if (!entry || *entry > kLargestOffset || *entry < -kLargestOffset) {
        w.msgBox(WindowMessage::BadOffset);
        return;
    }
    sendConfiguration(w,
        offsetWriteRequest(proto::kAnyAddress,
            index == 0 ? Quantity::Temperature : Quantity::Humidity, proto::offsetWord(*entry)),
        6, 6);
}

} // namespace rn
