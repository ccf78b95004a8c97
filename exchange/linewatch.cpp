#include "exchange/linewatch.h"

#include "protocol/hex.h"
#include "protocol/numbers.h"
#include "protocol/sensorprotocol.h"

#include <cctype>
#include <charconv>
#include <iterator>
#include <limits>
#include <string_view>

namespace rn {

namespace {

// The window's words for each outcome: the footer's text begins with `words`; `counted` names
// the outcome in the tally.
struct OutcomeWords {
    Outcome outcome;
    std::string_view words;
    std::string_view counted;
};

constexpr OutcomeWords kWords[] = {
    { Outcome::Ok, "应答正常", "应答正常" },
    { Outcome::NoReply, "无应答", "无应答" },
    { Outcome::Incomplete, "应答不完整", "应答不完整" },
    { Outcome::BadCrc, "CRC 错误", "CRC 错误" },
    { Outcome::OtherAddress, "应答来自地址", "应答来自其他地址" },
    { Outcome::OtherFunction, "功能码不符", "功能码不符" },
    { Outcome::WrongByteCount, "字节数不符", "字节数不符" },
    { Outcome::WrongContent, "应答内容不符", "应答内容不符" },
    { Outcome::Exception, "异常应答", "异常应答" },
    { Outcome::Echo, "收到请求回显", "收到请求回显" },
    { Outcome::DeviceLost, "设备已断开", "设备已断开" },
    { Outcome::Late, "应答迟到", "应答迟到" },
};
static_assert(std::size(kWords) == kOutcomeCount);

const OutcomeWords &wordsOf(Outcome outcome)
{
    for (const auto &w : kWords) {
        if (w.outcome == outcome)
            return w;
    }
    return kWords[0];
}

// Modbus exception codes the operator can act on; others are given by number only.
std::string_view exceptionMeaning(std::uint8_t code)
{
    switch (static_cast<proto::ExceptionCode>(code)) {
    case proto::ExceptionCode::IllegalFunction:
        return "非法功能";
    case proto::ExceptionCode::IllegalDataAddress:
        return "非法数据地址";
    case proto::ExceptionCode::IllegalDataValue:
        return "非法数据值";
    case proto::ExceptionCode::ServerDeviceFailure:
        return "从站设备故障";
    default:
        return {};
    }
}

void record(Window &w, const ExchangeOutcome &outcome)
{
    // A late reply takes the place of the outcome its deadline decided.
    if (outcome.outcome == Outcome::Late && w.line.last) {
        std::int32_t &was = w.line.counts[static_cast<std::size_t>(w.line.last->outcome)];
        if (was > 0)
            --was;
    }
    w.line.last = outcome;
    w.line.discarded += outcome.discarded;
    std::int32_t &count = w.line.counts[static_cast<std::size_t>(outcome.outcome)];
    if (count < std::numeric_limits<std::int32_t>::max())
        ++count;
}

void settle(Window &w, const std::optional<ExchangeOutcome> &outcome)
{
    if (!outcome)
        return;
    record(w, *outcome);
    if (!w.line.exchange.open())
        w.line.deadline.setEnabled(false);
}

} // namespace

void exchangeStarted(Window &w, const RequestFrame &request, ReplyRule rule)
{
    const std::optional<LineSettings> line = lineSettings(w.comm.settings());
    settle(w, w.line.exchange.start(request, rule, line ? line->baud : 0, w.line.now()));
    w.line.deadline.setInterval(static_cast<int>(w.line.exchange.deadline().count()));
    w.line.deadline.setEnabled(true);
    w.comm.watchChanged();
}

bool exchangeBytes(Window &w, std::span<const std::uint8_t> bytes)
{
    const std::optional<ExchangeOutcome> outcome = w.line.exchange.takeIn(bytes, w.line.now());
    settle(w, outcome);
    return outcome.has_value();
}

bool exchangeDeadline(Window &w)
{
    const std::optional<ExchangeOutcome> outcome = w.line.exchange.expire(w.line.now());
    settle(w, outcome);
    w.line.deadline.setEnabled(false);
    w.comm.watchChanged();
    return outcome.has_value();
}

void exchangeLost(Window &w)
{
    settle(w, w.line.exchange.lose());
}

std::string outcomeText(const ExchangeOutcome &o)
{
    std::string text(wordsOf(o.outcome).words);
    switch (o.outcome) {
    case Outcome::Ok:
    case Outcome::Late:
        text += " (" + std::to_string(o.time.count()) + " ms";
        if (o.anyAddress)
            text += "，地址 " + std::to_string(o.address);
        text += ")";
        break;
    case Outcome::NoReply:
        text += " (" + std::to_string(o.time.count()) + " ms 内)";
        break;
    case Outcome::Incomplete:
        text += " (收到 " + std::to_string(o.received) + " 字节)";
        break;
    case Outcome::OtherAddress:
        text += " " + std::to_string(o.address);
        break;
    case Outcome::Exception:
        text += " " + formatHex(o.exceptionCode);
        if (const std::string_view meaning = exceptionMeaning(o.exceptionCode); !meaning.empty())
            text += " " + std::string(meaning);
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

std::string outcomeCounts(const LineWatch &line)
{
    std::string text = "自窗口打开以来：";
    for (const auto &row : kWords) {
        const std::int32_t n = line.counts[static_cast<std::size_t>(row.outcome)];
        // Rarer than the rest: named once it has happened.
        if (row.outcome != Outcome::Late || n > 0)
            text += "\n" + std::string(row.counted) + " " + std::to_string(n);
    }
    if (line.discarded > 0)
        text += "\n超出应答长度而丢弃的字节 " + std::to_string(line.discarded);
    return text;
}

} // namespace rn
