#include "bench/scanrun.h"

#include "bench/processes.h"
#include "bench/results.h"
#include "protocol/outcome.h"
#include "protocol/sensorprotocol.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>
#include <vector>

namespace rn::bench {

namespace {

constexpr int kRates[] = { 1200, 2400, 4800, 9600, 14400, 19200 };

// The address read's request and reply on the wire at 10 bits a character, with the silence of
// 3.5 characters that ends the request before the sensor may answer.
double probeWireMs(int baud)
{
    return (double(8 + proto::kAddressReplyLength) + 3.5) * 10 * 1000.0 / baud;
}

// The silent rates tried first each cost their whole wait; at the sensor's own rate the probe
// costs its time on the wire.
double floorMs(int sensorBaud)
{
    double ms = 0;
    for (const int baud : kRates) {
        if (baud == sensorBaud)
            return ms + probeWireMs(baud);
        ms += double(replyDeadline(8, proto::kAddressReplyLength, baud).count());
    }
    return ms;
}

struct Found {
    double ms = -1; // from starting the scan to its first line on standard output
    std::string line;
    int status = -1;
};

Found timeScan(const std::string &cli, const std::string &device)
{
    Found f;
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0)
        return f;
    const std::int64_t start = monotonicNs();
    const pid_t pid = spawn({ cli, "--device", device, "--quiet", "scan" }, fds[1], -1);
    close(fds[1]);
    if (pid < 0) {
        close(fds[0]);
        return f;
    }
    const std::int64_t deadline = start + 30'000'000'000;
    std::string out;
    while (out.find('\n') == std::string::npos) {
        const auto left = deadline - monotonicNs();
        pollfd pfd { fds[0], POLLIN, 0 };
        if (left <= 0 || poll(&pfd, 1, int(left / 1'000'000) + 1) <= 0)
            break;
        char buf[256];
        const ssize_t n = read(fds[0], buf, sizeof buf);
        if (n <= 0)
            break;
        if (out.empty())
            f.ms = double(monotonicNs() - start) / 1e6;
        out.append(buf, std::size_t(n));
    }
    f.line = out.substr(0, out.find('\n'));
    const Exit e = waitFor(pid, deadline);
    close(fds[0]);
    f.status = WIFEXITED(e.status) ? WEXITSTATUS(e.status) : -1;
    return f;
}

} // namespace

bool runScanRow(const std::string &sim, const std::string &cli)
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
    std::vector<std::string> verdicts;
    for (const int baud : kRates) {
        std::string why;
        std::optional<Sim> s = startSim({ sim, baud, 5, "", "" }, why);
        if (!s) {
            verdicts.push_back("FAIL scan with the sensor at " + std::to_string(baud)
                + " baud: no simulator (" + why + ")");
            allOk = false;
            continue;
        }
        const Found f = timeScan(cli, s->device);
        stopSim(*s);
        const double fl = floorMs(baud);
        const std::string expected = "address 1 at " + std::to_string(baud) + " baud";
        const bool found = f.ms >= 0 && f.line == expected && f.status == 0;
        const bool ok = found && f.ms <= 1.3 * fl && f.ms < 2000;
        allOk = allOk && ok;
        char row[256];
        std::snprintf(row, sizeof row, "| %d | %.1f | %.1f | %.2f | %s |", baud, f.ms, fl,
            f.ms / fl, f.line.empty() ? "nothing" : f.line.c_str());
        std::printf("%s\n", row);
        char text[256];
        std::snprintf(text, sizeof text,
            "%s lone sensor at %d baud found by the default scan within 1.3 × the floor and "
            "under 2 s: %.1f ms against %.1f ms, %.2f ×%s",
            ok ? "PASS" : "FAIL", baud, f.ms, fl, f.ms / fl,
            found ? "" : " (not found as expected)");
        verdicts.push_back(text);
    }
    std::printf("\n");
    for (const std::string &v : verdicts)
        std::printf("%s\n", v.c_str());
    return allOk;
}

} // namespace rn::bench
