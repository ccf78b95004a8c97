#pragma once

#include "model/window.h"

namespace rn {

void changeAddress(Window &w); // Click of cmdChangeID
void readAddress(Window &w); // Click of cmdReadAdd

} // namespace rn
