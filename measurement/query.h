#pragma once

#include "model/window.h"

namespace rn {

// Click of comDoOnce: one measurement query.
void measurementQuery(Window &w);

} // namespace rn
