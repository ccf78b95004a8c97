/*
 * Sends a configuration request and readies the receive side for its reply. Old input is dropped
 * and the receive event disarmed before the CRC completes the frame, and the event threshold is
 * set only once the request, reply length and echo are recorded.
 */
#include "exchange/sendsequence.h"

#include "exchange/linewatch.h"
#include "protocol/crc16.h"
#include "protocol/hex.h"

#include <vector>

namespace rn {

void prepareReceive(Window &w)
{
    w.comm.setInBufferCount(0);
    w.comm.setInputLen(0);
    w.comm.setInputMode(1);
    w.comm.setRThreshold(0);
}

void applyCrc(Window &w, RequestFrame &frame)
{
    frame = withCrc(frame);
    w.st.hiByte = frame[6];
    w.st.loByte = frame[7];
}

void sendConfiguration(Window &w, RequestFrame frame, std::int16_t replyLen, std::int16_t threshold)
{
    w.st.opMode = Operation::Configuration;
    w.st.cmdEcho.clear();
    w.ui.txtState.text.clear();
    prepareReceive(w);
    applyCrc(w, frame);
    w.st.request = frame;
    // Cleared before the port test: with a closed port or a refused output it stays false and no
    // exchange is started.
    w.st.requestSent = false;
    w.st.replyLen = replyLen;
    w.st.cmdEcho = requestEcho(frame);
    w.comm.setRThreshold(threshold);
    w.ui.txtCommand.text = w.st.cmdEcho;
    if (w.comm.portOpen()) {
        w.ui.lamp.show(Lamp::Connected);
        w.st.requestSent = w.comm.output(std::vector<std::uint8_t>(frame.begin(), frame.end()));
        if (w.st.requestSent)
            exchangeStarted(w, frame, ReplyRule::ByFunction);
    } else {
        w.ui.lamp.show(Lamp::NotConnected);
    }
}

} // namespace rn
