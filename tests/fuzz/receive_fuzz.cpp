// libFuzzer harness for the receive path: the real window core on a fake serial component.
//
// The input is a script read front to back: each step picks an action (edit a field, force the
// pending operation, the expected reply length or the last query, send a real request, deliver
// bytes, raise an event of the component) and reads its parameters. Every event of the
// component is checked against what must hold whatever the bytes and texts were.

#include "app/frmmain.h"
#include "exchange/linewatch.h"
#include "fakeboxes.h"
#include "fakecomm.h"

#include <algorithm>
#include <array>
#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <span>
#include <string>
#include <vector>

namespace {

using rn::Lamp;
using rn::test::FakeBoxes;
using rn::test::FakeComm;

constexpr std::int32_t kMaxCount = std::numeric_limits<std::int32_t>::max();

bool g_trace = false;

[[noreturn]] void fail(const char *what, int line)
{
    std::fprintf(stderr, "receive_fuzz: invariant broken at line %d: %s\n", line, what);
    __builtin_trap();
}

#define CHECK(cond)                                                                                \
    do {                                                                                           \
        if (!(cond))                                                                               \
            fail(#cond, __LINE__);                                                                 \
    } while (0)

__attribute__((format(printf, 1, 2))) void trace(const char *fmt, ...)
{
    if (!g_trace)
        return;
    va_list args;
    va_start(args, fmt);
    std::vfprintf(stderr, fmt, args);
    va_end(args);
    std::fputc('\n', stderr);
}

// Reads the script; past its end every read gives zeros and empty texts.
class Script {
public:
    explicit Script(std::span<const std::uint8_t> data) : m_data(data) { }

    bool done() const { return m_pos >= m_data.size(); }

    std::uint8_t u8() { return done() ? 0 : m_data[m_pos++]; }
    std::uint16_t u16()
    {
        const std::uint16_t hi = u8();
        return static_cast<std::uint16_t>(hi << 8 | u8());
    }
    std::int16_t i16() { return static_cast<std::int16_t>(u16()); }

    std::vector<std::uint8_t> bytes(std::size_t n)
    {
        n = std::min(n, m_data.size() - std::min(m_pos, m_data.size()));
        std::vector<std::uint8_t> out(m_data.begin() + static_cast<std::ptrdiff_t>(m_pos),
            m_data.begin() + static_cast<std::ptrdiff_t>(m_pos + n));
        m_pos += n;
        return out;
    }

    // A length byte, 255 announcing a 16-bit length, then the bytes as they are.
    std::string text()
    {
        std::size_t n = u8();
        if (n == 255)
            n = u16();
        const auto b = bytes(n);
        return std::string(b.begin(), b.end());
    }

private:
    std::span<const std::uint8_t> m_data;
    std::size_t m_pos = 0;
};

// Kept apart from the project's own CRC so that a fault there is not mirrored here.
std::uint16_t crcModbus(std::span<const std::uint8_t> bytes)
{
    std::uint16_t r = 0xFFFF;
    for (std::uint8_t b : bytes) {
        r ^= b;
        for (int i = 0; i < 8; ++i)
            r = (r & 1) ? static_cast<std::uint16_t>((r >> 1) ^ 0xA001)
                        : static_cast<std::uint16_t>(r >> 1);
    }
    return r;
}

std::string dump(const std::vector<std::uint8_t> &bytes)
{
    static constexpr char digits[] = "0123456789ABCDEF";
    std::string s;
    for (std::uint8_t b : bytes) {
        s += ' ';
        s += digits[b >> 4];
        s += digits[b & 15];
    }
    return s;
}

// "#0.00": digits, a point, two digits, a leading "-" allowed.
bool isFixed2(const std::string &s)
{
    std::size_t i = (!s.empty() && s[0] == '-') ? 1 : 0;
    const std::size_t firstDigit = i;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9')
        ++i;
    if (i == firstDigit || s.size() != i + 3 || s[i] != '.')
        return false;
    return s[i + 1] >= '0' && s[i + 1] <= '9' && s[i + 2] >= '0' && s[i + 2] <= '9';
}

std::int32_t plus(std::int32_t count, std::int64_t n)
{
    return static_cast<std::int32_t>(std::min<std::int64_t>(count + n, kMaxCount));
}

// What a measurement reply must satisfy before anything of it may be shown: as long as the
// reply length says, from the queried address (any after a query to 250), the queried function
// code, and a CRC over all but its last two bytes that matches them.
bool plausibleReply(const rn::WindowState &st, const std::vector<std::uint8_t> &r)
{
    const int len = st.replyLen;
    if (len < 5 || static_cast<int>(r.size()) < len)
        return false;
    if (st.request[0] != 250 && r[0] != st.request[0])
        return false;
    if (r[1] != st.request[1])
        return false;
    const auto n = static_cast<std::size_t>(len - 2);
    const std::uint16_t crc = crcModbus(std::span(r.data(), n));
    return r[n] == (crc & 0xFF) && r[n + 1] == (crc >> 8);
}

// Beyond that, the byte count agrees with both the query and the reply length: every reading
// of a check that follows the request as sent lets this reply through.
bool answersQuery(const rn::WindowState &st, const std::vector<std::uint8_t> &r)
{
    if (!st.requestSent || !plausibleReply(st, r))
        return false;
    const int registers = st.request[4] << 8 | st.request[5];
    return r[2] == 2 * registers && r[2] == st.replyLen - 5;
}

// Readings of 65535 among the registers the reply length covers.
int invalidReadings(const rn::WindowState &st, const std::vector<std::uint8_t> &r)
{
    int n = 0;
    for (int p = 3; p <= st.replyLen - 3; p += 2)
        if (r[static_cast<std::size_t>(p)] == 0xFF && r[static_cast<std::size_t>(p) + 1] == 0xFF)
            ++n;
    return n;
}

struct Snapshot {
    rn::WindowState st;
    rn::Controls ui;
    std::vector<std::uint8_t> inBuf;
    std::size_t boxes = 0;

    Snapshot(const rn::Window &w, const FakeComm &comm, const FakeBoxes &b)
        : st(w.st), ui(w.ui), inBuf(comm.inBuf), boxes(b.shown.size())
    {
    }
};

bool sameBox(const rn::TextBox &a, const rn::TextBox &b)
{
    return a.text == b.text && a.foreColor == b.foreColor;
}

void checkValueTexts(const rn::Controls &ui)
{
    for (const auto &box : ui.txtValue) {
        if (box.text != "0" && !isFixed2(box.text)) {
            std::fprintf(stderr, "receive_fuzz: value box reads \"%.80s\"\n", box.text.c_str());
            fail("value text is \"0\" or \"#0.00\"", __LINE__);
        }
    }
}

// One event of the component through the real handler, and what it must and must not change.
void checkedEvent(rn::FrmMain &frm, FakeComm &comm, FakeBoxes &boxes)
{
    rn::Window &w = frm.w;
    const Snapshot before(w, comm, boxes);
    const std::int16_t event = comm.event;
    trace("  event %d, %zu bytes buffered, OpMode %d, ReplyLen %d", event, before.inBuf.size(),
        static_cast<int>(before.st.opMode), before.st.replyLen);

    frm.mscomm1OnComm();

    // The watch's judgement stands for the bytes it was of, whatever came after it.
    const rn::ExchangeRecord &seen = w.line.exchange.record();
    const rn::Judgement fresh
        = rn::judgeReply(seen.request, seen.rule, seen.echo, seen.judgedBytes());
    CHECK(seen.check.verdict == fresh.check.verdict && seen.outcome == fresh.outcome
        && seen.echoBytes == fresh.echoBytes && seen.decided == fresh.decided);

    const auto &ui = w.ui;
    const auto &st = w.st;
    const auto &old = before.ui;

    CHECK(st.errCount >= before.st.errCount);
    CHECK(ui.lblErrCounter.caption == std::to_string(st.errCount));
    CHECK(boxes.shown.size() == before.boxes);
    CHECK(st.opMode == before.st.opMode);
    CHECK(st.replyLen == before.st.replyLen);
    CHECK(st.request == before.st.request);
    CHECK(st.requestSent == before.st.requestSent);
    CHECK(ui.txtCommand.text == old.txtCommand.text);
    CHECK(ui.txtStartID.text == old.txtStartID.text);
    CHECK(ui.txtTAdj.text == old.txtTAdj.text);
    CHECK(ui.txtHAdj.text == old.txtHAdj.text);
    CHECK(ui.lblCounter.caption == old.lblCounter.caption);
    CHECK(sameBox(ui.txtSetID[1], old.txtSetID[1]));
    checkValueTexts(ui);
    for (std::size_t k = 0; k < 2; ++k)
        if (ui.txtValue[k].text != old.txtValue[k].text)
            CHECK(ui.txtValue[k].foreColor == rn::kBlack);

    const bool valuesKept
        = sameBox(ui.txtValue[0], old.txtValue[0]) && sameBox(ui.txtValue[1], old.txtValue[1]);
    const bool addressKept
        = sameBox(ui.txtSetID[0], old.txtSetID[0]) && sameBox(ui.txtStationID, old.txtStationID);

    if (event != rn::CommControl::EvReceive) {
        // Only counted.
        CHECK(st.errCount == plus(before.st.errCount, 1));
        CHECK(comm.inBuf == before.inBuf);
        CHECK(ui.txtState.text == old.txtState.text);
        CHECK(ui.lamp.front == old.lamp.front);
        CHECK(valuesKept);
        CHECK(addressKept);
        return;
    }

    const std::vector<std::uint8_t> &got = before.inBuf;
    CHECK(comm.inBuf.empty());
    CHECK(ui.txtState.text == dump(got));

    switch (static_cast<std::int16_t>(before.st.opMode)) {
    case 1: {
        CHECK(addressKept);
        if (before.st.replyLen < 6)
            CHECK(valuesKept); // no register lies before the CRC
        if (before.st.replyLen < 5) {
            // How a check over a reply this short reads is open; it still counts once or twice.
            CHECK(st.errCount <= plus(before.st.errCount, 2));
            break;
        }
        if (!plausibleReply(before.st, got)) {
            CHECK(valuesKept);
            CHECK(ui.lamp.front == old.lamp.front);
            CHECK(st.errCount == plus(before.st.errCount, 2));
        } else if (answersQuery(before.st, got)) {
            CHECK(ui.lamp.front == Lamp::Connected);
            CHECK(st.errCount == plus(before.st.errCount, 1 + invalidReadings(before.st, got)));
        }
        break;
    }
    case 5:
        CHECK(valuesKept);
        CHECK(ui.lamp.front == Lamp::Connected);
        CHECK(st.errCount == plus(before.st.errCount, 1));
        // Only bytes that begin with the command's own function code can answer it.
        if (got.size() < 5 || got[1] != st.request[1]) {
            CHECK(addressKept);
        } else if (!addressKept) {
            const std::string id = std::to_string(got[0]);
            CHECK(ui.txtSetID[0].text == id);
            CHECK(ui.txtStationID.text == id);
        }
        break;
    default:
        CHECK(valuesKept);
        CHECK(addressKept);
        CHECK(ui.lamp.front == Lamp::Connected);
        CHECK(st.errCount == plus(before.st.errCount, 1));
        break;
    }
}

std::string &field(rn::Controls &ui, std::uint8_t which)
{
    switch (which % 8) {
    case 0:
        return ui.txtStartID.text;
    case 1:
        return ui.txtTAdj.text;
    case 2:
        return ui.txtHAdj.text;
    case 3:
        return ui.txtStationID.text;
    case 4:
        return ui.txtFunID.text;
    case 5:
        return ui.txtDataLength.text;
    case 6:
        return ui.txtsetValue[which / 8 % 2].text;
    default:
        return ui.txtSetID[which / 8 % 2].text;
    }
}

std::int16_t eventCode(Script &in)
{
    static constexpr std::array<std::int16_t, 7> codes { rn::CommControl::EvReceive,
        rn::CommControl::EventBreak, rn::CommControl::EventFrame, rn::CommControl::EventOverrun,
        rn::CommControl::EventRxOver, rn::CommControl::EventRxParity,
        rn::CommControl::EventDeviceLost };
    const std::uint8_t pick = in.u8();
    return pick < 192 ? codes[pick % codes.size()] : in.i16();
}

// A reply to the last query with a correct CRC, so the decoding is reached often; the script
// chooses the register values, and may corrupt one byte or add bytes after it.
std::vector<std::uint8_t> wellFormedReply(const rn::WindowState &st, Script &in)
{
    const std::uint8_t shape = in.u8();
    // As many registers as the query asked for, as the reply length implies, one, or two.
    int registers = 2;
    if ((shape & 3) == 0)
        registers = std::min(st.request[4] << 8 | st.request[5], 100);
    else if ((shape & 3) == 1)
        registers = std::clamp((st.replyLen - 5) / 2, 0, 100);
    else if ((shape & 3) == 2)
        registers = 1;
    const auto registerBytes = static_cast<std::size_t>(2 * registers);
    std::vector<std::uint8_t> r;
    r.push_back(st.request[0] == 250 ? in.u8() : st.request[0]);
    r.push_back(st.request[1]);
    r.push_back(static_cast<std::uint8_t>(2 * registers));
    const auto data = in.bytes(registerBytes);
    r.insert(r.end(), data.begin(), data.end());
    r.resize(3 + registerBytes);
    const std::uint16_t crc = crcModbus(r);
    r.push_back(static_cast<std::uint8_t>(crc & 0xFF));
    r.push_back(static_cast<std::uint8_t>(crc >> 8));
    if (shape & 4) {
        const std::uint8_t at = in.u8();
        r[at % r.size()] ^= in.u8() | 1;
    }
    if (shape & 8) {
        const auto tail = in.bytes(in.u8());
        r.insert(r.end(), tail.begin(), tail.end());
    }
    return r;
}

enum Action : std::uint8_t {
    SetField,
    SetOpMode,
    SetReplyLen,
    SetThreshold,
    SetLastQuery,
    Query,
    Configure,
    Deliver,
    DeliverReply,
    Raise,
    SetErrCount,
    SetPortOpen,
    ChoosePort,
    Vanish,
    Tick,
    Polling,
    ActionCount
};

class Run {
public:
    explicit Run(Script &in) : m_in(in), m_frm(m_comm, m_boxes, "/nonexistent-rn-fuzz")
    {
        m_comm.port = 4;
        m_comm.open = true;
        m_frm.w.st.commNum = 4;
        m_frm.w.st.commRate = 9600;
        m_frm.w.st.portReady = true;
        m_boxesDeliver = m_in.u8() & 1;
        m_boxes.whileOpen = [this] {
            // An event that arrives while a message box is on screen.
            if (m_boxesDeliver && !m_in.done() && m_in.u8() & 1)
                step(m_in.u8() & 1 ? Deliver : Raise);
        };
    }

    void run()
    {
        while (!m_in.done())
            step(static_cast<Action>(m_in.u8() % ActionCount));
    }

private:
    void step(Action action)
    {
        rn::Window &w = m_frm.w;
        // Every event, whatever raises it, goes through the checks; a handler may have replaced
        // the callback. Not from inside a box, where a handler may be running it.
        if (m_depth == 0)
            m_comm.onComm = [this] { checkedEvent(m_frm, m_comm, m_boxes); };
        ++m_depth;
        const std::int32_t countBefore = w.st.errCount;
        bool countMayDrop = false;

        switch (action) {
        case SetField: {
            const std::uint8_t which = m_in.u8();
            field(w.ui, which) = m_in.text();
            trace("field %d = \"%s\"", which % 8, field(w.ui, which).c_str());
            break;
        }
        case SetOpMode: {
            const std::uint8_t pick = m_in.u8();
            w.st.opMode = static_cast<rn::Operation>(
                pick < 200 ? std::array<std::int16_t, 4> { 0, 1, 5, 1 }[pick % 4] : m_in.i16());
            trace("OpMode = %d", static_cast<int>(w.st.opMode));
            break;
        }
        case SetReplyLen: {
            const std::uint8_t pick = m_in.u8();
            w.st.replyLen = pick < 128 ? std::int16_t(pick % 12)
                : pick < 160           ? std::int16_t(-(pick % 8))
                                       : m_in.i16();
            trace("ReplyLen = %d", w.st.replyLen);
            break;
        }
        case SetThreshold:
            m_comm.threshold = m_in.i16();
            trace("RThreshold = %d", m_comm.threshold);
            break;
        case SetLastQuery: {
            auto &q = w.st.request;
            q.fill(0);
            if (m_in.u8() & 1) {
                // A read request as the query would build it, with the reply length to match.
                q[0] = m_in.u8();
                q[1] = m_in.u8();
                q[3] = m_in.u8();
                q[5] = m_in.u8() % 8;
                const std::uint16_t crc = crcModbus(std::span(q.data(), 6));
                q[6] = static_cast<std::uint8_t>(crc & 0xFF);
                q[7] = static_cast<std::uint8_t>(crc >> 8);
                w.st.replyLen = static_cast<std::int16_t>(5 + 2 * q[5]);
                w.st.requestSent = true;
                // Sent as the query sends it: the line watch judges what comes for it.
                rn::exchangeStarted(w, q, rn::ReplyRule::RegisterRead);
            } else {
                const auto b = m_in.bytes(8);
                std::copy(b.begin(), b.end(), q.begin());
                w.st.requestSent = !(m_in.u8() & 0x80);
            }
            trace("request set, ReplyLen %d", w.st.replyLen);
            break;
        }
        case Query:
            trace("query");
            m_frm.comDoOnceClick();
            break;
        case Configure: {
            const std::uint8_t which = m_in.u8() % 4;
            trace("configuration command %d", which);
            if (which == 0)
                m_frm.cmdReadAddClick();
            else if (which == 1)
                m_frm.cmdChangeIDClick();
            else
                m_frm.cmdSetClick(which - 2);
            break;
        }
        case Deliver: {
            const auto b = m_in.bytes(m_in.u16() % 4096);
            trace("deliver %zu bytes", b.size());
            m_comm.deliver(b);
            break;
        }
        case DeliverReply: {
            const auto r = wellFormedReply(w.st, m_in);
            trace("deliver a reply of %zu bytes", r.size());
            m_comm.deliver(r);
            break;
        }
        case Raise: {
            const std::int16_t code = eventCode(m_in);
            trace("raise %d", code);
            m_comm.raise(code);
            break;
        }
        case SetErrCount: {
            const std::uint8_t pick = m_in.u8();
            w.st.errCount = pick & 1 ? kMaxCount - pick / 2 : pick / 2;
            countMayDrop = true;
            trace("ErrCount = %d", w.st.errCount);
            break;
        }
        case SetPortOpen:
            m_comm.open = m_in.u8() & 1;
            trace("port open = %d", m_comm.open);
            break;
        case ChoosePort: {
            const int index = m_in.u8() % 17 - 1;
            trace("choose port entry %d", index);
            m_frm.chooseCombo1(index);
            break;
        }
        case Vanish:
            trace("vanish");
            m_comm.vanish();
            break;
        case Tick:
            trace("tick");
            m_frm.timer2Timer();
            break;
        case Polling: {
            const bool start = m_in.u8() & 1;
            trace("polling %s", start ? "start" : "stop");
            if (start) {
                m_frm.cmdOneMClick();
                countMayDrop = w.st.errCount == 1; // the start of polling sets it to 1
            } else {
                m_frm.cmdStopOnceClick();
            }
            break;
        }
        case ActionCount:
            break;
        }

        if (!countMayDrop)
            CHECK(w.st.errCount >= countBefore);
        checkValueTexts(w.ui);
        --m_depth;
    }

    Script &m_in;
    FakeComm m_comm;
    FakeBoxes m_boxes;
    rn::FrmMain m_frm;
    bool m_boxesDeliver = false;
    int m_depth = 0;
};

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    g_trace = std::getenv("RN_FUZZ_TRACE") != nullptr;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    Script in(std::span(data, size));
    Run run(in);
    run.run();
    return 0;
}
