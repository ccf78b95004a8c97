#pragma once

#include "model/window.h"

namespace rn {

void startPolling(Window &w); // Click of cmdOneM
void pollTick(Window &w); // Timer of Timer2
void stopPolling(Window &w); // Click of cmdStopOnce

} // namespace rn
