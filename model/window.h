#pragma once

#include "model/controls.h"
#include "model/linewatch.h"
#include "model/messagebox.h"
#include "model/windowstate.h"
#include "serial/commcontrol.h"

#include <functional>
#include <limits>
#include <string>

namespace rn {

// What every handler works on: the controls, the window-level state, the serial component and
// the message boxes. Handlers change only this; the view shows it.
struct Window {
    Window(CommControl &c, MessageBoxes &b) : comm(c), boxes(b) { }

    Controls ui;
    WindowState st;
    LineWatch line;
    // Where comm.set is saved, and where start-up read it when that was another file, for the
    // footer's tooltip.
    std::string settingsFile;
    std::string settingsReadFrom;
    CommControl &comm;
    MessageBoxes &boxes;
    int openBoxes = 0;
    // Called before a message box opens, so what the handler has changed so far shows behind it.
    std::function<void()> beforeBox;

    void msgBox(
        const std::string &text, MsgIcon icon = MsgIcon::None, const std::string &title = kAppTitle)
    {
        if (beforeBox)
            beforeBox();
        ++openBoxes;
        boxes.show(text, icon, title);
        --openBoxes;
    }
    // One of the window's own boxes; %1 in its text takes `value`.
    void msgBox(WindowMessage message, MsgIcon icon = MsgIcon::None, std::string_view value = {})
    {
        const WindowMessageText &m = windowMessage(message);
        msgBox(fillText(windowText(m.text), { value }), icon,
            windowText(m.title ? m.title : kAppTitle));
    }

    // The count stays at its largest value rather than overflowing.
    void countError()
    {
        if (st.errCount < std::numeric_limits<std::int32_t>::max())
            ++st.errCount;
        ui.lblErrCounter.caption = std::to_string(st.errCount);
    }
};

} // namespace rn
