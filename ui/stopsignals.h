#pragma once

#include <QObject>

class QSocketNotifier;

namespace rn {

// SIGTERM, SIGHUP and SIGINT end the window as quitting does: the event loop returns, so the
// port is closed and its exclusive mode released before the program ends. Without this the
// default action kills the process with the port still exclusive, and the next opening of the
// device fails as busy. One per program, made after the application object.
class StopSignals : public QObject {
    Q_OBJECT
public:
    StopSignals();
    ~StopSignals() override;
    StopSignals(const StopSignals &) = delete;
    StopSignals &operator=(const StopSignals &) = delete;

    // The signal that asked the program to stop, or 0.
    static int caught();
    // Ends the program by the signal caught, as the default action would have, so that the
    // parent sees it. Returns only when none was caught.
    static void endByCaughtSignal();

private:
    void onReadable();

    QSocketNotifier *m_notifier = nullptr;
};

} // namespace rn
