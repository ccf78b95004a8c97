#pragma once

#include "cli/service.h"

namespace rn::cli {

// The service manager's notify socket, through libsystemd; every call does nothing when the
// program was not started by systemd with NOTIFY_SOCKET.
class SdNotify : public Service {
public:
    void ready() override;
    void status(const std::string &text) override;
    void stopping() override;

    // The unit's watchdog: told that the program is alive, at least every aliveEvery() (zero
    // when nothing watches).
    void alive();
    std::chrono::milliseconds aliveEvery() const;
};

} // namespace rn::cli
