#pragma once

#include "model/window.h"

#include <functional>
#include <string>

namespace rn {

// The main window's handlers as calls: everything the operator, the timer and the serial
// component can do to the window. The view and the tests drive the window only through these.
class FrmMain {
public:
    FrmMain(CommControl &comm, MessageBoxes &boxes, std::string appDir);

    Window w;

    // Runs after every event has been handled, so a view can show the result.
    std::function<void()> changed;

    void load(); // Load of frmMain: start-up

    void chooseCombo1(int index); // the operator picks a port entry: runs the port selection
    void typeCombo1(const std::string &text);
    void chooseCombo2(int index); // no handler
    void typeCombo2(const std::string &text);

    void cmdComClick(); // 保存设置
    void comDoOnceClick(); // 单次
    void cmdOneMClick(); // 循环
    void cmdStopOnceClick(); // 停止
    void timer2Timer(); // polling tick
    void mscomm1OnComm(); // receive handler
    void replyDeadlineTimer(); // the reply awaited is overdue
    void cmdSetClick(int index); // 设置 (calibration offset 0 temperature, 1 humidity)
    void cmdChangeIDClick(); // 执行
    void cmdReadAddClick(); // 读地址

    const std::string &appDir() const { return m_appDir; }

private:
    void done();

    std::string m_appDir;
    int m_running = 0; // handlers under way, including those waiting in a message box
};

} // namespace rn
