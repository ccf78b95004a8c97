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
#include "reading/busid.h"
#include "reading/format.h"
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
        : m_o(o), m_t(t), m_line(line), m_c(console), m_csv(csv),
          m_bus(t.device.empty() ? "COM" + std::to_string(t.port) : busIdFromDevice(t.device))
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

    // Each try waits what the line needs for the reply unless --timeout-ms says otherwise.
    Patience patience(int baud, std::size_t replyLength) const
    {
        Patience p;
        p.timeoutMs = m_o.timeoutMs.value_or(static_cast<int>(
            replyDeadline(std::tuple_size_v<RequestFrame>, replyLength, baud).count()));
        // A timeout given is meant as it is; the line's own is tight, so a slow reply gets
        // longer to be named late rather than lost.
        if (!m_o.timeoutMs)
            p.graceMs = std::max(p.timeoutMs, kLateGraceMs);
        p.retries = m_o.retries.value_or(2);
        p.quietMs = std::max(20,
            int(std::chrono::duration_cast<std::chrono::milliseconds>(
                4 * proto::characterTime(baud))
                    .count()));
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

    static std::string now() { return rn::isoTime(WallClock::now()); }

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

    void noteInvalid(const Reading &r, bool several) const
    {
        if (!r.ok())
            return;
        const std::string where = several ? "address " + std::to_string(r.address) + ": " : "";
        if (!r.temperature)
            note(where + "the temperature register holds 65535: no valid reading");
        if (!r.humidity)
            note(where + "the humidity register holds 65535: no valid reading");
    }

    // The read as every output takes it, timed when the request went out.
    Reading readingFrom(int address, WallClock::time_point time, const Exchange &x) const
    {
        Reading r;
        r.time = time;
        r.bus = m_bus;
        r.address = static_cast<std::uint8_t>(address);
        r.outcome = x.outcome;
        if (x.ok())
            r.rttMs = x.rttMs;
        return readingOf(x.reply, r);
    }

    // The addresses of read and poll, in order.
    std::vector<int> readAddresses() const
    {
        if (m_o.addresses.empty())
            return { m_o.sensorAddress() };
        return m_o.addresses;
    }

    // Between one exchange and the next on a bus: --gap-ms, else the line's 3.5-character
    // silence, rounded up to a whole ms.
    std::chrono::milliseconds gap() const
    {
        if (m_o.gapMs)
            return std::chrono::milliseconds(*m_o.gapMs);
        return std::chrono::ceil<std::chrono::milliseconds>(
            proto::characterTime(m_t.baud) * proto::kFrameGapCharacters);
    }

    // Of two exit statuses, the one that says more is wrong: the port, then a wrong reply,
    // then silence.
    static int worse(int a, int b)
    {
        const auto rank = [](int status) {
            switch (status) {
            case 0:
                return 0;
            case 4:
                return 1;
            case 5:
                return 2;
            default:
                return 3;
            }
        };
        return rank(b) > rank(a) ? b : a;
    }

    // Each address once, in order, a line or an object each.
    int read()
    {
        const std::vector<int> addresses = readAddresses();
        const bool several = addresses.size() > 1;
        int status = 0;
        for (std::size_t i = 0; i < addresses.size(); ++i) {
            if (i > 0 && !m_line.sleepUntil(m_line.now() + gap()))
                return kStoppedStatus;
            const int one = readOne(addresses[i], several);
            if (one == kStoppedStatus)
                return one;
            status = worse(status, one);
            if (outputsEnded())
                break;
        }
        return status;
    }

    int readOne(int address, bool several)
    {
        const RequestFrame request = measurementRequest(address);
        const Patience p = patience(m_t.baud, proto::readReplyLength(2));
        const WallClock::time_point time = WallClock::now();
        const Exchange x = transact(m_line, request, p);
        if (x.stopped)
            return kStoppedStatus;
        const Reading r = readingFrom(address, time, x);
        // In JSON and on a bus a failed read is a row too, with its outcome.
        if (m_o.json)
            print(readingJson(r));
        else if (several)
            print(readingBusText(r));
        else if (r.ok())
            print(readingText(r));
        if (!x.ok())
            return failed("read from", x, request, address, m_t.baud, p.timeoutMs);
        noteLate("read from " + at(address, m_t.baud), x, request, p.timeoutMs);
        noteInvalid(r, several);
        return 0;
    }

    // --- poll ---

    // One address of the polled bus and what became of it.
    struct Polled {
        std::uint8_t address = 0;
        bool online = true;
        long long due = 0; // offline: the interval it is tried in next
        long long backoff = 0; // offline: intervals between its tries
        Clock::time_point offlineSince {};
        PollTally tally;
    };

    struct PollRun {
        std::vector<Polled> sensors;
        Patience patience;
        std::chrono::milliseconds interval {};
        long long backoffCap = 1; // in intervals
        long long slot = 0; // intervals since the start, those skipped included
        long long cycles = 0; // cycles carried out
        PollTally total;
        int lastFailure = 0;
        bool portGone = false;
        bool reopened = false; // a reopening was tried in this cycle
        std::string lastPortError;
        std::string status; // the last told to the service manager
    };

    // Every interval each address is read once, in order; an address gone offline only when
    // its turn comes, once.
    int poll()
    {
        PollRun run = startPoll();
        Clock::time_point next = m_line.now();
        while (!m_o.count || run.cycles < *m_o.count) {
            if (run.cycles > 0 && !m_line.sleepUntil(next))
                break;
            if (m_line.stopRequested())
                break;
            if (!pollCycle(run))
                break;
            ++run.cycles;
            tellOnline(run);
            next = nextCycle(run, next);
        }
        return endPoll(run);
    }

    PollRun startPoll()
    {
        PollRun run;
        std::vector<std::uint8_t> addresses;
        for (const int address : readAddresses()) {
            Polled s;
            s.address = static_cast<std::uint8_t>(address);
            run.sensors.push_back(s);
            addresses.push_back(s.address);
        }
        run.patience = patience(m_t.baud, proto::readReplyLength(2));
        run.interval = std::chrono::milliseconds(m_o.intervalMs);
        run.backoffCap = std::max<long long>(1, m_o.maxBackoffS * 1000LL / m_o.intervalMs);
        // A good reply takes at most a try's timeout and a cycle at least the interval; one
        // exchange of the cycle may spend all its tries (another sensor's, or this one's before
        // its retry is answered).
        const auto cycle = std::max<std::chrono::milliseconds>(run.interval,
            std::chrono::milliseconds(run.patience.timeoutMs * std::ssize(addresses)));
        const auto apart = cycle + silentExchangeTime(run.patience);
        for (ReadingSink *sink : m_c.sinks)
            sink->start(m_bus, addresses, apart);
        if (m_c.service)
            m_c.service->ready();
        return run;
    }

    // The next cycle's start: a cycle that overran its interval skips the missed ones.
    Clock::time_point nextCycle(PollRun &run, Clock::time_point next) const
    {
        const Clock::time_point t = m_line.now();
        do {
            next += run.interval;
            ++run.slot;
        } while (next <= t);
        return next;
    }

    // False when the poll ends: asked to stop, or an output that can take no more.
    bool pollCycle(PollRun &run)
    {
        run.reopened = false;
        bool first = true;
        for (Polled &s : run.sensors) {
            if (!s.online && s.due > run.slot)
                continue;
            if (!first && !m_line.sleepUntil(m_line.now() + gap()))
                return false;
            first = false;
            if (!pollOne(run, s))
                return false;
        }
        return true;
    }

    bool pollOne(PollRun &run, Polled &s)
    {
        const WallClock::time_point time = WallClock::now();
        const std::string stamp = rn::isoTime(time);
        const RequestFrame request = measurementRequest(s.address);
        Patience p = run.patience;
        if (!s.online)
            p.retries = 0; // it has had its retries
        const Exchange x = exchangeOn(run, request, p, stamp);
        if (x.stopped)
            return false;
        const Reading r = readingFrom(s.address, time, x);
        count(run, s, x, request, stamp);
        emitReading(r, run.sensors.size() > 1);
        for (ReadingSink *sink : m_c.sinks)
            sink->reading(r);
        follow(run, s, x, request, stamp);
        return !outputsEnded();
    }

    // The exchange, on a port that is reopened first when it went away: once a cycle, so that
    // a missing adapter is not asked for at every address.
    Exchange exchangeOn(
        PollRun &run, const RequestFrame &request, const Patience &p, const std::string &stamp)
    {
        if (m_line.isOpen())
            return transact(m_line, request, p);
        portGone(run, stamp);
        Exchange lost;
        lost.outcome = Outcome::DeviceLost;
        if (run.reopened)
            return lost;
        run.reopened = true;
        OpenFailure why;
        if (m_line.open(m_t.baud, why)) {
            note(stamp + " reopened " + m_t.name());
            run.portGone = false;
            run.lastPortError.clear();
            return transact(m_line, request, p);
        }
        const std::string text = openFailureText(why, m_t.device, m_t.port);
        if (text != run.lastPortError)
            note(stamp + " " + text);
        run.lastPortError = text;
        return lost;
    }

    void portGone(PollRun &run, const std::string &stamp) const
    {
        if (!run.portGone)
            note(stamp + " " + m_t.name()
                + " went away (the adapter unplugged, or the other end closed); "
                  "reopening it once each cycle");
        run.portGone = true;
    }

    // The read in the address's counts and the poll's.
    void count(PollRun &run, Polled &s, const Exchange &x, const RequestFrame &request,
        const std::string &stamp) const
    {
        for (PollTally *t : { &s.tally, &run.total }) {
            ++t->polls;
            if (x.ok()) {
                ++t->good;
                t->rtt.add(x.rttMs);
                if (x.outcome == Outcome::Late)
                    ++t->late;
                continue;
            }
            std::string name = outcomeName(x.outcome);
            if (x.outcome == Outcome::Exception)
                name += " " + formatHex(x.check.exceptionCode);
            ++t->failures[name];
        }
        if (!x.ok())
            run.lastFailure = exitStatusOf(x.outcome);
        if (x.outcome == Outcome::Late)
            noteLate(stamp + " " + at(s.address, m_t.baud), x, request, run.patience.timeoutMs,
                s.tally.late == 1);
    }

    // Results on standard output, then the logs: every output has this row before the poll
    // ends on one that failed.
    void emitReading(const Reading &r, bool several)
    {
        if (m_c.influx != m_c.out) {
            if (m_o.json)
                print(readingJson(r));
            else if (several)
                print(readingBusTimedText(r));
            else if (r.ok())
                print(readingTimedText(r));
        }
        if (m_csv)
            emit(*m_csv, readingsCsvRow(r));
        if (m_c.influx)
            emit(*m_c.influx, readingInflux(r));
    }

    // An address whose retries all failed goes offline; from then on it is tried once, each
    // interval, then every 2, 4, ... intervals up to --max-backoff-s, until it answers.
    void follow(PollRun &run, Polled &s, const Exchange &x, const RequestFrame &request,
        const std::string &stamp)
    {
        if (x.ok()) {
            if (s.online)
                return;
            s.online = true;
            const double seconds
                = std::chrono::duration<double>(m_line.now() - s.offlineSince).count();
            note(stamp + " " + at(s.address, m_t.baud) + " is back, after " + oneDecimal(seconds)
                    + " s offline",
                Priority::Notice);
            for (ReadingSink *sink : m_c.sinks)
                sink->availability(s.address, true);
            return;
        }
        if (x.outcome == Outcome::DeviceLost)
            return; // the port's, not the sensor's: said once for the port
        if (!s.online) {
            s.backoff = std::min(2 * s.backoff, run.backoffCap);
            s.due = run.slot + s.backoff;
            return;
        }
        s.online = false;
        s.backoff = 1;
        s.due = run.slot + 1;
        s.offlineSince = m_line.now();
        note(stamp + " " + at(s.address, m_t.baud) + ": "
                + failure(x, request, run.patience.timeoutMs)
                + "; offline now, tried once at growing intervals up to "
                + std::to_string(m_o.maxBackoffS) + " s until it answers",
            Priority::Warning);
        for (ReadingSink *sink : m_c.sinks)
            sink->availability(s.address, false);
    }

    // How many sensors answer, for `systemctl status`; sent when it changes.
    void tellOnline(PollRun &run) const
    {
        if (!m_c.service)
            return;
        const auto online = std::count_if(
            run.sensors.begin(), run.sensors.end(), [](const Polled &s) { return s.online; });
        const std::string text = std::to_string(online) + " of "
            + std::to_string(run.sensors.size())
            + (run.sensors.size() == 1 ? " sensor online" : " sensors online");
        if (text == run.status)
            return;
        run.status = text;
        m_c.service->status(text);
    }

    // Closes the logs, says what the poll did and returns its exit status.
    int endPoll(PollRun &run)
    {
        for (output::RowWriter *log : { m_csv, m_c.influx == m_c.out ? nullptr : m_c.influx }) {
            if (!log)
                continue;
            const output::RowWriter::Result before = log->result();
            if (log->close() != before)
                noteOutput(*log, before);
        }
        for (ReadingSink *sink : m_c.sinks)
            sink->finish();
        run.total.unwritten = m_unwritten;
        std::string summary = pollSummary(run.total);
        // A sink's own fault (a broker refusing the login) belongs to what the poll did.
        for (ReadingSink *sink : m_c.sinks) {
            if (const std::string fault = sink->fault(); !fault.empty())
                summary += ", " + fault;
        }
        if (m_c.service) {
            m_c.service->status(summary);
            m_c.service->stopping();
        }
        if (m_outputClosed && !m_outputFailed)
            return kOutputClosedStatus; // | head: the reader has had enough, nothing to say
        int status = 0;
        if (m_outputFailed)
            status = kOutputFailedStatus;
        else if (run.total.good == 0)
            // Stopped before its first exchange was done: nothing read, and not a failure of
            // the sensor's either; it ends the way the signal would have, as read does.
            status = run.total.polls > 0 ? run.lastFailure : kStoppedStatus;
        const auto say = [&](const std::string &text) {
            if (status == 0)
                note(text);
            else
                error(text);
        };

        if (run.sensors.size() > 1) {
            for (const Polled &s : run.sensors)
                say("address " + std::to_string(s.address) + ": " + pollSummary(s.tally));
        }
        say(summary);
        return status;
    }

    int readAddress()
    {
        const RequestFrame addressRead = addressReadRequest();
        const Patience p = patience(m_t.baud, proto::kAddressReplyLength);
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

        // The longer of the replies: the read's.
        const Patience p = patience(m_t.baud, proto::readReplyLength(2));
        // The sensor is there before anything is written: else an unconfirmed change that
        // finds another sensor already at the new address would pass for a move.
        const RequestFrame before = measurementRequest(from);
        const Exchange present = transact(m_line, before, p);
        if (!present.ok())
            return failed("read from", present, before, from, m_t.baud, p.timeoutMs);
        // Nothing may answer at the new address: two sensors there would garble each other's
        // replies, and telling them apart again takes one of them off the line.
        if (to != from) {
            Patience once = p;
            once.retries = 0;
            const RequestFrame probe = measurementRequest(to);
            const Exchange there = transact(m_line, probe, once);
            if (there.stopped)
                return kStoppedStatus;
            if (there.outcome != Outcome::NoReply && there.outcome != Outcome::Echo) {
                error("address " + std::to_string(to) + " is taken: "
                    + (there.ok() ? std::string("a sensor answers there")
                                  : "a reply came from there (" + failure(there, probe, p.timeoutMs)
                                + ")")
                    + "; nothing was written. 'rn6402k-cli scan' lists the addresses in use");
                return 5;
            }
        }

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

        const Patience p = patience(m_t.baud, proto::kWriteReplyLength);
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

    struct Found {
        int address;
        int baud;
    };

    struct ScanRun {
        std::vector<Found> found;
        int wrong = 0; // wrong replies
        bool stopped = false;
        std::size_t total = 0; // exchanges at most, for the progress bar
        std::size_t done = 0;
        std::size_t asked = 0; // addresses asked one by one
    };

    static bool isFound(const ScanRun &run, int address, int baud)
    {
        return std::any_of(run.found.begin(), run.found.end(),
            [&](const Found &f) { return f.address == address && f.baud == baud; });
    }

    void reportFound(ScanRun &run, int address, int baud)
    {
        if (isFound(run, address, baud))
            return;
        run.found.push_back({ address, baud });
        clearProgress();
        if (m_o.json)
            print("{\"address\": " + std::to_string(address) + ", \"baud\": " + std::to_string(baud)
                + "}");
        else
            print("address " + std::to_string(address) + " at " + std::to_string(baud) + " baud");
    }

    void wrongReply(ScanRun &run, const std::string &where, const Exchange &x,
        const RequestFrame &request, int timeoutMs)
    {
        ++run.wrong;
        clearProgress();
        note(where + ": " + failure(x, request, timeoutMs));
    }

    // Each rate in turn: the address read, then the addresses one by one where it says several
    // answer (or at every rate with --all-addresses).
    int scan()
    {
        ScanRun run;
        run.total = m_o.bauds.size() * (1 + m_o.addresses.size());
        const Clock::time_point start = m_line.now();
        int lineBaud = m_t.baud;
        for (const int baud : m_o.bauds) {
            if (baud != lineBaud && !m_line.setBaud(baud) && !open(baud))
                return 3;
            lineBaud = baud;
            if (const int status = scanRate(run, baud); status != 0)
                return status;
            // A result that could not be written ends the scan, as it ends a poll: `| head -1`
            // has had its sensor, and a full disk takes no more.
            if (run.stopped || outputsEnded())
                break;
        }
        clearProgress();
        return scanVerdict(run, std::chrono::duration<double>(m_line.now() - start).count());
    }

    // 0, or the status the scan ends with at once: the port went away.
    int scanRate(ScanRun &run, int baud)
    {
        Patience p = patience(baud, proto::kAddressReplyLength);
        p.retries = m_o.retries.value_or(0);

        // Every sensor answers 250: silence means none at this rate, a clean answer a lone one,
        // a garbled one several at once, which only the address scan tells apart.
        const RequestFrame addressRead = addressReadRequest();
        p.timeoutMs = scanTimeoutMs(proto::kAddressReplyLength, baud);
        progress(baud, "address read", run.done, run.total);
        const Exchange any = transact(m_line, addressRead, p);
        ++run.done;
        if (any.stopped) {
            run.stopped = true;
            return 0;
        }
        if (any.outcome == Outcome::DeviceLost)
            return failed("scan", any, addressRead, proto::kAnyAddress, baud, p.timeoutMs);
        bool several = false;
        if (any.ok()) {
            reportFound(run, any.check.address, baud);
        } else if (isWrongReply(any.outcome)) {
            several = true;
            wrongReply(run,
                "the address read at " + std::to_string(baud)
                    + " baud (several sensors on the line answer it at once)",
                any, addressRead, p.timeoutMs);
        }
        if (outputsEnded() || (!several && !m_o.allAddresses)) {
            run.done += m_o.addresses.size();
            return 0;
        }
        return scanAddresses(run, baud, p);
    }

    int scanAddresses(ScanRun &run, int baud, Patience p)
    {
        p.timeoutMs = scanTimeoutMs(proto::readReplyLength(2), baud);
        for (const int address : m_o.addresses) {
            if (isFound(run, address, baud)) {
                ++run.done;
                continue;
            }
            progress(baud, "address " + std::to_string(address), run.done, run.total);
            const RequestFrame request = measurementRequest(address);
            const Exchange x = transact(m_line, request, p);
            ++run.done;
            ++run.asked;
            if (x.stopped) {
                run.stopped = true;
                return 0;
            }
            if (x.outcome == Outcome::DeviceLost)
                return failed("scan of", x, request, address, baud, p.timeoutMs);
            if (x.ok()) {
                reportFound(run, address, baud);
                if (outputsEnded())
                    return 0;
            } else if (isWrongReply(x.outcome))
                wrongReply(run,
                    "address " + std::to_string(address) + " at " + std::to_string(baud) + " baud",
                    x, request, p.timeoutMs);
        }
        return 0;
    }

    // What the scan found, in its last line, and its status.
    int scanVerdict(const ScanRun &run, double seconds) const
    {
        std::string rates;
        for (const int baud : m_o.bauds)
            rates += (rates.empty() ? "" : ", ") + std::to_string(baud);
        // The addresses only when they were asked: where 250 met silence, none was.
        const std::size_t addresses = std::min(run.asked, m_o.addresses.size());
        const std::string scope = rates + " baud"
            + (run.asked == 0 ? std::string(" (address 250, which every sensor answers)")
                              : ", " + std::to_string(addresses)
                        + (addresses == 1 ? " address" : " addresses"));
        const std::size_t found = run.found.size();
        if (m_outputClosed && !m_outputFailed)
            return kOutputClosedStatus; // | head: the reader has had enough, nothing to say
        if (m_outputFailed) {
            error("scan stopped after " + oneDecimal(seconds)
                + " s, its results not written: " + std::to_string(found) + " found so far");
            return kOutputFailedStatus;
        }
        if (run.stopped) {
            note("scan stopped after " + oneDecimal(seconds) + " s: " + std::to_string(found)
                + " found so far");
            return kStoppedStatus;
        }
        if (found > 0) {
            note("scan of " + scope + " took " + oneDecimal(seconds) + " s: "
                + std::to_string(found) + (found == 1 ? " sensor" : " sensors") + " found");
            return 0;
        }
        if (run.wrong > 0) {
            error("no sensor found at " + scope + " on " + m_t.name() + ", but "
                + std::to_string(run.wrong) + (run.wrong == 1 ? " wrong reply" : " wrong replies")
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
    const std::string m_bus; // the id every reading carries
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
    if (log.empty() && log.write(readingsCsvHeader()) != output::RowWriter::Result::Written) {
        error = "cannot write the CSV file " + path + ": " + log.reason();
        return false;
    }
    return true;
}

bool openInfluxLog(const std::string &path, output::RowWriter &log, std::string &error)
{
    if (output::RowWriter::openAppend(path, "the line-protocol file " + path, log))
        return true;
    error = "cannot write the line-protocol file " + path + ": " + std::strerror(errno);
    return false;
}

int runCommand(
    const Options &o, const Target &t, Line &line, const Console &console, output::RowWriter *csv)
{
    return Runner(o, t, line, console, csv).run();
}

} // namespace rn::cli
