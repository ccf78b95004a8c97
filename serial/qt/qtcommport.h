#pragma once

#include "serial/commcontrol.h"
#include <QByteArray>
#include <QObject>
#include <QPointer>
#include <QSerialPort>
#include <QSocketNotifier>

#include <chrono>
#include <cstdint>
#include <deque>
#include <string>
#include <vector>

namespace rn {

// The serial-port component on a real device through QSerialPort.
//
// onComm is called from a queued call on the object's thread only: never from inside a call on
// the component (arming the threshold over buffered bytes, a hang-up noticed while writing) nor
// from inside QSerialPort's own signals. It is never re-entered: an event that falls due while
// onComm runs (a handler in a nested event loop) waits until it has returned.
class QtCommPort : public QObject, public CommControl {
    Q_OBJECT
public:
    // Received bytes beyond this many are dropped while nobody takes them (EventRxOver).
    static constexpr int kInBufferSize = 64 * 1024;

    explicit QtCommPort(QObject *parent = nullptr);
    ~QtCommPort() override;

    bool setCommPort(std::int16_t port) override;
    std::int16_t commPort() const override { return m_commPort; }
    bool setDevice(const std::string &path) override;
    bool setLineSettings(const LineSettings &line) override;
    LineSettings lineSettings() const override;
    bool portOpen() const override;
    bool setPortOpen(bool open) override;
    bool setInputMode(int mode) override;
    bool setInputLen(int len) override;
    bool setInBufferCount(int count) override;
    bool setOutBufferCount(int count) override;
    bool setSThreshold(int count) override;
    bool setRThreshold(std::int16_t count) override;
    std::int16_t rThreshold() const override { return m_rThreshold; }
    int inBufferCount() const override;
    bool output(const std::vector<std::uint8_t> &bytes) override;
    std::vector<std::uint8_t> input() override;
    std::int16_t commEvent() const override { return m_commEvent; }
    PortStatus status() const override;
    void takeInHeld() override;
    void watchChanged() override;

    // The real device of the open port (symlinks resolved); empty while closed.
    QString openDevice() const { return m_openDevice; }

private:
    // The device path the next opening uses.
    std::string devicePath() const;
    bool open();
    void close();
    void failOpening(OpenError error, const QString &text);
    void onReadyRead();
    void onErrorOccurred(QSerialPort::SerialPortError error);
    bool hungUp() const;
    void resumeReading();
    void dropLostDevice();
    void resetInput();
    bool tapUnread();
    int heldByDriver() const;
    qsizetype takeHeldBytes();
    void tap(qsizetype from);
    qsizetype awaited() const;
    void noteTaken(qint64 bytes, bool duringRest);
    void wakeAtThreshold();
    void endRest();
    void stopResting();
    void post(std::int16_t code);
    void scheduleDelivery();
    void deliver();

    QSerialPort m_serial;
    std::int16_t m_commPort = 1;
    std::string m_device; // given as a path; empty: the port number's
    qint32 m_baud = 9600;
    std::int16_t m_rThreshold = 0;
    int m_inputLen = 0;
    std::int16_t m_commEvent = 0;
    QByteArray m_in;
    bool m_overflowReported = false;
    // QSerialPort's own read notifier, left off while the rest of a reply is on the wire.
    QPointer<QSocketNotifier> m_readNotifier;
    int m_restFd = -1; // a timerfd
    QSocketNotifier *m_restNotifier = nullptr;
    bool m_resting = false;
    bool m_muted = false;
    // The bytes coming back to back at the line's pace: when the first was taken, and how many.
    std::chrono::steady_clock::time_point m_burstAt;
    qsizetype m_burstBytes = 0;

    QString m_openDevice;
    bool m_opening = false;
    bool m_lost = false; // hung up; the port is closed from the event loop
    OpenError m_lastError = OpenError::None;
    std::string m_lastErrorText;
    DeviceAccess m_access; // when the opening was refused

    std::deque<std::int16_t> m_pending; // events other than receive, in order
    bool m_receiveDue = false; // new bytes or a new threshold: compare count and threshold
    bool m_deliveryPosted = false;
    bool m_delivering = false;
};

} // namespace rn
