#pragma once

#include <string>

namespace rn {

// Title of message boxes that have none of their own.
inline constexpr const char *kAppTitle = "RN6402K温湿度传感器工具软件";

enum class MsgIcon { None, Exclamation };

// Modal message boxes with one OK button. show() returns once the operator has closed the box.
class MessageBoxes {
public:
    virtual ~MessageBoxes() = default;
    virtual void show(const std::string &text, MsgIcon icon, const std::string &title) = 0;
};

} // namespace rn
