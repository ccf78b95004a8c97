#pragma once

#include "measurement/decode.h"
#include "model/window.h"

#include <optional>

namespace rn {

// OnComm of MSComm1. A good measurement reply gives the values it showed.
std::optional<ShownMeasurement> receiveHandler(Window &w);

} // namespace rn
