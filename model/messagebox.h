#pragma once

#include "model/windowtexts.h"

#include <string>

namespace rn {

enum class MsgIcon { None, Exclamation };

// Modal message boxes with one OK button. show() returns once the operator has closed the box.
class MessageBoxes {
public:
    virtual ~MessageBoxes() = default;
    virtual void show(const std::string &text, MsgIcon icon, const std::string &title) = 0;
};

} // namespace rn
