#pragma once

#include "serial/linesettings.h"

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

namespace rn {

// Why the last opening of the port failed, in the operator's terms.
enum class OpenError {
    None,
    NoSuchPort, // a port number that maps to no device path
    NotFound, // the device path does not exist
    Busy, // another program holds the port
    PermissionDenied,
    PathTooLong, // longer than the system takes
    Other,
};

// Who may open a device, against who the program runs as: what a refused opening is told with.
struct DeviceAccess {
    bool known = false; // false when the device could not be looked at
    std::string owner; // user and group names, or their numbers
    std::string group;
    std::uint32_t mode = 0; // st_mode: type and permission bits
    bool inGroup = false; // this process has the device's group
    bool groupListsUser = false; // the group database lists the user: a new login has it
};

struct PortStatus {
    std::string device; // device path the next opening uses ("" if none)
    bool open = false;
    OpenError lastError = OpenError::None;
    std::string lastErrorText; // the system's own words for lastError
    DeviceAccess access; // looked at when the opening was refused
};

// The serial-port component: a port number or a device path, the line's settings, an input
// buffer with a receive threshold, and an event raised on the owner's thread.
//
// Setters that can be refused return false and leave the component as it was.
class CommControl {
public:
    // CommEvent codes.
    static constexpr std::int16_t EvReceive = 2; // at least RThreshold bytes are buffered
    static constexpr std::int16_t EventBreak = 1001;
    static constexpr std::int16_t EventFrame = 1004;
    static constexpr std::int16_t EventOverrun = 1006;
    static constexpr std::int16_t EventRxOver = 1008; // input buffer overflow, bytes dropped
    static constexpr std::int16_t EventRxParity = 1009;
    static constexpr std::int16_t EventDeviceLost = 1012; // device vanished; port now closed

    virtual ~CommControl() = default;

    // The next opening uses COM `port` through the port mapping, or the device at `path`; the
    // last of the two set counts. Refused while the port is open.
    virtual bool setCommPort(std::int16_t port) = 0;
    virtual std::int16_t commPort() const = 0;
    virtual bool setDevice(const std::string &path) = 0;
    // Takes effect at once on an open port.
    virtual bool setLineSettings(const LineSettings &line) = 0;
    virtual LineSettings lineSettings() const = 0;
    virtual bool portOpen() const = 0;
    virtual bool setPortOpen(bool open) = 0;
    virtual bool setInputMode(int mode) = 0; // 1: bytes
    virtual bool setInputLen(int len) = 0; // 0: everything buffered
    virtual bool setInBufferCount(int count) = 0; // 0: discard received bytes
    virtual bool setOutBufferCount(int count) = 0; // 0: discard unsent bytes
    virtual bool setSThreshold(int count) = 0;
    virtual bool setRThreshold(std::int16_t count) = 0; // 0 disarms the receive event
    virtual std::int16_t rThreshold() const = 0;
    virtual int inBufferCount() const = 0;
    // Queues the bytes for sending; does not wait for them to leave.
    virtual bool output(const std::vector<std::uint8_t> &bytes) = 0;
    // Takes every buffered byte out of the buffer.
    virtual std::vector<std::uint8_t> input() = 0;
    // The code of the event being delivered.
    virtual std::int16_t commEvent() const = 0;

    virtual PortStatus status() const = 0;

    // OnComm: raised on the window's thread, never from inside a call on the component.
    std::function<void()> onComm;
    // Each chunk of bytes as the component takes it in from the line, in order, whoever reads
    // them later. For watching only: the bytes stay buffered for Input as if it were not there,
    // and it must not change the component. Set it before the port opens: without one, a
    // component may hold bytes back until the threshold is met.
    std::function<void(std::span<const std::uint8_t>)> onTakenIn;
    // How many more bytes the watcher awaits (0: none). With it, a component may hold bytes back
    // while that many could still be on their way at the line's pace, or until the threshold is
    // met; never longer. Without it, the watcher sees each byte as it comes.
    std::function<std::size_t()> tapAwaits;

    // Takes in what the line has delivered and the component still holds back, so that the
    // watcher sees it now.
    virtual void takeInHeld() { }
    // What tapAwaits says has changed other than by bytes taken in: a request went out.
    virtual void watchChanged() { }
};

} // namespace rn
