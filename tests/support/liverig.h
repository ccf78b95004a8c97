#pragma once

// The window's core on a real serial line, headless: the Qt serial component, message boxes
// that are answered at once (and recorded), the polling timer and the reply deadline run the way
// the view runs them, and an application folder of its own.
//
//     rn::test::LiveRig rig;
//     rig.pointAt(4, sim.device());               // RN6402K_COM4
//     rig.writeCommSet("4,9600\r\n");
//     rig.core.load();
//
// Needs a QCoreApplication; everything runs on its event loop.

#include "app/frmmain.h"
#include "fakeboxes.h"
#include "frames.h"
#include "model/qt/windowtimer.h"
#include "protocol/hex.h"
#include "pty.h"
#include "serial/qt/qtcommport.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QObject>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace rn::test {

// Long enough for any reply on a loaded machine; tests wait for conditions, not for this.
constexpr int kReplyMs = 10000;

inline QString qs(const std::string &s)
{
    return QString::fromStdString(s);
}

class LiveRig {
public:
    // Its own new application folder, or an existing one.
    explicit LiveRig(const QString &folder = {})
        : appDir(folder.isEmpty() ? dir.path() : folder), core(comm, boxes, appDir.toStdString()),
          timer(core.w.ui.timer2, [this] { core.timer2Timer(); }),
          deadline(core.w.line.deadline, [this] { core.replyDeadlineTimer(); })
    {
        core.changed = [this] {
            timer.sync();
            deadline.sync();
            if (observe)
                observe();
        };
        // Every event of the component, in order, before the window handles it.
        std::function<void()> handler = comm.onComm;
        comm.onComm = [this, handler] {
            events.push_back(comm.commEvent());
            handler();
        };
    }

    static void pointAt(int port, const std::string &device)
    {
        qputenv(("RN6402K_COM" + std::to_string(port)).c_str(), QByteArray::fromStdString(device));
    }

    // COM4 at 9600 baud stored and pointed at the device, then start-up; false when comm.set
    // could not be written.
    bool loadOn(const std::string &device)
    {
        pointAt(4, device);
        const bool written = writeCommSet("4,9600\r\n");
        core.load();
        return written;
    }

    QString commSetPath() const { return QDir(appDir).filePath("comm.set"); }

    bool writeCommSet(const QByteArray &content) const
    {
        QFile f(commSetPath());
        return f.open(QIODevice::WriteOnly | QIODevice::Truncate)
            && f.write(content) == content.size();
    }

    QByteArray readCommSet() const
    {
        QFile f(commSetPath());
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }

    // Names in the application folder other than comm.set: what a save left behind.
    QStringList strayFiles() const
    {
        QStringList names
            = QDir(appDir).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden);
        names.removeAll(QStringLiteral("comm.set"));
        return names;
    }

    int boxesWith(const std::string &text) const
    {
        int n = 0;
        for (const auto &b : boxes.shown)
            n += b.text == text;
        return n;
    }

    Controls &ui() { return core.w.ui; }
    // The two value boxes, "<temperature> <humidity>".
    QString values() { return qs(ui().txtValue[0].text) + " " + qs(ui().txtValue[1].text); }
    // The poll counter, which lives only in its caption.
    int polls() { return qs(ui().lblCounter.caption).toInt(); }
    WindowState &st() { return core.w.st; }

    QTemporaryDir dir;
    QString appDir;
    FakeBoxes boxes;
    QtCommPort comm;
    FrmMain core;
    QtWindowTimer timer; // Timer2, run as the view runs it
    QtWindowTimer deadline; // the reply deadline, likewise
    std::vector<std::int16_t> events;
    // Runs after every handled event, once the window shows its result.
    std::function<void()> observe;
};

// The reply dump as the window shows it: a blank before each byte.
inline QString dumpOf(const Bytes &bytes)
{
    return QString::fromStdString(replyDump(bytes));
}

inline const char *lampName(Lamp lamp)
{
    switch (lamp) {
    case Lamp::Connected:
        return "green";
    case Lamp::Yellow:
        return "yellow";
    case Lamp::NotConnected:
        return "red";
    }
    return "?";
}

// Runs the event loop until the tool has written count bytes to the line (or the time is up)
// and returns them.
inline Bytes takeFromTool(Pty &line, std::size_t count, int timeoutMs = 5000)
{
    Bytes got;
    const QDeadlineTimer deadline(timeoutMs);
    while (got.size() < count && !deadline.hasExpired()) {
        const Bytes more = line.available();
        got.insert(got.end(), more.begin(), more.end());
        if (got.size() < count) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
            QThread::msleep(1);
        }
    }
    return got;
}

} // namespace rn::test

Q_DECLARE_METATYPE(rn::test::Bytes)
