#pragma once

#include "model/window.h"

namespace rn {

// Click of cmdSet(index): write the temperature (0) or humidity (1) calibration offset.
void writeCalibration(Window &w, int index);

} // namespace rn
