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

#include <QProcess>
#include <QString>

#include <string>

namespace rn::test {

class PymodbusProcess {
public:
    PymodbusProcess() = default;
    ~PymodbusProcess() { stop(); }
    PymodbusProcess(const PymodbusProcess &) = delete;
    PymodbusProcess &operator=(const PymodbusProcess &) = delete;

    // Python starts slowly on a busy machine: the wait is generous, and ends as soon as the
    // server is up.
    bool start(
        const QString &python, const QString &script, const QString &ids, int timeoutMs = 30000)
    {
        stop();
        m_device.clear();
        m_error.clear();
        m_unavailable = false;
        m_process.setProgram(python);
        m_process.setArguments({ script, "--ids", ids });
        m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        m_process.start();
        if (!m_process.waitForStarted(timeoutMs)) {
            m_unavailable = m_process.error() == QProcess::FailedToStart;
            m_error = "cannot start " + python.toStdString() + ": "
                + m_process.errorString().toStdString();
            return false;
        }
        while (!m_process.canReadLine()) {
            if (!m_process.waitForReadyRead(timeoutMs)) {
                if (m_process.state() == QProcess::NotRunning || m_process.waitForFinished(100)) {
                    // The script's own word that pymodbus or its serial support is missing.
                    m_unavailable = m_process.exitStatus() == QProcess::NormalExit
                        && m_process.exitCode() == kUnavailable;
                    m_error = "the pymodbus peer ended with status "
                        + std::to_string(m_process.exitCode()) + " (its reason is in the log)";
                } else {
                    m_error = "the pymodbus peer printed no device";
                }
                stop();
                return false;
            }
        }
        m_device = QString::fromLocal8Bit(m_process.readLine()).trimmed().toStdString();
        return !m_device.empty();
    }

    const std::string &device() const { return m_device; }
    const std::string &error() const { return m_error; }
    // Python or pymodbus is not installed: a reason to skip, not a fault.
    bool unavailable() const { return m_unavailable; }

    void stop()
    {
        if (m_process.state() == QProcess::NotRunning)
            return;
        m_process.terminate();
        if (!m_process.waitForFinished(5000)) {
            m_process.kill();
            m_process.waitForFinished(5000);
        }
    }

private:
    static constexpr int kUnavailable = 77;
    QProcess m_process;
    std::string m_device;
    std::string m_error;
    bool m_unavailable = false;
};

} // namespace rn::test
