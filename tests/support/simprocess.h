#pragma once

// The simulated sensor as a child process on its own pseudo-terminal.
//
//     rn::test::SimProcess sim;
//     QVERIFY2(sim.start(RN_SIM_PROGRAM, { "--temperature", "23.45" }), sim.error().c_str());
//     qputenv("RN6402K_COM4", sim.device().c_str());
//     ...
//     sim.kill();                                 // the sensor vanishes mid-sentence
//
// The first line the simulator prints is the device to open; its standard error goes to the
// test's log. It stops with the test process, and at the latest when the object goes.

#include <QFile>
#include <QProcess>
#include <QStringList>

#include <cstdint>
#include <string>
#include <vector>

namespace rn::test {

class SimProcess {
public:
    SimProcess() = default;
    ~SimProcess() { stop(); }
    SimProcess(const SimProcess &) = delete;
    SimProcess &operator=(const SimProcess &) = delete;

    bool start(const QString &program, const QStringList &options, int timeoutMs = 10000)
    {
        stop();
        m_device.clear();
        m_error.clear();
        m_process.setProgram(program);
        m_process.setArguments(QStringList { "--pty", "--exit-with-parent" } + options);
        m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        m_process.start();
        if (!m_process.waitForStarted(timeoutMs)) {
            m_error = "cannot start " + program.toStdString() + ": "
                + m_process.errorString().toStdString();
            return false;
        }
        while (!m_process.canReadLine()) {
            if (!m_process.waitForReadyRead(timeoutMs)) {
                m_error
                    = "the simulator printed no device: " + m_process.errorString().toStdString();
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

    // Asks it to stop: it closes its line and removes its --link.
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

private:
    QProcess m_process;
    std::string m_device;
    std::string m_error;
};

// One line of the simulator's --reply-log: what it put on the line for one reply.
struct LoggedReply {
    std::uint64_t seq = 0;
    std::vector<std::uint8_t> bytes;
};

inline std::vector<LoggedReply> readReplyLog(const QString &path)
{
    std::vector<LoggedReply> replies;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return replies;
    // A line still being written has no end yet; it is read next time.
    const QList<QByteArray> lines = file.readAll().split('\n');
    for (qsizetype i = 0; i + 1 < lines.size(); ++i) {
        const QList<QByteArray> fields = lines[i].split(' ');
        // A bus of sensors adds a fourth field: who sent it.
        if (fields.size() < 3)
            continue;
        LoggedReply reply;
        reply.seq = fields[0].toULongLong();
        const QByteArray raw = QByteArray::fromHex(fields[2]);
        reply.bytes.assign(raw.begin(), raw.end());
        replies.push_back(std::move(reply));
    }
    return replies;
}

} // namespace rn::test
