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

#include "deviceprocess.h"

#include <QFile>
#include <QStringList>

#include <cstdint>
#include <string>
#include <vector>

namespace rn::test {

class SimProcess : public DeviceProcess {
public:
    bool start(const QString &program, const QStringList &options, int timeoutMs = 10000)
    {
        return DeviceProcess::start(program,
            QStringList { "--pty", "--exit-with-parent" } + options, timeoutMs, "the simulator");
    }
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
