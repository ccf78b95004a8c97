#pragma once

#include "app/window.h"

namespace rn {

// Click of comDoOnce: one measurement query.
void measurementQuery(Window &w);

} // namespace rn
