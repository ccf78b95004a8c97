#pragma once

// pymodbus's RTU server (tests/support/pymodbus_peer.py) as a child process, an independent
// Modbus peer on a pseudo-terminal:
//
//     rn::test::PymodbusProcess peer;
//     if (!peer.start(RN_PEER_PYTHON, RN_PEER_SCRIPT, "1,2"))
//         ... peer.unavailable() ? skip : fail, with peer.error()
//
// The first line the script prints is the device to open, printed once the server holds the
// other end; its standard error goes to the test's log. It stops with the test process, and at
// the latest when the object goes.

#include "deviceprocess.h"

#include <QString>

namespace rn::test {

class PymodbusProcess : public DeviceProcess {
public:
    // Python starts slowly on a busy machine: the wait is generous, and ends as soon as the
    // server is up.
    bool start(
        const QString &python, const QString &script, const QString &ids, int timeoutMs = 30000)
    {
        if (DeviceProcess::start(python, { script, "--ids", ids }, timeoutMs, "the pymodbus peer"))
            return true;
        // Python cannot be run, or the script's own word that pymodbus or its serial support is
        // missing.
        m_unavailable = failedToStart() || endedWith() == kUnavailable;
        return false;
    }

    // Python or pymodbus is not installed: a reason to skip, not a fault.
    bool unavailable() const { return m_unavailable; }

private:
    static constexpr int kUnavailable = 77;
    bool m_unavailable = false;
};

} // namespace rn::test
