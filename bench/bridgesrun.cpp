/*
 * Measures what MQTT and the metrics endpoint add to `rn6402k-cli poll`, in CPU per reading and in
 * the delay from a sensor's reply to its state at a subscriber. runBridgesRow starts a private
 * broker and connects a subscriber, whose callback fills an Arrivals from libmosquitto's thread.
 * Each round then calls runOnce four times, a short and a long run, plain and then bridged, and
 * the differences between long and short go through summarize into the verdicts. The subscription
 * has to stand before the first bridged run, because runOnce pairs the i-th reply with the i-th
 * arrival. The two bare costs are printed as INFO only and leave the result alone.
 */
#include "bench/bridgesrun.h"

#include "bench/analysis.h"
#include "bench/processes.h"
#include "bench/results.h"

#include <mosquitto.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <pwd.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <sstream>
#include <thread>
#include <vector>

namespace rn::bench {

namespace {

// The long run less the short one covers 300 - 30 = 270 readings, which is the divisor for CPU per
// reading.
constexpr int kPolls = 300;
// A short run beside each long one: what the two have in common (start-up, connecting, the clean
// stop) is the run's, not the readings'.
constexpr int kShortPolls = 30;
// One exchange at 9600 baud takes about 26 ms (170 bits, the silence and 5 ms of turnaround), so
// it fits well within 50 ms and the client sleeps between readings.
constexpr int kIntervalMs = 50;
// With two rounds, the "runs x to y" in the table are simply the two rounds' figures.
constexpr int kRounds = 2; // plain and bridged taking turns, so that drift hits both alike

// Lets the kernel pick a loopback port and reads it back. The socket is closed before returning so
// that the broker or the CLI can bind the port itself.
int freePort()
{
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr {};
    // The port stays 0 from the initialiser, which is what makes bind choose a free one.
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr);
    socklen_t len = sizeof addr;
    ::getsockname(fd, reinterpret_cast<sockaddr *>(&addr), &len);
    ::close(fd);
    return ntohs(addr.sin_port);
}

// Probes with a real TCP connection and drops it at once. It turns true as soon as the broker's
// socket listens, which may be before the broker has served anyone.
bool listening(int port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr {};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<std::uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const bool ok = ::connect(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) == 0;
    ::close(fd);
    return ok;
}

// Each state as it arrives, with its CLOCK_MONOTONIC time, on libmosquitto's own thread.
struct Arrivals {
    // Guards ns: the subscriber's callback appends on libmosquitto's thread while runOnce clears
    // and reads it on the caller's.
    std::mutex mutex;
    // Emptied before each bridged run, so that index i here stands for reply i of that run's log.
    std::vector<std::int64_t> ns;
};

// The replies' last bytes from the simulator's log, in order.
std::vector<std::int64_t> replyTimes(const std::string &path)
{
    std::vector<std::int64_t> out;
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        // A log line starts with a sequence number and a time, and whatever follows is ignored: "7
        // 1500000 ..." yields 1500000. A line without both numbers is skipped, and a missing file
        // gives an empty list.
        std::uint64_t seq = 0;
        std::int64_t ns = 0;
        if (fields >> seq >> ns)
            out.push_back(ns);
    }
    return out;
}

// ok starts false and is set only at the end of runOnce, so each early return there reports a
// failed run.
struct RunResult {
    bool ok = false;
    double cpuUs = 0; // the whole run's
    std::vector<double> latencyMs; // bridged runs
};

// One poll run of `polls` readings on a simulator of its own. A null `arrivals` means a plain run;
// otherwise the MQTT and metrics options are added and each state's delay is worked out.
RunResult runOnce(const std::string &simProgram, const std::string &cli, const std::string &dir,
    int round, int polls, int brokerPort, Arrivals *arrivals)
{
    RunResult r;
    const std::string replyLog
        = dir + "/replies-" + std::to_string(round) + (arrivals ? "-bridged" : "-plain") + ".txt";
    std::string why;
    auto sim = startSim({ simProgram, 9600, 5, replyLog, {}, {} }, why);
    if (!sim) {
        std::printf("FAILED bridges: %s\n", why.c_str());
        return r;
    }
    // Cleared before the client starts: states left from the run before would shift each pair of
    // reply and arrival.
    if (arrivals) {
        std::lock_guard lock(arrivals->mutex);
        arrivals->ns.clear();
    }
    std::vector<std::string> argv { cli, "--device", sim->device, "--quiet", "poll",
        "--interval-ms", std::to_string(kIntervalMs), "--count", std::to_string(polls) };
    // The metrics endpoint gets a new port in each bridged run. Nothing here requests a page from
    // it, so the cost measured is that of keeping it open and up to date, not of serving it.
    if (arrivals)
        argv.insert(argv.end(),
            { "--mqtt", "mqtt://127.0.0.1:" + std::to_string(brokerPort), "--metrics-listen",
                "127.0.0.1:" + std::to_string(freePort()) });
    const pid_t pid = spawn(argv, -1, STDERR_FILENO);
    // 300 polls at 50 ms take about 15 s, so the 120 s limit matters only for a client that hangs.
    const Exit e = waitFor(pid, monotonicNs() + 120'000'000'000);
    // Let the last states reach the subscriber before the log and the arrivals are compared.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    stopSim(*sim);
    // Checked only after the simulator has been stopped, so that no return below leaves it
    // running.
    if (pid < 0 || e.timedOut || !WIFEXITED(e.status) || WEXITSTATUS(e.status) != 0) {
        std::printf("FAILED bridges: %s did not poll cleanly\n", cli.c_str());
        return r;
    }
    r.cpuUs = cpuUs(e.usage);
    const std::vector<std::int64_t> replies = replyTimes(replyLog);
    if (arrivals) {
        std::lock_guard lock(arrivals->mutex);
        // The pairing is by position alone, so one lost or repeated state would falsify all the
        // delays after it. 300 replies with 299 states therefore fail the run instead of giving
        // 299 figures.
        if (arrivals->ns.size() != replies.size() || replies.size() != std::size_t(polls)) {
            std::printf("FAILED bridges: %zu replies, %zu states at the subscriber\n",
                replies.size(), arrivals->ns.size());
            return r;
        }
        // From nanoseconds to ms: an arrival 2,500,000 ns after its reply gives 2.5.
        for (std::size_t i = 0; i < replies.size(); ++i)
            r.latencyMs.push_back(double(arrivals->ns[i] - replies[i]) / 1e6);
    }
    r.ok = true;
    return r;
}

// What the kernel alone charges a writer for one state's worth of bytes (a QoS 1 PUBLISH of a
// reading is about 153) sent every 50 ms to a peer on the loopback: the CPU of a loop that wakes
// and writes, beyond the same loop that only wakes. The bridged run pays this at each reading
// whatever the client does.
struct BareWrite {
    // Both are µs of CPU per wake-up. The caller subtracts this one from the other to get the
    // price of the act alone.
    double wakeUs = 0;
    double wakeAndActUs = 0;
};

// The calling thread's own CPU clock: time asleep does not count, nor does the work of other
// threads, such as the reader in bareWriteCost.
double threadCpuUs()
{
    timespec t {};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) * 1e6 + double(t.tv_nsec) / 1e3;
}

// Blocks of waking alone and of waking to act in turns, so that drift hits both alike; false
// once an act fails.
template <typename Act> std::optional<BareWrite> wakeAndAct(Act act)
{
    double spent[2] = {};
    int counts[2] = {};
    for (int block = 0; block < 10; ++block) {
        // Even blocks only wake, odd ones also act. Five blocks of 20 each make 100 wake-ups a
        // side, and the whole takes at least 200 × 50 ms = 10 s.
        const int acting = block % 2;
        const double from = threadCpuUs();
        for (int i = 0; i < 20; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(kIntervalMs));
            if (acting && !act())
                return std::nullopt;
            ++counts[acting];
        }
        // The clock is read once per block, not per wake-up, which spreads the cost of reading it
        // over 20 of them.
        spent[acting] += threadCpuUs() - from;
    }
    return BareWrite { spent[0] / counts[0], spent[1] / counts[1] };
}

// The least a libmosquitto client pays: the same state at QoS 1 to the same broker, its
// acknowledgements read before each publish, nothing else.
std::optional<BareWrite> bareClientCost(int brokerPort)
{
    // No network thread is started for this client: its loop is driven by hand on this thread,
    // because threadCpuUs would not see work done on another.
    mosquitto *m = mosquitto_new(nullptr, true, nullptr);
    std::optional<BareWrite> cost;
    if (m && mosquitto_connect(m, "127.0.0.1", brokerPort, 30) == MOSQ_ERR_SUCCESS) {
        for (int i = 0; i < 20; ++i) // CONNACK
            mosquitto_loop(m, 10, 1);
        const char state[130] = {};
        cost = wakeAndAct([&] {
            // At QoS 1 the library holds each message until its acknowledgement has been read, and
            // by default it lets only 20 be in flight. Without this read, later publishes would
            // soon be queued instead of written and would look too cheap.
            mosquitto_loop_read(m, 1);
            return mosquitto_publish(
                       m, nullptr, "rn6402k-bench/bare/state", sizeof state, state, 1, false)
                == MOSQ_ERR_SUCCESS;
        });
        mosquitto_disconnect(m);
    }
    mosquitto_destroy(m);
    return cost;
}

// Connects a writer to a reader thread in this same process over loopback TCP and times the writes
// with wakeAndAct. Empty when a socket step or a write fails.
std::optional<BareWrite> bareWriteCost()
{
    const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr {};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    // getsockname puts the port the kernel chose into addr, which the writer's connect uses below.
    // Listening before that connect lets it succeed even if the reader has not reached accept yet.
    if (listener < 0 || ::bind(listener, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0
        || ::listen(listener, 1) != 0
        || ::getsockname(listener, reinterpret_cast<sockaddr *>(&addr), &len) != 0) {
        if (listener >= 0)
            ::close(listener);
        return std::nullopt;
    }
    // Drains whatever is sent, so that the socket's buffers do not fill up and make a write block.
    std::thread reader([listener] {
        const int peer = ::accept(listener, nullptr, nullptr);
        char buffer[4096];
        while (peer >= 0 && ::read(peer, buffer, sizeof buffer) > 0) { }
        if (peer >= 0)
            ::close(peer);
    });
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const bool connected
        = fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) == 0;
    std::optional<BareWrite> cost;
    if (connected) {
        const char state[153] = {};
        // A partial write counts as a failure too, since the figure is meant for a whole state.
        cost = wakeAndAct([&] { return ::write(fd, state, sizeof state) == sizeof state; });
    }
    // Closing the writer's end gives the reader its end of file; without it the join below would
    // wait for ever.
    if (fd >= 0)
        ::close(fd);
    // On Linux, shutting a listening socket down wakes a blocked accept, which closing it would
    // not do.
    if (!connected) // the reader waits in accept
        ::shutdown(listener, SHUT_RDWR);
    // The listener is closed only after the join, because the reader uses its descriptor until
    // then.
    reader.join();
    ::close(listener);
    return cost;
}

} // namespace

// Returns false when the broker or a run fails or a target is missed. Past the creation of the
// scratch folder, each path goes through the clean-up at the end.
bool runBridgesRow(const std::string &sim, const std::string &cli)
{
    std::printf(
        "\nrn6402k-cli poll with MQTT and the metrics endpoint, against plain poll "
        "(one simulated sensor at 9600 baud, %d and %d polls every %d ms, %d rounds each)\n",
        kShortPolls, kPolls, kIntervalMs, kRounds);
    char pattern[] = "/tmp/rn6402k-bench-bridges-XXXXXX";
    if (!::mkdtemp(pattern)) {
        std::printf("FAILED bridges: no scratch folder\n");
        return false;
    }
    const std::string dir = pattern;
    const int port = freePort();
    {
        // A broker started as root switches to the user named in its configuration, so the current
        // one is named to keep it as it is.
        const passwd *pw = ::getpwuid(::geteuid());
        // The stream lives only in this block, so the file is written out and closed before the
        // broker reads it.
        std::ofstream conf(dir + "/mosquitto.conf");
        conf << "per_listener_settings false\npersistence false\nlog_dest none\nuser "
             << (pw ? pw->pw_name : "root") << "\nallow_anonymous true\nlistener " << port
             << " 127.0.0.1\n";
    }
    // /usr/sbin is often not on an ordinary user's path, hence the look at the full name first.
    const char *brokerProgram
        = std::filesystem::exists("/usr/sbin/mosquitto") ? "/usr/sbin/mosquitto" : "mosquitto";
    const pid_t broker = spawn({ brokerProgram, "-c", dir + "/mosquitto.conf" }, -1, -1);
    // Waits up to 500 × 10 ms = 5 s for the broker, and goes on as soon as it listens.
    for (int i = 0; i < 500 && !listening(port); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));

    bool missed = false;
    Arrivals arrivals;
    mosquitto_lib_init();
    // The callback gets this address of arrivals back as `self`, so arrivals has to outlive the
    // client, which is destroyed before this function returns.
    mosquitto *sub = mosquitto_new(nullptr, true, &arrivals);
    mosquitto_message_callback_set(sub, [](mosquitto *, void *self, const mosquitto_message *) {
        auto *a = static_cast<Arrivals *>(self);
        // Taken before the lock, so that waiting for the mutex does not count as delay.
        const std::int64_t now = monotonicNs();
        std::lock_guard lock(a->mutex);
        a->ns.push_back(now);
    });
    if (broker < 0 || !listening(port) || mosquitto_connect(sub, "127.0.0.1", port, 30) != 0) {
        std::printf("FAILED bridges: no broker (mosquitto) on port %d\n", port);
        missed = true;
    } else {
        // The bare client publishes under rn6402k-bench/, which this filter does not match, so its
        // messages never land in arrivals.
        mosquitto_subscribe(sub, nullptr, "rn6402k/+/+/state", 1);
        mosquitto_loop_start(sub);
        std::this_thread::sleep_for(std::chrono::milliseconds(200));

        // Per reading: what the long run costs beyond the short one; and the whole long run's.
        std::vector<double> plainCpu, bridgedCpu, plainWhole, bridgedWhole, latency;
        for (int round = 0; round < kRounds && !missed; ++round) {
            const RunResult plainShort = runOnce(sim, cli, dir, round, kShortPolls, port, nullptr);
            const RunResult plain = runOnce(sim, cli, dir, round, kPolls, port, nullptr);
            const RunResult bridgedShort
                = runOnce(sim, cli, dir, round, kShortPolls, port, &arrivals);
            const RunResult bridged = runOnce(sim, cli, dir, round, kPolls, port, &arrivals);
            // One failed run ends the rounds. The figures pushed below for that round go unused,
            // since the table is printed only if nothing failed.
            missed = !plain.ok || !bridged.ok || !plainShort.ok || !bridgedShort.ok;
            // For example, 60,000 µs for the long run and 15,000 µs for the short one give 45,000
            // / 270 = 166.7 µs per reading; start-up and the clean stop cancel out.
            plainCpu.push_back((plain.cpuUs - plainShort.cpuUs) / (kPolls - kShortPolls));
            bridgedCpu.push_back((bridged.cpuUs - bridgedShort.cpuUs) / (kPolls - kShortPolls));
            plainWhole.push_back(plain.cpuUs / kPolls);
            bridgedWhole.push_back(bridged.cpuUs / kPolls);
            // The delays come from the long bridged runs only, 300 a round; the short runs serve
            // the CPU difference alone.
            latency.insert(latency.end(), bridged.latencyMs.begin(), bridged.latencyMs.end());
        }
        if (!missed) {
            const Summary p = summarize(plainCpu);
            const Summary b = summarize(bridgedCpu);
            const Summary l = summarize(latency);
            std::printf("  plain poll           CPU per reading %.1f µs (runs %.1f to %.1f); "
                        "whole run / readings %.1f µs\n",
                p.median, p.min, p.max, summarize(plainWhole).median);
            std::printf("  --mqtt --metrics     CPU per reading %.1f µs (runs %.1f to %.1f); "
                        "whole run / readings %.1f µs\n",
                b.median, b.min, b.max, summarize(bridgedWhole).median);
            std::printf("  reply's last byte to its state at a subscriber: median %.2f ms, p99 "
                        "%.2f ms, max %.2f ms (%zu states)\n",
                l.median, l.p99, l.max, l.count);
            const double ratio = b.median / p.median;
            // The two targets differ at the edge: a ratio of exactly 1.15 passes, a median delay
            // of exactly 5 ms does not.
            const bool cpuOk = ratio <= 1.15;
            const bool latencyOk = l.median < 5.0;
            std::printf("%s CPU per reading with MQTT and metrics %.2f × plain poll's (target at "
                        "most 1.15 ×)\n",
                cpuOk ? "PASS" : "FAIL", ratio);
            std::printf("INFO with start-up, connecting and the clean stop counted in, over %d "
                        "readings: %.2f ×\n",
                kPolls, summarize(bridgedWhole).median / summarize(plainWhole).median);
            std::printf("%s reply to state at the subscriber, median %.2f ms (target under 5 ms)\n",
                latencyOk ? "PASS" : "FAIL", l.median);
            // Adds about 10 s to the run. When it cannot be measured the line is left out, and the
            // verdict stays as it is.
            if (const auto bare = bareWriteCost()) {
                const double write = bare->wakeAndActUs - bare->wakeUs;
                std::printf(
                    "INFO the kernel's part alone: writing a state's 153 bytes to a "
                    "loopback TCP peer every %d ms costs a writer %.1f µs of CPU (%.1f µs a "
                    "wake-up with the write, %.1f µs without), %.2f × plain poll's CPU per "
                    "reading; the target leaves %.1f µs beyond plain poll\n",
                    kIntervalMs, write, bare->wakeAndActUs, bare->wakeUs, write / p.median,
                    0.15 * p.median);
            }
            // Needs the broker, so it has to come before the stop further down.
            if (const auto bare = bareClientCost(port)) {
                const double publish = bare->wakeAndActUs - bare->wakeUs;
                std::printf("INFO a bare libmosquitto client publishing a state's size at QoS 1 to "
                            "the same broker every %d ms pays %.1f µs of CPU a reading, %.2f × "
                            "plain poll's; --mqtt --metrics added %.1f µs\n",
                    kIntervalMs, publish, publish / p.median, b.median - p.median);
            }
            missed = !cpuOk || !latencyOk;
        }
        mosquitto_disconnect(sub);
        mosquitto_loop_stop(sub, false); // it ends by itself once disconnected
    }
    mosquitto_destroy(sub);
    if (broker > 0)
        stop(broker, SIGTERM);
    // Takes the reply logs with it, after a failed run as well.
    std::filesystem::remove_all(dir);
    return !missed;
}

} // namespace rn::bench
