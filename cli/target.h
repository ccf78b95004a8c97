#pragma once

#include "cli/options.h"
#include "settings/commset.h"

#include <optional>
#include <string>

namespace rn::cli {

// The port to open and the rate to run it at.
struct Target {
    std::string device; // the path to open; empty for a COM port that maps to none
    int port = 0; // the COM port it stands for; 0 for a path given with --device
    int baud = 9600;
    // "/dev/ttyUSB0" or "COM5 (/dev/ttyUSB0)", for messages.
    std::string name() const;
};

struct TargetChoice {
    std::optional<Target> target;
    std::string error; // no port given or stored: how to choose one
    std::string note; // comm.set's rate could not be taken, and what was taken instead
};

// From the options, else from comm.set as the window stored it (`stored`, read from
// `commSetPath`), else 9600 baud and no port.
TargetChoice chooseTarget(
    const Options &o, const CommSetReading &stored, const std::string &commSetPath);
inline TargetChoice chooseTarget(
    const Options &o, const std::optional<CommSettings> &stored, const std::string &commSetPath)
{
    return chooseTarget(o,
        CommSetReading { stored, stored ? CommSetProblem::None : CommSetProblem::Missing, 0 },
        commSetPath);
}

} // namespace rn::cli
