#include "measurement/polling.h"

#include "measurement/query.h"
#include "protocol/numbers.h"

#include <optional>
#include <string>

namespace rn {

namespace {

constexpr double kShortestInterval = 50;
constexpr double kLongestInterval = 60000;
constexpr double kLargestCount = 65535;

// The poll counter lives only in its caption.
double pollCount(const Window &w)
{
    return readNumber(w.ui.lblCounter.caption).value_or(0);
}

void setPollCount(Window &w, double count)
{
    w.ui.lblCounter.caption = std::to_string(static_cast<long long>(count));
}

} // namespace

void startPolling(Window &w)
{
    Controls &ui = w.ui;
    ui.pictureShowVisible = true;
    ui.lblCounter.caption = "1";
    w.st.errCount = 1;
    ui.lblErrCounter.caption = "1";

    const std::optional<double> entry = readNumber(ui.txtTimerSet.text);
    if (!entry || integerPart(*entry) < kShortestInterval
        || integerPart(*entry) > kLongestInterval) {
        w.msgBox(WindowMessage::BadInterval);
        return;
    }
    // Rounded, not cut: 60000.7 passes the range test on its integer part and runs at 60001.
    ui.timer2.setInterval(toInt32(*entry).value_or(0));
    ui.timer2.setEnabled(true);
}

void pollTick(Window &w)
{
    Controls &ui = w.ui;
    if (!isNumeric(ui.txtDataLength.text))
        ui.txtDataLength.text = "1";
    if (pollCount(w) > kLargestCount)
        setPollCount(w, 0);
    if (!w.st.portReady)
        return;
    // Counted before the query, so a refused field or a closed port still counts as a poll.
    setPollCount(w, pollCount(w) + 1);
    measurementQuery(w);
}

void stopPolling(Window &w)
{
    w.ui.pictureShowVisible = true;
    w.ui.timer2.setEnabled(false);
}

} // namespace rn
