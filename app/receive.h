#pragma once

#include "model/window.h"

namespace rn {

// OnComm of MSComm1.
void receiveHandler(Window &w);

} // namespace rn
