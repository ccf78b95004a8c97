/*
 * Turns outcomes, exception codes and failed opens into the sentences shown to the user. Names and
 * meanings are looked up in tables; describe() joins an outcome with what the exchange saw, and
 * hint() gives the next step separately. For a port that will not open, openFailureText() chooses
 * by the error and leaves a refused permission to permissionAdvice(), which goes by the device's
 * mode, owner and group. Nothing here keeps state between calls.
 */
#include "cli/words.h"

#include "protocol/hex.h"
#include "protocol/sensorprotocol.h"
#include "protocol/sensorrules.h"
#include "serial/access.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <iterator>

namespace rn::cli {

namespace {

struct OutcomeWords {
    Outcome outcome;
    const char *name;
};

// The machine's word for each is outcomeToken's.
constexpr OutcomeWords kOutcomes[] = {
    { Outcome::Ok, "ok" },
    { Outcome::NoReply, "no reply" },
    { Outcome::Echo, "echo only" },
    { Outcome::Incomplete, "incomplete" },
    { Outcome::BadCrc, "bad CRC" },
    { Outcome::OtherAddress, "other address" },
    { Outcome::OtherFunction, "other function" },
    { Outcome::WrongByteCount, "wrong byte count" },
    { Outcome::WrongContent, "wrong content" },
    { Outcome::Exception, "exception" },
    { Outcome::DeviceLost, "port lost" },
    { Outcome::Late, "late" },
};
// A row count other than kOutcomeCount stops the build; an outcome without a row would be named by
// the fallback in wordsOf(), which is "ok".
static_assert(std::size(kOutcomes) == kOutcomeCount);

// Searches by value, so the rows need not follow the order of the enum.
const OutcomeWords &wordsOf(Outcome outcome)
{
    for (const OutcomeWords &w : kOutcomes) {
        if (w.outcome == outcome)
            return w;
    }
    return kOutcomes[0];
}

struct ExceptionWords {
    proto::ExceptionCode code;
    const char *meaning;
};

// A code without a row here gets the closing sentence of exceptionMeaning().
constexpr ExceptionWords kExceptions[] = {
    { proto::ExceptionCode::IllegalFunction,
        "illegal function: the sensor does not know this function code" },
    { proto::ExceptionCode::IllegalDataAddress,
        "illegal data address: the sensor has no such register" },
    { proto::ExceptionCode::IllegalDataValue, "illegal data value: the sensor refuses this value" },
    { proto::ExceptionCode::ServerDeviceFailure,
        "server device failure: the sensor failed while carrying out the request" },
    { proto::ExceptionCode::Acknowledge,
        "acknowledge: the sensor accepted the request and needs more time" },
    { proto::ExceptionCode::ServerDeviceBusy,
        "server device busy: the sensor is busy, try again later" },
    { proto::ExceptionCode::MemoryParityError, "memory parity error" },
    { proto::ExceptionCode::GatewayPathUnavailable, "gateway path unavailable" },
    { proto::ExceptionCode::GatewayTargetFailed, "gateway target device failed to respond" },
};

// The bytes as hex, the first 32 of them.
std::string dump(const Bytes &bytes)
{
    constexpr std::size_t shown = 32;
    std::string out;
    for (std::size_t i = 0; i < bytes.size() && i < shown; ++i) {
        if (i > 0)
            out += ' ';
        out += formatHex(bytes[i]);
    }
    // The total is given only when something was cut: 32 bytes are shown whole, 40 show the first
    // 32 and then "... (40 bytes)".
    if (bytes.size() > shown)
        out += " ... (" + std::to_string(bytes.size()) + " bytes)";
    return out;
}

// What would let this user open the device, then who may open it.
std::string permissionAdvice(const DeviceAccess &a)
{
    // Each piece of advice opens with a semicolon because openFailureText() appends it to a
    // sentence of its own.
    const std::string join = "; add yourself to the dialout group with 'sudo usermod -aG dialout "
                             "$USER' and log in again";
    // Without knowledge of the device's mode and group, the general advice is all that can be
    // given, and there are no facts to append.
    if (!a.known)
        return join;
    const std::string facts = " (" + modeText(a.mode) + " " + a.owner + ":" + a.group + ")";
    // Octal 060 is the group's read and write bits, and both must be set: mode 0660 passes, 0640
    // does not.
    const bool groupMayUse = (a.mode & 060) == 060;
    // A process keeps the groups it got at login. A user whom the group lists but this session
    // lacks therefore needs a new login, not another usermod.
    if (a.group == "dialout" && !a.inGroup)
        return (a.groupListsUser ? "; you are in the dialout group since this login began: log "
                                   "in again"
                                 : join)
            + facts;
    // Joining a group cannot help a member, so the mode is named as the obstacle when it withholds
    // access, and otherwise the facts are left to speak.
    if (a.inGroup && !groupMayUse)
        return "; you are in group " + a.group
            + ", but the device's mode does not let the group read and write it" + facts;
    if (a.inGroup)
        return "; you are in group " + a.group + " already" + facts;
    // Membership of dialout would change nothing while the device belongs to group root, so the
    // advice is to change the device's group.
    if (a.group == "root")
        return "; only root may open it; a udev rule (GROUP=\"dialout\", MODE=\"0660\") can "
               "give it to the dialout group"
            + facts;
    return "; only " + a.owner + " and group " + a.group + " may open it" + facts;
}

} // namespace

// The text is a literal from the table: it stays valid for the whole run and must not be freed.
const char *outcomeName(Outcome outcome)
{
    return wordsOf(outcome).name;
}

// Takes the byte as it came in the reply, so every value has to yield some text.
std::string exceptionMeaning(std::uint8_t code)
{
    for (const ExceptionWords &e : kExceptions) {
        if (e.code == static_cast<proto::ExceptionCode>(code))
            return e.meaning;
    }
    return "a code the Modbus standard does not define";
}

std::string describe(const Exchange &x, const RequestFrame &request, int timeoutMs)
{
    const std::string within = " within " + std::to_string(timeoutMs) + " ms";
    // Built up front for the outcomes whose cause can show in the bytes; the discarded count
    // appears only when it is not zero.
    const std::string bytes = " (" + dump(x.received)
        + (x.discarded ? ", and " + std::to_string(x.discarded) + " more bytes discarded" : "")
        + ")";
    switch (x.outcome) {
    case Outcome::Ok:
        return "a good reply";
    case Outcome::Late:
        // Rounded to whole milliseconds: 1203.6 is told as 1204.
        return "a late reply, " + std::to_string(std::lround(x.rttMs))
            + " ms after the request, past the " + std::to_string(timeoutMs) + " ms timeout";
    case Outcome::NoReply:
        return "no reply" + within;
    case Outcome::Echo:
        return "only the echo of the request came back" + within
            + ", no reply: the adapter echoes what it sends, the sensor did not answer";
    case Outcome::Incomplete:
        // Counts the bytes after the echo: 11 received with an echo of 8 are told as 3, though the
        // dump shows them from the start of the echo.
        return "an incomplete reply: " + std::to_string(x.received.size() - x.echoBytes) + " bytes"
            + (x.echoBytes ? " after the echo of the request" : "") + within + bytes;
    case Outcome::BadCrc:
        return "a reply that fails its CRC check, damaged on the line" + bytes;
    case Outcome::OtherAddress:
        return "a reply from address " + std::to_string(x.check.address) + " instead of "
            + std::to_string(answeringAddress(request)) + bytes;
    case Outcome::OtherFunction:
        // The function code is the second byte of the reply, which begins after any echo: with 8
        // echoed bytes it is received[9]. A reply too short to hold it gives "?" instead of a read
        // past the end.
        return "a reply with function code "
            + (x.received.size() > x.echoBytes + 1 ? formatHex(x.received[x.echoBytes + 1])
                                                   : std::string("?"))
            + " instead of " + formatHex(request[1]) + bytes;
    case Outcome::WrongByteCount:
        return "a reply with the wrong number of data bytes" + bytes;
    case Outcome::WrongContent:
        return "a reply that does not confirm the request" + bytes;
    case Outcome::Exception:
        return "exception " + formatHex(x.check.exceptionCode) + " from address "
            + std::to_string(x.check.address) + ", " + exceptionMeaning(x.check.exceptionCode);
    case Outcome::DeviceLost:
        return "the port went away (the adapter unplugged, or the other end closed)";
    }
    // The switch has no default, so compilers that check enums can warn of an outcome without a
    // case; this line serves values outside the cases.
    return "?";
}

std::string hint(Outcome outcome)
{
    switch (outcome) {
    case Outcome::NoReply:
    case Outcome::Echo:
        return "check the wiring (A and B), the power, the address (read-address or scan finds "
               "it) and the baud rate";
    case Outcome::BadCrc:
    case Outcome::Incomplete:
        return "check the wiring, the termination and the baud rate; another device may be "
               "talking at the same time";
    case Outcome::OtherAddress:
        return "another device answered: two devices may share an address";
    case Outcome::Late:
        return "the sensor answers slower than the timeout: raise --timeout-ms";
    // An empty string means there is nothing to advise, as for a good reply, an exception or a
    // lost port.
    default:
        return {};
    }
}

std::string openFailureText(const OpenFailure &why, const std::string &device, int port)
{
    const std::string com = "COM" + std::to_string(port);
    // Both names are given for a COM port, such as "COM5 (/dev/ttyUSB0)", so the user sees which
    // path the number led to.
    const std::string what = port > 0 ? com + " (" + device + ")" : device;
    switch (why.error) {
    // Worded by the COM number alone, so this error presumes a port above 0.
    case OpenError::NoSuchPort:
        return com + " has no device: give --device PATH, or set RN6402K_" + com
            + " to the device's path";
    case OpenError::NotFound: {
        std::string text = "cannot open " + what + ": no such device; is the adapter plugged in?";
        // The variable, RN6402K_COM5 for port 5, is mentioned only when a COM number was used; it
        // has no bearing on a path given directly.
        if (port > 0)
            text += " RN6402K_" + com + " sets the device of " + com;
        return text;
    }
    case OpenError::Busy:
        return "cannot open " + what
            + ": it is busy, another program holds it (the window, another rn6402k-cli, a "
              "terminal program); close that first";
    case OpenError::PermissionDenied:
        return "cannot open " + what + ": permission denied" + permissionAdvice(why.access);
    case OpenError::PathTooLong:
        return "cannot open " + what + ": the path is longer than the system takes";
    // Both take the general sentence below, with the system's own text when there is one.
    case OpenError::None:
    case OpenError::Other:
        break;
    }
    return "cannot open " + what + ": "
        + (why.systemText.empty() ? std::string("unknown error") : why.systemText)
        + "; is it a serial port?";
}

std::string commSetProblemText(const CommSetReading &reading, const std::string &path)
{
    switch (reading.problem) {
    // Leaves the switch for the closing line, which says that the file is usable.
    case CommSetProblem::None:
        break;
    case CommSetProblem::Missing:
        return "there is no " + path;
    case CommSetProblem::Directory:
        return path + " is a folder, not a file";
    case CommSetProblem::NotAFile:
        return path + " is not a regular file (a FIFO, a device or a socket)";
    case CommSetProblem::Unreadable:
        // strerror() needs the errno value of the failed read, so reading.error must carry it.
        return path + " cannot be read: " + std::strerror(reading.error);
    case CommSetProblem::Empty:
        return path + " is empty";
    case CommSetProblem::NotText:
        return path + " is not text: it should hold one line such as 4,9600";
    case CommSetProblem::OutOfRange:
        return path + " holds a number out of range (port and baud rate, such as 4,9600)";
    case CommSetProblem::Malformed:
        return path + " is not a port and a baud rate such as 4,9600";
    }
    return path + " is usable";
}

} // namespace rn::cli
