#pragma once

#include "model/layout.h"
#include "model/windowtimer.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace rn {

struct Rgb {
    std::uint8_t r = 0, g = 0, b = 0;
    bool operator==(const Rgb &) const = default;
};

inline constexpr Rgb kBlack { 0, 0, 0 };
inline constexpr Rgb kRed { 255, 0, 0 };

struct TextBox {
    std::string text;
    Rgb foreColor = kBlack;
};

struct Label {
    std::string caption;
};

// The footer. A caption too wide for the label gives way in the middle of its squeezable part,
// the device path, first; the tooltip holds everything.
struct FooterLabel : Label {
    std::size_t squeezeAt = 0; // in bytes of the caption
    std::size_t squeezeLength = 0;
    std::string toolTip;
    // Said after the line's state until replaced: what went wrong outside the handlers.
    std::string notice;
};

// A drop-down combo: a text field with a fixed list. Choosing an entry, from the list or from
// code, runs the click handler before returning; typing into the field selects nothing and runs
// nothing.
struct Combo {
    std::vector<std::string> items;
    std::string text;
    int listIndex = -1;
    std::function<void()> onClick;

    void setListIndex(int index)
    {
        if (index < -1 || index >= static_cast<int>(items.size()))
            return;
        listIndex = index;
        if (index >= 0) {
            text = items[static_cast<std::size_t>(index)];
            if (onClick)
                onClick();
        }
    }

    void typeText(std::string typed)
    {
        text = std::move(typed);
        listIndex = -1;
    }
};

// The three lamp images stacked in one place; showing one brings it to the front.
enum class Lamp { Connected, Yellow, NotConnected };

struct StatusLamp {
    Lamp front = Lamp::NotConnected;
    void show(Lamp lamp) { front = lamp; }
};

inline std::vector<std::string> comboEntries(std::string_view name)
{
    const auto &items = layout::control(name).items;
    return { items.begin(), items.end() };
}

// What the window's controls hold and show; the static layout (positions, fonts, captions that
// never change) is in layout.h, which also gives the defaults.
struct Controls {
    // 串口设置
    Combo combo1 { comboEntries("Combo1"), std::string(layout::defaultText("Combo1")), -1, {} };
    Combo combo2 { comboEntries("Combo2"), std::string(layout::defaultText("Combo2")), -1, {} };

    // MODBUS设置
    TextBox txtStationID { std::string(layout::defaultText("txtStationID")) };
    TextBox txtFunID { std::string(layout::defaultText("txtFunID")) };
    TextBox txtStartID { std::string(layout::defaultText("txtStartID")) };
    TextBox txtDataLength { std::string(layout::defaultText("txtDataLength")) };

    // 观察窗
    bool pictureShowVisible = true;
    std::array<TextBox, 2> txtValue {
        TextBox { std::string(layout::defaultText("txtValue(0)")) },
        TextBox { std::string(layout::defaultText("txtValue(1)")) },
    };

    // 二次开发命令观察窗口
    TextBox txtCommand { std::string(layout::defaultText("txtCommand")) };
    TextBox txtState { std::string(layout::defaultText("txtState")) };

    // 运行状态指示
    StatusLamp lamp;
    Label lblErrCounter { std::string(layout::defaultText("lblErrCounter")) };
    Label lblCounter { std::string(layout::defaultText("lblCounter")) };

    // 数据查询操作
    TextBox txtTimerSet { std::string(layout::defaultText("txtTimerSet")) };
    WindowTimer timer2;

    // 水份校准参数
    std::array<TextBox, 2> txtsetValue {
        TextBox { std::string(layout::defaultText("txtsetValue(0)")) },
        TextBox { std::string(layout::defaultText("txtsetValue(1)")) },
    };

    // 显示修正值
    TextBox txtTAdj { std::string(layout::defaultText("txtTAdj")) };
    TextBox txtHAdj { std::string(layout::defaultText("txtHAdj")) };

    // 设备ID修改操作
    std::array<TextBox, 2> txtSetID {
        TextBox { std::string(layout::defaultText("txtSetID(0)")) },
        TextBox { std::string(layout::defaultText("txtSetID(1)")) },
    };

    // footer
    FooterLabel label4 { { std::string(layout::defaultText("Label4")) }, 0, 0, {}, {} };
};

} // namespace rn
