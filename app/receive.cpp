#include "app/receive.h"

#include "measurement/decode.h"
#include "protocol/hex.h"
#include "protocol/reply.h"

#include <cstdint>
#include <string>
#include <vector>

namespace rn {

std::optional<ShownMeasurement> receiveHandler(Window &w)
{
    std::optional<ShownMeasurement> shown;
    // Every event counts, whatever its kind.
    w.countError();
    if (w.comm.commEvent() != CommControl::EvReceive)
        return shown;

    const std::vector<std::uint8_t> bytes = w.comm.input();
    w.comm.setInBufferCount(0);
    w.ui.txtState.text = replyDump(bytes);

    switch (w.st.opMode) {
    case Operation::Measurement:
        // A reply that does not answer the query is not a reading: the boxes keep the last good
        // one, and the lamp stays yellow until a good reply comes.
        if (const auto check = checkMeasurementReply(w.st, bytes, &w.line.exchange.record());
            !check || !check->ok()) {
            w.countError();
            return shown;
        }
        shown = showMeasurement(w, bytes);
        break;
    case Operation::Configuration:
        // Only an answer to the command just sent lends its address: the tail of a measurement
        // reply cut by the flush must not become the device's address.
        if (beginsAsAnswer(w.st.request, bytes)) {
            const std::string address = std::to_string(bytes.front());
            w.ui.txtSetID[0].text = address;
            w.ui.txtStationID.text = address;
        }
        break;
    case Operation::None:
        break;
    }
    w.ui.lamp.show(Lamp::Connected);
    return shown;
}

} // namespace rn
