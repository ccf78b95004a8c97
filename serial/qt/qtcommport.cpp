#include "serial/qt/qtcommport.h"

#include "protocol/sensorprotocol.h"
#include "serial/access.h"
#include "serial/comports.h"

#include <QFile>
#include <QFileInfo>
#include <QMetaObject>
#include <QScopedValueRollback>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/timerfd.h>
#include <unistd.h>

namespace rn {

namespace {

// The line always runs 8N1: other framings are refused rather than half-applied (a pty cannot
// even keep a parity setting).
bool runnable(const LineSettings &line)
{
    return line.dataBits == 8 && line.parity == Parity::None && line.stopBits == 1
        && line.baud >= 50 && line.baud <= 4000000;
}

QString systemText(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

OpenError fromErrno(int error)
{
    switch (error) {
    case ENOENT:
    case ENOTDIR:
    case ENODEV:
    case ENXIO:
        return OpenError::NotFound;
    case EBUSY:
        return OpenError::Busy;
    case EACCES:
    case EPERM:
        return OpenError::PermissionDenied;
    case ENAMETOOLONG:
        return OpenError::PathTooLong;
    default:
        return OpenError::Other;
    }
}

// QSerialPort folds a held lock file, EBUSY and EACCES into one PermissionError and keeps no
// errno, so the device is asked directly why it cannot be had.
OpenError classify(const QString &device, QSerialPort::SerialPortError error, QString &text)
{
    const int fd
        = ::open(QFile::encodeName(device).constData(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        const int err = errno;
        text = systemText(err);
        return fromErrno(err);
    }
    ::close(fd);
    // The device itself opens: what stopped QSerialPort is another program's lock file.
    if (error == QSerialPort::PermissionError)
        return OpenError::Busy;
    if (error == QSerialPort::DeviceNotFoundError)
        return OpenError::NotFound;
    return OpenError::Other;
}

} // namespace

QtCommPort::QtCommPort(QObject *parent) : QObject(parent)
{
    connect(&m_serial, &QSerialPort::readyRead, this, &QtCommPort::onReadyRead);
    connect(&m_serial, &QSerialPort::errorOccurred, this, &QtCommPort::onErrorOccurred);
    // Should reading ever stall (a handler in a nested event loop), QSerialPort stops reading
    // rather than buffering without bound.
    m_serial.setReadBufferSize(kInBufferSize);
    // A timer of its own to the microsecond: a rest ends as the awaited byte comes, not at the
    // next whole millisecond.
    m_restFd = ::timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC);
    if (m_restFd >= 0) {
        m_restNotifier = new QSocketNotifier(m_restFd, QSocketNotifier::Read, this);
        connect(m_restNotifier, &QSocketNotifier::activated, this, [this] {
            std::uint64_t expired = 0;
            [[maybe_unused]] const ssize_t n = ::read(m_restFd, &expired, sizeof expired);
            if (!m_resting)
                return;
            m_resting = false; // expired: nothing to disarm
            endRest();
        });
    }
}

QtCommPort::~QtCommPort()
{
    disconnect(&m_serial, nullptr, this, nullptr);
    m_serial.close();
    delete m_restNotifier;
    if (m_restFd >= 0)
        ::close(m_restFd);
}

bool QtCommPort::setCommPort(std::int16_t port)
{
    if (port < 1 || port > 255 || portOpen())
        return false;
    m_commPort = port;
    m_device.clear();
    return true;
}

bool QtCommPort::setDevice(const std::string &path)
{
    if (path.empty() || portOpen())
        return false;
    m_device = path;
    return true;
}

std::string QtCommPort::devicePath() const
{
    return m_device.empty() ? comDevicePath(m_commPort) : m_device;
}

bool QtCommPort::setLineSettings(const LineSettings &line)
{
    if (!runnable(line))
        return false;
    if (portOpen() && !m_serial.setBaudRate(line.baud)) {
        m_serial.setBaudRate(m_baud);
        wakeAtThreshold();
        return false;
    }
    m_baud = line.baud;
    wakeAtThreshold();
    return true;
}

LineSettings QtCommPort::lineSettings() const
{
    return LineSettings { m_baud };
}

bool QtCommPort::portOpen() const
{
    return m_serial.isOpen() && !m_lost;
}

bool QtCommPort::setPortOpen(bool open)
{
    if (!open) {
        close();
        return true;
    }
    if (portOpen())
        return false;
    close(); // a hung-up port still waiting for its event
    return this->open();
}

bool QtCommPort::open()
{
    const std::string path = devicePath();
    if (path.empty()) {
        failOpening(
            OpenError::NoSuchPort, QStringLiteral("no device assigned to COM%1").arg(m_commPort));
        return false;
    }
    // The real device, so that its lock file is the one every opener sees and a re-pointed
    // symlink takes effect at the next opening.
    struct stat st { };
    if (::stat(path.c_str(), &st) != 0) {
        const int err = errno;
        failOpening(fromErrno(err), systemText(err));
        return false;
    }
    const QFileInfo info(QFile::decodeName(path.c_str()));
    QString device = info.canonicalFilePath();
    if (device.isEmpty())
        device = info.filePath();

    m_serial.setPortName(device);
    m_serial.setBaudRate(m_baud);
    m_serial.setDataBits(QSerialPort::Data8);
    m_serial.setParity(QSerialPort::NoParity);
    m_serial.setStopBits(QSerialPort::OneStop);
    m_serial.setFlowControl(QSerialPort::NoFlowControl);
    m_serial.clearError();
    m_opening = true;
    if (!m_serial.open(QIODevice::ReadWrite)) {
        m_opening = false;
        QString text = m_serial.errorString();
        const OpenError error = classify(device, m_serial.error(), text);
        failOpening(error, text);
        return false;
    }
    // DTR up, RTS down: an adapter that keys its line driver on RTS stays listening. A pty has
    // no modem lines; that failure is harmless.
    m_serial.setDataTerminalReady(true);
    m_serial.setRequestToSend(false);
    // Qt 6.4 keeps what the peer sent while the port was closed.
    m_serial.clear(QSerialPort::AllDirections);
    m_serial.clearError();
    m_opening = false;

    resetInput();
    // QSerialPort reads whenever its read notifier, a child of the port on its descriptor, fires.
    // Should another Qt keep it elsewhere, every byte wakes the reader as it comes.
    m_readNotifier = nullptr;
    for (QSocketNotifier *n : m_serial.findChildren<QSocketNotifier *>(Qt::FindDirectChildrenOnly))
        if (n->type() == QSocketNotifier::Read && n->socket() == m_serial.handle())
            m_readNotifier = n;
    m_lost = false;
    m_openDevice = device;
    m_lastError = OpenError::None;
    m_lastErrorText.clear();
    m_access = {};
    return true;
}

void QtCommPort::close()
{
    if (m_serial.isOpen())
        m_serial.close();
    m_lost = false;
    m_openDevice.clear();
    resetInput();
}

void QtCommPort::failOpening(OpenError error, const QString &text)
{
    m_lastError = error;
    m_lastErrorText = text.toStdString();
    m_access = error == OpenError::PermissionDenied ? deviceAccess(devicePath()) : DeviceAccess {};
    m_openDevice.clear();
}

// Input always delivers bytes; text mode is accepted for the component's sake only.
bool QtCommPort::setInputMode(int mode)
{
    return mode == 0 || mode == 1;
}

bool QtCommPort::setInputLen(int len)
{
    if (len < 0)
        return false;
    m_inputLen = len;
    return true;
}

bool QtCommPort::setInBufferCount(int count)
{
    if (count != 0)
        return false;
    resetInput();
    // Also what the driver holds but Qt has not read yet: it is received all the same.
    // With a tap, reading the driver's bytes out for it empties the driver as the clear does; a
    // clear after that would drop, unseen, a byte that came in between.
    if (portOpen() && !tapUnread())
        m_serial.clear(QSerialPort::Input);
    if (!m_delivering)
        wakeAtThreshold();
    return true;
}

// Bytes about to be discarded unread were on the line all the same: the tap sees them first.
// True when the driver has been read empty.
bool QtCommPort::tapUnread()
{
    if (!onTakenIn)
        return false;
    if (m_serial.bytesAvailable() > 0) {
        const QByteArray held = m_serial.readAll();
        onTakenIn({ reinterpret_cast<const std::uint8_t *>(held.constData()),
            static_cast<std::size_t>(held.size()) });
    }
    const int fd = static_cast<int>(m_serial.handle());
    std::uint8_t chunk[4096];
    for (;;) {
        const ssize_t n = ::read(fd, chunk, sizeof chunk);
        if (n > 0)
            onTakenIn({ chunk, static_cast<std::size_t>(n) });
        else if (n < 0 && errno == EINTR)
            continue;
        else // empty: EAGAIN, or 0 from a tty that does not hold back (VMIN 0)
            return n == 0 || errno == EAGAIN || errno == EWOULDBLOCK;
    }
}

bool QtCommPort::setOutBufferCount(int count)
{
    if (count != 0)
        return false;
    if (portOpen())
        m_serial.clear(QSerialPort::Output);
    return true;
}

// The window never asks for send events, so none is raised.
bool QtCommPort::setSThreshold(int count)
{
    return count >= 0;
}

bool QtCommPort::setRThreshold(std::int16_t count)
{
    if (count < 0)
        return false;
    m_rThreshold = count;
    if (count >= 1 && m_in.size() >= count) {
        m_receiveDue = true;
        scheduleDelivery();
    }
    if (!m_delivering)
        wakeAtThreshold();
    return true;
}

bool QtCommPort::output(const std::vector<std::uint8_t> &bytes)
{
    if (!portOpen())
        return false;
    const char *data = reinterpret_cast<const char *>(bytes.data());
    auto size = static_cast<qint64>(bytes.size());
    // Straight to the driver when nothing waits before them: one system call, and no write
    // notifier to arm and wake for. What the driver does not take goes through QSerialPort,
    // which also reports a failing line.
    if (m_serial.bytesToWrite() == 0 && size > 0) {
        const ssize_t n = ::write(static_cast<int>(m_serial.handle()), data, std::size_t(size));
        if (n == size)
            return true;
        if (n > 0) {
            data += n;
            size -= n;
        }
    }
    if (m_serial.write(data, size) != size)
        return false;
    // Hand the bytes to the driver now rather than at the next pass of the event loop.
    m_serial.flush();
    return portOpen();
}

int QtCommPort::inBufferCount() const
{
    const qsizetype held = portOpen() ? heldByDriver() : 0;
    return static_cast<int>(std::min<qsizetype>(m_in.size() + held, kInBufferSize));
}

std::vector<std::uint8_t> QtCommPort::input()
{
    takeHeldBytes();
    const qsizetype take
        = m_inputLen > 0 ? std::min<qsizetype>(m_inputLen, m_in.size()) : m_in.size();
    std::vector<std::uint8_t> bytes(m_in.cbegin(), m_in.cbegin() + take);
    if (take == m_in.size())
        m_in.resize(0);
    else
        m_in.remove(0, take);
    if (m_in.size() < kInBufferSize)
        m_overflowReported = false;
    if (!m_delivering)
        wakeAtThreshold();
    return bytes;
}

PortStatus QtCommPort::status() const
{
    PortStatus s;
    s.device = devicePath();
    s.open = portOpen();
    s.lastError = m_lastError;
    s.lastErrorText = m_lastErrorText;
    s.access = m_access;
    return s;
}

void QtCommPort::onReadyRead()
{
    if (!portOpen()) {
        m_serial.skip(m_serial.bytesAvailable());
        return;
    }
    // QSerialPort reads at most one chunk per notification, so this stays short however fast
    // the bytes come; what does not fit is dropped here, not left to pile up in QSerialPort.
    // Straight into the buffer, no room's worth of temporary array for a few bytes.
    const qint64 take = std::min<qint64>(kInBufferSize - m_in.size(), m_serial.bytesAvailable());
    if (take > 0) {
        const qsizetype had = m_in.size();
        m_in.resize(had + take);
        const qint64 got = m_serial.read(m_in.data() + had, take);
        m_in.resize(had + std::max<qint64>(got, 0));
        m_receiveDue = m_receiveDue || got > 0;
        noteTaken(got, false);
        tap(had);
    }
    if (const qint64 excess = m_serial.bytesAvailable(); excess > 0) {
        m_serial.skip(excess);
        if (!m_overflowReported) {
            m_overflowReported = true;
            m_pending.push_back(EventRxOver);
        }
    }
    // Not from inside QSerialPort's notification: a handler may close the port. Bytes short of
    // the threshold raise nothing, so they cost no trip through the event queue.
    if (!m_pending.empty() || (m_rThreshold >= 1 && m_in.size() >= m_rThreshold))
        scheduleDelivery();
    else
        wakeAtThreshold();
}

void QtCommPort::onErrorOccurred(QSerialPort::SerialPortError error)
{
    if (error != QSerialPort::ReadError && error != QSerialPort::ResourceError
        && error != QSerialPort::WriteError)
        return;
    if (m_opening || m_lost || !m_serial.isOpen())
        return;
    if (!hungUp()) {
        // The driver's input flushed between the poll that woke the read notifier and Qt's
        // read, for one. Qt reports a stale errno; EAGAIN counts as a ResourceError and stops
        // its reading.
        QMetaObject::invokeMethod(this, &QtCommPort::resumeReading, Qt::QueuedConnection);
        return;
    }
    // Qt 6.4 repeats the error on every pass of the event loop once the line has hung up. The
    // port reads closed from here on; it is closed from the event loop, not inside QSerialPort's
    // own notification.
    m_lost = true;
    QMetaObject::invokeMethod(this, &QtCommPort::dropLostDevice, Qt::QueuedConnection);
}

bool QtCommPort::hungUp() const
{
    pollfd p { static_cast<int>(m_serial.handle()), POLLIN | POLLOUT, 0 };
    if (::poll(&p, 1, 0) < 0)
        return errno != EINTR;
    return (p.revents & (POLLHUP | POLLERR | POLLNVAL)) != 0;
}

void QtCommPort::resumeReading()
{
    if (!portOpen())
        return;
    if (m_serial.bytesAvailable() > 0)
        onReadyRead();
    // Asked for more than it holds (nothing, here), QSerialPort turns its read notifier back on.
    m_serial.read(1);
}

void QtCommPort::dropLostDevice()
{
    if (!m_lost)
        return;
    close();
    post(EventDeviceLost);
}

void QtCommPort::resetInput()
{
    stopResting();
    m_burstBytes = 0;
    m_in.clear();
    m_overflowReported = false;
    m_receiveDue = false;
}

// The tap sees what came into the buffer after its first `from` bytes.
void QtCommPort::tap(qsizetype from)
{
    if (onTakenIn && m_in.size() > from)
        onTakenIn({ reinterpret_cast<const std::uint8_t *>(m_in.constData()) + from,
            static_cast<std::size_t>(m_in.size() - from) });
}

// Bytes the driver has received that Qt has not read yet. QSerialPort's own buffer is always
// emptied by onReadyRead.
int QtCommPort::heldByDriver() const
{
    int queued = 0;
    if (::ioctl(static_cast<int>(m_serial.handle()), TIOCINQ, &queued) != 0)
        queued = 0;
    return queued;
}

// What the driver holds counts as received (inBufferCount): taking the buffer takes it too, be
// it kept there by a rest or not read yet. Returns how many bytes came.
qsizetype QtCommPort::takeHeldBytes()
{
    const qsizetype room = kInBufferSize - m_in.size();
    if (!portOpen() || room <= 0)
        return 0;
    const qsizetype had = m_in.size();
    char buffer[4096];
    const ssize_t n = ::read(static_cast<int>(m_serial.handle()), buffer,
        std::min<std::size_t>(sizeof buffer, std::size_t(room)));
    if (n <= 0)
        return 0;
    m_in.append(buffer, n);
    noteTaken(n, true);
    tap(had);
    return n;
}

// How many more bytes the threshold or the watcher needs before they could make anything of
// them: the reader need not wake for fewer. Once the threshold is met every byte counts again,
// as it should for a handler that leaves the bytes.
qsizetype QtCommPort::awaited() const
{
    qsizetype want = 0;
    if (m_rThreshold >= 1)
        want = std::max<qsizetype>(m_rThreshold - m_in.size(), 1);
    if (onTakenIn) {
        const qsizetype tapped = tapAwaits ? static_cast<qsizetype>(tapAwaits()) : 1;
        if (tapped >= 1 && (want == 0 || tapped < want))
            want = tapped;
    }
    return want;
}

// Bytes that come while the reader rests continue the burst that started the rest; others do
// when they follow it at the line's pace.
void QtCommPort::noteTaken(qint64 bytes, bool duringRest)
{
    if (bytes <= 0)
        return;
    const auto now = std::chrono::steady_clock::now();
    const bool continuing = m_burstBytes > 0
        && (duringRest || now <= m_burstAt + proto::characterTime(m_baud) * (m_burstBytes + 1));
    if (!continuing) {
        m_burstAt = now;
        m_burstBytes = 0;
    }
    m_burstBytes += bytes;
}

// A reply trickles in at the line's pace. Once its first bytes are in, the reader leaves the
// driver unwatched until the bytes it awaits could all have come, rather than wake at each
// byte: the first byte and the end of each rest wake it (two or three times for a reply at
// 9600 baud, where it was nine).
void QtCommPort::wakeAtThreshold()
{
    if (!portOpen() || !m_readNotifier) {
        stopResting();
        return;
    }
    const qsizetype want = awaited();
    const auto now = std::chrono::steady_clock::now();
    const auto pace = proto::characterTime(m_baud);
    // Nothing to rest for, or the burst has stopped: its next byte is overdue.
    if (want < 2 || m_burstBytes == 0 || now > m_burstAt + pace * (m_burstBytes + 1)) {
        stopResting();
        return;
    }
    // From the moment the first byte was taken, which is already a little after it came. Should
    // the last byte still be on its way, it wakes the reader as it comes.
    const auto end = m_burstAt + pace * (m_burstBytes - 1 + want);
    if (end - now < pace / 2 || m_restFd < 0) {
        stopResting();
        return;
    }
    if (!m_muted) {
        // Off for a reason of QSerialPort's own (its buffer full): that stays as it is.
        if (!m_readNotifier->isEnabled())
            return;
        m_readNotifier->setEnabled(false);
        m_muted = true;
    }
    const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(end.time_since_epoch());
    itimerspec at {};
    at.it_value.tv_sec = static_cast<time_t>(ns.count() / 1'000'000'000);
    at.it_value.tv_nsec = static_cast<long>(ns.count() % 1'000'000'000);
    // steady_clock is CLOCK_MONOTONIC.
    m_resting = ::timerfd_settime(m_restFd, TFD_TIMER_ABSTIME, &at, nullptr) == 0;
    if (!m_resting)
        stopResting();
}

void QtCommPort::stopResting()
{
    if (m_resting) {
        m_resting = false;
        const itimerspec off {};
        ::timerfd_settime(m_restFd, 0, &off, nullptr);
    }
    if (!m_muted)
        return;
    m_muted = false;
    if (m_readNotifier)
        m_readNotifier->setEnabled(true);
}

void QtCommPort::endRest()
{
    stopResting();
    if (!portOpen())
        return;
    if (takeHeldBytes() > 0) {
        m_receiveDue = true;
        if (m_rThreshold >= 1 && m_in.size() >= m_rThreshold)
            scheduleDelivery();
    } else {
        m_burstBytes = 0; // nothing came: the burst is over
    }
    if (!m_delivering)
        wakeAtThreshold();
}

void QtCommPort::watchChanged()
{
    if (!m_delivering)
        wakeAtThreshold();
}

void QtCommPort::takeInHeld()
{
    const qsizetype had = m_in.size();
    takeHeldBytes();
    if (m_in.size() > had) {
        m_receiveDue = true;
        if (m_rThreshold >= 1 && m_in.size() >= m_rThreshold)
            scheduleDelivery();
    }
    if (!m_delivering)
        wakeAtThreshold();
}

void QtCommPort::post(std::int16_t code)
{
    m_pending.push_back(code);
    scheduleDelivery();
}

void QtCommPort::scheduleDelivery()
{
    if (m_deliveryPosted)
        return;
    m_deliveryPosted = true;
    QMetaObject::invokeMethod(
        this,
        [this] {
            m_deliveryPosted = false;
            deliver();
        },
        Qt::QueuedConnection);
}

void QtCommPort::deliver()
{
    if (m_delivering)
        return; // the pass that is running picks it up once onComm returns
    const QScopedValueRollback delivering(m_delivering, true);

    for (;;) {
        std::int16_t code;
        if (!m_pending.empty()) {
            code = m_pending.front();
            m_pending.pop_front();
        } else if (m_receiveDue) {
            m_receiveDue = false;
            if (m_rThreshold < 1 || m_in.size() < m_rThreshold)
                continue;
            code = EvReceive;
        } else {
            break;
        }
        m_commEvent = code;
        if (onComm)
            onComm();
    }
    wakeAtThreshold();
}

} // namespace rn
