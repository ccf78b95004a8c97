#include "app/frmmain.h"

#include "app/receive.h"
#include "app/startup.h"
#include "device_config/address.h"
#include "device_config/calibration.h"
#include "exchange/linewatch.h"
#include "measurement/polling.h"
#include "measurement/query.h"

namespace rn {

namespace {

// Counts a handler while it runs.
class Running {
public:
    explicit Running(int &count) : m_count(count) { ++m_count; }
    ~Running() { --m_count; }
    Running(const Running &) = delete;
    Running &operator=(const Running &) = delete;

private:
    int &m_count;
};

} // namespace

FrmMain::FrmMain(CommControl &comm, MessageBoxes &boxes, const std::string &appDir)
    : FrmMain(comm, boxes, locateSettings(appDir))
{
}

FrmMain::FrmMain(CommControl &comm, MessageBoxes &boxes, SettingsFiles settings)
    : w(comm, boxes), m_settings(std::move(settings))
{
    w.settingsFile = m_settings.save;
    if (m_settings.read != m_settings.save)
        w.settingsReadFrom = m_settings.read;
    w.ui.combo1.onClick = [this] { portSelection(w); };
    w.comm.onComm = [this] { mscomm1OnComm(); };
    w.comm.onTakenIn = [this](std::span<const std::uint8_t> bytes) {
        // Bytes discarded by a handler's flush are seen from inside that handler, which shows
        // the result when it is done. Otherwise every handler under way waits in a message box,
        // and the footer follows at once.
        if (exchangeBytes(w, bytes) && m_running == w.openBoxes)
            done();
    };
    w.comm.tapAwaits = [this] { return w.line.exchange.wholeReplyAwaited(); };
    w.line.decided
        = [this](const ExchangeOutcome &outcome, const RequestFrame &request, ReplyRule rule) {
              if (rule == ReplyRule::RegisterRead)
                  measurementDecided(outcome, request);
          };
    w.beforeBox = [this] {
        if (changed)
            changed();
    };
}

void FrmMain::done()
{
    updatePortLabel(w);
    if (changed)
        changed();
}

void FrmMain::showNotice(const std::string &text)
{
    w.ui.label4.notice = text;
    done();
}

void FrmMain::keep(const Reading &reading)
{
    history.add(reading);
    if (readingKept)
        readingKept(reading);
}

// A good reply is kept by the receive handler, with the values it showed; a failed one is a gap.
void FrmMain::measurementDecided(const ExchangeOutcome &outcome, const RequestFrame &request)
{
    if (!keepHistory || outcome.outcome == Outcome::Ok || outcome.outcome == Outcome::Late)
        return;
    Reading gap;
    gap.time = wallClock();
    gap.address = outcome.address ? outcome.address : request[0];
    gap.outcome = outcome.outcome;
    keep(gap);
}

void FrmMain::measurementShown(const ShownMeasurement &shown)
{
    if (!keepHistory)
        return;
    Reading reading;
    reading.time = wallClock();
    reading.address = shown.address;
    reading.temperature = shown.temperature;
    reading.humidity = shown.humidity;
    reading.outcome = Outcome::Ok;
    // The footer judged the same bytes as they came in, before this handler ran.
    if (const auto &last = w.line.last;
        last && (last->outcome == Outcome::Ok || last->outcome == Outcome::Late)) {
        reading.outcome = last->outcome;
        // From the exchange's own times, not the footer's whole milliseconds: the log keeps a
        // tenth, as the CLI's does.
        const ExchangeRecord &x = w.line.exchange.record();
        reading.rttMs = x.lastBytes > x.sent
            ? std::chrono::duration<double, std::milli>(x.lastBytes - x.sent).count()
            : static_cast<double>(last->time.count());
    }
    keep(reading);
}

// Only a request that went out is marked.
void FrmMain::mark(History::MarkerKind kind, std::uint64_t requestsBefore, std::string text)
{
    if (!keepHistory || w.line.requests == requestsBefore)
        return;
    history.addMarker(wallClock(), kind, std::move(text));
    if (markerKept)
        markerKept();
}

void FrmMain::load()
{
    const Running running(m_running);
    startup(w, m_settings);
    done();
}

void FrmMain::chooseCombo1(int index)
{
    const Running running(m_running);
    w.ui.combo1.setListIndex(index);
    done();
}

void FrmMain::typeCombo1(const std::string &text)
{
    const Running running(m_running);
    w.ui.combo1.typeText(text);
    done();
}

void FrmMain::chooseCombo2(int index)
{
    const Running running(m_running);
    w.ui.combo2.setListIndex(index);
    done();
}

void FrmMain::typeCombo2(const std::string &text)
{
    const Running running(m_running);
    w.ui.combo2.typeText(text);
    done();
}

void FrmMain::cmdComClick()
{
    const Running running(m_running);
    saveSettings(w, m_settings);
    done();
}

void FrmMain::comDoOnceClick()
{
    const Running running(m_running);
    measurementQuery(w);
    done();
}

void FrmMain::cmdOneMClick()
{
    const Running running(m_running);
    startPolling(w);
    done();
}

void FrmMain::cmdStopOnceClick()
{
    const Running running(m_running);
    stopPolling(w);
    done();
}

void FrmMain::timer2Timer()
{
    const Running running(m_running);
    // A tick while a message box is on screen is skipped, so refusals never pile up boxes.
    if (w.openBoxes > 0)
        return;
    pollTick(w);
    done();
}

void FrmMain::mscomm1OnComm()
{
    const Running running(m_running);
    const std::optional<ShownMeasurement> shown = receiveHandler(w);
    if (shown)
        measurementShown(*shown);
    if (w.comm.commEvent() == CommControl::EventDeviceLost)
        exchangeLost(w);
    done();
}

void FrmMain::replyDeadlineTimer()
{
    const Running running(m_running);
    // A reply cut short is judged on the bytes that did come.
    w.comm.takeInHeld();
    exchangeDeadline(w);
    done();
}

void FrmMain::cmdSetClick(int index)
{
    const Running running(m_running);
    const std::uint64_t before = w.line.requests;
    // Taken before the handler: a message box it opens lets the operator edit the field.
    const std::string entry = index >= 0 && index < static_cast<int>(w.ui.txtsetValue.size())
        ? w.ui.txtsetValue[static_cast<std::size_t>(index)].text
        : std::string();
    writeCalibration(w, index);
    mark(History::MarkerKind::Calibration, before,
        fillText(windowText(texts::kCalibrationValue),
            { windowText(index == 0 ? texts::kTemperatureOffset : texts::kHumidityOffset),
                entry }));
    done();
}

void FrmMain::cmdChangeIDClick()
{
    const Running running(m_running);
    const std::uint64_t before = w.line.requests;
    const std::string from = w.ui.txtSetID[0].text;
    const std::string to = w.ui.txtSetID[1].text;
    changeAddress(w);
    mark(History::MarkerKind::Address, before,
        fillText(windowText(texts::kAddressChange), { from, to }));
    done();
}

void FrmMain::cmdReadAddClick()
{
    const Running running(m_running);
    readAddress(w);
    done();
}

} // namespace rn
