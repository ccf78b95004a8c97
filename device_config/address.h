#pragma once

#include "app/window.h"

namespace rn {

void changeAddress(Window &w); // Click of cmdChangeID
void readAddress(Window &w); // Click of cmdReadAdd

} // namespace rn
