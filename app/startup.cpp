#include "app/startup.h"

#include "exchange/linewatch.h"
#include "model/settingstext.h"
#include "model/windowtexts.h"
#include "protocol/hex.h"
#include "protocol/numbers.h"
#include "serial/access.h"
#include "settings/commset.h"

#include <cstddef>

namespace rn {

namespace {

std::string settingsText(std::int16_t rate)
{
    return std::to_string(rate) + ",N,8,1";
}

std::string elideRight(const std::string &text, std::size_t max)
{
    if (text.size() <= max)
        return text;
    std::size_t end = max - 1;
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80)
        --end;
    return text.substr(0, end) + "…";
}

// What would let this user open the device, or who may; short, for the footer.
std::string permissionText(const DeviceAccess &a)
{
    PermissionAdvice advice = PermissionAdvice::OwnerAndGroup;
    if (!a.known || (a.group == "dialout" && !a.inGroup && !a.groupListsUser))
        advice = PermissionAdvice::JoinDialout;
    else if (a.group == "dialout" && !a.inGroup)
        advice = PermissionAdvice::LogInAgain;
    else if (a.group == "root" && !a.inGroup)
        advice = PermissionAdvice::RootOnly;
    else if (a.inGroup)
        advice = (a.mode & 060) == 060 ? PermissionAdvice::InGroupWithRights
                                       : PermissionAdvice::InGroupWithoutRights;
    return fillText(
        windowText(permissionAdvice(advice).data()), { a.group, modeText(a.mode), a.owner });
}

// The footer's words for an outcome.
std::string outcomeText(const ExchangeOutcome &o)
{
    std::string text = windowText(outcomeWords(o.outcome).words);
    switch (o.outcome) {
    case Outcome::Ok:
    case Outcome::Late:
        text += o.anyAddress
            ? fillText(windowText(texts::kReplyTimeFrom),
                { std::to_string(o.time.count()), std::to_string(o.address) })
            : fillText(windowText(texts::kReplyTime), { std::to_string(o.time.count()) });
        break;
    case Outcome::NoReply:
        text += fillText(windowText(texts::kNoReplyWithin), { std::to_string(o.time.count()) });
        break;
    case Outcome::Incomplete:
        text += fillText(windowText(texts::kReceivedBytes), { std::to_string(o.received) });
        break;
    case Outcome::OtherAddress:
        text += " " + std::to_string(o.address);
        break;
    case Outcome::Exception:
        text += " " + formatHex(o.exceptionCode);
        if (const std::string_view meaning = exceptionMeaning(o.exceptionCode); !meaning.empty())
            text += " " + windowText(meaning.data());
        break;
    case Outcome::BadCrc:
    case Outcome::OtherFunction:
    case Outcome::WrongByteCount:
    case Outcome::WrongContent:
    case Outcome::Echo:
    case Outcome::DeviceLost:
        break;
    }
    return text;
}

// How often each outcome came, one line each.
std::string outcomeCounts(const LineWatch &line)
{
    std::string text = windowText(texts::kCountsSince);
    for (const auto &row : kOutcomeWords) {
        const std::int32_t n = line.counts[static_cast<std::size_t>(row.outcome)];
        // Rarer than the rest: named once it has happened.
        if (row.outcome != Outcome::Late || n > 0)
            text += "\n" + windowText(row.counted) + " " + std::to_string(n);
    }
    if (line.discarded > 0)
        text += "\n"
            + fillText(windowText(texts::kDiscardedBytes), { std::to_string(line.discarded) });
    return text;
}

// The rate the save action would take from Combo2: the chosen entry, or with none chosen the
// entry the field shows; any other text keeps the current rate rather than saving one the
// operator never saw.
std::optional<std::int16_t> chosenRate(const Combo &rates)
{
    std::optional<std::size_t> chosen;
    if (rates.listIndex >= 0 && rates.listIndex < static_cast<int>(rates.items.size())) {
        chosen = static_cast<std::size_t>(rates.listIndex);
    } else {
        for (std::size_t k = 0; k < rates.items.size(); ++k) {
            if (rates.items[k] == rates.text) {
                chosen = k;
                break;
            }
        }
    }
    if (!chosen)
        return std::nullopt;
    if (const std::optional<double> rate = readNumber(rates.items[*chosen]))
        return toInt16(*rate);
    return std::nullopt;
}

} // namespace

void openOnComm(Window &w)
{
    w.comm.setRThreshold(1);
    w.comm.setInputMode(1);
}

void startup(Window &w, const SettingsFiles &settings)
{
    CommControl &comm = w.comm;

    w.ui.pictureShowVisible = true;

    // A missing or malformed file reads as port 0 and rate 0: no port is selected and the rate
    // falls back to 9600 below.
    const CommSettings stored = readCommSet(settings.read).value_or(CommSettings {});
    w.st.commNum = stored.port;
    w.st.commRate = stored.rate;

    w.ui.txtStationID.text = "1";

    comm.setCommPort(w.st.commNum);
    comm.setInputMode(1);
    comm.setInputLen(0);
    comm.setInBufferCount(0);
    comm.setOutBufferCount(0);
    comm.setSThreshold(0);
    comm.setRThreshold(1);
    comm.setInputMode(1);

    if (w.st.commRate == 0)
        w.st.commRate = 9600;
    setSettings(comm, settingsText(w.st.commRate));

    Combo &rates = w.ui.combo2;
    for (std::size_t k = 0; k < rates.items.size(); ++k) {
        const std::optional<double> rate = readNumber(rates.items[k]);
        if (rate && *rate == w.st.commRate)
            rates.setListIndex(static_cast<int>(k));
    }

    Combo &ports = w.ui.combo1;
    const std::string wanted = "COM" + std::to_string(w.st.commNum);
    for (std::size_t i = 0; i < ports.items.size(); ++i) {
        if (ports.items[i] != wanted)
            continue;
        ports.setListIndex(static_cast<int>(i));
        if (!comm.portOpen()) {
            updatePortLabel(w);
            w.msgBox(WindowMessage::PortCannotOpen, MsgIcon::None, std::to_string(w.st.commNum));
            w.st.portReady = false;
        }
        break;
    }
    updatePortLabel(w);
}

namespace {

// The first steps both port actions share: close the port, then take the chosen entry's port
// number. False when no entry is chosen (the operator has been told).
bool closeAndTakePort(Window &w)
{
    CommControl &comm = w.comm;
    if (comm.portOpen())
        comm.setPortOpen(false);
    const int index = w.ui.combo1.listIndex;
    if (index < 0) {
        updatePortLabel(w);
        w.msgBox(WindowMessage::ChoosePort);
        return false;
    }
    comm.setCommPort(static_cast<std::int16_t>(index + 1));
    w.st.commNum = comm.commPort();
    return true;
}

} // namespace

void portSelection(Window &w)
{
    CommControl &comm = w.comm;
    if (!closeAndTakePort(w))
        return;
    setSettings(comm, settingsText(w.st.commRate));
    if (comm.portOpen()) {
        updatePortLabel(w);
        return;
    }
    // A failed opening shows nothing here: the footer says why, and the next query reports the
    // closed port.
    comm.setPortOpen(true);
    openOnComm(w);
    w.st.portReady = true;
    updatePortLabel(w);
}

void saveSettings(Window &w, const SettingsFiles &settings)
{
    CommControl &comm = w.comm;
    if (!closeAndTakePort(w))
        return;

    if (const std::optional<std::int16_t> rate = chosenRate(w.ui.combo2))
        w.st.commRate = *rate;
    setSettings(comm, settingsText(w.st.commRate));

    if (comm.portOpen()) {
        updatePortLabel(w);
        w.msgBox(WindowMessage::PortInUse, MsgIcon::Exclamation);
        return;
    }
    comm.setPortOpen(true);
    openOnComm(w);
    w.st.portReady = true;
    updatePortLabel(w);

    // A folder that cannot be made is reported by the write, in the operator's words.
    if (settings.inUserConfig)
        makeSettingsFolder(settings.save);
    const std::optional<CommSetWriteFailure> failure
        = writeCommSet(settings.save, CommSettings { w.st.commNum, w.st.commRate });
    if (!failure)
        w.settingsReadFrom.clear(); // the saved file is the one read from now on
    if (failure)
        w.msgBox(WindowMessage::SaveFailed, MsgIcon::Exclamation, commSetFailureText(*failure));
    else
        w.msgBox(WindowMessage::Saved);
}

void updatePortLabel(Window &w)
{
    const PortStatus status = w.comm.status();
    const LineSettings line = w.comm.lineSettings();
    const std::string settings = std::to_string(line.baud) + " " + framingText(line);
    // The window's port, not the component's: the component has a port even when none was
    // chosen.
    const int port = w.st.commNum;
    FooterLabel &footer = w.ui.label4;
    footer.squeezeAt = 0;
    footer.squeezeLength = 0;
    std::string text;
    if (port < 1) {
        text = fillText(windowText(texts::kNoPortChosen), { settings });
    } else if (port > 16 || status.lastError == OpenError::NoSuchPort
        || (status.device.empty() && !status.open)) {
        text = "COM" + std::to_string(port) + " " + settings + windowText(texts::kNoSuchPort);
    } else {
        text = "COM" + std::to_string(port) + " ";
        footer.squeezeAt = text.size();
        footer.squeezeLength = status.device.size();
        text += status.device + " " + settings + " ";
        if (status.open)
            text += windowText(texts::kPortIsOpen);
        else if (status.lastError == OpenError::PermissionDenied)
            text += permissionText(status.access);
        else if (status.lastError == OpenError::Other && !status.lastErrorText.empty())
            text += fillText(
                windowText(texts::kOpenFailedBecause), { elideRight(status.lastErrorText, 24) });
        else
            text += windowText(openErrorWords(status.lastError).data());
    }
    // Combo2 is read only by the save action: a rate chosen there is not yet the line's.
    if (const std::optional<std::int16_t> chosen = chosenRate(w.ui.combo2);
        chosen && *chosen != line.baud)
        text += fillText(windowText(texts::kRateChosen), { std::to_string(*chosen) });
    if (w.line.last)
        text += " | " + outcomeText(*w.line.last);
    if (!footer.notice.empty())
        text += " | " + footer.notice;
    footer.caption = text;
    footer.toolTip = text + "\n" + outcomeCounts(w.line);
    if (!w.settingsFile.empty()) {
        footer.toolTip += "\n" + fillText(windowText(texts::kSettingsFile), { w.settingsFile });
        if (!w.settingsReadFrom.empty())
            footer.toolTip
                += fillText(windowText(texts::kSettingsReadFrom), { w.settingsReadFrom });
    }
}

} // namespace rn
