#pragma once

#include "bench/results.h"
#include "model/controls.h"
#include "model/messagebox.h"

#include <cstdint>
#include <string>
#include <vector>

namespace rn::bench {

// What the tool's two child runs share, headless and in the window.

// Records every box and returns at once, as if the operator had pressed OK.
class RecordingBoxes : public MessageBoxes {
public:
    void show(const std::string &text, MsgIcon, const std::string &title) override;
    std::vector<std::string> shown;
};

// A temporary application folder whose comm.set opens the device at the baud rate, the device
// standing for COM1; empty when it cannot be made. The caller removes it.
std::string makeAppFolder(const std::string &device, int baud);

// A receive pass as the value boxes and the dump hold it at `ns`.
Receive receiveOf(std::int64_t ns, const Controls &ui);

} // namespace rn::bench
