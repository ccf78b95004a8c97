#pragma once

#include "app/window.h"

namespace rn {

// OnComm of MSComm1.
void receiveHandler(Window &w);

} // namespace rn
