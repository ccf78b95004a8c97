#include "cli/portline.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QTimer>

#include <algorithm>

#include <csignal>
#include <fcntl.h>
#include <unistd.h>
#include <utility>

namespace rn::cli {

namespace {

volatile std::sig_atomic_t g_stopSignal = 0;
int g_stopPipe[2] = { -1, -1 };

void onStopSignal(int signal)
{
    g_stopSignal = signal;
    if (g_stopPipe[1] >= 0) {
        const char byte = 1;
        [[maybe_unused]] const ssize_t n = ::write(g_stopPipe[1], &byte, 1);
    }
}

} // namespace

void catchStopSignals()
{
    if (g_stopPipe[0] < 0 && ::pipe2(g_stopPipe, O_CLOEXEC | O_NONBLOCK) != 0)
        g_stopPipe[0] = g_stopPipe[1] = -1;
    struct sigaction action { };
    action.sa_handler = onStopSignal;
    sigemptyset(&action.sa_mask);
    ::sigaction(SIGINT, &action, nullptr);
    ::sigaction(SIGTERM, &action, nullptr);
}

int stopSignal()
{
    return g_stopSignal;
}

PortLine::PortLine(const Target &target)
{
    if (target.port > 0)
        m_port.setCommPort(static_cast<std::int16_t>(target.port));
    else
        m_port.setDevice(target.device);
    m_port.onComm = [this] { onComm(); };
    // The bytes are taken as the component reads them, inside its own reading: no queued event
    // to wake for, and no second look at the driver, at each wake-up.
    m_port.onTakenIn = [this](std::span<const std::uint8_t> bytes) { take(bytes); };
    // The whole reply, not only what could decide it: the component then reads a good reply
    // in two goes, and a short exception reply a few characters' time later than it could.
    m_port.tapAwaits = [this] {
        return m_receiving ? std::max(need() - std::min(need(), got()), m_replyLeft) : 0;
    };
    m_deadline.setSingleShot(true);
    m_deadline.setTimerType(Qt::PreciseTimer);
    QObject::connect(&m_deadline, &QTimer::timeout, [this] { m_woken = true; });
    if (g_stopPipe[0] >= 0) {
        m_stop = new QSocketNotifier(g_stopPipe[0], QSocketNotifier::Read);
        QObject::connect(m_stop, &QSocketNotifier::activated, [this] {
            char buffer[16];
            while (::read(g_stopPipe[0], buffer, sizeof buffer) > 0) { }
            m_woken = true;
        });
    }
}

PortLine::~PortLine()
{
    delete m_stop;
}

bool PortLine::open(int baud, OpenFailure &why)
{
    m_port.setPortOpen(false);
    m_lost = false;
    forget();
    m_port.setLineSettings(LineSettings { baud });
    if (!m_port.setPortOpen(true)) {
        const PortStatus s = m_port.status();
        why = { s.lastError, s.lastErrorText, s.access };
        return false;
    }
    return true;
}

bool PortLine::isOpen() const
{
    return !m_lost && m_port.portOpen();
}

bool PortLine::setBaud(int baud)
{
    if (!isOpen() || !m_port.setLineSettings(LineSettings { baud }))
        return false;
    m_port.setInBufferCount(0);
    forget();
    return true;
}

bool PortLine::send(std::span<const std::uint8_t> bytes)
{
    if (!isOpen())
        return false;
    m_port.setInBufferCount(0);
    forget();
    return m_port.output(Bytes(bytes.begin(), bytes.end()));
}

Line::Received PortLine::receive(Clock::time_point deadline)
{
    if (m_in.empty() && !m_lost && !stopRequested()) {
        // The component leaves the bytes in the driver while the rest of what the tap awaits
        // could still be on its way, so the reply wakes this twice, not at each byte.
        m_receiving = true;
        m_port.watchChanged();
        waitUntil(deadline);
        // At the deadline, what came short of that is taken as it is.
        if (got() < need() && !m_lost && !stopRequested() && m_port.portOpen())
            m_port.takeInHeld();
        m_receiving = false;
    }
    if (stopRequested())
        return { Wait::Stopped, {} };
    if (!m_in.empty())
        return { Wait::Data, std::exchange(m_in, {}), std::exchange(m_discarded, 0) };
    if (m_lost)
        return { Wait::Lost, {} };
    return { Wait::Timeout, {} };
}

bool PortLine::sleepUntil(Clock::time_point until)
{
    // Bytes that come meanwhile wait for the next send to discard them.
    while (!stopRequested() && now() < until)
        waitUntil(until);
    return !stopRequested();
}

bool PortLine::stopRequested() const
{
    return g_stopSignal != 0;
}

void PortLine::onComm()
{
    if (m_port.commEvent() != CommControl::EventDeviceLost)
        return;
    m_lost = true;
    m_woken = true;
}

// A flood between two looks is kept to what one reply could need.
void PortLine::take(std::span<const std::uint8_t> bytes)
{
    const std::size_t room = kKeptBytes - std::min(kKeptBytes, m_in.size());
    const std::size_t kept = std::min(room, bytes.size());
    m_in.insert(m_in.end(), bytes.begin(), bytes.begin() + std::ptrdiff_t(kept));
    m_discarded += bytes.size() - kept;
    m_unclaimed += bytes.size();
    m_replyLeft -= std::min(m_replyLeft, bytes.size());
    if (m_receiving && got() >= need())
        m_woken = true;
}

void PortLine::forget()
{
    m_in.clear();
    m_discarded = 0;
    m_unclaimed = 0;
    m_replyLeft = 0;
}

// What the tap has seen stays in the component's buffer too, until the next send empties it; a
// flood is emptied sooner, before that buffer fills and stops taking (and showing) bytes.
void PortLine::claim()
{
    if (m_unclaimed < kClaimAfter || !m_port.portOpen())
        return;
    m_port.setInBufferCount(0);
    m_unclaimed = 0;
}

void PortLine::waitUntil(Clock::time_point deadline)
{
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - now()).count();
    if (left <= 0) {
        // What is already queued still counts.
        QCoreApplication::processEvents();
        claim();
        return;
    }
    // One pass of the event loop at each wake-up, and no loop of its own to start and quit
    // (each quit is a wake-up more).
    m_woken = false;
    m_deadline.start(static_cast<int>(left));
    while (!m_woken && !stopRequested()) {
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        claim();
    }
    m_deadline.stop();
}

} // namespace rn::cli
