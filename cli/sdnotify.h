#pragma once

#include "cli/service.h"

#include <optional>

namespace rn::cli {

// The service manager's notify socket, through libsystemd; every call does nothing when the
// program was not started by systemd with NOTIFY_SOCKET.
class SdNotify : public Service {
public:
    void ready() override;
    void alive() override;
    std::chrono::milliseconds aliveEvery() const override;
    void status(const std::string &text) override;
    void stopping() override;

private:
    // Read from the environment once: the poll loop asks at every reading.
    mutable std::optional<std::chrono::milliseconds> m_aliveEvery;
};

} // namespace rn::cli
