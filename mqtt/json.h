#pragma once

#include <string>
#include <string_view>

namespace rn {

// A text as a JSON string, quotes included; control characters as \u escapes.
std::string jsonQuote(std::string_view text);

} // namespace rn
