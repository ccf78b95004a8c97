#pragma once

#include "cli/line.h"
#include "cli/target.h"
#include "serial/qt/qtcommport.h"

#include <QSocketNotifier>
#include <QTimer>

#include <algorithm>

namespace rn::cli {

// From here on SIGINT and SIGTERM ask the program to stop: every wait of a PortLine ends.
void catchStopSignals();
// The signal that asked to stop, or 0.
int stopSignal();

// The line on the serial component, waiting in the Qt event loop. Needs a QCoreApplication.
class PortLine : public Line {
public:
    explicit PortLine(const Target &target);
    ~PortLine() override;

    Clock::time_point now() const override { return Clock::now(); }
    bool open(int baud, OpenFailure &why) override;
    bool isOpen() const override;
    bool setBaud(int baud) override;
    bool send(std::span<const std::uint8_t> bytes) override;
    void expect(std::size_t bytes) override { m_expected = bytes; }
    void expectReply(std::size_t length) override { m_replyLeft = length; }
    Received receive(Clock::time_point deadline) override;
    bool sleepUntil(Clock::time_point until) override;
    bool stopRequested() const override;

private:
    void onComm();
    void take(std::span<const std::uint8_t> bytes);
    void forget();
    void claim();
    std::size_t got() const { return m_in.size() + m_discarded; }
    // Bytes to wake for: one at least, and no more than the driver can be asked to hold.
    std::size_t need() const { return std::clamp<std::size_t>(m_expected, 1, 255); }
    // Runs the event loop until an event of the port, a stop request or the deadline.
    void waitUntil(Clock::time_point deadline);

    QtCommPort m_port;
    Bytes m_in;
    std::size_t m_expected = 1; // bytes to wake for
    std::size_t m_discarded = 0; // bytes that came beyond what m_in keeps
    std::size_t m_unclaimed = 0; // bytes taken that the component's buffer still holds
    std::size_t m_replyLeft = 0; // of the reply the request asks for, bytes still to come
    static constexpr std::size_t kClaimAfter = QtCommPort::kInBufferSize / 4;
    bool m_receiving = false;
    bool m_lost = false;
    QSocketNotifier *m_stop = nullptr;
    QTimer m_deadline;
    bool m_woken = false; // the wait under way is over
};

} // namespace rn::cli
