#include "measurement/decode.h"

#include "protocol/numbers.h"
#include "protocol/readings.h"

#include <optional>
#include <string>

namespace rn {

namespace {

// The first box a reply goes to, from the start register of the query: 0 for every start from
// 0 up, below -1 (no box) for a negative one.
long long firstDisplayIndex(const std::string &startText)
{
    const std::optional<double> start = readNumber(startText);
    if (!start)
        return 0;
    const double n = integerPart(*start);
    if (n == 0)
        return 0;
    const double index = (n - 1) * 2;
    if (index > 1)
        return 0;
    // Far enough below 0 that no count of registers reaches a box; keeps the conversion defined.
    return index < -1e15 ? -1000000000000000LL : static_cast<long long>(index);
}

TextBox *valueBox(Window &w, long long index)
{
    if (index < 0 || index >= static_cast<long long>(w.ui.txtValue.size()))
        return nullptr;
    return &w.ui.txtValue[static_cast<std::size_t>(index)];
}

} // namespace

std::optional<ReplyCheck> checkMeasurementReply(
    const WindowState &st, std::span<const std::uint8_t> reply, const ExchangeRecord *seen)
{
    if (!st.requestSent)
        return std::nullopt;
    constexpr ReplyRule rule = ReplyRule::RegisterRead;
    ReplyCheck check = seen ? judgeReply(*seen, st.request, rule, kWindowEchoPolicy, reply).check
                            : judgeReply(st.request, rule, kWindowEchoPolicy, reply).check;
    // The query sets both together; the reply length is also what bounds the decoding.
    const std::size_t length = proto::readReplyLength(proto::word(&st.request[4]));
    if (check.ok() && length != static_cast<std::size_t>(st.replyLen))
        check.verdict = ReplyVerdict::WrongByteCount;
    return check;
}

ShownMeasurement showMeasurement(Window &w, std::span<const std::uint8_t> reply)
{
    ShownMeasurement shown;
    if (!reply.empty())
        shown.address = reply.front();
    std::optional<double> *shownValue[] = { &shown.temperature, &shown.humidity };
    long long index = firstDisplayIndex(w.ui.txtStartID.text);
    // A byte beyond the reply keeps the value it last had in this pass.
    int hi = 0;
    int lo = 0;
    const int last = w.st.replyLen - 3;
    for (int p = 3; p <= last; p += 2, ++index) {
        const auto pos = static_cast<std::size_t>(p);
        if (pos < reply.size())
            hi = reply[pos];
        if (pos + 1 < reply.size())
            lo = reply[pos + 1];
        const proto::Reading reading = proto::readingOf(static_cast<std::uint16_t>(hi * 256 + lo));
        TextBox *box = valueBox(w, index);
        bool valueShown = false;

        if (reading.kind == proto::Reading::Kind::Invalid) {
            w.countError();
            if (box)
                box->text = "0";
        } else if (reading.kind == proto::Reading::Kind::NonNegative) {
            const std::string &correctionText
                = index % 2 == 0 ? w.ui.txtTAdj.text : w.ui.txtHAdj.text;
            const std::optional<double> correction = readNumber(correctionText);
            if (box && correction) {
                box->text = formatFixed2(reading.value + *correction);
                valueShown = true;
            }
        } else if (box) {
            box->text = formatFixed2(reading.value);
            valueShown = true;
        }
        if (box) {
            box->foreColor = kBlack;
            if (valueShown && index < 2)
                *shownValue[index] = readNumber(box->text);
        }
    }
    return shown;
}

} // namespace rn
