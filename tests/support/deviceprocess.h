#pragma once

// A child process that serves a line and prints, as its first line, the device to open: the
// simulated sensor, or an independent peer. Its standard error goes to the test's log. It stops
// with the test process, and at the latest when the object goes.

#include <QProcess>
#include <QString>
#include <QStringList>

#include <optional>
#include <string>

namespace rn::test {

class DeviceProcess {
public:
    DeviceProcess() = default;
    ~DeviceProcess() { stop(); }
    DeviceProcess(const DeviceProcess &) = delete;
    DeviceProcess &operator=(const DeviceProcess &) = delete;

    // `what` names the process in the error.
    bool start(const QString &program, const QStringList &arguments, int timeoutMs,
        const std::string &what)
    {
        stop();
        m_device.clear();
        m_error.clear();
        m_failedToStart = false;
        m_endedWith.reset();
        m_process.setProgram(program);
        m_process.setArguments(arguments);
        m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        m_process.start();
        if (!m_process.waitForStarted(timeoutMs)) {
            m_failedToStart = m_process.error() == QProcess::FailedToStart;
            m_error = "cannot start " + program.toStdString() + ": "
                + m_process.errorString().toStdString();
            return false;
        }
        while (!m_process.canReadLine()) {
            if (!m_process.waitForReadyRead(timeoutMs)) {
                if (m_process.state() == QProcess::NotRunning || m_process.waitForFinished(100)) {
                    if (m_process.exitStatus() == QProcess::NormalExit)
                        m_endedWith = m_process.exitCode();
                    m_error = what + " ended with status " + std::to_string(m_process.exitCode())
                        + " (its reason is in the log)";
                } else {
                    m_error = what + " printed no device: " + m_process.errorString().toStdString();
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
    bool running() const { return m_process.state() != QProcess::NotRunning; }

    // Asks it to stop: it closes its line and tidies up after itself.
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

    // Gone at once, as when a cable is pulled: nothing of its own is tidied up.
    void kill()
    {
        if (m_process.state() == QProcess::NotRunning)
            return;
        m_process.kill();
        m_process.waitForFinished(5000);
    }

protected:
    // Why the last start failed: the program could not be run at all, or it ended by itself with
    // this status before it printed a device.
    bool failedToStart() const { return m_failedToStart; }
    std::optional<int> endedWith() const { return m_endedWith; }

private:
    QProcess m_process;
    std::string m_device;
    std::string m_error;
    bool m_failedToStart = false;
    std::optional<int> m_endedWith;
};

} // namespace rn::test
