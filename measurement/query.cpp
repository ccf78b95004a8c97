/*
 * Builds one register-read request from the window's fields and sends it. The fields are tested
 * first, then the port, and a failure there returns before the receive side or the recorded
 * request is touched. The reply length, threshold, mode and request are set before the bytes go
 * out, so they are in place when a reply comes.
 */
#include "measurement/query.h"

#include "exchange/linewatch.h"
#include "exchange/sendsequence.h"
#include "protocol/hex.h"
#include "protocol/numbers.h"
#include "protocol/requests.h"

#include <optional>
#include <string>
#include <vector>

namespace rn {

namespace {

// A frame byte from a field; a value that does not fit gives 0.
std::uint8_t fieldByte(const std::string &text, bool integerPartFirst)
{
    const std::optional<double> number = readNumber(text);
    if (!number)
        return 0;
    // 3.7 gives 3 when the integer part is taken first and 4 when it is rounded.
    return toByte(integerPartFirst ? integerPart(*number) : *number).value_or(0);
}

} // namespace

void measurementQuery(Window &w)
{
    Controls &ui = w.ui;
    ui.pictureShowVisible = true;
    w.st.cmdEcho.clear();

    const struct {
        const std::string &text;
        WindowMessage message;
    } fields[] = {
        { ui.txtStationID.text, WindowMessage::BadStationId },
        { ui.txtFunID.text, WindowMessage::BadFunction },
        { ui.txtDataLength.text, WindowMessage::BadLength },
        { ui.txtStartID.text, WindowMessage::BadStart },
    };
    for (const auto &field : fields) {
        if (!isNumeric(field.text)) {
            w.msgBox(field.message);
            return;
        }
    }
    // Judged on its integer part, as the frame byte is below: 2.9 passes as 2, while 0.9 is
    // refused.
    const double count = integerPart(readNumber(ui.txtDataLength.text).value_or(0));
    if (count < 1 || count > 2) {
        w.msgBox(WindowMessage::LengthOutOfRange);
        return;
    }
    ui.txtState.text.clear();

    if (!w.comm.portOpen()) {
        w.msgBox(WindowMessage::QueryPortClosed);
        ui.lamp.show(Lamp::NotConnected);
        // While this is false pollTick returns before it queries, so the timer does not raise the
        // message again at each tick.
        w.st.portReady = false;
        return;
    }
    ui.lamp.show(Lamp::Yellow);
    prepareReceive(w);

    // The function code is rounded, not cut.
    RequestFrame frame
        = readRequest(fieldByte(ui.txtStationID.text, true), fieldByte(ui.txtFunID.text, false),
            fieldByte(ui.txtStartID.text, true), fieldByte(ui.txtDataLength.text, true));
    applyCrc(w, frame);

    // Address, function code, byte count and two CRC bytes make 5, and each register adds 2: 7
    // bytes for one register, 9 for two.
    w.st.replyLen = static_cast<std::int16_t>(5 + 2 * frame[5]);
    w.comm.setRThreshold(w.st.replyLen);
    w.st.opMode = Operation::Measurement;
    w.st.request = frame;
    w.st.requestSent = w.comm.output(std::vector<std::uint8_t>(frame.begin(), frame.end()));
    if (w.st.requestSent)
        exchangeStarted(w, frame, ReplyRule::RegisterRead);

    w.st.cmdEcho = requestEcho(frame);
    ui.txtCommand.text = w.st.cmdEcho;
}

} // namespace rn
