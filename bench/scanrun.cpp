/*
 * Times the CLI's scan as a child process against simulated sensors and judges it by a floor
 * worked out from the line's timing. Each case starts a simulator, hands its device to timeScan,
 * stops the simulator, then compares the printed lines and the time with floorMs or busFloorMs. A
 * lone sensor is judged on the first output, the bus on the end of output, since there the scan
 * has to get through the addresses. A simulator or scan that does not start ends in a FAIL
 * verdict, and the remaining rows still run.
 */
#include "bench/scanrun.h"

#include "bench/processes.h"
#include "bench/results.h"
#include "protocol/outcome.h"
#include "protocol/sensorprotocol.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>
#include <vector>

namespace rn::bench {

namespace {

// The order counts: floorMs takes the rates before the sensor's own as those tried in vain, so a
// reordering changes the floor.
constexpr int kRates[] = { 1200, 2400, 4800, 9600, 14400, 19200 };
// The address scan of the CLI's defaults: addresses 1 to 247.
constexpr int kScanAddresses = 247;
// The line of several sensors.
constexpr int kBusBaud = 9600;
// Sets the simulator's address range, the expected lines and the floor alike; it has to stay
// within kScanAddresses, whose remainder counts as silent.
constexpr int kBusSensors = 3;

// A request of 8 bytes and its reply on the wire at 10 bits a character, with the silence of
// 3.5 characters that ends the request before the sensor may answer.
double wireMs(std::size_t replyLength, int baud)
{
    // With a 9-byte reply at 9600 baud: (8 + 9 + 3.5) × 10 × 1000 / 9600, about 21.4 ms.
    return (double(8 + replyLength) + 3.5) * 10 * 1000.0 / baud;
}

// A try that no sensor answers costs its whole wait.
double silentMs(std::size_t replyLength, int baud)
{
    return double(replyDeadline(8, replyLength, baud).count());
}

// The silent rates tried first each cost their whole wait; at the sensor's own rate the probe
// costs its time on the wire.
double floorMs(int sensorBaud)
{
    // For a sensor at 4800 this adds the silent waits at 1200 and 2400, then the wire time at
    // 4800.
    double ms = 0;
    for (const int baud : kRates) {
        if (baud == sensorBaud)
            return ms + wireMs(proto::kAddressReplyLength, baud);
        ms += silentMs(proto::kAddressReplyLength, baud);
    }
    // Reached only for a rate not in kRates: the sum of every silent wait.
    return ms;
}

// Every rate's probe as above (the answers colliding at the bus's rate come back whole, with a
// bad CRC), and at that rate the address scan: each sensor's reply on the wire, each silent
// address its whole wait.
double busFloorMs(int busBaud, int sensors)
{
    const std::size_t read = proto::readReplyLength(2);
    double ms = 0;
    for (const int baud : kRates) {
        if (baud != busBaud) {
            ms += silentMs(proto::kAddressReplyLength, baud);
            continue;
        }
        // With 3 sensors, 3 replies and 247 - 3 = 244 silent waits, which make up most of the
        // floor.
        ms += wireMs(proto::kAddressReplyLength, baud) + sensors * wireMs(read, baud)
            + (kScanAddresses - sensors) * silentMs(read, baud);
    }
    return ms;
}

// The defaults stand for a scan that never got that far: -1 ms fails the callers' checks for a
// time, and -1 is no exit status.
struct Scan {
    double firstMs = -1; // from starting the scan to its first output
    double endMs = -1; // to the end of its output, when it exits
    std::vector<std::string> lines;
    int status = -1;
};

Scan timeScan(const std::string &cli, const std::string &device, std::int64_t timeoutNs)
{
    Scan f;
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0)
        return f;
    const std::int64_t start = monotonicNs();
    const pid_t pid = spawn({ cli, "--device", device, "--quiet", "scan" }, fds[1], -1);
    // The parent's copy of the write end has to go, or the read below would never see end of file
    // when the scan exits.
    close(fds[1]);
    if (pid < 0) {
        close(fds[0]);
        return f;
    }
    // Counted from before the spawn, so the start of the process uses up part of the allowance;
    // the reading and the wait for the exit share this one deadline.
    const std::int64_t deadline = start + timeoutNs;
    std::string out;
    for (;;) {
        const auto left = deadline - monotonicNs();
        pollfd pfd { fds[0], POLLIN, 0 };
        // Rounded up to a whole millisecond: 0.4 ms left waits 1 ms, where 0 would make poll
        // return at once and end the loop early. Leaving here keeps endMs at -1.
        if (left <= 0 || poll(&pfd, 1, int(left / 1'000'000) + 1) <= 0)
            break;
        char buf[256];
        const ssize_t n = read(fds[0], buf, sizeof buf);
        if (n <= 0) {
            f.endMs = double(monotonicNs() - start) / 1e6;
            break;
        }
        // Stamped at the first bytes to arrive, whether or not they complete a line.
        if (out.empty())
            f.firstMs = double(monotonicNs() - start) / 1e6;
        out.append(buf, std::size_t(n));
    }
    // Only text ended by a newline becomes a line; an unfinished tail is dropped.
    for (std::size_t at = 0, end; (end = out.find('\n', at)) != std::string::npos; at = end + 1)
        f.lines.push_back(out.substr(at, end - at));
    // The read end stays open until the wait is over, so a scan that is still writing is not ended
    // by SIGPIPE.
    const Exit e = waitFor(pid, deadline);
    close(fds[0]);
    f.status = WIFEXITED(e.status) ? WEXITSTATUS(e.status) : -1;
    return f;
}

bool loneSensorRows(const std::string &sim, const std::string &cli)
{
    std::printf("\nFinding a lone sensor at an unknown rate: rn6402k-cli scan with its defaults, "
                "the simulator at each rate in turn. Floor: the whole wait of each silent rate "
                "tried before it (request and reply on the wire plus 3.5 characters and 100 ms) "
                "and the address read's request, the 3.5-character gap and the reply on the wire "
                "at its own "
                "rate. Target: "
                "within 1.3 × the floor and under 2 s.\n\n");
    std::printf("| Sensor at (baud) | Found (ms) | Floor (ms) | Found / floor | Printed |\n");
    std::printf("|---|---|---|---|---|\n");
    bool allOk = true;
    // Held back until the loop is done, so that the verdicts do not break up the table's rows.
    std::vector<std::string> verdicts;
    for (const int baud : kRates) {
        std::string why;
        std::optional<Sim> s = startSim({ sim, baud, 5, "", "", "" }, why);
        if (!s) {
            verdicts.push_back("FAIL scan with the sensor at " + std::to_string(baud)
                + " baud: no simulator (" + why + ")");
            allOk = false;
            continue;
        }
        const Scan f = timeScan(cli, s->device, 30'000'000'000);
        stopSim(*s);
        const double fl = floorMs(baud);
        const std::string first = f.lines.empty() ? std::string() : f.lines.front();
        const std::string expected = "address 1 at " + std::to_string(baud) + " baud";
        const bool found = f.firstMs >= 0 && first == expected && f.status == 0;
        // Both limits apply: a floor of 1000 ms allows 1300 ms, but one of 1800 ms allows less
        // than 2000, not 2340.
        const bool ok = found && f.firstMs <= 1.3 * fl && f.firstMs < 2000;
        allOk = allOk && ok;
        char row[256];
        std::snprintf(row, sizeof row, "| %d | %.1f | %.1f | %.2f | %s |", baud, f.firstMs, fl,
            f.firstMs / fl, first.empty() ? "nothing" : first.c_str());
        std::printf("%s\n", row);
        char text[256];
        std::snprintf(text, sizeof text,
            "%s lone sensor at %d baud found by the default scan within 1.3 × the floor and "
            "under 2 s: %.1f ms against %.1f ms, %.2f ×%s",
            ok ? "PASS" : "FAIL", baud, f.firstMs, fl, f.firstMs / fl,
            found ? "" : " (not found as expected)");
        verdicts.push_back(text);
    }
    std::printf("\n");
    for (const std::string &v : verdicts)
        std::printf("%s\n", v.c_str());
    return allOk;
}

bool busRow(const std::string &sim, const std::string &cli)
{
    const std::string rate = std::to_string(kBusBaud);
    const double fl = busFloorMs(kBusBaud, kBusSensors);
    std::printf(
        "\nFinding %d sensors on one line: rn6402k-cli scan with its defaults, the simulator "
        "playing addresses 1 to %d at %s baud. Their answers to the address read collide, "
        "so the scan tries each address from 1 to %d at that rate. Floor: the address "
        "read at every rate as above (at %s baud its request, gap and reply on the wire), "
        "and at %s baud the measurement read's request, gap and reply on the wire for "
        "each sensor and its whole wait for each other address. Time: from starting the "
        "scan to its end. Target: within 1.3 × the floor.\n\n",
        kBusSensors, kBusSensors, rate.c_str(), kScanAddresses, rate.c_str(), rate.c_str());
    std::string why;
    std::optional<Sim> s
        = startSim({ sim, kBusBaud, 5, "", "", "1-" + std::to_string(kBusSensors) }, why);
    if (!s) {
        std::printf("FAIL scan of %d sensors at %s baud: no simulator (%s)\n", kBusSensors,
            rate.c_str(), why.c_str());
        return false;
    }
    // Milliseconds to nanoseconds: a floor of 40 s gives 3 × 40 + 10 = 130 s, so a scan well past
    // its target is still measured and not cut off.
    const Scan f = timeScan(cli, s->device, std::int64_t((3 * fl + 10'000) * 1e6));
    stopSim(*s);
    int found = 0;
    for (int address = 1; address <= kBusSensors; ++address) {
        const std::string expected = "address " + std::to_string(address) + " at " + rate + " baud";
        // Exactly one matching line counts, so an address printed twice is not found.
        found += std::count(f.lines.begin(), f.lines.end(), expected) == 1;
    }
    // The line count also rules out extra output, such as a fourth address that nobody plays.
    const bool all = found == kBusSensors && int(f.lines.size()) == kBusSensors && f.status == 0;
    const bool ok = all && f.endMs >= 0 && f.endMs <= 1.3 * fl;
    std::printf(
        "| Sensors at (baud) | Found / expected | Scan (ms) | Floor (ms) | Scan / floor |\n");
    std::printf("|---|---|---|---|---|\n");
    std::printf("| %s | %d / %d | %.1f | %.1f | %.2f |\n\n", rate.c_str(), found, kBusSensors,
        f.endMs, fl, f.endMs / fl);
    // The temporary string behind c_str() lives until the end of this whole statement, so the
    // pointer holds through the printf.
    std::printf("%s %d sensors at %s baud on one line all found by the default scan within 1.3 × "
                "the floor: %d of %d in %.1f ms against %.1f ms, %.2f ×%s\n",
        ok ? "PASS" : "FAIL", kBusSensors, rate.c_str(), found, kBusSensors, f.endMs, fl,
        f.endMs / fl,
        all ? ""
            : (" (printed " + std::to_string(f.lines.size()) + " lines, exit status "
                + std::to_string(f.status) + ")")
                  .c_str());
    return ok;
}

} // namespace

// Both results are taken before they are combined, so a failed lone scan does not skip the bus
// row.
bool runScanRow(const std::string &sim, const std::string &cli)
{
    const bool lone = loneSensorRows(sim, cli);
    const bool bus = busRow(sim, cli);
    return lone && bus;
}

} // namespace rn::bench
