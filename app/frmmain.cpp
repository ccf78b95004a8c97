#include "app/frmmain.h"

#include "app/receive.h"
#include "app/startup.h"
#include "device_config/address.h"
#include "device_config/calibration.h"
#include "measurement/polling.h"
#include "measurement/query.h"

namespace rn {

FrmMain::FrmMain(CommControl &comm, MessageBoxes &boxes, const std::string &appDir)
    : FrmMain(comm, boxes, locateSettings(appDir))
{
}

FrmMain::FrmMain(CommControl &comm, MessageBoxes &boxes, SettingsFiles settings)
    : w(comm, boxes), m_settings(std::move(settings))
{
    w.ui.combo1.onClick = [this] { portSelection(w); };
    w.comm.onComm = [this] { mscomm1OnComm(); };
    w.beforeBox = [this] {
        if (changed)
            changed();
    };
}

void FrmMain::done()
{
    if (changed)
        changed();
}

void FrmMain::load()
{
    startup(w, m_settings);
    done();
}

void FrmMain::chooseCombo1(int index)
{
    w.ui.combo1.setListIndex(index);
    done();
}

void FrmMain::typeCombo1(const std::string &text)
{
    w.ui.combo1.typeText(text);
    done();
}

void FrmMain::chooseCombo2(int index)
{
    w.ui.combo2.setListIndex(index);
    done();
}

void FrmMain::typeCombo2(const std::string &text)
{
    w.ui.combo2.typeText(text);
    done();
}

void FrmMain::cmdComClick()
{
    saveSettings(w, m_settings);
    done();
}

void FrmMain::comDoOnceClick()
{
    measurementQuery(w);
    done();
}

void FrmMain::cmdOneMClick()
{
    startPolling(w);
    done();
}

void FrmMain::cmdStopOnceClick()
{
    stopPolling(w);
    done();
}

void FrmMain::timer2Timer()
{
    // A tick while a message box is on screen is skipped, so refusals never pile up boxes.
    if (w.openBoxes > 0)
        return;
    pollTick(w);
    done();
}

void FrmMain::mscomm1OnComm()
{
    receiveHandler(w);
    // The device may have vanished.
    updatePortLabel(w);
    done();
}

void FrmMain::cmdSetClick(int index)
{
    writeCalibration(w, index);
    done();
}

void FrmMain::cmdChangeIDClick()
{
    changeAddress(w);
    done();
}

void FrmMain::cmdReadAddClick()
{
    readAddress(w);
    done();
}

} // namespace rn
