#include "device_config/address.h"

#include "exchange/sendsequence.h"
#include "protocol/numbers.h"
#include "protocol/requests.h"
#include "protocol/sensorprotocol.h"

#include <optional>
#include <string>

namespace rn {

namespace {

// The integer part of an entry as a byte, if it is a number whose integer part lies in the range.
std::optional<std::uint8_t> addressEntry(const std::string &text, double lowest, double highest)
{
    const std::optional<double> number = readNumber(text);
    if (!number)
        return std::nullopt;
    const double whole = integerPart(*number);
    if (whole < lowest || whole > highest)
        return std::nullopt;
    return toByte(whole);
}

} // namespace

void changeAddress(Window &w)
{
    // Both entries are checked before anything changes, so a refusal leaves the pending
    // operation and the armed receive event as they were. The current address is only held to
    // what a frame byte carries: 0 and 250 go out as typed.
    const std::optional<std::uint8_t> next = addressEntry(w.ui.txtSetID[1].text, 1, 249);
    const std::optional<std::uint8_t> current = addressEntry(w.ui.txtSetID[0].text, 0, 255);
    if (!next || !current) {
        w.msgBox(WindowMessage::BadAddressRange);
        return;
    }

    sendConfiguration(w, addressChangeRequest(*current, *next), 6, 6);
}

void readAddress(Window &w)
{
    // The send sequence computes the CRC again, the same two bytes. The event is armed at 6.
    sendConfiguration(
        w, addressReadRequest(), static_cast<std::int16_t>(proto::kAddressReplyLength), 6);
}

} // namespace rn
