#pragma once

#include "model/window.h"
#include "settings/location.h"

#include <string>

namespace rn {

// Load of frmMain: restore port and rate from comm.set and open the port.
void startup(Window &w, const SettingsFiles &settings);
// Click of Combo1: reopen the port on the chosen entry at CommRate.
void portSelection(Window &w);
// Click of cmdCom: reopen with the chosen port and rate and write comm.set.
void saveSettings(Window &w, const SettingsFiles &settings);
// Arm the receive event at one byte.
void openOnComm(Window &w);
// Footer Label4: which device the port is, its line settings, whether it is open and why the
// last opening failed, a rate chosen but not saved, and the outcome of the last exchange.
void updatePortLabel(Window &w);

} // namespace rn
