#pragma once

// Every text the window and its trend window show, and nowhere else: the layers below hand up
// codes (an outcome, a step that failed with its errno, a port's open error) and the window turns
// them into words here. It lives in the window model because that is the lowest layer that shows
// them: the layout table's captions are here, and the handlers below the composition (query,
// polling, calibration, address) open message boxes.
//
// Qt Linguist reads this file. A translation starts with
//   lupdate -tr-function-alias QT_TRANSLATE_NOOP+=RN_TR_NOOP model/windowtexts.h -ts
//   rn6402k-tool_en.ts
// and lrelease turns the edited .ts into the .qm a QTranslator loads. Patterns take their values
// as %1, %2 (fillText), so a translation may put them in any order. The window's texts pass
// through windowText() where they are applied, and the layout's captions through the view.

#include "protocol/outcome.h"
#include "serial/commcontrol.h"
#include "settings/commset.h"

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <iterator>
#include <string>
#include <string_view>

// Marks a text for lupdate; the text itself is the value. The core is plain C++, so this stands
// in for Qt's QT_TRANSLATE_NOOP.
#define RN_TR_NOOP(context, text) text

namespace rn {

// Looks a text of context "Window" up in the operator's language. The window sets it (Qt's
// translators); unset, and for a text without a translation, each text is its own.
using TextLookup = std::string (*)(const char *text);
inline TextLookup windowTextLookup = nullptr;

inline std::string windowText(const char *text)
{
    if (!text)
        return {};
    return windowTextLookup ? windowTextLookup(text) : std::string(text);
}

// A pattern with %1..%9 replaced by the values, in one pass.
inline std::string fillText(
    std::string_view pattern, std::initializer_list<std::string_view> values)
{
    std::string out;
    out.reserve(pattern.size());
    for (std::size_t i = 0; i < pattern.size(); ++i) {
        if (pattern[i] == '%' && i + 1 < pattern.size() && pattern[i + 1] >= '1'
            && pattern[i + 1] <= '9') {
            const auto k = static_cast<std::size_t>(pattern[i + 1] - '1');
            if (k < values.size()) {
                out += *(values.begin() + k);
                ++i;
                continue;
            }
        }
        out += pattern[i];
    }
    return out;
}

// Title of message boxes that have none of their own.
inline constexpr const char *kAppTitle = RN_TR_NOOP("Window", "RN6402K温湿度传感器工具软件");

namespace texts {

// The window's title and the captions of its controls, as the layout table places them.
inline constexpr const char *kTitle = RN_TR_NOOP("Window", "RN6402K温湿度传感器工具软件 V17.4.6");
inline constexpr const char *kSerialFrame = RN_TR_NOOP("Window", "串口设置");
inline constexpr const char *kPortLabel = RN_TR_NOOP("Window", "串口号");
inline constexpr const char *kRateLabel = RN_TR_NOOP("Window", "波特率");
inline constexpr const char *kSaveSettings = RN_TR_NOOP("Window", "保存设置");
inline constexpr const char *kModbusFrame = RN_TR_NOOP("Window", "MODBUS设置");
inline constexpr const char *kAddressLabel = RN_TR_NOOP("Window", "设备地址");
inline constexpr const char *kFunctionLabel = RN_TR_NOOP("Window", "功 能 码");
inline constexpr const char *kStartLabel = RN_TR_NOOP("Window", "起始地址");
inline constexpr const char *kLengthLabel = RN_TR_NOOP("Window", "数据长度");
inline constexpr const char *kViewFrame = RN_TR_NOOP("Window", "观察窗");
inline constexpr const char *kTemperatureValue = RN_TR_NOOP("Window", "温度值");
inline constexpr const char *kHumidityValue = RN_TR_NOOP("Window", "湿度值");
inline constexpr const char *kCommandFrame = RN_TR_NOOP("Window", "二次开发命令观察窗口");
inline constexpr const char *kSentCommand = RN_TR_NOOP("Window", "发送命令:");
inline constexpr const char *kStatusFrame = RN_TR_NOOP("Window", "运行状态指示");
inline constexpr const char *kLampTip = RN_TR_NOOP("Window", "数据采集通讯状态指示");
inline constexpr const char *kErrorRateTip = RN_TR_NOOP("Window", "误码率");
inline constexpr const char *kCountTip = RN_TR_NOOP("Window", "测试统计");
inline constexpr const char *kQueryFrame = RN_TR_NOOP("Window", "数据查询操作");
inline constexpr const char *kIntervalLabel = RN_TR_NOOP("Window", "定时时长(ms)");
inline constexpr const char *kOnce = RN_TR_NOOP("Window", "单次");
inline constexpr const char *kCycle = RN_TR_NOOP("Window", "循环");
inline constexpr const char *kStop = RN_TR_NOOP("Window", "停止");
inline constexpr const char *kCalibrationFrame = RN_TR_NOOP("Window", "水份校准参数");
inline constexpr const char *kTemperatureOffset = RN_TR_NOOP("Window", "温度校正值");
inline constexpr const char *kHumidityOffset = RN_TR_NOOP("Window", "湿度校正值");
inline constexpr const char *kSet = RN_TR_NOOP("Window", "设置");
// The two range hints rely on the label wrapping inside the run of spaces, so the second sentence
// starts the second line: 48 spaces between the two sentences, in two runs of 24.
inline constexpr const char *kTemperatureRangeHint = RN_TR_NOOP("Window",
    "值范围为：-500-500"
    "                        "
    "                        "
    "即调整范围：-5度到+5度");
inline constexpr const char *kHumidityRangeHint = RN_TR_NOOP("Window",
    "值范围为：-1000-1000"
    "                        "
    "                        "
    "即调整范围：-10%RH到+10%RH");
inline constexpr const char *kDisplayOffsetFrame = RN_TR_NOOP("Window", "显示修正值");
inline constexpr const char *kTemperatureError = RN_TR_NOOP("Window", "温度误差校正值");
inline constexpr const char *kHumidityError = RN_TR_NOOP("Window", "湿度误差校正值");
inline constexpr const char *kAddressFrame = RN_TR_NOOP("Window", "设备ID修改操作(子功能号0x0B )");
// 宋体 sets each blank at half a Chinese character: the two entry boxes sit in the gap.
inline constexpr const char *kChangeAddressFromTo = RN_TR_NOOP("Window", "将地址       改为");
inline constexpr const char *kExecute = RN_TR_NOOP("Window", "执行");
inline constexpr const char *kAddressRangeHint = RN_TR_NOOP("Window", "地址值范围为：1-249");
inline constexpr const char *kReadAddress = RN_TR_NOOP("Window", "读地址");

} // namespace texts

// The window's message boxes.
enum class WindowMessage {
    PortCannotOpen, // %1: the port's number
    ChoosePort,
    PortInUse,
    SaveFailed, // %1: why (commSetFailureText)
    Saved,
    BadOffset,
    BadAddressRange,
    BadInterval,
    BadStationId,
    BadFunction,
    BadLength,
    BadStart,
    LengthOutOfRange,
    QueryPortClosed,
};

struct WindowMessageText {
    WindowMessage message;
    const char *text;
    const char *title; // null: kAppTitle
};

inline constexpr WindowMessageText kWindowMessages[] = {
    { WindowMessage::PortCannotOpen, RN_TR_NOOP("Window", "请检查串口端口,串口端口%1无法打开!"),
        RN_TR_NOOP("Window", "TAVU系统出错提示") },
    { WindowMessage::ChoosePort, RN_TR_NOOP("Window", "请选择端口"), nullptr },
    { WindowMessage::PortInUse, RN_TR_NOOP("Window", "所选的串行端口已被其他设备所使用!"),
        RN_TR_NOOP("Window", "系统信息") },
    { WindowMessage::SaveFailed, RN_TR_NOOP("Window", "串口设置保存失败：%1"),
        RN_TR_NOOP("Window", "系统信息") },
    { WindowMessage::Saved, RN_TR_NOOP("Window", "串口设置保存成功"),
        RN_TR_NOOP("Window", "系统提示") },
    { WindowMessage::BadOffset, RN_TR_NOOP("Window", "你输入的值有误!"), nullptr },
    { WindowMessage::BadAddressRange,
        RN_TR_NOOP("Window", "请指定正确的设备地址，正确值范围为1-249!"), nullptr },
    { WindowMessage::BadInterval,
        RN_TR_NOOP("Window", "你输入的定时时长格式有误，应该为数字，值范围为50-60000!"), nullptr },
    { WindowMessage::BadStationId, RN_TR_NOOP("Window", "你输入的设备地址格式有误!"), nullptr },
    { WindowMessage::BadFunction, RN_TR_NOOP("Window", "你输入的功能码格式有误!"), nullptr },
    { WindowMessage::BadLength, RN_TR_NOOP("Window", "你输入的数据长度格式有误!"), nullptr },
    { WindowMessage::BadStart, RN_TR_NOOP("Window", "你输入的起始地址格式有误!"), nullptr },
    { WindowMessage::LengthOutOfRange,
        RN_TR_NOOP("Window", "你输入的数据长度格式有误,正确的值应该为1-2!"), nullptr },
    { WindowMessage::QueryPortClosed, RN_TR_NOOP("Window", "打开串口出错，请确定串口是否已被占用"),
        nullptr },
};

constexpr const WindowMessageText &windowMessage(WindowMessage message)
{
    for (const auto &m : kWindowMessages) {
        if (m.message == message)
            return m;
    }
    return kWindowMessages[0];
}

// The footer: each exchange's outcome. The footer's text begins with `words`; `counted` names
// the outcome in the tally.
struct OutcomeWords {
    Outcome outcome;
    const char *words;
    const char *counted;
};

inline constexpr OutcomeWords kOutcomeWords[] = {
    { Outcome::Ok, RN_TR_NOOP("Window", "应答正常"), RN_TR_NOOP("Window", "应答正常") },
    { Outcome::NoReply, RN_TR_NOOP("Window", "无应答"), RN_TR_NOOP("Window", "无应答") },
    { Outcome::Incomplete, RN_TR_NOOP("Window", "应答不完整"), RN_TR_NOOP("Window", "应答不完整") },
    { Outcome::BadCrc, RN_TR_NOOP("Window", "CRC 错误"), RN_TR_NOOP("Window", "CRC 错误") },
    { Outcome::OtherAddress, RN_TR_NOOP("Window", "应答来自地址"),
        RN_TR_NOOP("Window", "应答来自其他地址") },
    { Outcome::OtherFunction, RN_TR_NOOP("Window", "功能码不符"),
        RN_TR_NOOP("Window", "功能码不符") },
    { Outcome::WrongByteCount, RN_TR_NOOP("Window", "字节数不符"),
        RN_TR_NOOP("Window", "字节数不符") },
    { Outcome::WrongContent, RN_TR_NOOP("Window", "应答内容不符"),
        RN_TR_NOOP("Window", "应答内容不符") },
    { Outcome::Exception, RN_TR_NOOP("Window", "异常应答"), RN_TR_NOOP("Window", "异常应答") },
    { Outcome::Echo, RN_TR_NOOP("Window", "收到请求回显"), RN_TR_NOOP("Window", "收到请求回显") },
    { Outcome::DeviceLost, RN_TR_NOOP("Window", "设备已断开"), RN_TR_NOOP("Window", "设备已断开") },
    { Outcome::Late, RN_TR_NOOP("Window", "应答迟到"), RN_TR_NOOP("Window", "应答迟到") },
};
static_assert(std::size(kOutcomeWords) == kOutcomeCount);

constexpr const OutcomeWords &outcomeWords(Outcome outcome)
{
    for (const auto &w : kOutcomeWords) {
        if (w.outcome == outcome)
            return w;
    }
    return kOutcomeWords[0];
}

namespace texts {
inline constexpr const char *kReplyTime = RN_TR_NOOP("Window", " (%1 ms)");
inline constexpr const char *kReplyTimeFrom = RN_TR_NOOP("Window", " (%1 ms，地址 %2)");
inline constexpr const char *kNoReplyWithin = RN_TR_NOOP("Window", " (%1 ms 内)");
inline constexpr const char *kReceivedBytes = RN_TR_NOOP("Window", " (收到 %1 字节)");
inline constexpr const char *kCountsSince = RN_TR_NOOP("Window", "自窗口打开以来：");
inline constexpr const char *kDiscardedBytes = RN_TR_NOOP("Window", "超出应答长度而丢弃的字节 %1");
// The trend window's markers: %1 the field's caption and %2 its entry; %1 the old address and
// %2 the new one.
inline constexpr const char *kCalibrationValue = RN_TR_NOOP("Window", "%1 %2");
inline constexpr const char *kAddressChange = RN_TR_NOOP("Window", "%1 → %2");
// The button right of the footer that opens the trend window.
inline constexpr const char *kTrendButton = RN_TR_NOOP("Window", "曲线");
inline constexpr const char *kTrendButtonTip
    = RN_TR_NOOP("Window", "温度和湿度随时间的曲线，记录读数到 CSV 文件");
} // namespace texts

// Modbus exception codes the operator can act on; others are given by number only.
struct ExceptionMeaning {
    std::uint8_t code;
    const char *meaning;
};

inline constexpr ExceptionMeaning kExceptionMeanings[] = {
    { 0x01, RN_TR_NOOP("Window", "非法功能") },
    { 0x02, RN_TR_NOOP("Window", "非法数据地址") },
    { 0x03, RN_TR_NOOP("Window", "非法数据值") },
    { 0x04, RN_TR_NOOP("Window", "从站设备故障") },
};

// Empty for a code without a meaning of its own.
constexpr std::string_view exceptionMeaning(std::uint8_t code)
{
    for (const auto &e : kExceptionMeanings) {
        if (e.code == code)
            return e.meaning;
    }
    return {};
}

// The footer: the port and the state of its opening.
namespace texts {
inline constexpr const char *kNoPortChosen = RN_TR_NOOP("Window", "未选择串口 %1");
inline constexpr const char *kNoSuchPort
    = RN_TR_NOOP("Window", "：没有这个串口（只有 COM1 至 COM16）");
inline constexpr const char *kPortIsOpen = RN_TR_NOOP("Window", "已打开");
inline constexpr const char *kOpenFailedBecause = RN_TR_NOOP("Window", "打开失败：%1");
inline constexpr const char *kRateChosen = RN_TR_NOOP("Window", " (已选 %1，按“保存设置”后生效)");
inline constexpr const char *kSettingsFile = RN_TR_NOOP("Window", "设置文件：%1");
inline constexpr const char *kSettingsReadFrom = RN_TR_NOOP("Window", "（启动时读取：%1）");
} // namespace texts

struct OpenErrorWords {
    OpenError error;
    const char *words;
};

// PermissionDenied is told by the permission advice below.
inline constexpr OpenErrorWords kOpenErrorWords[] = {
    { OpenError::None, RN_TR_NOOP("Window", "未打开") },
    { OpenError::NoSuchPort, RN_TR_NOOP("Window", "未打开") },
    { OpenError::NotFound, RN_TR_NOOP("Window", "打开失败：找不到该设备") },
    { OpenError::Busy, RN_TR_NOOP("Window", "打开失败：已被其他程序占用") },
    { OpenError::PathTooLong, RN_TR_NOOP("Window", "打开失败：设备路径过长") },
    { OpenError::Other, RN_TR_NOOP("Window", "打开失败") },
};

constexpr std::string_view openErrorWords(OpenError error)
{
    for (const auto &e : kOpenErrorWords) {
        if (e.error == error)
            return e.words;
    }
    return {};
}

// What would let this user open a device the system refused, or who may.
enum class PermissionAdvice {
    JoinDialout,
    LogInAgain, // already added to dialout
    RootOnly,
    InGroupWithRights, // %1 group, %2 mode
    InGroupWithoutRights, // %1 group, %2 mode
    OwnerAndGroup, // %1 group, %2 mode, %3 owner
};

struct PermissionAdviceWords {
    PermissionAdvice advice;
    const char *words;
};

inline constexpr PermissionAdviceWords kPermissionAdvice[] = {
    { PermissionAdvice::JoinDialout,
        RN_TR_NOOP("Window", "权限不足。请运行 sudo usermod -aG dialout $USER 后重新登录") },
    { PermissionAdvice::LogInAgain,
        RN_TR_NOOP("Window", "权限不足：已加入 dialout 组，请重新登录") },
    { PermissionAdvice::RootOnly,
        RN_TR_NOOP("Window", "权限不足：仅 root 可打开，可用 udev 规则交给 dialout 组") },
    { PermissionAdvice::InGroupWithRights,
        RN_TR_NOOP("Window", "权限不足（%1 组，%2）：已在该组") },
    { PermissionAdvice::InGroupWithoutRights,
        RN_TR_NOOP("Window", "权限不足（%1 组，%2）：该组无读写权限") },
    { PermissionAdvice::OwnerAndGroup,
        RN_TR_NOOP("Window", "权限不足（%1 组，%2）：仅 %3 与该组可打开") },
};

constexpr std::string_view permissionAdvice(PermissionAdvice advice)
{
    for (const auto &p : kPermissionAdvice) {
        if (p.advice == advice)
            return p.words;
    }
    return {};
}

// Why comm.set could not be saved: %1 the path or folder, %2 the system's reason.
struct CommSetStepWords {
    CommSetWriteStep step;
    const char *words;
};

inline constexpr CommSetStepWords kCommSetSteps[] = {
    { CommSetWriteStep::Folder, RN_TR_NOOP("Window", "无法写入文件夹“%1”：%2") },
    { CommSetWriteStep::NotAFile, RN_TR_NOOP("Window", "“%1”不是普通文件") },
    { CommSetWriteStep::ReadOnly, RN_TR_NOOP("Window", "文件“%1”为只读") },
    { CommSetWriteStep::Create, RN_TR_NOOP("Window", "无法在文件夹“%1”中创建文件：%2") },
    { CommSetWriteStep::Permissions, RN_TR_NOOP("Window", "无法设置文件权限：%2") },
    { CommSetWriteStep::Write, RN_TR_NOOP("Window", "写入“%1”时出错：%2") },
    { CommSetWriteStep::Replace, RN_TR_NOOP("Window", "无法替换“%1”：%2") },
};

struct ErrnoWords {
    int error;
    const char *words;
};

inline constexpr ErrnoWords kCommSetReasons[] = {
    { EACCES, RN_TR_NOOP("Window", "没有写入权限") },
    { EPERM, RN_TR_NOOP("Window", "没有写入权限") },
    { EROFS, RN_TR_NOOP("Window", "文件系统为只读") },
    { ENOSPC, RN_TR_NOOP("Window", "磁盘空间不足") },
    { EDQUOT, RN_TR_NOOP("Window", "超出磁盘配额") },
    { EFBIG, RN_TR_NOOP("Window", "超出文件大小限制") },
    { ENOENT, RN_TR_NOOP("Window", "文件夹不存在") },
    { ENOTDIR, RN_TR_NOOP("Window", "路径不是文件夹") },
    { EIO, RN_TR_NOOP("Window", "磁盘读写错误") },
};

// Null for an error the table does not name.
template <std::size_t N> constexpr const char *errnoWordsOf(const ErrnoWords (&table)[N], int error)
{
    for (const auto &e : table) {
        if (e.error == error)
            return e.words;
    }
    return nullptr;
}

// With the system's own words for an error the table does not name.
template <std::size_t N> std::string errnoWords(const ErrnoWords (&table)[N], int error)
{
    const char *words = errnoWordsOf(table, error);
    return words ? words : std::strerror(error);
}

inline std::string commSetFailureText(const CommSetWriteFailure &failure)
{
    for (const auto &s : kCommSetSteps) {
        if (s.step == failure.step)
            return fillText(windowText(s.words),
                { failure.path,
                    errnoWordsOf(kCommSetReasons, failure.error)
                        ? windowText(errnoWordsOf(kCommSetReasons, failure.error))
                        : std::string(std::strerror(failure.error)) });
    }
    return {};
}

// The trend window.
namespace trendtexts {
inline constexpr const char *kTitle = RN_TR_NOOP("TrendWindow", "曲线");
inline constexpr const char *kTime = RN_TR_NOOP("TrendWindow", "时间");
inline constexpr const char *kTemperatureAxis = RN_TR_NOOP("TrendWindow", "温度 (℃)");
inline constexpr const char *kHumidityAxis = RN_TR_NOOP("TrendWindow", "湿度 (%)");
inline constexpr const char *kCalibrationMark = RN_TR_NOOP("TrendWindow", "校准 ");
inline constexpr const char *kAddressMark = RN_TR_NOOP("TrendWindow", "地址 ");
inline constexpr const char *kReset = RN_TR_NOOP("TrendWindow", "复位");
inline constexpr const char *kResetTip = RN_TR_NOOP("TrendWindow", "回到跟随最新读数");
inline constexpr const char *kExportVisible = RN_TR_NOOP("TrendWindow", "导出可见范围 CSV");
inline constexpr const char *kExportAll = RN_TR_NOOP("TrendWindow", "导出全部 CSV");
inline constexpr const char *kExportPng = RN_TR_NOOP("TrendWindow", "导出 PNG");
inline constexpr const char *kRecord = RN_TR_NOOP("TrendWindow", "记录");
inline constexpr const char *kRecordTip
    = RN_TR_NOOP("TrendWindow", "选择一个 CSV 文件，每收到一个读数就追加一行");
inline constexpr const char *kNote = RN_TR_NOOP("TrendWindow",
    "曲线显示的是主窗口所显示的读数（含显示修正）。滚轮缩放时间，拖动平移，按住 Shift "
    "拖动框选放大；断开处为通信失败。");
inline constexpr const char *kHoverTemperature = RN_TR_NOOP("TrendWindow", "  温度 ");
inline constexpr const char *kHoverHumidity = RN_TR_NOOP("TrendWindow", "  湿度 ");
inline constexpr const char *kValueRange = RN_TR_NOOP("TrendWindow", "%1 ～ %2");
inline constexpr const char *kExportFailed
    = RN_TR_NOOP("TrendWindow", "导出失败：无法写入 %1（%2）");
inline constexpr const char *kExportOverLog = RN_TR_NOOP("TrendWindow", "正在记录到这个文件");
inline constexpr const char *kRecordingTo = RN_TR_NOOP("TrendWindow", "正在记录到 %1");
inline constexpr const char *kRecordStopped = RN_TR_NOOP("TrendWindow", "记录已停止");
inline constexpr const char *kRecordTo = RN_TR_NOOP("TrendWindow", "记录到 CSV 文件");
inline constexpr const char *kRecordFailed
    = RN_TR_NOOP("TrendWindow", "记录已停止：写入 %1 失败（%2）");

inline constexpr ErrnoWords kWriteReasons[] = {
    { EFBIG, RN_TR_NOOP("TrendWindow", "文件超过大小限制") },
    { ENOSPC, RN_TR_NOOP("TrendWindow", "磁盘已满") },
    { EACCES, RN_TR_NOOP("TrendWindow", "没有写入权限") },
    { EPERM, RN_TR_NOOP("TrendWindow", "没有写入权限") },
    { ENOENT, RN_TR_NOOP("TrendWindow", "文件夹不存在") },
    { EROFS, RN_TR_NOOP("TrendWindow", "只读文件系统") },
    { EISDIR, RN_TR_NOOP("TrendWindow", "这是一个文件夹") },
    { EIO, RN_TR_NOOP("TrendWindow", "输入输出错误") },
    { EAGAIN, RN_TR_NOOP("TrendWindow", "读取方跟不上") },
};
} // namespace trendtexts

} // namespace rn
