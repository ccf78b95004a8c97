#pragma once

#include "reading/busid.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace rn {

struct Topics {
    std::string prefix; // e.g. rn6402k
    std::string bus;

    std::string status() const; // the bridge's online/offline
    std::string state(int address) const;
    std::string availability(int address) const;
};

} // namespace rn
