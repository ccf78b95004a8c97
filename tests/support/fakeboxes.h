#pragma once

#include "model/messagebox.h"

#include <functional>
#include <string>
#include <vector>

namespace rn::test {

// Message boxes answered at once. whileOpen runs while a box is "on screen", to deliver events
// that arrive meanwhile.
class FakeBoxes : public MessageBoxes {
public:
    struct Shown {
        std::string text;
        MsgIcon icon;
        std::string title;
    };
    std::vector<Shown> shown;
    std::function<void()> whileOpen;

    void show(const std::string &text, MsgIcon icon, const std::string &title) override
    {
        shown.push_back({ text, icon, title });
        if (whileOpen)
            whileOpen();
    }

    std::string last() const { return shown.empty() ? std::string() : shown.back().text; }
    void clear() { shown.clear(); }
};

} // namespace rn::test
