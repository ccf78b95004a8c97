#include "app/frmmain.h"

#include "app/receive.h"
#include "app/startup.h"
#include "device_config/address.h"
#include "device_config/calibration.h"
#include "exchange/linewatch.h"
#include "measurement/polling.h"
#include "measurement/query.h"

namespace rn {

FrmMain::FrmMain(CommControl &comm, MessageBoxes &boxes, std::string appDir)
    : w(comm, boxes), m_appDir(std::move(appDir))
{
    w.ui.combo1.onClick = [this] { portSelection(w); };
    w.comm.onComm = [this] { mscomm1OnComm(); };
    w.comm.onTakenIn = [this](std::span<const std::uint8_t> bytes) {
        if (exchangeBytes(w, bytes))
            done();
    };
    w.beforeBox = [this] {
        if (changed)
            changed();
    };
}

void FrmMain::done()
{
    updatePortLabel(w);
    if (changed)
        changed();
}

void FrmMain::load()
{
    startup(w, m_appDir);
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
    saveSettings(w, m_appDir);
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
    if (w.comm.commEvent() == CommControl::EventDeviceLost)
        exchangeLost(w);
    done();
}

void FrmMain::replyDeadlineTimer()
{
    exchangeDeadline(w);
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
