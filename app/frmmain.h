#pragma once

#include "history/history.h"
#include "model/window.h"
#include "settings/location.h"

#include <functional>
#include <string>

namespace rn {

struct ShownMeasurement;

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

    // What the window read, as it showed it: each decoded reading, each failed measurement as a
    // gap, each calibration write and address change as a marker.
    History history;
    // Off, the history is not fed at all.
    bool keepHistory = true;
    // Each reading and marker after it went into the history; unset, nothing else is done.
    std::function<void(const Reading &)> readingKept;
    std::function<void()> markerKept;
    // The time readings are kept at; tests set their own.
    std::function<History::Clock::time_point()> wallClock = [] { return History::Clock::now(); };

    // Says `text` in the footer after the line's state, until another notice replaces it.
    void showNotice(const std::string &text);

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
    void keep(const Reading &reading);
    void measurementDecided(const ExchangeOutcome &outcome, const RequestFrame &request);
    void measurementShown(const ShownMeasurement &shown);
    void mark(History::MarkerKind kind, std::uint64_t requestsBefore, std::string text);

    SettingsFiles m_settings;
    int m_running = 0; // handlers under way, including those waiting in a message box
};

} // namespace rn
