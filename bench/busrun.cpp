/*
 * Polls ten simulated sensors on one line and judges cycle time, CPU per reading and memory from
 * the simulator's reply log, the client's output and its process figures. Every row goes through
 * runOnBus, which starts the simulator, runs the client, stops both and hands back the log;
 * timesOf and differences then turn the log into periods per address. runBusRows shares one
 * Verdicts among its three rows: a row's return value says whether it could be measured, while
 * Verdicts remembers whether a target was missed. runBusSoak stands apart, with one long run
 * judged on memory growth alone.
 */
#include "bench/busrun.h"

#include "bench/analysis.h"
#include "bench/processes.h"
#include "bench/results.h"
#include "protocol/outcome.h"
#include "protocol/sensorprotocol.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

namespace rn::bench {

namespace {

constexpr int kBaud = 9600;
constexpr int kSensors = 10;
constexpr double kTurnaroundMs = 5;
// The CLI's least interval: each cycle starts as soon as the one before has ended.
constexpr int kFastIntervalMs = 10;
// mbpoll's least poll rate (-l must be more than 10).
constexpr int kMbpollIntervalMs = 11;
// A cycle is the time between two replies from address 1, so 30 of them need 31 such replies.
constexpr int kCycles = 30; // measured, after a first cycle left out
constexpr int kRounds = 2; // the CLI and mbpoll taking turns, so that drift hits both alike
constexpr int kDeadAddress = 4;
// Room for the nine, one try of the dead one and the gaps (about 400 ms at 9600 baud).
constexpr int kSlowIntervalMs = 500;
// 24 intervals of 500 ms make a run of 12 s.
constexpr int kSlowCycles = 24;
constexpr int kMaxBackoffS = 2;
// Has to leave time for the backoff to climb to its cap and for at least two tries from there on;
// cappedDeadRow fails otherwise.
constexpr int kCappedRunS = 25;

// The CLI's gap between exchanges by default: the 3.5-character silence, rounded up to a whole
// ms. The line must be as silent before a cycle's first request, so a cycle has one per sensor.
double gapMs()
{
    // 35 bits at 9600 baud last 3.65 ms, which rounds up to 4 ms.
    return std::ceil(3.5 * 10 * 1000.0 / kBaud);
}

// The shortest possible cycle: about 26.35 ms of exchange and 4 ms of gap per sensor, so some
// 303.5 ms for ten and 273.2 ms for nine.
double busFloorMs(int sensors)
{
    return sensors * (floorMs(kBaud, kTurnaroundMs) + gapMs());
}

// The CLI's per-try timeout by default: what the line needs for a measurement reply.
double timeoutMs()
{
    return double(replyDeadline(8, proto::readReplyLength(2), kBaud).count());
}

// Formats a number for the tables. Callers pass the result's c_str() straight to printf, which
// works because the temporary string lives until that whole call has ended.
std::string fixed(double v, int decimals)
{
    char text[64];
    std::snprintf(text, sizeof text, "%.*f", decimals, v);
    return text;
}

std::string loadAverage()
{
    std::ifstream in("/proc/loadavg");
    std::string one, five, fifteen;
    in >> one >> five >> fifteen;
    return one + " " + five + " " + fifteen;
}

std::string now()
{
    const std::time_t t = std::time(nullptr);
    char text[64];
    std::strftime(text, sizeof text, "%Y-%m-%d %H:%M %Z", std::localtime(&t));
    return text;
}

// A reply's first byte is the sensor's address, so a text starting "0A" gives 10. A reply too
// short to hold one gives -1, which matches no sensor. Text that is not hexadecimal makes
// std::stoi throw.
int addressOf(const SimReply &r)
{
    return r.hex.size() >= 2 ? std::stoi(r.hex.substr(0, 2), nullptr, 16) : -1;
}

// The times of one address's replies, in ms, from the reply at index `from` on.
std::vector<double> timesOf(const std::vector<SimReply> &replies, int address, std::size_t from)
{
    // `from` counts entries of the whole log, not of this address: 10 skips the first ten replies,
    // whoever sent them.
    std::vector<double> ms;
    for (std::size_t i = from; i < replies.size(); ++i)
        if (addressOf(replies[i]) == address)
            ms.push_back(double(replies[i].lastByteNs) / 1e6);
    return ms;
}

// n times give n - 1 periods: 0, 304, 610 become 304, 306. Starting at 1 also makes an empty list
// or a single time give no period at all.
std::vector<double> differences(const std::vector<double> &times)
{
    std::vector<double> d;
    for (std::size_t i = 1; i < times.size(); ++i)
        d.push_back(times[i] - times[i - 1]);
    return d;
}

int countLines(const std::string &path, const std::string &containing)
{
    std::ifstream in(path);
    std::string line;
    int n = 0;
    // Counts lines, not occurrences, so a text found twice in a line adds one. A file that cannot
    // be opened counts as 0.
    while (std::getline(in, line))
        n += line.find(containing) != std::string::npos;
    return n;
}

using Command = std::function<std::vector<std::string>(const std::string &device)>;

// The outcome of runOnBus. `why` explains a run that is not ok, and stays empty when the run
// itself went well but gave too few replies for a figure.
struct BusRun {
    bool ok = false;
    std::string why;
    std::vector<SimReply> replies;
    Followed followed;
    std::string stdoutPath;
    long rssAtEndKb = -1;
};

// A client on a fresh simulated bus, stopped with SIGINT once the simulator has sent `replies`
// replies or at the deadline; its CPU is taken from the `from`-th reply on.
BusRun runOnBus(const std::string &simProgram, const std::string &dir, const std::string &tag,
    const std::string &silent, const Command &command, int from, int replies,
    std::int64_t deadlineNs, const std::function<void(pid_t)> &whileRunning = {})
{
    // The order matters: the simulator comes first because its device goes into the client's
    // command line, and its log is read only after both have been stopped.
    BusRun r;
    const std::string replyLog = dir + "/" + tag + "-replies.log";
    std::string why;
    std::vector<std::string> extra;
    if (!silent.empty())
        extra = { "--silent", silent };
    auto sim = startSim(
        { simProgram, kBaud, kTurnaroundMs, replyLog, {}, "1-" + std::to_string(kSensors) }, why,
        extra);
    if (!sim) {
        r.why = why;
        return r;
    }
    r.stdoutPath = dir + "/" + tag + "-stdout.log";
    const std::vector<std::string> argv = command(sim->device);
    // Both outputs go to files in the scratch folder: stdout so that the readings can be counted
    // afterwards, stderr so that a failure message can point to it. The parent closes its copies
    // once the client has been started.
    const int out = ::open(r.stdoutPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    const std::string errPath = dir + "/" + tag + "-stderr.log";
    const int err = ::open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    const pid_t pid = spawn(argv, out, err);
    ::close(out);
    ::close(err);
    // The simulator is already running here and the stop further down is not reached, so this path
    // has to stop it itself.
    if (pid < 0) {
        stopSim(*sim);
        r.why = "cannot start " + argv.front();
        return r;
    }
    // Runs on this thread and holds up everything after it. runBusSoak takes its memory samples
    // here, so the following of the log starts only once they are done.
    if (whileRunning)
        whileRunning(pid);
    r.followed = followReplies(pid, replyLog, from, replies, deadlineNs);
    // Read while the client is still there, since a process that has ended has no resident memory
    // to report.
    r.rssAtEndKb = rssKb(pid);
    // The client takes in a reply's last byte a little after the simulator has written it; the
    // next reply is at least a gap and a request away.
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    const Exit e = stop(pid, SIGINT);
    stopSim(*sim);
    // Read after the simulator has ended, so that the log no longer grows.
    r.replies = readReplyLog(replyLog);
    // Tested before the exit status, so that a client that gave up by itself is reported as such
    // and not as one that stopped badly.
    if (r.followed.exited) {
        r.why = argv.front() + " ended early (see " + errPath + ")";
        return r;
    }
    // Any exit code will do here; what fails the run is a client killed by a signal or one that
    // outlasted the wait.
    if (e.timedOut || !WIFEXITED(e.status)) {
        r.why = argv.front() + " did not stop cleanly on SIGINT (see " + errPath + ")";
        return r;
    }
    r.ok = true;
    return r;
}

// Builds the CLI's command line for a device known only later. The lambda holds copies of `cli`
// and `intervalMs`, so it stays valid after this call has returned.
Command cliCommand(const std::string &cli, int intervalMs)
{
    // --json makes the client print the "outcome" fields that countLines looks for.
    // --max-backoff-s matters only in the rows with a silent sensor.
    return [=](const std::string &device) {
        return std::vector<std::string> { cli, "--device", device, "--address",
            "1-" + std::to_string(kSensors), "--json", "--quiet", "poll", "--interval-ms",
            std::to_string(intervalMs), "--max-backoff-s", std::to_string(kMaxBackoffS) };
    };
}

Command mbpollCommand(const std::string &mbpoll)
{
    // Holding registers from reference 1 (PDU address 0), the two the sensor has.
    return [=](const std::string &device) {
        // Reading two registers is also what the count of readings relies on: mbpoll's line for
        // the second one, "[2]:", stands for a complete read.
        return std::vector<std::string> { mbpoll, "-m", "rtu", "-b", std::to_string(kBaud), "-P",
            "none", "-a", "1:" + std::to_string(kSensors), "-t", "4", "-r", "1", "-c", "2", "-l",
            std::to_string(kMbpollIntervalMs), device };
    };
}

// One client's fast rounds, taken together.
struct FastFigures {
    // Set by nobody in addFastRound; a round's success is that function's return value.
    bool ok = false;
    // Kept one by one for the median and p99, whereas the mean comes from spanMs and cycles.
    std::vector<double> cyclesMs; // address 1's periods, measured phase only
    double spanMs = 0;
    int cycles = 0;
    // From the tenth reply to the last, so it leaves out the same first cycle as the periods do.
    std::vector<double> cpuPerReadingUs; // a figure per round
    int replies = 0; // in the measured phase
    // Compared in the table with `sent`. Both include the first cycle, which the timing figures
    // leave out.
    int read = 0; // readings the client printed, all of the run
    int sent = 0; // replies the simulator sent, all of the run
    long rssKb = -1;

    // The time covered over the cycles in it, for all rounds together: 18,240 ms over 60 cycles
    // give 304 ms. 0 before any round was added.
    double meanCycleMs() const { return cycles > 0 ? spanMs / cycles : 0; }
    // The plain mean of the rounds' figures, each round weighing the same; -1 when there are none.
    double cpuUs() const
    {
        double sum = 0;
        for (double v : cpuPerReadingUs)
            sum += v;
        return cpuPerReadingUs.empty() ? -1 : sum / double(cpuPerReadingUs.size());
    }
};

// Adds one round to a client's figures. All the checks come before the first change, so a round
// that is refused leaves f as it was.
bool addFastRound(FastFigures &f, const BusRun &r, int read)
{
    if (!r.ok || r.followed.cpuPerReplyUs() < 0)
        return false;
    // The first cycle is left out: the client's start and its first wake-ups.
    const std::vector<double> times = timesOf(r.replies, 1, std::size_t(kSensors));
    // Fewer than 31 replies from address 1 cannot make 30 cycles, and the iterators below would
    // run past the end.
    if (times.size() < std::size_t(kCycles + 1))
        return false;
    // Cut to exactly 31 times, so that each round and each client contributes the same number of
    // cycles however many replies came in before the stop.
    const std::vector<double> measured(times.begin(), times.begin() + kCycles + 1);
    const std::vector<double> d = differences(measured);
    f.cyclesMs.insert(f.cyclesMs.end(), d.begin(), d.end());
    f.spanMs += measured.back() - measured.front();
    f.cycles += kCycles;
    f.cpuPerReadingUs.push_back(r.followed.cpuPerReplyUs());
    // The replies between the two readings of the CPU time, not all of the log.
    f.replies += r.followed.lines - r.followed.linesAtFirst;
    f.read += read;
    f.sent += int(r.replies.size());
    // The largest of the rounds, as memory is a level and does not add up.
    f.rssKb = std::max(f.rssKb, r.rssAtEndKb);
    return true;
}

// The mean first and then each round, such as "12.3 (rounds 12.1, 12.5)", so that a disagreement
// between the rounds shows in the table.
std::string cpuCell(const FastFigures &f)
{
    std::string rounds;
    for (double v : f.cpuPerReadingUs)
        rounds += (rounds.empty() ? "" : ", ") + fixed(v, 1);
    return fixed(f.cpuUs(), 1) + " (rounds " + rounds + ")";
}

// The last ratio but two tells how full the line is: 1.000 would be a cycle with no idle time
// beyond the floor.
void printFastRow(const std::string &client, const FastFigures &f, double floor)
{
    const Summary c = summarize(f.cyclesMs);
    std::printf("| %s | %d / %d | %s | %s / %s | %s | %s | %s | %s |\n", client.c_str(), f.read,
        f.sent, fixed(f.meanCycleMs(), 1).c_str(), fixed(c.median, 1).c_str(),
        fixed(c.p99, 1).c_str(), fixed(floor, 1).c_str(), fixed(f.meanCycleMs() / floor, 3).c_str(),
        cpuCell(f).c_str(), fixed(f.rssKb / 1024.0, 1).c_str());
}

// Prints each verdict and remembers a miss: a later PASS does not clear `missed`. Rows take it by
// reference so that one object gathers them all.
struct Verdicts {
    bool missed = false;
    void operator()(bool ok, const std::string &what)
    {
        std::printf("%s %s\n", ok ? "PASS" : "FAIL", what.c_str());
        missed = missed || !ok;
    }
};

// Returns false only when a round could not be measured. A target missed goes into `verdict` and
// still returns true.
bool fastRows(const BusBenchOptions &o, const std::string &dir, Verdicts &verdict)
{
    const double floor = busFloorMs(kSensors);
    std::printf("\nA bus of %d simulated sensors at %d baud (rn6402k-sim --address 1-%d, %g ms "
                "turnaround), polled as fast as the line allows: rn6402k-cli poll --interval-ms "
                "%d and mbpoll -a 1:%d -l %d, %d rounds each in turns, %d cycles a round after "
                "the first. Floor: %d exchanges of %s ms (request and reply at 10 bits a "
                "character, the 3.5-character silence that ends the request, the turnaround) and "
                "%d gaps of %s ms (the CLI's default: 3.5 characters rounded up to a whole ms). "
                "Cycle: between the simulator's replies from address 1; the mean is the measured "
                "span over the cycles. CPU per reading: /proc/PID/task/*/schedstat from the "
                "first cycle's end to the last reply, over the replies between.\n\n",
        kSensors, kBaud, kSensors, kTurnaroundMs, kFastIntervalMs, kSensors, kMbpollIntervalMs,
        kRounds, kCycles, kSensors, fixed(floorMs(kBaud, kTurnaroundMs), 2).c_str(), kSensors,
        fixed(gapMs(), 0).c_str());

    FastFigures cli, mbpoll;
    bool failed = false;
    // 10 × 31 + 1 = 311 replies. With the first ten left out, address 1 answers as the 11th, 21st
    // and so on up to the 311th: just the 31 replies that 30 cycles need. Without the extra one
    // the last cycle would have no end.
    const int lines = kSensors * (kCycles + 1) + 1;
    // Three times the expected duration plus 20 s. For the CLI, 311 exchanges of 31 ms are 9.6 s,
    // so the limit is about 49 s; mbpoll gets 38 ms an exchange, because it waits 11 ms after each
    // sensor.
    const auto deadline = [&](int perExchangeMs) {
        return monotonicNs() + std::int64_t(lines) * perExchangeMs * 3'000'000 + 20'000'000'000;
    };
    for (int round = 0; round < kRounds && !failed; ++round) {
        const std::string n = std::to_string(round + 1);
        std::fprintf(stderr, "bus of %d at %d baud: rn6402k-cli poll, round %s...\n", kSensors,
            kBaud, n.c_str());
        const BusRun c = runOnBus(o.sim, dir, "bus-cli-" + n, "",
            cliCommand(o.cli, kFastIntervalMs), kSensors, lines, deadline(31));
        // `c.why` is empty if the run itself went well and only the figures were refused, hence
        // the text for that case.
        if (!addFastRound(cli, c, countLines(c.stdoutPath, "\"outcome\": \"ok\""))) {
            std::printf("FAILED bus, rn6402k-cli round %s: %s\n", n.c_str(),
                c.why.empty() ? "too few replies" : c.why.c_str());
            failed = true;
            break;
        }
        // Without an mbpoll program the CLI is still held to the wire floor; only the comparison
        // of CPU is dropped.
        if (o.mbpoll.empty())
            continue;
        std::fprintf(
            stderr, "bus of %d at %d baud: mbpoll, round %s...\n", kSensors, kBaud, n.c_str());
        const BusRun m = runOnBus(o.sim, dir, "bus-mbpoll-" + n, "", mbpollCommand(o.mbpoll),
            kSensors, lines, deadline(38));
        if (!addFastRound(mbpoll, m, countMbpollReads(m.stdoutPath))) {
            std::printf("FAILED bus, mbpoll round %s: %s\n", n.c_str(),
                m.why.empty() ? "too few replies" : m.why.c_str());
            failed = true;
        }
    }
    if (failed)
        return false;

    std::printf("| Client | Read / replies sent | Cycle mean (ms) | Cycle median / p99 (ms) | "
                "Floor (ms) | Mean / floor | CPU/reading (µs) | RSS (MiB) |\n");
    std::printf("|---|---|---|---|---|---|---|---|\n");
    printFastRow("rn6402k-cli poll --interval-ms " + std::to_string(kFastIntervalMs), cli, floor);
    if (!o.mbpoll.empty())
        printFastRow("mbpoll -l " + std::to_string(kMbpollIntervalMs), mbpoll, floor);
    std::printf("\n");

    // 1.10 × 303.5 ms allows a mean cycle of about 333.9 ms.
    verdict(cli.meanCycleMs() <= 1.10 * floor,
        "cycle of rn6402k-cli poll on " + std::to_string(kSensors) + " sensors at "
            + std::to_string(kBaud)
            + " baud within 1.10 × the wire floor: " + fixed(cli.meanCycleMs(), 1) + " ms against "
            + fixed(floor, 1) + " ms, " + fixed(cli.meanCycleMs() / floor, 3) + " ×");
    if (o.mbpoll.empty()) {
        std::printf("INFO no mbpoll run: CPU per reading of rn6402k-cli poll %s µs, not judged\n",
            fixed(cli.cpuUs(), 1).c_str());
        return true;
    }
    std::printf("INFO mbpoll's cycle: %s ms, %s × the floor (it waits its poll rate, %d ms, "
                "after each sensor)\n",
        fixed(mbpoll.meanCycleMs(), 1).c_str(), fixed(mbpoll.meanCycleMs() / floor, 3).c_str(),
        kMbpollIntervalMs);
    // Equal figures pass. The two clients took turns in the same rounds, which is what makes their
    // CPU comparable.
    verdict(cli.cpuUs() <= mbpoll.cpuUs(),
        "CPU per reading of rn6402k-cli poll on the bus no more than mbpoll's, same run: "
            + fixed(cli.cpuUs(), 1) + " µs against " + fixed(mbpoll.cpuUs(), 1) + " µs, "
            + fixed(cli.cpuUs() / mbpoll.cpuUs(), 2) + " ×");
    return true;
}

// The healthy sensors' periods at an interval with room for the nine and a try of the dead one.
bool slowDeadRow(const BusBenchOptions &o, const std::string &dir, Verdicts &verdict)
{
    std::fprintf(stderr, "bus of %d, address %d silent: rn6402k-cli poll --interval-ms %d...\n",
        kSensors, kDeadAddress, kSlowIntervalMs);
    // Nothing reaches 1 << 30 replies, so it is the deadline that ends this run, after 24 × 500
    // ms. The clock starts before the simulator does, so its start-up is part of the 12 s.
    const BusRun r = runOnBus(o.sim, dir, "bus-dead-slow", std::to_string(kDeadAddress),
        cliCommand(o.cli, kSlowIntervalMs), 0, 1 << 30,
        monotonicNs() + std::int64_t(kSlowCycles) * kSlowIntervalMs * 1'000'000);
    if (!r.ok) {
        std::printf("FAILED bus with a dead sensor at %d ms: %s\n", kSlowIntervalMs, r.why.c_str());
        return false;
    }
    std::vector<double> periods;
    for (int address = 1; address <= kSensors; ++address)
        if (address != kDeadAddress) {
            // Differences are taken within one address before they are pooled; across addresses
            // they would measure the order on the line, not a period.
            const auto d = differences(timesOf(r.replies, address, 0));
            periods.insert(periods.end(), d.begin(), d.end());
        }
    const Summary p = summarize(periods);
    // A try of the dead sensor may hold the line for one timeout, so a healthy sensor's reply may
    // come that much late.
    const double bound = kSlowIntervalMs + timeoutMs();
    const auto beyond
        = std::count_if(periods.begin(), periods.end(), [&](double ms) { return ms > bound; });
    std::printf("| Interval (ms) | Healthy periods | Period median / p99 / max (ms) | Interval + "
                "timeout (ms) |\n|---|---|---|---|\n| %d | %zu | %s / %s / %s | %s |\n\n",
        kSlowIntervalMs, p.count, fixed(p.median, 1).c_str(), fixed(p.p99, 1).c_str(),
        fixed(p.max, 1).c_str(), fixed(bound, 0).c_str());
    // The median decides. The periods beyond the bound are counted in the text but fail nothing,
    // while a run without any period fails by the count.
    verdict(p.count > 0 && p.median <= bound,
        "healthy sensors' median period with address " + std::to_string(kDeadAddress)
            + " dead, polled every " + std::to_string(kSlowIntervalMs) + " ms, within one timeout ("
            + fixed(timeoutMs(), 0) + " ms) of the interval: " + fixed(p.median, 1) + " ms ("
            + std::to_string(beyond) + " of " + std::to_string(p.count) + " periods beyond "
            + fixed(bound, 0) + " ms, the longest " + fixed(p.max, 1) + " ms)");
    // Those beyond: a period that spans a skipped interval, or one that a try of the dead sensor
    // has stretched.
    std::vector<double> stretched;
    // A skipped interval gives a period near 1000 ms, or less by up to a timeout if the reply
    // before it was late. With a timeout of 100 ms, say, the bound would be 600 ms and the split
    // 900 ms: 650 ms is a stretched period, 980 ms a skipped interval.
    for (double ms : periods)
        if (ms > bound && ms < 2.0 * kSlowIntervalMs - timeoutMs())
            stretched.push_back(ms);
    // Whatever lies beyond the bound and was not put among the stretched ones.
    const auto skipped = beyond - std::ptrdiff_t(stretched.size());
    std::printf("INFO of the %td periods beyond %s ms: %td span a skipped interval (a cycle "
                "longer than the interval, %s ms or more); %zu do not, the longest %s ms, %s ms "
                "beyond\n",
        std::ptrdiff_t(beyond), fixed(bound, 0).c_str(), skipped,
        fixed(2.0 * kSlowIntervalMs - timeoutMs(), 0).c_str(), stretched.size(),
        fixed(summarize(stretched).max, 1).c_str(),
        fixed(summarize(stretched).max - bound, 1).c_str());
    return true;
}

// At the fastest, once the dead sensor is tried only every --max-backoff-s: a cycle with its
// try is longer than the nine's by about a timeout, which is how the simulator's log shows it.
bool cappedDeadRow(const BusBenchOptions &o, const std::string &dir, Verdicts &verdict)
{
    std::fprintf(stderr,
        "bus of %d, address %d silent: rn6402k-cli poll --interval-ms %d --max-backoff-s %d for "
        "%d s...\n",
        kSensors, kDeadAddress, kFastIntervalMs, kMaxBackoffS, kCappedRunS);
    const BusRun r = runOnBus(o.sim, dir, "bus-dead-capped", std::to_string(kDeadAddress),
        cliCommand(o.cli, kFastIntervalMs), 0, 1 << 30,
        monotonicNs() + std::int64_t(kCappedRunS) * 1'000'000'000);
    if (!r.ok) {
        std::printf("FAILED bus with a dead sensor at its fastest: %s\n", r.why.c_str());
        return false;
    }
    const double floor9 = busFloorMs(kSensors - 1);
    const std::vector<double> times = timesOf(r.replies, 1, 0);
    // cycles[i] runs from times[i] to times[i + 1], so an index into cycles also finds the cycle's
    // start in times.
    const std::vector<double> cycles = differences(times);
    // The cycles with a try of the dead sensor, and the first of them a whole cap after the one
    // before: from there the backoff is at its cap. The first is the cycle in which it went
    // offline, as long as its tries and their waits for a late reply, whatever the backoff.
    std::vector<std::size_t> tries;
    // Half a timeout above the floor separates the two kinds: cycles of the nine alone stay near
    // 273 ms, and one with a try is longer by about a whole timeout.
    for (std::size_t i = 0; i < cycles.size(); ++i)
        if (cycles[i] > floor9 + timeoutMs() / 2)
            tries.push_back(i);
    // The size serves as "not found": it ends the search below once it has changed, and is tested
    // after it.
    std::size_t capped = cycles.size();
    // Starting at 2 compares the third try with the second, so the gap after the first cycle is
    // never used. 0.9 × 2 s = 1800 ms leaves room for tries that fall a little early by the
    // cycles' starts: tries at 0, 0.9 and 2.9 s make the third the first at the cap.
    for (std::size_t k = 2; k < tries.size() && capped == cycles.size(); ++k)
        if (times[tries[k]] - times[tries[k - 1]] >= 0.9 * kMaxBackoffS * 1000)
            capped = tries[k];
    // Includes the try at `capped` itself, so asking for two means that at least one full wait at
    // the cap lies within the measured stretch.
    const int triesAfter = int(
        std::count_if(tries.begin(), tries.end(), [&](std::size_t i) { return i >= capped; }));
    if (capped >= cycles.size() || triesAfter < 2) {
        std::printf("FAIL the backoff of the dead sensor did not reach its cap of %d s in %d s "
                    "(%zu cycles with a try seen)\n",
            kMaxBackoffS, kCappedRunS, tries.size());
        // The run itself worked, so this counts as a missed target and the row still returns true.
        verdict.missed = true;
        return true;
    }
    // From times[capped] to the last time there are exactly n cycles: with 80 cycles and capped at
    // 20, the span from times[20] to times[80] is divided by 60.
    const int n = int(cycles.size() - capped);
    const double mean = (times.back() - times[capped]) / n;
    const std::vector<double> after(cycles.begin() + std::ptrdiff_t(capped), cycles.end());
    const Summary s = summarize(after);
    std::printf("\n| --max-backoff-s | Cycles after the cap | Tries of the dead one | Cycle mean "
                "(ms) | Cycle median / max (ms) | Floor of the nine (ms) | Mean / floor |\n"
                "|---|---|---|---|---|---|---|\n| %d | %d (from %.1f s) | %d | %s | %s / %s | "
                "%s | %s |\n\n",
        kMaxBackoffS, n, (times[capped] - times.front()) / 1000, triesAfter, fixed(mean, 1).c_str(),
        fixed(s.median, 1).c_str(), fixed(s.max, 1).c_str(), fixed(floor9, 1).c_str(),
        fixed(mean / floor9, 3).c_str());
    // 1.15 × 273.2 ms is about 314 ms. It is the mean that is judged, because the few long cycles
    // with a try have to weigh in; the median would hide them.
    verdict(mean <= 1.15 * floor9,
        "cycle with address " + std::to_string(kDeadAddress) + " dead, its backoff at its cap of "
            + std::to_string(kMaxBackoffS)
            + " s, within 1.15 × the floor of the nine: " + fixed(mean, 1) + " ms against "
            + fixed(floor9, 1) + " ms, " + fixed(mean / floor9, 3) + " ×");
    return true;
}

std::string scratch(const char *what)
{
    // mkdtemp writes the folder's name over the X's, so it needs a string of its own to change. An
    // empty result tells the caller that it failed.
    std::string pattern = std::string("/tmp/rn6402k-bench-") + what + "-XXXXXX";
    return ::mkdtemp(pattern.data()) ? pattern : std::string();
}

} // namespace

bool runBusRows(const BusBenchOptions &o)
{
    const std::string dir = scratch("bus");
    if (dir.empty()) {
        std::printf("FAILED bus: no scratch folder\n");
        return false;
    }
    std::printf(
        "\nThe bus rows, %s; load average at the start %s\n", now().c_str(), loadAverage().c_str());
    Verdicts verdict;
    bool ran = fastRows(o, dir, verdict);
    std::printf("\nOne dead sensor among %d (rn6402k-sim --silent %d), rn6402k-cli poll "
                "--max-backoff-s %d; its per-try timeout by default, %s ms.\n\n",
        kSensors, kDeadAddress, kMaxBackoffS, fixed(timeoutMs(), 0).c_str());
    // The call stands before `&& ran` so that the row runs even when an earlier one could not be
    // measured.
    ran = slowDeadRow(o, dir, verdict) && ran;
    ran = cappedDeadRow(o, dir, verdict) && ran;
    std::printf("load average at the end %s\n", loadAverage().c_str());
    // A missed target alone does not keep the logs; only a row that could not be measured does.
    if (ran)
        std::filesystem::remove_all(dir);
    else
        std::printf("logs: %s\n", dir.c_str());
    return ran && !verdict.missed;
}

// Polls for the given minutes and passes if resident memory grew by less than 1 MiB after the
// first minute.
bool runBusSoak(const BusBenchOptions &o, int minutes)
{
    const std::string dir = scratch("bus-soak");
    if (dir.empty()) {
        std::printf("FAILED bus soak: no scratch folder\n");
        return false;
    }
    std::printf("rn6402k-bench --bus-soak %d, %s; rn6402k-cli poll --interval-ms %d on %d "
                "simulated sensors at %d baud; load average at the start %s\n\n",
        minutes, now().c_str(), kFastIntervalMs, kSensors, kBaud, loadAverage().c_str());
    std::vector<RssSample> samples;
    long peakKb = -1;
    const std::int64_t end = monotonicNs() + std::int64_t(minutes) * 60'000'000'000 + 1;
    // Called by runOnBus with the client's pid while it polls; it fills samples and peakKb here,
    // by reference.
    const auto sample = [&](pid_t pid) {
        samples = sampleRssEveryMinute(pid, minutes);
        // One sample at the start and one per minute. With fewer than that the client may be gone,
        // so the peak is not asked for and stays -1.
        if (samples.size() == std::size_t(minutes) + 1)
            peakKb = peakRssKb(pid);
    };
    const BusRun r = runOnBus(
        o.sim, dir, "bus-soak", "", cliCommand(o.cli, kFastIntervalMs), 0, 1 << 30, end, sample);
    // Growth is the last sample less the second, so a third is needed for them to be two different
    // ones; this asks for at least 2 minutes. The logs are kept on this path.
    if (!r.ok || samples.size() < 3) {
        std::printf("FAILED bus soak: %s (logs: %s)\n",
            r.why.empty() ? "too few memory samples" : r.why.c_str(), dir.c_str());
        return false;
    }
    std::printf("| Minutes since start | RSS (KiB) |\n|---|---|\n");
    for (const RssSample &s : samples)
        std::printf("| %s | %ld |\n", fixed(s.minutes, 1).c_str(), s.rssKb);
    const std::vector<double> times = timesOf(r.replies, 1, 0);
    // The mean over the whole run, start included; 0 if address 1 answered fewer than twice.
    const double cycle
        = times.size() > 1 ? (times.back() - times.front()) / double(times.size() - 1) : 0;
    const int read = countLines(r.stdoutPath, "\"outcome\": \"ok\"");
    // Against the first minute's figure: what the first cycles load is start-up, not growth.
    const long growth = samples.back().rssKb - samples[1].rssKb;
    std::printf("\n%zu replies sent, %d readings ok, mean cycle %s ms; peak RSS (VmHWM) %s MiB; "
                "RSS from %.1f minutes to the end: %+ld KiB; load average at the end %s\n\n",
        r.replies.size(), read, fixed(cycle, 1).c_str(), fixed(peakKb / 1024.0, 1).c_str(),
        samples[1].minutes, growth, loadAverage().c_str());
    // In KiB, so growth of exactly 1 MiB fails, while memory that shrank gives a negative figure
    // and passes.
    const bool ok = growth < 1024;
    std::printf("%s RSS of rn6402k-cli poll on the bus grew less than 1 MiB from the first minute "
                "to the end of %d minutes: %+ld KiB\n",
        ok ? "PASS" : "FAIL", minutes, growth);
    std::filesystem::remove_all(dir);
    return ok;
}

} // namespace rn::bench
