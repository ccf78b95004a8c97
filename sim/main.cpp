// rn6402k-sim: a simulated RN6402K sensor on a pseudo-terminal or a serial device.

#include "output/standardstreams.h"
#include "protocol/hex.h"
#include "sim/bus.h"
#include "sim/linespeed.h"
#include "sim/sensor.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/prctl.h>
#include <termios.h>
#include <unistd.h>

namespace {

using rn::sim::Bytes;

// Printed as it stands by --help. The defaults quoted in it (9600 baud, 5 ms, address 1, seed 1)
// are plain text, so a change to the initial values in Options has to be repeated here by hand.
constexpr const char *kUsage = R"(Usage: rn6402k-sim (--pty | --device PATH) [options]

A simulated RN6402K temperature and humidity sensor speaking Modbus RTU (8N1).

Line:
  --pty                 create a pseudo-terminal; the first line of standard output is the
                        path of its slave side, the one to open
  --device PATH         serve on an existing serial device instead (raw 8N1 at --baud)
  --link PATH           also make PATH a symlink to the pseudo-terminal (replaced if it
                        exists, removed on exit)
  --baud B              line speed; replies leave at 10 bits per byte (default 9600). On a
                        pseudo-terminal, a request is answered only while the other end has
                        set this speed, as a real sensor hears nothing at another rate
  --any-baud            answer at whatever speed the other end has set
  --turnaround-ms T     silence between the end of a request and the reply (default 5)
  --no-timing           no wire pace and no turnaround: reply as soon as a request is framed

Sensor:
  --address LIST        bus address, 1 to 249 (default 1); 250 (FA) is always answered too.
                        A list such as 1-10 or 1-3,7 puts that many sensors on the line, each
                        with its own readings, offsets and address: the n-th of the list (from
                        0) reads n x 0.50 more in both than the first, and drifts n x 10 s
                        ahead of it
  --temperature C       fixed temperature in degrees, e.g. -1.5 (default: drifts around 25.00)
  --humidity P          fixed relative humidity in percent (default: drifts around 60.00)
  --step-readings       each reply reads 0.01 more in both than the one before, 100 steps,
                        then again from the start (a display that must change every poll);
                        each sensor counts its own replies
  --invalid-readings LIST
                        these sensors read 65535 (FFFF) in both registers, whatever the offsets

  Function 03 or 04 reads register 0 (temperature) and 1 (humidity) in hundredths, negative
  values in two's complement. Function 06 writes 0A00 (temperature offset), 0A02 (humidity
  offset), signed hundredths added to later readings, and 0B00 (new address, 1 to 249), and is
  answered with its echo. Function 25 at FA returns the address. Registers it does not have
  give exception 02, a bad value 03, other functions 01 at any length. Writes to address 0
  (broadcast) are carried out and never answered. A frame is the bytes between silent gaps
  of 3.5 characters (at least 1.5 ms); one with a bad CRC or another address, or one of the
  functions above at a length other than 8, gets no reply, and so does one that arrives
  while a reply is going out.

  Several sensors on the line: a request to one address is answered by the sensor that has it,
  a write to 0 is carried out by all. When more than one answers (a request to 250, or two that
  share an address), their replies overlap: one frame goes out, as long as the longest reply,
  each byte the bitwise AND of theirs (a driven 0 wins over the idle 1), its CRC always bad.
  With only one of them alive, it answers cleanly.

Dead sensors (the addresses are those given to --address):
  --silent LIST         these never answer, nor carry out anything
  --die A:N[:M]         the sensor at A answers the first N requests it hears, ignores the next
                        M (for ever without :M), then works again with its address and offsets
                        as they were; it hears a request with a good CRC to its address, to
                        250 or to 0. Give it once for each sensor that dies

Faults (combinable):
  --fault-corrupt-crc   spoil the CRC of the reply
  --fault-silent        send no reply (the request still takes effect)
  --fault-truncate K    send only the first K bytes of the reply
  --fault-garbage N     send N random bytes before the reply
  --fault-exception N   answer a register read with exception N (1 to 255; 2 illegal data
                        address, 4 device failure) instead of its reply
  --fault-every M       apply the faults only to every M-th reply (default 1: all); the faults
                        hit what goes on the line, whichever sensor sent it
  --fault-echo          write every request back at once, before any reply, as a two-wire
                        RS-485 adapter does; not counted as a reply, and not limited by
                        --fault-every
  --seed S              seed of the garbage bytes (default 1)

Output:
  --reply-log FILE      one line per reply sent: "<seq> <CLOCK_MONOTONIC ns of the last byte>
                        <bytes as hex>", flushed at once; seq counts replies from 1, also the
                        suppressed ones. With more than one sensor a fourth field names the
                        sender's address, or those of a collision joined by '+' (1+2+3)
  --exit-with-parent    stop when the process that started it ends
  -v, --verbose         one line per request on standard error, with the address answering
  -h, --help            this text
  --version             the version

Stops on SIGINT or SIGTERM.
)";

// The only thing the signal handler touches: sig_atomic_t can be written from a handler without
// tearing, and volatile makes the loop in Server::run read it afresh on each pass.
volatile std::sig_atomic_t g_stop = 0;

void onSignal(int)
{
    g_stop = 1;
}

// The command line after parseOptions has checked it. Server keeps a reference to it, so the
// object has to outlive the server.
struct Options {
    bool pty = false;
    // Empty means not given, here and for link and replyLog; the check that exactly one of --pty
    // and --device was chosen relies on it.
    std::string device;
    std::string link;
    unsigned baud = 9600;
    double turnaroundMs = 5;
    bool timing = true;
    bool anyBaud = false;
    // In the order given, which sets each sensor's place on the bus and with it how far its
    // readings lie from the first one's.
    std::vector<std::uint8_t> addresses { 1 };
    std::vector<std::uint8_t> invalid;
    // At most one entry per address, which parseOptions enforces. A sensor without an entry keeps
    // the default Lifetime and answers without limit.
    std::vector<std::pair<std::uint8_t, rn::sim::Lifetime>> lifetimes;
    std::optional<double> temperature;
    std::optional<double> humidity;
    bool stepReadings = false;
    rn::sim::Faults faults;
    unsigned seed = 1;
    std::string replyLog;
    bool exitWithParent = false;
    bool verbose = false;
};

// Ends the process with status 2, while failures at run time end with 1. The parsers rely on it
// not returning: they go on to use their value without a further check.
[[noreturn]] void usageError(const std::string &message)
{
    std::fprintf(stderr, "rn6402k-sim: %s\nTry 'rn6402k-sim --help'.\n", message.c_str());
    std::exit(2);
}

// The range is inclusive at both ends. The comparison of `end` with the end of the text rejects
// trailing characters such as the "x" in "12x", and an empty text or a number too large for long
// long comes back as an error in `ec`.
long long parseInteger(std::string_view name, std::string_view text, long long min, long long max)
{
    long long value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end != text.data() + text.size() || value < min || value > max)
        usageError(std::string(name) + " needs a whole number from " + std::to_string(min) + " to "
            + std::to_string(max) + ", not '" + std::string(text) + "'");
    return value;
}

// As the number is written: -327.68, 0, 10000.
std::string written(double value)
{
    // to_chars without a format gives the shortest text that reads back as the same double, so a
    // limit appears in a message as -327.68 and not with a tail of zeros or rounding digits.
    char buffer[32];
    const auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value);
    return ec == std::errc() ? std::string(buffer, end) : std::to_string(value);
}

double parseReal(std::string_view name, std::string_view text, double min, double max)
{
    // strtod needs a terminated string, which a string_view does not promise, hence the copy.
    const std::string s(text);
    char *end = nullptr;
    // strtod sets errno on a range error but does not clear it on success, so a value left by an
    // earlier call would otherwise reject a good number.
    errno = 0;
    const double value = std::strtod(s.c_str(), &end);
    // An empty text needs its own test, because strtod then stops at once on the terminator and
    // `*end` looks like a full match. isfinite turns away "inf" and "nan", which strtod accepts; a
    // NaN would also slip through both range comparisons.
    if (s.empty() || errno != 0 || *end != '\0' || !std::isfinite(value) || value < min
        || value > max)
        usageError(std::string(name) + " needs a number from " + written(min) + " to "
            + written(max) + ", not '" + s + "'");
    return value;
}

std::vector<std::uint8_t> parseAddresses(std::string_view name, std::string_view text)
{
    const auto list = rn::sim::parseAddressList(text);
    if (!list)
        usageError(std::string(name)
            + " needs addresses from 1 to 249, none twice, as 7, 1-10 or 1-3,7, not '"
            + std::string(text) + "'");
    return *list;
}

// A:N[:M]
std::pair<std::uint8_t, rn::sim::Lifetime> parseDeath(std::string_view name, std::string_view text)
{
    // Does not return, since usageError exits; the code after each call counts on that.
    const auto bad = [&] {
        usageError(std::string(name) + " needs ADDRESS:N or ADDRESS:N:M (address 1 to 249, N and"
            + " M whole numbers of requests), not '" + std::string(text) + "'");
    };
    std::vector<std::string_view> parts;
    // Splits at each colon and keeps empty pieces: "3:5:2" gives "3", "5", "2", and "3::2" gives
    // an empty middle part that `number` then rejects. The last piece has no colon, so substr with
    // npos takes all that is left.
    for (std::string_view rest = text;;) {
        const auto colon = rest.find(':');
        parts.push_back(rest.substr(0, colon));
        if (colon == std::string_view::npos)
            break;
        rest.remove_prefix(colon + 1);
    }
    if (parts.size() < 2 || parts.size() > 3)
        bad();
    // Same strictness as parseInteger, but every failure gives the one message about the whole
    // A:N:M form, which helps more than a complaint about a single part.
    const auto number = [&](std::string_view part, std::uint64_t min, std::uint64_t max) {
        std::uint64_t value = 0;
        const auto [end, ec] = std::from_chars(part.data(), part.data() + part.size(), value);
        if (part.empty() || ec != std::errc() || end != part.data() + part.size() || value < min
            || value > max)
            bad();
        return value;
    };
    const auto address = static_cast<std::uint8_t>(
        number(parts[0], rn::proto::kMinAddress, rn::proto::kMaxAddress));
    // N may be 0, a sensor dead from the start. With "3:5:2" the sensor at 3 answers requests 1 to
    // 5, ignores 6 and 7, and answers again from the 8th.
    rn::sim::Lifetime lifetime { number(parts[1], 0, 1'000'000'000'000), std::nullopt };
    // Left empty without a third part, which means silent for ever. M starts at 1, so a pause
    // always covers at least one request.
    if (parts.size() == 3)
        lifetime.silentFor = number(parts[2], 1, 1'000'000'000'000);
    return { address, lifetime };
}

// Goes through the arguments once, then checks those that depend on each other, so options may
// come in any order. When one that holds a single value is repeated the last one wins, while
// --invalid-readings, --silent and --die add up.
Options parseOptions(int argc, char **argv)
{
    Options o;
    for (int i = 1; i < argc; ++i) {
        std::string_view arg = argv[i];
        std::optional<std::string_view> inlineValue;
        // Splits "--baud=19200" into the name and its value. Only the first '=' counts, so a path
        // may contain more of them, and the short options are not split.
        if (arg.starts_with("--")) {
            if (const auto eq = arg.find('='); eq != std::string_view::npos) {
                inlineValue = arg.substr(eq + 1);
                arg = arg.substr(0, eq);
            }
        }
        // Takes the part after '=' if there is one, else the next argument, and moves `i` past it
        // so that the loop does not read it as an option. Call it once per option: a second call
        // could swallow another argument.
        auto value = [&]() -> std::string_view {
            if (inlineValue)
                return *inlineValue;
            if (i + 1 >= argc)
                usageError(std::string(arg) + " needs a value");
            return argv[++i];
        };
        // Has to be called by the options without a value, or "--pty=no" would quietly switch the
        // option on.
        auto flag = [&] {
            if (inlineValue)
                usageError(std::string(arg) + " takes no value");
        };

        if (arg == "-h" || arg == "--help") {
            std::fputs(kUsage, stdout);
            std::exit(rn::output::flushStandardOutput("rn6402k-sim") ? 0 : 1);
        } else if (arg == "--version") {
            std::printf("rn6402k-sim %s\n", RN_VERSION);
            std::exit(rn::output::flushStandardOutput("rn6402k-sim") ? 0 : 1);
        } else if (arg == "--pty") {
            flag();
            o.pty = true;
        } else if (arg == "--device") {
            o.device = value();
        } else if (arg == "--link") {
            o.link = value();
        } else if (arg == "--baud") {
            o.baud = static_cast<unsigned>(parseInteger(arg, value(), 50, 4000000));
        } else if (arg == "--turnaround-ms") {
            o.turnaroundMs = parseReal(arg, value(), 0, 10000);
        } else if (arg == "--any-baud") {
            flag();
            o.anyBaud = true;
        } else if (arg == "--no-timing") {
            flag();
            o.timing = false;
        } else if (arg == "--address") {
            o.addresses = parseAddresses(arg, value());
        } else if (arg == "--invalid-readings") {
            const auto list = parseAddresses(arg, value());
            o.invalid.insert(o.invalid.end(), list.begin(), list.end());
        } else if (arg == "--silent") {
            // A silent sensor is one whose lifetime allows 0 answers and has no end to the
            // silence, so --silent needs no handling of its own further on.
            for (const std::uint8_t a : parseAddresses(arg, value()))
                o.lifetimes.push_back({ a, rn::sim::Lifetime { 0, std::nullopt } });
        } else if (arg == "--die") {
            o.lifetimes.push_back(parseDeath(arg, value()));
        } else if (arg == "--temperature") {
            // The limits are those of a 16-bit register in hundredths, read either way: -32768 as
            // the lowest signed value and 65535 as the highest unsigned one.
            o.temperature = parseReal(arg, value(), -327.68, 655.35);
        } else if (arg == "--humidity") {
            o.humidity = parseReal(arg, value(), -327.68, 655.35);
        } else if (arg == "--step-readings") {
            flag();
            o.stepReadings = true;
        } else if (arg == "--fault-corrupt-crc") {
            flag();
            o.faults.corruptCrc = true;
        } else if (arg == "--fault-silent") {
            flag();
            o.faults.silent = true;
        } else if (arg == "--fault-truncate") {
            o.faults.truncate = static_cast<std::size_t>(parseInteger(arg, value(), 0, 1000000));
        } else if (arg == "--fault-garbage") {
            o.faults.garbage = static_cast<std::size_t>(parseInteger(arg, value(), 0, 1000000));
        } else if (arg == "--fault-exception") {
            o.faults.exception = static_cast<std::uint8_t>(parseInteger(arg, value(), 1, 255));
        } else if (arg == "--fault-echo") {
            flag();
            o.faults.echo = true;
        } else if (arg == "--fault-every") {
            o.faults.every = static_cast<unsigned>(parseInteger(arg, value(), 1, 1000000000));
        } else if (arg == "--seed") {
            o.seed = static_cast<unsigned>(parseInteger(arg, value(), 0, 4294967295LL));
        } else if (arg == "--reply-log") {
            o.replyLog = value();
        } else if (arg == "--exit-with-parent") {
            flag();
            o.exitWithParent = true;
        } else if (arg == "-v" || arg == "--verbose") {
            flag();
            o.verbose = true;
        } else {
            usageError("unknown option '" + std::string(arg) + "'");
        }
    }
    // True when both were given (true == true) and when neither was (false == false).
    if (o.pty == !o.device.empty())
        usageError("give either --pty or --device PATH");
    if (!o.link.empty() && !o.pty)
        usageError("--link needs --pty");
    // Runs only after the loop, because --address may come later on the command line than the
    // options that refer to it.
    const auto onBus = [&](const char *option, std::uint8_t a) {
        if (std::find(o.addresses.begin(), o.addresses.end(), a) == o.addresses.end())
            usageError(std::string(option) + ": no sensor at " + std::to_string(a) + " (--address "
                + rn::sim::addressText(o.addresses, ",") + ")");
    };
    for (const std::uint8_t a : o.invalid)
        onBus("--invalid-readings", a);
    for (std::size_t i = 0; i < o.lifetimes.size(); ++i) {
        const std::uint8_t a = o.lifetimes[i].first;
        onBus("--silent or --die", a);
        // Compares each entry with those before it. Two entries for one address, such as --silent
        // 3 with --die 3:5, would contradict each other, and the Server constructor would just let
        // the later one win.
        for (std::size_t j = 0; j < i; ++j) {
            if (o.lifetimes[j].first == a)
                usageError("--silent or --die: " + std::to_string(a) + " given twice");
        }
    }
    return o;
}

// The monotonic clock does not jump when the system time is set. sleepUntil and the reply log use
// the same clock, so these times can be compared with each other.
std::int64_t nowNs()
{
    timespec ts {};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return std::int64_t(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec;
}

// Expects a value of 0 or more: a negative one would give a negative tv_nsec, which the kernel
// refuses. Example: 1,500,000,000 becomes 1 s and 500,000,000 ns.
timespec toTimespec(std::int64_t ns)
{
    return { static_cast<time_t>(ns / 1'000'000'000), static_cast<long>(ns % 1'000'000'000) };
}

void sleepUntil(std::int64_t ns)
{
    // An absolute deadline, so a sleep that a signal cuts short can simply be started again
    // without growing longer, and one already past returns at once. clock_nanosleep returns its
    // error instead of setting errno.
    const timespec at = toTimespec(ns);
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &at, nullptr) == EINTR) { }
}

std::string hex(const Bytes &bytes, const char *separator)
{
    std::string out;
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        if (i > 0)
            out += separator;
        out += rn::formatHex(bytes[i]);
    }
    return out;
}

// Empty for a rate that has no constant in the table, 14400 for one; makeRaw then sets it through
// setLineSpeed.
std::optional<speed_t> speedConstant(unsigned baud)
{
    static const std::pair<unsigned, speed_t> speeds[] = { { 50, B50 }, { 75, B75 }, { 110, B110 },
        { 134, B134 }, { 150, B150 }, { 200, B200 }, { 300, B300 }, { 600, B600 }, { 1200, B1200 },
        { 1800, B1800 }, { 2400, B2400 }, { 4800, B4800 }, { 9600, B9600 }, { 19200, B19200 },
        { 38400, B38400 }, { 57600, B57600 }, { 115200, B115200 }, { 230400, B230400 },
        { 460800, B460800 }, { 500000, B500000 }, { 576000, B576000 }, { 921600, B921600 },
        { 1000000, B1000000 } };
    for (const auto &[rate, constant] : speeds) {
        if (rate == baud)
            return constant;
    }
    return std::nullopt;
}

// Raw 8N1, no flow control. A pseudo-terminal ignores the speed, a serial device may refuse it.
bool makeRaw(int fd, unsigned baud, bool speedMatters)
{
    termios tio {};
    if (tcgetattr(fd, &tio) != 0)
        return false;
    cfmakeraw(&tio);
    // cfmakeraw leaves the stop bits and hardware flow control as it found them, so what an
    // earlier user of the device set has to be cleared here.
    tio.c_cflag &= ~(CSIZE | PARENB | CSTOPB | CRTSCTS);
    // CLOCAL ignores the modem control lines, so a missing carrier does not count as a hang-up;
    // CREAD switches the receiver on.
    tio.c_cflag |= CS8 | CLOCAL | CREAD;
    tio.c_iflag &= ~(IXON | IXOFF | IXANY);
    tio.c_cc[VMIN] = 1;
    tio.c_cc[VTIME] = 0;
    const auto speed = speedConstant(baud);
    // Without a constant the old speed stays in `tio` for now and goes back to the device
    // unchanged.
    if (speed)
        cfsetspeed(&tio, *speed);
    if (tcsetattr(fd, TCSANOW, &tio) != 0)
        return false;
    // Has to follow tcsetattr, which would write the old speed over the one set here. A refusal
    // counts only where the caller says that the speed matters.
    if (!speed && !rn::sim::setLineSpeed(fd, baud) && speedMatters)
        return false;
    return true;
}

// Call it straight after the call that failed, since the text comes from errno. It leaves through
// exit, so destructors of local objects do not run.
[[noreturn]] void fail(const std::string &what)
{
    std::fprintf(stderr, "rn6402k-sim: %s: %s\n", what.c_str(), std::strerror(errno));
    std::exit(1);
}

// Turns the byte stream into frames and answers them. run waits and calls receive, which gathers
// bytes into a burst; once the line has been quiet up to frameEnd, finishFrame hands the burst to
// the bus, applies the faults and lets transmit send the result. One request is handled to its end
// before the next is read. The descriptor has to be non-blocking and stays the caller's to close.
class Server {
public:
    Server(const Options &options, int fd)
        : m_options(options), m_fd(fd), m_bus(options.addresses), m_rng(options.seed),
          m_start(nowNs())
    {
        // Matches the options to the sensors by address, which works because the address list
        // holds none twice. It is done once at the start, so the settings stay with the sensor
        // even when a request later changes its address.
        for (std::size_t i = 0; i < m_bus.size(); ++i) {
            const std::uint8_t a = m_bus.sensor(i).address();
            const auto named = [a](const auto &list) {
                return std::find(list.begin(), list.end(), a) != list.end();
            };
            m_bus.sensor(i).setInvalidReadings(named(options.invalid));
            for (const auto &[at, lifetime] : options.lifetimes) {
                if (at == a)
                    m_bus.setLifetime(i, lifetime);
            }
        }
        const auto hundredths = [](std::optional<double> v) -> std::optional<int> {
            if (!v)
                return std::nullopt;
            // Rounded, not cut off: 0.29 * 100 is 28.999999999999996 as a double and has to become
            // 29. -1.5 becomes -150.
            return static_cast<int>(std::lround(*v * 100));
        };
        m_plan = { hundredths(options.temperature), hundredths(options.humidity),
            options.stepReadings };
        // At 9600 baud a character takes 1,041,667 ns and the gap of 3.5 characters 3,645,833 ns.
        // At 38400 the gap would be 911,458 ns, so the floor of 1.5 ms applies.
        const double charNs = 1e10 / options.baud; // 10 bits a character
        // 0 stands for "no timing" and is tested as such in transmit and discardCollisions. The
        // gap keeps its minimum even then, because silence is the only thing that tells where a
        // frame ends.
        m_charNs = options.timing ? static_cast<std::int64_t>(std::llround(charNs)) : 0;
        const std::int64_t minGap = 1'500'000;
        m_gapNs
            = options.timing ? std::max(minGap, std::int64_t(std::llround(3.5 * charNs))) : minGap;
        m_turnaroundNs = options.timing ? std::llround(options.turnaroundMs * 1e6) : 0;
        if (!options.replyLog.empty()) {
            m_log = std::fopen(options.replyLog.c_str(), "w");
            if (!m_log)
                fail("cannot write " + options.replyLog);
        }
    }

    ~Server()
    {
        if (m_log)
            std::fclose(m_log);
    }

    // Serves until a stop signal; false when the line itself failed.
    bool run(const sigset_t &waitMask)
    {
        while (!g_stop) {
            timespec timeout {};
            timespec *wait = nullptr;
            // With no frame begun there is nothing to time, and the null timeout makes ppoll wait
            // until bytes or a signal arrive. Otherwise it wakes at the frame's end; the clamp to
            // 0 covers an end that has already passed.
            if (m_burstCount > 0) {
                timeout = toTimespec(std::max<std::int64_t>(0, frameEnd() - nowNs()));
                wait = &timeout;
            }
            pollfd pfd { m_fd, POLLIN, 0 };
            // Swaps in `waitMask` and starts waiting as one step, so a stop signal that came in
            // earlier is delivered here and ends the wait. A separate unblock followed by poll
            // would leave a moment in which the signal arrives and the wait still begins.
            const int ready = ppoll(&pfd, 1, wait, &waitMask);
            if (ready < 0) {
                // Goes back to the loop condition, which is where a stop signal takes effect.
                if (errno == EINTR)
                    continue;
                fail("poll");
            }
            // Tested before the hang-up flags, so that bytes which arrived before the other end
            // closed are still read.
            if (pfd.revents & POLLIN) {
                if (!receive())
                    return false;
            } else if (pfd.revents & (POLLHUP | POLLERR | POLLNVAL)) {
                std::fprintf(stderr, "rn6402k-sim: the line hung up\n");
                return false;
            }
            // Checked after a timeout and after new bytes alike. Bytes that have just come in move
            // frameEnd on, so a request delivered in several pieces stays one frame.
            if (m_burstCount > 0 && nowNs() >= frameEnd())
                finishFrame();
        }
        return true;
    }

private:
    static constexpr std::size_t kMaxKept = 256; // longer bursts are garbage anyway

    // The time the frame in progress is complete: its last character off the wire, then the
    // silent gap.
    std::int64_t frameEnd() const
    {
        // A pseudo-terminal hands over a whole request at once, so the time it would have needed
        // on the wire is counted from its first byte. For 8 bytes at 9600 baud that is 8 x
        // 1,041,667 = 8,333,336 ns, and with the gap the frame ends about 11.98 ms after it
        // arrived. On a real line the last arrival is usually the later of the two.
        return std::max(m_lastArrival, m_firstArrival + std::int64_t(m_burstCount) * m_charNs)
            + m_gapNs;
    }

    bool receive()
    {
        std::uint8_t buffer[4096];
        // Reads until the device has no more, which is why the descriptor must be non-blocking:
        // otherwise the last read would hang and frameEnd would not be checked.
        for (;;) {
            const ssize_t n = read(m_fd, buffer, sizeof buffer);
            if (n > 0) {
                const std::int64_t now = nowNs();
                // Has to come before the count is raised, since a count of 0 is what marks the
                // first bytes of a frame.
                if (m_burstCount == 0)
                    m_firstArrival = now;
                m_lastArrival = now;
                // Counts every byte, while m_burst keeps only the first kMaxKept. With 250 bytes
                // held and 10 more arriving, 6 are stored and the count becomes 260; finishFrame
                // sees from the difference that the burst was too long.
                m_burstCount += static_cast<std::size_t>(n);
                const std::size_t room = kMaxKept - std::min(kMaxKept, m_burst.size());
                m_burst.insert(m_burst.end(), buffer, buffer + std::min<std::size_t>(room, n));
                continue;
            }
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
                return true;
            // EIO is what the master side of a pseudo-terminal gets once no slave is open.
            if (n == 0 || errno == EIO) {
                std::fprintf(stderr, "rn6402k-sim: the line hung up\n");
                return false;
            }
            fail("read");
        }
    }

    void finishFrame()
    {
        // Taken before the burst is cleared, because frameEnd works from m_burstCount. Clearing
        // comes ahead of everything else, so the early return below also leaves an empty burst for
        // the next frame.
        const std::int64_t end = frameEnd();
        const Bytes frame = m_burst;
        const std::size_t count = m_burstCount;
        m_burst.clear();
        m_burstCount = 0;

        m_bus.setReadings(m_plan, (nowNs() - m_start) / 1e9);

        // The adapter hands back what it sent as it sends it, long before the sensor answers.
        if (m_options.faults.echo && writeSome(frame.data(), frame.size()) == frame.size()
            && m_options.verbose)
            log("echo " + hex(frame, " "));

        // A line that cannot tell its speed is taken to match. On a mismatch the bus does not see
        // the frame at all, so no sensor carries it out or counts it towards its lifetime, and no
        // reply number is used.
        if (const auto speed = rn::sim::lineSpeed(m_fd);
            !m_options.anyBaud && speed && *speed != m_options.baud) {
            if (m_options.verbose)
                log("rx " + hex(frame, " ") + (count > frame.size() ? " ..." : "") + ": sent at "
                    + std::to_string(*speed) + " baud, not heard at "
                    + std::to_string(m_options.baud));
            return;
        }
        // A burst that was cut short in m_burst is not passed on: its first 256 bytes are not what
        // was sent. It gets the verdict directly, with no reply and nobody named.
        const rn::sim::BusResponse outcome = count == frame.size()
            ? m_bus.handle(frame)
            : rn::sim::BusResponse { rn::sim::Verdict::WrongLength, {}, {}, {} };
        std::string note = rn::sim::verdictText(outcome.verdict);
        if (outcome.verdict == rn::sim::Verdict::Collision)
            note += " of " + rn::sim::addressText(outcome.from);
        else if (!outcome.from.empty())
            note += " by " + rn::sim::addressText(outcome.from);
        if (!outcome.dead.empty())
            note += (outcome.verdict == rn::sim::Verdict::Dead ? ": " : ", dead: ")
                + rn::sim::addressText(outcome.dead);
        if (!outcome.reply.empty()) {
            // Numbered before the faults are applied, so a reply that a fault suppresses still
            // uses up its number. The reply log then shows a gap there.
            const std::uint64_t seq = ++m_seq;
            const Bytes wire = rn::sim::applyFaults(outcome.reply, m_options.faults, seq, m_rng);
            if (wire.empty()) {
                note += ", reply " + std::to_string(seq) + " suppressed";
            } else {
                const std::string from
                    = m_bus.size() > 1 ? rn::sim::addressText(outcome.from, "+") : "";
                // The turnaround runs from the computed end of the request, not from now, so the
                // time spent on handling and on the echo does not lengthen it.
                const std::size_t sent = transmit(wire, end + m_turnaroundNs, seq, from);
                note += ", reply " + std::to_string(seq) + ": " + hex(wire, " ");
                if (sent < wire.size())
                    note += " (only " + std::to_string(sent) + " bytes: nobody reads)";
                discardCollisions();
            }
        }
        if (m_options.verbose)
            log("rx " + hex(frame, " ") + (count > frame.size() ? " ..." : "") + ": " + note);
    }

    // Writes the bytes at the pace of the line, each at the moment its last bit would arrive.
    // `from` names the sender in the reply log when there are several to tell apart.
    std::size_t transmit(
        const Bytes &bytes, std::int64_t start, std::uint64_t seq, const std::string &from)
    {
        // If the planned start has already passed, the reply begins now; otherwise the first bytes
        // would leave in one rush to catch up.
        start = std::max(start, nowNs());
        std::size_t sent = 0;
        if (m_charNs == 0) {
            sent = writeSome(bytes.data(), bytes.size());
        } else {
            for (std::size_t i = 0; i < bytes.size(); ++i) {
                // Each deadline is worked out from `start`, so a late wake-up delays one byte and
                // does not add up over the reply. At 9600 baud the first byte leaves after 1.04 ms
                // and the eighth after 8.33 ms.
                sleepUntil(start + std::int64_t(i + 1) * m_charNs);
                if (writeSome(&bytes[i], 1) != 1)
                    break;
                ++sent;
            }
        }
        // Read right after the last write, before any formatting, since the log promises the time
        // of the last byte.
        const std::int64_t lastByte = nowNs();
        if (m_log && sent > 0) {
            // Only what the line accepted is logged, which may be less than the reply; with
            // nothing sent there is no line at all.
            const Bytes written(bytes.begin(), bytes.begin() + std::ptrdiff_t(sent));
            std::fprintf(m_log, "%llu %lld %s%s%s\n", static_cast<unsigned long long>(seq),
                static_cast<long long>(lastByte), hex(written, "").c_str(), from.empty() ? "" : " ",
                from.c_str());
            // Whoever follows the file sees the reply at once, and nothing waits in the buffer if
            // the process is killed.
            std::fflush(m_log);
        }
        return sent;
    }

    // A line does not wait for its reader: give a slow one a second, then drop the rest.
    std::size_t writeSome(const std::uint8_t *data, std::size_t size)
    {
        // Returns how many bytes the line took, which may be fewer than `size`; callers compare
        // the two.
        std::size_t done = 0;
        while (done < size) {
            const ssize_t n = write(m_fd, data + done, size - done);
            if (n > 0) {
                done += static_cast<std::size_t>(n);
                continue;
            }
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
                pollfd pfd { m_fd, POLLOUT, 0 };
                // The buffer is full. Each wait has its own second, so a reader that keeps taking
                // something, however slowly, still gets everything; one that takes nothing for a
                // second loses the rest.
                if (poll(&pfd, 1, 1000) == 1 && (pfd.revents & POLLOUT))
                    continue;
            }
            break;
        }
        return done;
    }

    // Half duplex: whatever came in while the sensor was talking collided with its reply.
    void discardCollisions()
    {
        // Without timing the reply takes no time on the line, so bytes already waiting are the
        // next request and must be kept.
        if (m_charNs == 0)
            return;
        std::uint8_t buffer[4096];
        std::size_t lost = 0;
        for (;;) {
            const ssize_t n = read(m_fd, buffer, sizeof buffer);
            if (n > 0) {
                lost += static_cast<std::size_t>(n);
                continue;
            }
            if (n < 0 && errno == EINTR)
                continue;
            // Nothing left, or an error: both just end the draining. The bytes read here do not go
            // into m_burst, so they cannot become the start of the next frame.
            break;
        }
        if (lost > 0 && m_options.verbose)
            log(std::to_string(lost) + " bytes lost: they arrived while the reply went out");
    }

    void log(const std::string &line) const
    {
        std::fprintf(
            stderr, "rn6402k-sim %10.3f ms: %s\n", (nowNs() - m_start) / 1e6, line.c_str());
    }

    const Options &m_options;
    int m_fd;
    // Holds the sensors for the whole run, so addresses and offsets written by requests last until
    // the process ends.
    rn::sim::Bus m_bus;
    rn::sim::ReadingPlan m_plan;
    std::mt19937 m_rng;
    std::int64_t m_start;
    std::int64_t m_charNs = 0;
    std::int64_t m_gapNs = 0;
    std::int64_t m_turnaroundNs = 0;
    std::FILE *m_log = nullptr;
    Bytes m_burst;
    // Bytes received in the current frame, also those not kept in m_burst. 0 means that no frame
    // is in progress, and the two arrival times below then have no meaning.
    std::size_t m_burstCount = 0;
    std::int64_t m_firstArrival = 0;
    std::int64_t m_lastArrival = 0;
    std::uint64_t m_seq = 0;
};

} // namespace

int main(int argc, char **argv)
{
    const Options options = parseOptions(argc, argv);

    // Stop signals are blocked except while waiting, so none is lost between checks.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    sigaddset(&stopSignals, SIGHUP);
    sigset_t waitMask;
    // Saves the mask the process started with. The three signals are then taken out of that copy,
    // so they get through during ppoll even if whoever started the process had blocked them.
    sigprocmask(SIG_BLOCK, &stopSignals, &waitMask);
    sigdelset(&waitMask, SIGINT);
    sigdelset(&waitMask, SIGTERM);
    sigdelset(&waitMask, SIGHUP);
    struct sigaction action { };
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
    sigaction(SIGHUP, &action, nullptr);
    // Writing to a pipe that nobody reads then gives an error that the code can report, instead of
    // ending the process on the spot.
    std::signal(SIGPIPE, SIG_IGN);

    if (options.exitWithParent) {
        // The kernel signals only a parent's end that comes after prctl. Comparing the parent
        // before and after catches one that ended in between, for which no signal would come.
        // SIGTERM takes the usual way out through run, so the link is cleaned up too.
        const pid_t parent = getppid();
        prctl(PR_SET_PDEATHSIG, SIGTERM);
        if (getppid() != parent)
            return 0;
    }

    int fd = -1;
    int slave = -1;
    std::string path;
    if (options.pty) {
        if (openpty(&fd, &slave, nullptr, nullptr, nullptr) != 0)
            fail("cannot create a pseudo-terminal");
        // The slave stays open here too, so the master never sees a hang-up while the tool
        // closes and reopens the port.
        if (!makeRaw(slave, options.baud, false) || !makeRaw(fd, options.baud, false))
            fail("cannot set raw mode on the pseudo-terminal");
        const char *name = ttyname(slave);
        if (!name)
            fail("cannot name the pseudo-terminal");
        // Copied, because ttyname returns a buffer that a later call may overwrite.
        path = name;
        if (!options.link.empty()) {
            // Replace atomically, so a reader never finds the link missing.
            const std::string temp = options.link + ".tmp" + std::to_string(getpid());
            // symlink refuses a name that exists, so a leftover of the same name has to go first.
            // The temporary name sits beside the link because rename works only within one file
            // system.
            unlink(temp.c_str());
            if (symlink(path.c_str(), temp.c_str()) != 0
                || rename(temp.c_str(), options.link.c_str()) != 0)
                fail("cannot link " + options.link);
        }
    } else {
        path = options.device;
        // O_NOCTTY keeps the device from becoming the controlling terminal, and O_NONBLOCK keeps
        // open from waiting for a carrier.
        fd = open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
        if (fd < 0)
            fail("cannot open " + path);
        if (!makeRaw(fd, options.baud, true))
            fail("cannot set " + path + " to raw 8N1 at " + std::to_string(options.baud));
        // Drops what arrived before the settings applied; it may have been read at another speed
        // and would spoil the first frame.
        tcflush(fd, TCIOFLUSH);
    }
    // The pseudo-terminal is not yet non-blocking at this point. The reading loops in Server
    // depend on it.
    if (fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK) != 0)
        fail("fcntl");

    // Printed only when the line is ready to be opened: whoever started the process can wait for
    // this line and then connect.
    std::printf("%s\n", path.c_str());
    // A path that nobody got leaves a line nobody can open.
    if (!rn::output::flushStandardOutput("rn6402k-sim"))
        return 1;
    if (options.verbose)
        std::fprintf(stderr, "rn6402k-sim: address%s %s on %s, %u baud%s\n",
            options.addresses.size() > 1 ? "es" : "",
            rn::sim::addressText(options.addresses).c_str(), path.c_str(), options.baud,
            options.timing ? "" : ", no timing");

    bool ok = true;
    {
        // The inner scope destroys the server, and with it closes the reply log, before the
        // descriptor it uses is closed below.
        Server server(options, fd);
        ok = server.run(waitMask);
    }

    if (!options.link.empty()) {
        char target[4096];
        const ssize_t n = readlink(options.link.c_str(), target, sizeof target - 1);
        // Another instance may have put its own link there meanwhile, so it is removed only while
        // it still leads to this terminal. readlink adds no terminator, hence the view with an
        // explicit length.
        if (n >= 0 && std::string_view(target, static_cast<std::size_t>(n)) == path)
            unlink(options.link.c_str());
    }
    close(fd);
    if (slave >= 0)
        close(slave);
    return ok ? 0 : 1;
}
