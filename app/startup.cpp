#include "app/startup.h"

#include "exchange/linewatch.h"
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
    const std::string denied = "权限不足";
    if (!a.known || (a.group == "dialout" && !a.inGroup && !a.groupListsUser))
        return denied + "。请运行 sudo usermod -aG dialout $USER 后重新登录";
    if (a.group == "dialout" && !a.inGroup)
        return denied + "：已加入 dialout 组，请重新登录";
    if (a.group == "root" && !a.inGroup)
        return denied + "：仅 root 可打开，可用 udev 规则交给 dialout 组";
    const std::string facts = denied + "（" + a.group + " 组，" + modeText(a.mode) + "）";
    if (a.inGroup)
        return facts + ((a.mode & 060) == 060 ? "：已在该组" : "：该组无读写权限");
    return facts + "：仅 " + a.owner + " 与该组可打开";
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
    comm.setSettings(settingsText(w.st.commRate));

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
            w.msgBox("请检查串口端口,串口端口" + std::to_string(w.st.commNum) + "无法打开!",
                MsgIcon::None, "TAVU系统出错提示");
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
        w.msgBox("请选择端口");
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
    comm.setSettings(settingsText(w.st.commRate));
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
    comm.setSettings(settingsText(w.st.commRate));

    if (comm.portOpen()) {
        updatePortLabel(w);
        w.msgBox("所选的串行端口已被其他设备所使用!", MsgIcon::Exclamation, "系统信息");
        return;
    }
    comm.setPortOpen(true);
    openOnComm(w);
    w.st.portReady = true;
    updatePortLabel(w);

    // A folder that cannot be made is reported by the write, in the operator's words.
    if (settings.inUserConfig)
        makeSettingsFolder(settings.save);
    const std::optional<std::string> failure
        = writeCommSet(settings.save, CommSettings { w.st.commNum, w.st.commRate });
    if (!failure)
        w.settingsReadFrom.clear(); // the saved file is the one read from now on
    if (failure)
        w.msgBox("串口设置保存失败：" + *failure, MsgIcon::Exclamation, "系统信息");
    else
        w.msgBox("串口设置保存成功", MsgIcon::None, "系统提示");
}

void updatePortLabel(Window &w)
{
    const PortStatus status = w.comm.status();
    const std::optional<LineSettings> line = lineSettings(w.comm.settings());
    const std::string settings
        = line ? std::to_string(line->baud) + " " + line->framing : w.comm.settings();
    // The window's port, not the component's: the component has a port even when none was
    // chosen.
    const int port = w.st.commNum;
    FooterLabel &footer = w.ui.label4;
    footer.squeezeAt = 0;
    footer.squeezeLength = 0;
    std::string text;
    if (port < 1) {
        text = "未选择串口 " + settings;
    } else if (port > 16 || status.lastError == OpenError::NoSuchPort
        || (status.device.empty() && !status.open)) {
        text = "COM" + std::to_string(port) + " " + settings
            + "：没有这个串口（只有 COM1 至 COM16）";
    } else {
        text = "COM" + std::to_string(port) + " ";
        footer.squeezeAt = text.size();
        footer.squeezeLength = status.device.size();
        text += status.device + " " + settings + " ";
        if (status.open) {
            text += "已打开";
        } else {
            switch (status.lastError) {
            case OpenError::None:
            case OpenError::NoSuchPort:
                text += "未打开";
                break;
            case OpenError::NotFound:
                text += "打开失败：找不到该设备";
                break;
            case OpenError::Busy:
                text += "打开失败：已被其他程序占用";
                break;
            case OpenError::PermissionDenied:
                text += permissionText(status.access);
                break;
            case OpenError::PathTooLong:
                text += "打开失败：设备路径过长";
                break;
            case OpenError::Other:
                text += "打开失败";
                if (!status.lastErrorText.empty())
                    text += "：" + elideRight(status.lastErrorText, 24);
                break;
            }
        }
    }
    // Combo2 is read only by the save action: a rate chosen there is not yet the line's.
    if (const std::optional<std::int16_t> chosen = chosenRate(w.ui.combo2);
        chosen && line && *chosen != line->baud)
        text += " (已选 " + std::to_string(*chosen) + "，按“保存设置”后生效)";
    if (w.line.last)
        text += " | " + outcomeText(*w.line.last);
    footer.caption = text;
    footer.toolTip = text + "\n" + outcomeCounts(w.line);
    if (!w.settingsFile.empty()) {
        footer.toolTip += "\n设置文件：" + w.settingsFile;
        if (!w.settingsReadFrom.empty())
            footer.toolTip += "（启动时读取：" + w.settingsReadFrom + "）";
    }
}

} // namespace rn
