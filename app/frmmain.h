#pragma once

#include "model/window.h"
#include "settings/location.h"

#include <functional>
#include <string>

namespace rn {

// The main window's handlers as calls: everything the operator, the timer and the serial
// component can do to the window. The view and the tests drive the window only through these.
class FrmMain {
public:
    // comm.set where this program keeps it for a program in appDir.
    FrmMain(CommControl &comm, MessageBoxes &boxes, const std::string &appDir);
    FrmMain(CommControl &comm, MessageBoxes &boxes, SettingsFiles settings);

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

    const SettingsFiles &settingsFiles() const { return m_settings; }

private:
    void done();

    SettingsFiles m_settings;
    int m_running = 0; // handlers under way, including those waiting in a message box
};

} // namespace rn
