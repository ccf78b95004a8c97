#include "cli/commands.h"

#include "cli/exchange.h"
#include "cli/report.h"
#include "cli/words.h"
#include "mqtt/topics.h"
#include "protocol/hex.h"
#include "protocol/numbers.h"
#include "protocol/outcome.h"
#include "protocol/readings.h"
#include "protocol/requests.h"
#include "protocol/sensorprotocol.h"
#include "reading/reading.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <functional>
#include <map>
#include <optional>

namespace rn::cli {

namespace {

class Runner {
public:
    Runner(const Options &o, const Target &t, Line &line, const Console &console,
        output::RowWriter *csv)
        : m_o(o), m_t(t), m_line(line), m_c(console), m_csv(csv)
    {
    }

    int run()
    {
        const int status = command();
        // What was found or done is worth nothing if it could not be written.
        if (m_outputFailed)
            return kOutputFailedStatus;
        if (m_outputClosed)
            return kOutputClosedStatus;
        return status;
    }

private:
    int command()
    {
        if (!open(m_t.baud))
            return 3;
        switch (m_o.command) {
        case Command::Read:
            return read();
        case Command::Poll:
            return poll();
        case Command::ReadAddress:
            return readAddress();
        case Command::SetAddress:
            return setAddress();
        case Command::SetOffset:
            return setOffset();
        case Command::Scan:
            return scan();
        case Command::Ports:
            break; // needs no line: the program lists them
        }
        return 2;
    }

    bool open(int baud)
    {
        OpenFailure why;
        if (m_line.open(baud, why))
            return true;
        error(openFailureText(why, m_t.device, m_t.port));
        return false;
    }

    Patience patience(int baud) const
    {
        Patience p;
        p.timeoutMs = m_o.timeoutMs.value_or(500);
        p.retries = m_o.retries.value_or(2);
        p.quietMs = std::max(20, 4 * 10 * 1000 / baud);
        return p;
    }

    RequestFrame measurementRequest(int address) const
    {
        return rn::measurementRequest(
            static_cast<std::uint8_t>(address), static_cast<std::uint8_t>(m_o.function));
    }

    // A message on standard error, always.
    void error(const std::string &text, Priority priority = Priority::Error) const
    {
        std::fprintf(m_c.err, "%srn6402k-cli: %s\n", priorityPrefix(priority, m_c.journal).c_str(),
            text.c_str());
        std::fflush(m_c.err);
    }

    // A message on standard error unless --quiet.
    void note(const std::string &text, Priority priority = Priority::Notice) const
    {
        if (!m_o.quiet)
            error(text, priority);
    }

    // Waits for the next cycle, telling the service manager meanwhile that the loop is alive.
    bool sleepAlive(Clock::time_point until)
    {
        const auto every = m_c.service ? m_c.service->aliveEvery() : std::chrono::milliseconds {};
        if (every.count() <= 0)
            return m_line.sleepUntil(until);
        for (;;) {
            const Clock::time_point step = std::min(until, m_line.now() + every);
            if (!m_line.sleepUntil(step))
                return false;
            if (step == until)
                return true;
            m_c.service->alive();
        }
    }

    // A line of results on standard output; false when it could not be written.
    bool print(const std::string &line) { return emit(*m_c.out, line); }

    // A row to an output. The first failure of each is said at once; a closed pipe is not.
    bool emit(output::RowWriter &to, const std::string &row)
    {
        const output::RowWriter::Result before = to.result();
        const output::RowWriter::Result now = to.write(row);
        if (now == output::RowWriter::Result::Written)
            return true;
        noteOutput(to, before);
        ++m_unwritten;
        return false;
    }

    void noteOutput(const output::RowWriter &to, output::RowWriter::Result before)
    {
        if (to.result() == output::RowWriter::Result::Closed) {
            m_outputClosed = true;
            return;
        }
        m_outputFailed = true;
        if (before == output::RowWriter::Result::Written)
            error("cannot write " + to.name() + ": " + to.reason());
    }

    bool outputsEnded() const { return m_outputFailed || m_outputClosed; }

    std::string at(int address, int baud) const
    {
        return "address " + std::to_string(address) + " at " + std::to_string(baud) + " baud on "
            + m_t.name();
    }

    static std::string triesText(const Exchange &x)
    {
        if (x.tries.size() < 2)
            return {};
        std::string text = " (" + std::to_string(x.tries.size()) + " tries";
        if (std::adjacent_find(x.tries.begin(), x.tries.end(), std::not_equal_to<>())
            != x.tries.end()) {
            text += ":";
            for (std::size_t i = 0; i < x.tries.size(); ++i)
                text += std::string(i ? ", " : " ") + outcomeName(x.tries[i]);
        }
        return text + ")";
    }

    std::string failure(const Exchange &x, const RequestFrame &request, int timeoutMs) const
    {
        return describe(x, request, timeoutMs) + triesText(x);
    }

    // Reports a failed exchange and returns the exit status it means.
    int failed(const std::string &what, const Exchange &x, const RequestFrame &request, int address,
        int baud, int timeoutMs) const
    {
        if (x.stopped)
            return kStoppedStatus;
        error(what + " " + at(address, baud) + ": " + failure(x, request, timeoutMs));
        if (const std::string h = hint(x.outcome); !h.empty())
            note(h);
        return exitStatusOf(x.outcome);
    }

    std::string now() const { return isoTime(WallClock::now()); }

    // A late reply is taken, and said on standard error with what to do about it.
    void noteLate(const std::string &where, const Exchange &x, const RequestFrame &request,
        int timeoutMs, bool withHint = true) const
    {
        if (x.outcome != Outcome::Late)
            return;
        note(where + ": " + describe(x, request, timeoutMs));
        if (withHint)
            note(hint(x.outcome));
    }

    void noteInvalid(const Measurement &m) const
    {
        if (!m.temperature)
            note("the temperature register holds 65535: no valid reading");
        if (!m.humidity)
            note("the humidity register holds 65535: no valid reading");
    }

    int read()
    {
        const int address = m_o.sensorAddress();
        const RequestFrame request = measurementRequest(address);
        const Patience p = patience(m_t.baud);
        const Exchange x = transact(m_line, request, p);
        // In JSON a failed read is an object too, with its outcome: the same shape as poll's.
        if (m_o.json && !x.stopped)
            print(measurementJson(now(), address, x.ok() ? measurementOf(x.reply) : Measurement {},
                x.ok() ? std::optional<double>(x.rttMs) : std::nullopt, outcomeToken(x.outcome)));
        if (!x.ok())
            return failed("read from", x, request, address, m_t.baud, p.timeoutMs);
        const Measurement m = measurementOf(x.reply);
        if (!m_o.json)
            print(measurementText(m));
        noteLate("read from " + at(address, m_t.baud), x, request, p.timeoutMs);
        noteInvalid(m);
        return 0;
    }

    int poll()
    {
        const int address = m_o.sensorAddress();
        const RequestFrame request = measurementRequest(address);
        const Patience p = patience(m_t.baud);
        const auto interval = std::chrono::milliseconds(m_o.intervalMs);

        PollTally tally;
        long long &polls = tally.polls;
        int lastFailure = 0;
        std::string lastPortError;
        bool portGone = false;
        Clock::time_point next = m_line.now();
        if (m_c.service)
            m_c.service->ready();
        const std::string bus = busIdFromDevice(m_t.device);
        const std::uint8_t polled[] = { static_cast<std::uint8_t>(address) };
        for (ReadingSink *sink : m_c.sinks)
            sink->start(bus, polled);
        bool offline = false;

        while (!m_o.count || polls < *m_o.count) {
            if (m_c.service)
                m_c.service->alive();
            if (polls > 0 && !sleepAlive(next))
                break;
            if (m_line.stopRequested())
                break;
            const WallClock::time_point when = WallClock::now();
            const std::string time = isoTime(when);

            const auto gone = [&] {
                if (!portGone)
                    note(time + " " + m_t.name()
                        + " went away (the adapter unplugged, or the other end closed); "
                          "reopening it at every read");
                portGone = true;
            };
            Exchange x;
            if (!m_line.isOpen()) {
                gone();
                OpenFailure why;
                if (m_line.open(m_t.baud, why)) {
                    note(time + " reopened " + m_t.name());
                    portGone = false;
                    lastPortError.clear();
                    x = transact(m_line, request, p);
                } else {
                    x.outcome = Outcome::DeviceLost;
                    const std::string text = openFailureText(why, m_t.device, m_t.port);
                    if (text != lastPortError)
                        note(time + " " + text);
                    lastPortError = text;
                }
            } else {
                x = transact(m_line, request, p);
            }
            if (x.stopped)
                break;
            ++polls;

            std::optional<Measurement> m;
            if (x.ok()) {
                ++tally.good;
                tally.rtt.add(x.rttMs);
                m = measurementOf(x.reply);
                if (!m_o.json)
                    print(time + "  " + measurementText(*m));
                if (x.outcome == Outcome::Late)
                    noteLate(time + " " + at(address, m_t.baud), x, request, p.timeoutMs,
                        tally.late++ == 0);
            } else {
                std::string name = outcomeName(x.outcome);
                if (x.outcome == Outcome::Exception)
                    name += " " + formatHex(x.check.exceptionCode);
                ++tally.failures[name];
                lastFailure = exitStatusOf(x.outcome);
                if (x.outcome == Outcome::DeviceLost)
                    gone();
                else
                    note(time + " " + at(address, m_t.baud) + ": "
                        + failure(x, request, p.timeoutMs));
            }
            const std::optional<double> rtt
                = x.ok() ? std::optional<double>(x.rttMs) : std::nullopt;
            if (m_o.json)
                print(measurementJson(
                    time, address, m.value_or(Measurement {}), rtt, outcomeToken(x.outcome)));
            // Every output has this poll's row before the poll ends on one that failed.
            if (m_csv)
                emit(*m_csv, csvRow(time, address, m, x.outcome, rtt));
            if (!m_c.sinks.empty()) {
                const Measurement values = m.value_or(Measurement {});
                const Reading r { when, bus, polled[0], values.temperature, values.humidity,
                    x.outcome, rtt };
                const bool cameBack = offline && x.ok();
                const bool wentOffline = !offline && !x.ok();
                offline = !x.ok();
                for (ReadingSink *sink : m_c.sinks) {
                    if (wentOffline || cameBack)
                        sink->availability(polled[0], x.ok());
                    sink->reading(r);
                }
            }
            if (outputsEnded())
                break;

            const Clock::time_point t = m_line.now();
            next += interval;
            while (next <= t)
                next += interval; // a read that overran its interval skips the missed ones
        }

        if (m_csv) {
            const output::RowWriter::Result before = m_csv->result();
            if (m_csv->close() != before)
                noteOutput(*m_csv, before);
        }
        tally.unwritten = m_unwritten;
        std::string summary = pollSummary(tally);
        for (ReadingSink *sink : m_c.sinks) {
            sink->finish();
            if (const std::string fault = sink->fault(); !fault.empty())
                summary += "; " + fault;
        }
        if (m_c.service) {
            m_c.service->status(summary);
            m_c.service->stopping();
        }
        if (m_outputClosed && !m_outputFailed)
            return kOutputClosedStatus; // | head: the reader has had enough, nothing to say
        if (m_outputFailed) {
            error(summary);
            return kOutputFailedStatus;
        }
        if (tally.good > 0 || polls == 0) {
            note(summary);
            return 0;
        }
        error(summary);
        return lastFailure;
    }

    int readAddress()
    {
        const RequestFrame addressRead = addressReadRequest();
        const Patience p = patience(m_t.baud);
        const Exchange x = transact(m_line, addressRead, p);
        if (!x.ok())
            return failed(
                "address read to", x, addressRead, proto::kAnyAddress, m_t.baud, p.timeoutMs);
        const int address = x.check.address;
        if (m_o.json)
            print("{\"time\": " + jsonString(now()) + ", \"address\": " + std::to_string(address)
                + ", \"rtt_ms\": " + oneDecimal(x.rttMs) + "}");
        else
            print("address " + std::to_string(address));
        noteLate("address read on " + m_t.name(), x, addressRead, p.timeoutMs);
        return 0;
    }

    int setAddress()
    {
        const int from = m_o.sensorAddress();
        const int to = m_o.newAddress;
        const RequestFrame request
            = addressChangeRequest(static_cast<std::uint8_t>(from), static_cast<std::uint8_t>(to));

        const Patience p = patience(m_t.baud);
        // The sensor is there before anything is written: else an unconfirmed change that
        // finds another sensor already at the new address would pass for a move.
        const RequestFrame before = measurementRequest(from);
        const Exchange present = transact(m_line, before, p);
        if (!present.ok())
            return failed("read from", present, before, from, m_t.baud, p.timeoutMs);

        const Exchange x = transact(m_line, request, p);
        if (x.stopped || x.outcome == Outcome::DeviceLost)
            return failed("address change of", x, request, from, m_t.baud, p.timeoutMs);
        // The change may have been made though its confirmation did not arrive intact: then the
        // sensor answers at the new address, and no longer at the old one.
        const bool unconfirmed = x.outcome == Outcome::NoReply || x.outcome == Outcome::Echo
            || x.outcome == Outcome::Incomplete || x.outcome == Outcome::BadCrc;
        if (!x.ok() && !unconfirmed)
            return failed("address change of", x, request, from, m_t.baud, p.timeoutMs);

        const RequestFrame check = measurementRequest(to);
        const Exchange back = transact(m_line, check, p);
        if (back.stopped)
            return kStoppedStatus;
        if (x.ok() && !back.ok()) {
            error("the sensor confirmed address " + std::to_string(to)
                + " but does not answer a read there: " + failure(back, check, p.timeoutMs));
            return exitStatusOf(back.outcome);
        }
        if (!x.ok()) {
            const Exchange old = transact(m_line, before, p);
            if (old.stopped)
                return kStoppedStatus;
            const std::string unanswered = "the address change of " + at(from, m_t.baud)
                + " was not confirmed (" + failure(x, request, p.timeoutMs) + ")";
            if (old.ok()) {
                error(unanswered + ", and address " + std::to_string(from)
                    + " still answers: could not confirm the change");
                return exitStatusOf(x.outcome);
            }
            if (!back.ok()) {
                error(unanswered + ", and neither address " + std::to_string(from) + " nor address "
                    + std::to_string(to) + " answers now: the sensor may have moved to "
                    + std::to_string(to)
                    + "; with it alone on the line, 'rn6402k-cli read-address' tells its address");
                return exitStatusOf(x.outcome);
            }
            note("the sensor's confirmation did not arrive intact ("
                + failure(x, request, p.timeoutMs) + "), but it answers at address "
                + std::to_string(to) + " and no longer at " + std::to_string(from));
        }
        if (m_o.json)
            print("{\"time\": " + jsonString(now()) + ", \"old_address\": " + std::to_string(from)
                + ", \"address\": " + std::to_string(to)
                + ", \"rtt_ms\": " + (x.ok() ? oneDecimal(x.rttMs) : std::string("null")) + "}");
        else
            print("address " + std::to_string(from) + " changed to " + std::to_string(to));
        return 0;
    }

    int setOffset()
    {
        const int address = m_o.address.value_or(proto::kAnyAddress);
        const std::uint16_t word = proto::offsetWord(m_o.offset);
        const RequestFrame request = offsetWriteRequest(static_cast<std::uint8_t>(address),
            m_o.humidityOffset ? Quantity::Humidity : Quantity::Temperature, word);

        const Patience p = patience(m_t.baud);
        const Exchange x = transact(m_line, request, p);
        const char *which = m_o.humidityOffset ? "humidity" : "temperature";
        if (!x.ok())
            return failed(std::string(which) + " offset write to", x, request, address, m_t.baud,
                p.timeoutMs);
        const int value = static_cast<std::int16_t>(word);
        if (m_o.json)
            print("{\"time\": " + jsonString(now())
                + ", \"address\": " + std::to_string(x.check.address)
                + ", \"offset\": " + jsonString(which) + ", \"value\": " + std::to_string(value)
                + ", \"rtt_ms\": " + oneDecimal(x.rttMs) + "}");
        else
            print(std::string(which) + " offset set to " + std::to_string(value) + " ("
                + (value > 0 ? "+" : "") + formatFixed2(value / 100.0)
                + (m_o.humidityOffset ? " %RH" : " °C") + ") at address "
                + std::to_string(x.check.address));
        return 0;
    }

    // --- scan ---

    void progress(int baud, const std::string &what, std::size_t done, std::size_t total) const
    {
        if (!m_c.progress || m_o.quiet)
            return;
        constexpr int width = 30;
        const int filled = static_cast<int>(width * done / std::max<std::size_t>(total, 1));
        std::fprintf(m_c.err, "\r\033[Kscan %5d baud, %-16s [%s%s] %3d%%", baud, what.c_str(),
            std::string(static_cast<std::size_t>(filled), '#').c_str(),
            std::string(static_cast<std::size_t>(width - filled), '.').c_str(),
            static_cast<int>(100 * done / std::max<std::size_t>(total, 1)));
        std::fflush(m_c.err);
    }

    void clearProgress() const
    {
        if (!m_c.progress || m_o.quiet)
            return;
        std::fputs("\r\033[K", m_c.err);
        std::fflush(m_c.err);
    }

    int scan()
    {
        struct Found {
            int address;
            int baud;
        };
        std::vector<Found> found;
        int wrong = 0;
        bool stopped = false;
        const std::size_t total = m_o.bauds.size() * (1 + m_o.addresses.size());
        std::size_t done = 0;
        const Clock::time_point start = m_line.now();
        int lineBaud = m_t.baud;

        const auto isFound = [&](int address, int baud) {
            return std::any_of(found.begin(), found.end(),
                [&](const Found &f) { return f.address == address && f.baud == baud; });
        };
        const auto report = [&](int address, int baud) {
            if (isFound(address, baud))
                return;
            found.push_back({ address, baud });
            clearProgress();
            if (m_o.json)
                print("{\"address\": " + std::to_string(address)
                    + ", \"baud\": " + std::to_string(baud) + "}");
            else
                print(
                    "address " + std::to_string(address) + " at " + std::to_string(baud) + " baud");
        };
        const RequestFrame addressRead = addressReadRequest();
        const auto wrongReply = [&](const std::string &where, const Exchange &x,
                                    const RequestFrame &request, int timeoutMs) {
            ++wrong;
            clearProgress();
            note(where + ": " + failure(x, request, timeoutMs));
        };

        for (const int baud : m_o.bauds) {
            if (baud != lineBaud && !m_line.setBaud(baud) && !open(baud))
                return 3;
            lineBaud = baud;
            Patience p = patience(baud);
            p.retries = m_o.retries.value_or(0);

            // Every sensor answers 250: silence means none at this rate, a clean answer a lone
            // one, a garbled one several at once, which only the address scan tells apart.
            p.timeoutMs = scanTimeoutMs(proto::kAddressReplyLength, baud);
            progress(baud, "address read", done, total);
            const Exchange any = transact(m_line, addressRead, p);
            ++done;
            if (any.stopped) {
                stopped = true;
                break;
            }
            if (any.outcome == Outcome::DeviceLost)
                return failed("scan", any, addressRead, proto::kAnyAddress, baud, p.timeoutMs);
            bool several = false;
            if (any.ok()) {
                report(any.check.address, baud);
            } else if (isWrongReply(any.outcome)) {
                several = true;
                wrongReply("the address read at " + std::to_string(baud)
                        + " baud (several sensors on the line answer it at once)",
                    any, addressRead, p.timeoutMs);
            }
            if (!several && !m_o.allAddresses) {
                done += m_o.addresses.size();
                continue;
            }

            p.timeoutMs = scanTimeoutMs(proto::readReplyLength(2), baud);
            for (const int address : m_o.addresses) {
                if (isFound(address, baud)) {
                    ++done;
                    continue;
                }
                progress(baud, "address " + std::to_string(address), done, total);
                const RequestFrame request = measurementRequest(address);
                const Exchange x = transact(m_line, request, p);
                ++done;
                if (x.stopped) {
                    stopped = true;
                    break;
                }
                if (x.outcome == Outcome::DeviceLost)
                    return failed("scan of", x, request, address, baud, p.timeoutMs);
                if (x.ok())
                    report(address, baud);
                else if (isWrongReply(x.outcome))
                    wrongReply("address " + std::to_string(address) + " at " + std::to_string(baud)
                            + " baud",
                        x, request, p.timeoutMs);
            }
            if (stopped)
                break;
        }
        clearProgress();

        const double seconds = std::chrono::duration<double>(m_line.now() - start).count();
        std::string rates;
        for (const int baud : m_o.bauds)
            rates += (rates.empty() ? "" : ", ") + std::to_string(baud);
        const std::string scope = rates + " baud, " + std::to_string(m_o.addresses.size())
            + (m_o.addresses.size() == 1 ? " address" : " addresses");
        if (stopped) {
            note("scan stopped after " + oneDecimal(seconds) + " s: " + std::to_string(found.size())
                + " found so far");
            return kStoppedStatus;
        }
        if (!found.empty()) {
            note("scan of " + scope + " took " + oneDecimal(seconds)
                + " s: " + std::to_string(found.size())
                + (found.size() == 1 ? " sensor" : " sensors") + " found");
            return 0;
        }
        if (wrong > 0) {
            error("no sensor found at " + scope + " on " + m_t.name() + ", but "
                + std::to_string(wrong) + (wrong == 1 ? " wrong reply" : " wrong replies")
                + " came (see above)");
            return 5;
        }
        error("no sensor answered at " + scope + " on " + m_t.name());
        note(hint(Outcome::NoReply));
        return 4;
    }

    // One try's wait in a scan: --timeout-ms, else what the line itself takes.
    int scanTimeoutMs(std::size_t replyLength, int baud) const
    {
        if (m_o.timeoutMs)
            return *m_o.timeoutMs;
        return static_cast<int>(replyDeadline(sizeof(RequestFrame), replyLength, baud).count());
    }

    const Options &m_o;
    const Target &m_t;
    Line &m_line;
    const Console &m_c;
    output::RowWriter *m_csv;
    bool m_outputFailed = false;
    bool m_outputClosed = false;
    long long m_unwritten = 0;
};

} // namespace

bool openCsvLog(const std::string &path, output::RowWriter &log, std::string &error)
{
    if (!output::RowWriter::openAppend(path, "the CSV file " + path, log)) {
        error = "cannot write the CSV file " + path + ": " + std::strerror(errno);
        return false;
    }
    if (log.empty() && log.write(csvHeader()) != output::RowWriter::Result::Written) {
        error = "cannot write the CSV file " + path + ": " + log.reason();
        return false;
    }
    return true;
}

int runCommand(
    const Options &o, const Target &t, Line &line, const Console &console, output::RowWriter *csv)
{
    return Runner(o, t, line, console, csv).run();
}

} // namespace rn::cli
