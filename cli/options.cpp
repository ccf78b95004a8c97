/*
 * Turns the program's arguments and an optional configuration file into a Parsed result, or into a
 * usage message. The tables kCommands and kOptions drive it: CLI11 splits the words by them, the
 * rows' apply functions check each text and store it in Options, and the help is printed from the
 * same rows. The file's values are applied first and the command line's after them, so the latter
 * win; checks across options and defaults follow. A refusal is thrown as UsageError and caught in
 * parseCommandLine.
 */
#include "cli/options.h"

#include "protocol/numbers.h"
#include "protocol/sensorprotocol.h"

#include <CLI/CLI.hpp>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>

namespace rn::cli {

namespace {

// Carries a refusal's text from however deep it arises up to parseCommandLine, which catches it.
// It does not derive from std::exception, so the handlers for CLI::Error on the way let it
// through.
struct UsageError {
    std::string message;
};

// Callers lean on this not returning: after refusing an empty std::optional they dereference it
// without a further test.
[[noreturn]] void refuse(std::string message)
{
    throw UsageError { std::move(message) };
}

// The whole text must be a number. std::from_chars stops at the first character it cannot use, so
// "12x" ends early and fails the end check; a value beyond long long comes back as an error.
std::optional<long long> wholeNumber(std::string_view text)
{
    long long value = 0;
    // std::from_chars takes a minus but no plus, so "+5" loses its plus here. A lone "+" leaves
    // nothing and is refused below.
    if (!text.empty() && text.front() == '+')
        text.remove_prefix(1);
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || ec != std::errc() || end != text.data() + text.size())
        return std::nullopt;
    return value;
}

// Both limits are inclusive and appear in the message. A caller whose limits fit an int may
// therefore cast the result without loss.
long long integer(std::string_view what, std::string_view text, long long min, long long max)
{
    const auto value = wholeNumber(text);
    if (!value || *value < min || *value > max)
        refuse(std::string(what) + " needs a whole number from " + std::to_string(min) + " to "
            + std::to_string(max) + ", not '" + std::string(text) + "'");
    return *value;
}

// Built from kBauds, the table baudRate searches, so the message cannot disagree with what is
// accepted.
std::string baudList()
{
    std::string out;
    for (int b : kBauds)
        out += (out.empty() ? "" : ", ") + std::to_string(b);
    return out;
}

int baudRate(std::string_view what, std::string_view text)
{
    const auto value = wholeNumber(text);
    // Compared as long long, before the cast: 4294976896 is 2^32 + 9600 and would turn into 9600
    // if it were narrowed first.
    if (!value || std::find(std::begin(kBauds), std::end(kBauds), *value) == std::end(kBauds))
        refuse(std::string(what) + " takes one of " + baudList() + ", not '" + std::string(text)
            + "'");
    return static_cast<int>(*value);
}

// Gives one part more than there are separators, empty ones included: "1,,2" gives "1", "" and
// "2", and an empty text gives one empty part. The number lists rely on that to refuse a stray
// comma, the help to keep double blanks. The parts are views into `text`, whose characters must
// outlive them.
std::vector<std::string_view> split(std::string_view text, char separator)
{
    std::vector<std::string_view> parts;
    for (;;) {
        const auto at = text.find(separator);
        // At the last part `at` is npos, and substr then takes all that is left.
        parts.push_back(text.substr(0, at));
        if (at == std::string_view::npos)
            return parts;
        text.remove_prefix(at + 1);
    }
}

// Keeps the order given and drops repeats: 9600,1200,9600 gives 9600 and 1200. The result has at
// least one rate, since split gives at least one part and an empty part is refused.
std::vector<int> baudRates(const std::string &what, std::string_view text)
{
    std::vector<int> out;
    for (std::string_view item : split(text, ',')) {
        const int b = baudRate(what, item);
        if (std::find(out.begin(), out.end(), b) == out.end())
            out.push_back(b);
    }
    return out;
}

// A list of addresses such as 1-10,20, each once, in the order given.
std::vector<int> addressList(const std::string &what, std::string_view text, const char *examples)
{
    // For 1-3,2-5 the first range adds 1, 2 and 3, the second only 4 and 5. The list is not empty
    // on return, which lets the --address row take its front().
    std::vector<int> out;
    // The message quotes the whole list, `text`, while `t` is just the piece under test. An empty
    // piece, as in "1,,3" or to the left of the dash in "-5", is no number and is refused here.
    const auto address = [&](std::string_view t) {
        const auto value = wholeNumber(t);
        if (!value || *value < proto::kMinAddress || *value > proto::kMaxAddress)
            refuse(what + " takes addresses from 1 to 249 such as " + examples + ", not '"
                + std::string(text) + "'");
        return static_cast<int>(*value);
    };
    for (std::string_view item : split(text, ',')) {
        // Split at the first dash: in "1-5-7" the right side is "5-7", which is no whole number
        // and is refused. Without a dash, substr(0, npos) is the whole item and the range has one
        // address.
        const auto dash = item.find('-');
        const int first = address(item.substr(0, dash));
        const int last = dash == std::string_view::npos ? first : address(item.substr(dash + 1));
        if (last < first)
            refuse(what + ": the range '" + std::string(item) + "' runs backwards");
        for (int a = first; a <= last; ++a) {
            if (std::find(out.begin(), out.end(), a) == out.end())
                out.push_back(a);
        }
    }
    return out;
}

// A topic level for MQTT: no wildcard, no empty level at either end.
std::string topicPrefix(const std::string &what, const std::string &text)
{
    // The test for an empty text comes first because front() and back() need a character. Slashes
    // inside are allowed: "home/cellar" passes, "/home" and "home/" do not.
    if (text.empty() || text.find_first_of("+#") != std::string::npos || text.front() == '/'
        || text.back() == '/')
        refuse(what + " takes a topic without + or # and without a / at either end, not '" + text
            + "'");
    return text;
}

// Checks the address and hands the text back unchanged, scheme and closing slash included; parse
// later looks at the scheme to decide whether the TLS options fit.
std::string mqttUrl(const std::string &what, const std::string &text)
{
    // Throws through refuse, so the code after each call runs only when the test before it passed.
    const auto bad = [&] {
        refuse(what + " takes mqtt://HOST[:PORT] or mqtts://HOST[:PORT], not '" + text + "'");
    };
    std::string_view rest = text;
    if (rest.starts_with("mqtt://"))
        rest.remove_prefix(7);
    else if (rest.starts_with("mqtts://"))
        rest.remove_prefix(8);
    else
        bad();
    // One closing slash is tolerated. A path leaves a / in the host or the port and is refused
    // below.
    if (rest.ends_with('/'))
        rest.remove_suffix(1);
    // [IPv6]:PORT keeps its colons inside the brackets.
    const auto close = rest.starts_with('[') ? rest.find(']') : 0;
    // npos means an opening bracket without a closing one.
    if (close == std::string_view::npos)
        bad();
    // In "[::1]:1883" the bracket closes at 4 and the search from there finds the colon at 5: host
    // "[::1]", port 1883. Without brackets the search starts at 0, so a bare "::1" has an empty
    // host and is refused.
    const auto colon = rest.find(':', close);
    const std::string_view host = rest.substr(0, colon);
    // Refusing @ keeps a user name out of the URL. In "me:pw@host" the first colon ends the host
    // at "me", and "pw@host" then fails as a port.
    if (host.empty() || host == "[]" || host.find_first_of("/@ ") != std::string_view::npos)
        bad();
    // The port may be left out, but a colon with nothing after it is refused, as an empty text is
    // no number.
    if (colon != std::string_view::npos) {
        const auto port = wholeNumber(rest.substr(colon + 1));
        if (!port || *port < 1 || *port > 65535)
            bad();
    }
    return text;
}

// Tests for an empty name alone; whether the file exists or can be opened is not looked at here.
// "-" passes, which --influx uses for standard output.
std::string fileName(const std::string &what, const std::string &text)
{
    if (text.empty())
        refuse(what + " needs a file name");
    return text;
}

// One bit for each command, so that an option row can name the commands that take it in one
// number. kEvery is the seven low bits, 127; another command needs a bit here and a larger shift
// in kEvery.
enum : unsigned {
    kRead = 1u << 0,
    kPoll = 1u << 1,
    kReadAddress = 1u << 2,
    kSetAddress = 1u << 3,
    kSetOffset = 1u << 4,
    kScan = 1u << 5,
    kPorts = 1u << 6,
    kEvery = (1u << 7) - 1,
};

// `arguments` is the exact number of words the command takes after its name: parse refuses fewer
// and more. `bit` is matched against OptionRow::commands.
struct CommandRow {
    const char *name;
    Command command;
    unsigned bit;
    std::size_t arguments;
    const char *usage; // the arguments, for the help
    const char *help;
};

// The order of the rows matters: readCommandLine pairs its subcommands with them by index, the
// help lists them in this order, and a file's value is checked as the first command here that
// takes it.
constexpr CommandRow kCommands[] = {
    { "read", Command::Read, kRead, 0, "", R"(one measurement, printed as "25.00 °C  60.00 %RH")" },
    { "poll", Command::Poll, kPoll, 0, "",
        "a measurement every --interval-ms, one line each, until --count reads are done or "
        "Ctrl-C; then a summary on standard error" },
    { "read-address", Command::ReadAddress, kReadAddress, 0, "",
        "ask address 250, which every sensor answers, for the sensor's own address (one sensor "
        "on the line)" },
    { "set-address", Command::SetAddress, kSetAddress, 1, "NEW",
        "give the sensor at --address the address NEW (1 to 249), then read it back at NEW" },
    { "set-offset", Command::SetOffset, kSetOffset, 2, "temperature|humidity VALUE",
        "write a calibration offset in hundredths, as the window's fields take it: temperature "
        "-500 to 500 (-5.00 to +5.00 °C), humidity -1000 to 1000 (-10.00 to +10.00 %RH); sent "
        "to address 250, which every sensor answers, unless --address is given" },
    { "scan", Command::Scan, kScan, 0, "",
        "find sensors whose address or baud rate is unknown: at each rate the address read to "
        "250, which every sensor answers; where its answer is garbled (several sensors at "
        "once), each address too; prints every sensor as it is found, as \"address 7 at 19200 "
        "baud\"" },
    { "ports", Command::Ports, kPorts, 0, "",
        "list the serial devices present: their /dev/serial/by-id/ names, USB vendor, product "
        "and serial number, COM number, and whether you may open them" },
};

// The search result is dereferenced without an end test, so each Command needs a row in kCommands.
const CommandRow &commandRow(Command c)
{
    return *std::find_if(std::begin(kCommands), std::end(kCommands),
        [c](const CommandRow &s) { return s.command == c; });
}

// Sets the option from its value; `what` names it in a refusal: "--baud", or the key and its
// file.
using Apply = void (*)(Options &o, const std::string &what, const std::string &value);

// One row makes an option known to the command line, the configuration file and the help together.
// A row without `apply` also needs handling of its own in readCommandLine.
struct OptionRow {
    const char *name; // long, without the dashes: also the key in a configuration file
    char shortName; // 0: none
    const char *value; // its placeholder in the help; nullptr: a flag
    const char *group;
    // Outside these commands the option is refused on the command line but passed over in a file,
    // which several commands may share.
    unsigned commands; // the commands that take it
    const char *help;
    Apply apply; // nullptr: --help, --version and --config, which the parser handles
    bool list = false; // a file may give it as an array
};

// optionGroups compares the group names by pointer, not by text, so a row must use one of these
// constants and not a literal with the same words.
constexpr const char *kLine = "Line:";
constexpr const char *kOfPoll = "Options of poll:";
constexpr const char *kOfMqtt = "MQTT, for poll:";
constexpr const char *kOfScan = "Options of scan:";
constexpr const char *kOutput = "Output:";
constexpr const char *kConfiguration = "Configuration file:";

// A flag's value: "true" from the command line, true or false from a file.
bool on(const std::string &value)
{
    return value == "true";
}

// Values from the command line take effect in the order of this table, not in the order typed,
// because readCommandLine collects them by walking it.
const OptionRow kOptions[] = {
    { "device", 0, "PATH", kLine, kEvery,
        "the serial device, e.g. /dev/ttyUSB0 or a /dev/serial/by-id/ name, which stays the same "
        "adapter when it is plugged in again",
        [](Options &o, const std::string &what, const std::string &v) {
            if (v.empty())
                refuse(what + " needs a path, such as /dev/ttyUSB0");
            o.device = v;
        } },
    { "port", 0, "N", kLine, kEvery,
        "COM port N: COM1-4 are /dev/ttyS0-3, COM5-12 /dev/ttyUSB0-7, COM13-16 /dev/ttyACM0-3; "
        "the environment variable RN6402K_COM<N> overrides it",
        [](Options &o, const std::string &what, const std::string &v) {
            o.port = static_cast<int>(integer(what, v, 1, 255));
        } },
    { "baud", 0, "B", kLine, kEvery,
        "1200, 2400, 4800, 9600, 14400 or 19200 (default: from comm.set, else 9600)",
        [](Options &o, const std::string &what, const std::string &v) {
            o.baud = baudRate(what, v);
        } },
    { "address", 0, "A", kLine, kEvery & ~(kScan | kReadAddress),
        "the sensor's address, 1 to 249 (default 1); read and poll take a list such as 1-10,20 "
        "and read each address in turn",
        [](Options &o, const std::string &what, const std::string &v) {
            // What the value may be depends on the command, so o.command must be set before this
            // runs. parse sets it before it applies a value, and readConfigFile sets it on its
            // scratch options.
            if (o.command == Command::Read || o.command == Command::Poll) {
                o.addresses = addressList(what, v, "7 or 1-10,20");
                // The first address also stands as the single one: 10,20 gives the addresses 10
                // and 20 and the address 10.
                o.address = o.addresses.front();
            } else {
                // One address here: a list such as 1-10 is no whole number and is refused.
                o.address
                    = static_cast<int>(integer(what, v, proto::kMinAddress, proto::kMaxAddress));
            }
        },
        true },
    { "function", 0, "3|4", kLine, kEvery,
        "read the measurement as holding (3) or input (4) registers (default 3)",
        [](Options &o, const std::string &what, const std::string &v) {
            // Compared as text, so "03" and "+3" are refused although they equal 3 as numbers.
            if (v != "3" && v != "4")
                refuse(
                    what + " takes 3 (holding registers) or 4 (input registers), not '" + v + "'");
            o.function = v == "3" ? 3 : 4;
        } },
    { "timeout-ms", 0, "T", kLine, kEvery,
        "wait up to T ms for each reply, 1 to 600000 (default: what the line needs, the "
        "reply's time on the wire at the baud rate plus the sensor's time to answer; scan: "
        "the request's and the reply's time on the wire at the rate tried, plus 100 ms)",
        [](Options &o, const std::string &what, const std::string &v) {
            o.timeoutMs = static_cast<int>(integer(what, v, 1, 600000));
        } },
    { "retries", 0, "R", kLine, kEvery,
        "send again up to R times when no good reply came (default 2; scan 0)",
        [](Options &o, const std::string &what, const std::string &v) {
            o.retries = static_cast<int>(integer(what, v, 0, 100));
        } },
    { "gap-ms", 0, "N", kLine, kRead | kPoll,
        "read and poll with several addresses: wait N ms, 0 to 10000, between one exchange and "
        "the next (default: the line's silence of 3.5 characters, rounded up to a whole ms)",
        [](Options &o, const std::string &what, const std::string &v) {
            o.gapMs = static_cast<int>(integer(what, v, 0, 10000));
        } },

    { "interval-ms", 0, "N", kOfPoll, kPoll,
        "start a read every N ms, 10 to 86400000 (default 1000)",
        [](Options &o, const std::string &what, const std::string &v) {
            // The upper limit is 24 hours in milliseconds, which still fits a 32-bit int.
            o.intervalMs = static_cast<int>(integer(what, v, 10, 86400000));
        } },
    { "count", 0, "K", kOfPoll, kPoll,
        "stop after K rounds, each reading every address once (default: until Ctrl-C)",
        [](Options &o, const std::string &what, const std::string &v) {
            // Not cast to int like its neighbours: the upper limit, 10^12, does not fit 32 bits.
            o.count = integer(what, v, 1, 1'000'000'000'000LL);
        } },
    { "csv", 0, "FILE", kOfPoll, kPoll,
        "append every read to FILE; a new file starts with the header "
        "time,address,temperature,humidity,outcome,rtt_ms. A failed read writes its outcome and "
        "empty values, so gaps show",
        [](Options &o, const std::string &what, const std::string &v) {
            // Not a file named "-" by mistake: standard output already has the readings.
            if (v == "-")
                refuse(what
                    + " takes a file; standard output shows the readings already "
                      "(--json for one object a line, --influx - for line protocol)");
            o.csv = fileName(what, v);
        } },
    { "influx", 0, "FILE", kOfPoll, kPoll,
        "append every read to FILE in InfluxDB's line protocol, for Telegraf or influx write; - "
        "writes it to standard output. A failed read writes its outcome and no values",
        [](Options &o, const std::string &what, const std::string &v) {
            // Unlike --csv, this lets "-" through, for standard output.
            o.influx = fileName(what, v);
        } },
    { "max-backoff-s", 0, "S", kOfPoll, kPoll,
        "an address still silent after its retries is then tried once at a growing interval: "
        "each interval, then every 2, 4, ... intervals, up to S s, 1 to 86400 (default 60)",
        [](Options &o, const std::string &what, const std::string &v) {
            o.maxBackoffS = static_cast<int>(integer(what, v, 1, 86400));
        } },
    { "metrics-listen", 0, "ADDR:PORT", kOfPoll, kPoll,
        "serve the latest readings to Prometheus at http://ADDR:PORT/metrics; [IPv6]:PORT, or "
        "PORT alone on 127.0.0.1",
        [](Options &o, const std::string &what, const std::string &v) {
            if (v.empty())
                refuse(what + " needs ADDR:PORT, [IPv6]:PORT or PORT");
            // Stored as given: the form ADDR:PORT is not checked here, so a malformed address
            // passes this step.
            o.metricsListen = v;
        } },

    { "mqtt", 0, "URL", kOfMqtt, kPoll,
        "publish every reading to the MQTT broker at mqtt://HOST[:PORT], or mqtts://HOST[:PORT] "
        "over TLS, checking its certificate",
        [](Options &o, const std::string &what, const std::string &v) {
            o.mqttUrl = mqttUrl(what, v);
        } },
    { "mqtt-user", 0, "NAME", kOfMqtt, kPoll,
        "log in as NAME; the password comes from --mqtt-password-file or the environment "
        "variable RN6402K_MQTT_PASSWORD, never from the command line, where others can read it",
        [](Options &o, const std::string &what, const std::string &v) {
            if (v.empty())
                refuse(what + " needs a user name");
            o.mqttUser = v;
        } },
    { "mqtt-password-file", 0, "FILE", kOfMqtt, kPoll,
        "read the password from FILE, which others should not be able to read",
        [](Options &o, const std::string &what, const std::string &v) {
            o.mqttPasswordFile = fileName(what, v);
        } },
    { "mqtt-cafile", 0, "FILE", kOfMqtt, kPoll,
        "mqtts: trust the certificate authorities in FILE (default: the system's)",
        [](Options &o, const std::string &what, const std::string &v) {
            o.mqttCaFile = fileName(what, v);
        } },
    { "mqtt-cert", 0, "FILE", kOfMqtt, kPoll,
        "mqtts: show the broker the client certificate in FILE (with --mqtt-key)",
        [](Options &o, const std::string &what, const std::string &v) {
            o.mqttCert = fileName(what, v);
        } },
    { "mqtt-key", 0, "FILE", kOfMqtt, kPoll, "mqtts: the client certificate's private key",
        [](Options &o, const std::string &what, const std::string &v) {
            o.mqttKey = fileName(what, v);
        } },
    { "mqtt-prefix", 0, "TOPIC", kOfMqtt, kPoll,
        "the topics' first level: TOPIC/BUS/status, TOPIC/BUS/ADDRESS/state and "
        "TOPIC/BUS/ADDRESS/availability (default rn6402k)",
        [](Options &o, const std::string &what, const std::string &v) {
            o.mqttPrefix = topicPrefix(what, v);
        } },
    { "ha-prefix", 0, "TOPIC", kOfMqtt, kPoll,
        "Home Assistant's discovery prefix (default homeassistant)",
        [](Options &o, const std::string &what, const std::string &v) {
            o.haPrefix = topicPrefix(what, v);
        } },
    { "no-ha-discovery", 0, nullptr, kOfMqtt, kPoll,
        "do not announce the sensors to Home Assistant",
        [](Options &o, const std::string &, const std::string &v) { o.haDiscovery = !on(v); } },
    { "mqtt-queue", 0, "N", kOfMqtt, kPoll,
        "keep up to N readings, 1 to 10000000, while the broker is away, and send them when it "
        "is back; beyond N the oldest go (default 10000)",
        [](Options &o, const std::string &what, const std::string &v) {
            o.mqttQueue = static_cast<int>(integer(what, v, 1, 10'000'000));
        } },

    { "bauds", 0, "LIST", kOfScan, kScan,
        "baud rates to try, comma-separated (default all six: 1200,2400,4800,9600,14400,19200)",
        [](Options &o, const std::string &what, const std::string &v) {
            o.bauds = baudRates(what, v);
        },
        true },
    { "addresses", 0, "RANGE", kOfScan, kScan,
        "addresses the address scan tries, e.g. 1-247, 7 or 1-10,20 (default 1-247)",
        [](Options &o, const std::string &what, const std::string &v) {
            // Shares o.addresses with --address without a clash, as no command takes both options.
            o.addresses = addressList(what, v, "1-247, 7 or 1-10,20");
        },
        true },
    { "all-addresses", 0, nullptr, kOfScan, kScan,
        "the address scan at every rate, not only where the address read says there are "
        "several sensors",
        [](Options &o, const std::string &, const std::string &v) { o.allAddresses = on(v); } },

    { "json", 0, nullptr, kOutput, kEvery, "print JSON instead of text, one object a line",
        [](Options &o, const std::string &, const std::string &v) { o.json = on(v); } },
    { "quiet", 0, nullptr, kOutput, kEvery,
        "print nothing on standard error but the reason for a failing exit status: no progress, "
        "no summary, no notes",
        [](Options &o, const std::string &, const std::string &v) { o.quiet = on(v); } },
    { "verbose", 'v', nullptr, kOutput, kEvery,
        "every frame sent and received on standard error, in hex with the time",
        [](Options &o, const std::string &, const std::string &v) { o.verbose = on(v); } },
    { "help", 'h', nullptr, kOutput, kEvery, "print this help and exit", nullptr },
    { "version", 'V', nullptr, kOutput, kEvery, "print the version and exit", nullptr },

    { "config", 0, "FILE", kConfiguration, kEvery,
        "read options from FILE, one a line as KEY = VALUE: the long option without its dashes "
        "and its value (a flag takes true or false); # starts a comment. An option on the "
        "command line wins over the file",
        nullptr },
};

// Takes a long name or a one-letter short name, without dashes, and gives null when no row has it.
// Files take long names only, so readConfigFile turns one-letter keys away itself.
const OptionRow *optionNamed(std::string_view name)
{
    for (const OptionRow &s : kOptions) {
        if (name == s.name || (name.size() == 1 && name[0] == s.shortName))
            return &s;
    }
    return nullptr;
}

// "rn6402k-cli read --mqtt-password x" would show the password to everyone on the machine.
bool asksForPassword(std::string_view name)
{
    // The prefix catches mqtt-pass, mqtt-passwd and mqtt-password alike, which would otherwise get
    // the plain message for an unknown name and not the hint.
    return name.starts_with("mqtt-pass") && name != "mqtt-password-file";
}

constexpr const char *kPasswordHint
    = "the MQTT password is never taken from the command line or a key of its own: use "
      "--mqtt-password-file FILE or the environment variable RN6402K_MQTT_PASSWORD";

// Joins the names in the order of kCommands: kRead | kPoll gives "read and poll", and with three
// bits the first two are parted by a comma and the last follows "and".
std::string ownersOf(unsigned commands)
{
    std::vector<std::string> names;
    for (const CommandRow &c : kCommands) {
        if (commands & c.bit)
            names.push_back(c.name);
    }
    std::string out;
    for (std::size_t i = 0; i < names.size(); ++i)
        out += (i == 0 ? "" : i + 1 == names.size() ? " and " : ", ") + names[i];
    return out;
}

// "-80" and "-.5" are values, not options.
bool isOption(const std::string &arg)
{
    // A lone "-" is a value as well, as in --influx -.
    if (arg.size() < 2 || arg[0] != '-')
        return false;
    return !(arg[1] >= '0' && arg[1] <= '9') && arg[1] != '.';
}

// Cuts "--name=value" down to "--name", so that a refusal does not print the value. Without a =
// the whole text is kept.
std::string optionName(const std::string &arg)
{
    return arg.substr(0, arg.find('='));
}

// True when the line gives this key, bare or in either kind of quotes. What follows the name
// decides: for the key mqtt, "mqtt = x" counts, while "mqtt-user = x" begins the same way but goes
// on with a dash and does not.
bool isKeyLine(std::string line, const std::string &key)
{
    const auto first = line.find_first_not_of(" \t");
    if (first == std::string::npos)
        return false;
    line.erase(0, first);
    for (const std::string &spelled : { key, '"' + key + '"', '\'' + key + '\'' }) {
        if (line.starts_with(spelled)) {
            const auto after = line.find_first_not_of(" \t", spelled.size());
            // A key alone on its line, or followed by a comment, counts too.
            return after == std::string::npos || line[after] == '=' || line[after] == '#';
        }
    }
    return false;
}

// `value` is already spelled as on the command line, "true" or "false" for a flag and commas
// between a list's items, so that the same apply functions serve both sources.
struct FileValue {
    const OptionRow *row;
    std::string value;
};

// The configuration file's options, each checked; read as CLI11 reads TOML and INI files.
std::vector<FileValue> readConfigFile(const std::string &path)
{
    // Asked first because on Linux a folder can be opened as a stream and fails only when it is
    // read. An error in asking goes into `ec` and is ignored: a missing path is reported by the
    // open below, with its reason.
    std::error_code ec;
    if (std::filesystem::is_directory(path, ec))
        refuse("cannot read the configuration file " + path + ": it is a folder");
    std::ifstream in(path);
    if (!in)
        refuse("cannot read the configuration file " + path + ": " + std::strerror(errno));
    // Kept whole because it is gone through more than once: by the parser, and again line by line
    // to count each key.
    std::stringstream text;
    text << in.rdbuf();
    if (in.bad())
        refuse("cannot read the configuration file " + path + ": " + std::strerror(errno));

    std::vector<CLI::ConfigItem> items;
    try {
        CLI::ConfigTOML toml;
        std::istringstream stream(text.str());
        items = toml.from_config(stream);
    } catch (const CLI::Error &e) {
        refuse("the configuration file " + path + " cannot be read: " + e.what());
    }

    std::vector<FileValue> out;
    std::set<std::string> seen;
    for (const CLI::ConfigItem &item : items) {
        if ((item.name == "--" || item.name == "++") && item.inputs.empty())
            continue; // a section's start or end
        // Includes the section, joined by a dot: baud under [poll] is poll.baud.
        const std::string key = item.fullname();
        // A key inside a section gets no row and is refused below as unknown, under its full name.
        // Options stand at the top level of the file.
        const OptionRow *row = item.parents.empty() ? optionNamed(item.name) : nullptr;
        // Tested before the unknown keys, so that the hint is shown in place of "unknown key".
        if (asksForPassword(key))
            refuse("'" + key + "' in " + path + ": " + kPasswordHint);
        // Rows without `apply` are not for a file; config is one of them, so a file cannot name
        // another file. A one-letter key could match a short name above and is refused by its
        // length.
        if (!row || !row->apply || key.size() == 1)
            refuse("unknown key '" + key + "' in " + path);
        // Lines of one key in a row come as one item; one key twice is a mistake either way.
        std::istringstream lines(text.str());
        int times = 0;
        for (std::string line; std::getline(lines, line);)
            times += isKeyLine(line, key) ? 1 : 0;
        // `seen` catches a key that comes back later in the file, the count one repeated on the
        // next line: "baud = 9600" followed by "baud = 19200" makes `times` 2.
        if (!seen.insert(key).second || times > 1)
            refuse("'" + key + "' is given twice in " + path);

        const std::string what = "'" + key + "' in " + path;
        std::string value;
        // on() takes anything but "true" as false, so a word such as "yes" has to be stopped here.
        if (!row->value) {
            if (item.inputs.size() != 1 || (item.inputs[0] != "true" && item.inputs[0] != "false"))
                refuse(what + " takes true or false");
            value = item.inputs[0];
        } else if (row->list) {
            // address = ["1-3", "7"] becomes 1-3,7, just as it would be typed after --address.
            for (const std::string &input : item.inputs)
                value += (value.empty() ? "" : ",") + input;
        } else {
            if (item.inputs.size() != 1)
                refuse(what + " takes one value");
            value = item.inputs[0];
        }
        // Checked for every command, so that a mistake shows whichever command reads the file,
        // as the first command that takes the key reads it (read takes a bus's address list),
        // since the command line may replace it. The command applies it later.
        Options scratch;
        // For address this picks read, the first row with a matching bit, so 1-10 passes here even
        // when set-address reads the file. The result is dereferenced untested, so an option row
        // with `apply` needs at least one command bit.
        scratch.command = std::find_if(std::begin(kCommands), std::end(kCommands), [&](auto &c) {
            return (row->commands & c.bit) != 0;
        })->command;
        row->apply(scratch, what, value);
        out.push_back({ row, value });
    }
    return out;
}

// What was typed, sorted but not yet judged: values are still text, and whether the command takes
// them is for parse to decide.
struct CommandLine {
    std::optional<Command> command;
    std::vector<std::string> words; // after the command
    std::vector<std::pair<const OptionRow *, std::string>> values; // in the table's order
    // Tells options that were typed from those left at their defaults, whatever their value.
    // version and config are in it too, though not in `values`.
    std::set<std::string> given; // long names
    bool help = false;
    bool version = false;
    std::optional<std::string> config;
};

// CLI11 does the splitting here. Values stay text and unknown words are collected after the parse,
// so range checks and the messages for unknown words come from this code.
CommandLine readCommandLine(std::span<const std::string> args)
{
    CLI::App app("", "rn6402k-cli");
    // This flag is CLI11's own and raises CallForHelp, which is why the loop over the rows below
    // skips help.
    app.set_help_flag("-h,--help");
    // Without this an unknown option would end the parse with CLI11's message. Now it is left in
    // remaining() and refused below.
    app.allow_extras();
    app.fallthrough(); // options of the program after the command too
    // None is accepted as well, so that --help and --version work alone; parse asks for a command
    // later.
    app.require_subcommand(0, 1);

    std::vector<CLI::App *> commands;
    // Sized in full at once, like `values` below: add_option keeps a reference to its element, and
    // growing the vector afterwards would move it.
    std::vector<std::vector<std::string>> words(std::size(kCommands));
    for (std::size_t i = 0; i < std::size(kCommands); ++i) {
        commands.push_back(app.add_subcommand(kCommands[i].name));
        // All the words after the command; how many it takes is checked with its message.
        commands.back()
            ->add_option("words", words[i])
            ->expected(0, CLI::detail::expected_max_vector_size);
    }

    struct Bound {
        const OptionRow *row;
        CLI::Option *option;
    };
    std::vector<Bound> bound;
    std::vector<std::string> values(std::size(kOptions));
    for (std::size_t i = 0; i < std::size(kOptions); ++i) {
        const OptionRow &s = kOptions[i];
        if (std::string_view(s.name) == "help")
            continue;
        // CLI11 takes both spellings in one string, as in "-v,--verbose".
        std::string names = "--" + std::string(s.name);
        if (s.shortName)
            names = std::string { '-', s.shortName, ',' } + names;
        // A flag gets no variable, as its count already tells whether it was given.
        CLI::Option *option = s.value ? app.add_option(names, values[i]) : app.add_flag(names);
        // Of --baud 9600 --baud 19200 the last counts; by default CLI11 refuses a single value
        // given twice.
        option->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);
        // Makes --json=false an error, so a flag on the command line can be recorded as "true"
        // without looking further.
        if (!s.value)
            option->disable_flag_override();
        bound.push_back({ &s, option });
    }

    CommandLine out;
    // CLI11's parse takes a vector back to front, as it removes the arguments from the end.
    std::vector<std::string> reversed(args.rbegin(), args.rend());
    try {
        app.parse(reversed);
    } catch (const CLI::CallForHelp &) {
        out.help = true;
    } catch (const CLI::ArgumentMismatch &e) {
        // "--baud: 1 required TEXT missing", "json was given a disallowed flag override"
        std::string_view message = e.what();
        // Cuts the name at the first colon or blank, then drops its dashes: "--baud: 1 required"
        // gives "--baud" and then "baud".
        const std::string_view name
            = message.substr(0, message.find_first_of(": ")).substr(message.find_first_not_of('-'));
        // With a row found, the refusal shows the long name even where the message has the short
        // letter.
        const OptionRow *row = optionNamed(name);
        const std::string shown = row ? "--" + std::string(row->name) : std::string(name);
        if (message.find("flag override") != std::string_view::npos)
            refuse(shown + " takes no value");
        refuse(shown + " needs a value");
    } catch (const CLI::Error &e) {
        refuse(e.what());
    }
    // Done after a call for help too, so that the help can be that of the command named with it.
    for (std::size_t i = 0; i < commands.size(); ++i) {
        if (commands[i]->parsed())
            out.command = kCommands[i].command;
    }
    // Returns before the leftover words are judged, so a call for help is answered even beside an
    // unknown option.
    if (out.help)
        return out;

    for (const Bound &b : bound) {
        if (b.option->count() == 0)
            continue;
        const std::string name = b.row->name;
        out.given.insert(name);
        // version and config are taken out here because their rows have no `apply` for parse to
        // call.
        if (name == "version")
            out.version = true;
        else if (name == "config")
            out.config = b.option->as<std::string>();
        else
            out.values.emplace_back(b.row, b.row->value ? b.option->as<std::string>() : "true");
    }
    if (out.version)
        return out;

    // What CLI11 did not take: unknown options, and the command's words.
    for (const std::string &arg : app.remaining(true)) {
        // Words wait for the loop further down, so an unknown option is reported ahead of a stray
        // word.
        if (!isOption(arg))
            continue;
        const std::string name = optionName(arg);
        // This refusal gives the hint alone and repeats nothing of what was typed.
        if (asksForPassword(name.substr(name.find_first_not_of('-'))))
            refuse(kPasswordHint);
        refuse("unknown option '" + name + "'");
    }
    for (std::size_t i = 0; i < commands.size(); ++i) {
        if (commands[i]->parsed())
            out.words = words[i];
    }
    for (const std::string &arg : app.remaining(false)) {
        // CLI11 takes "-.5" for an option it does not know.
        if (out.command && arg.starts_with('-')) {
            // Unknown options were refused above, so what still starts with a dash is a value: in
            // set-offset temperature -.5 the -.5 is put back as the second word.
            out.words.push_back(arg);
            continue;
        }
        // Before the command, or no command at all.
        refuse("unknown command '" + arg
            + "': read, poll, read-address, set-address, set-offset, scan or ports");
    }
    return out;
}

// The order counts: help and version answer before the rest is judged, the command is known before
// an option is applied, the file comes before the command line, and checks across options wait
// until both are in. A problem leaves through refuse, so the first one found is the one reported.
Parsed parse(std::span<const std::string> args)
{
    Parsed p;
    Options &o = p.options;
    CommandLine line = readCommandLine(args);
    if (line.help) {
        p.kind = Parsed::Kind::Help;
        p.helpFor = line.command;
        return p;
    }
    if (line.version) {
        p.kind = Parsed::Kind::Version;
        return p;
    }
    if (!line.command)
        refuse(
            "no command given: read, poll, read-address, set-address, set-offset, scan or ports");
    o.command = *line.command;
    const CommandRow &command = commandRow(o.command);
    const std::string commandName = command.name;

    // The general test below would refuse --address for these two commands as well, since its row
    // lacks their bits; here the message says why.
    if (o.command == Command::Scan && line.given.contains("address"))
        refuse("scan tries the addresses of --addresses; --address is not one of its options");
    if (o.command == Command::ReadAddress && line.given.contains("address"))
        refuse("read-address always asks address 250; --address is not one of its options");
    for (const auto &[row, value] : line.values) {
        // An option of another command is an error when typed. In a file the same mismatch is
        // passed over below.
        if (!(row->commands & command.bit))
            refuse("--" + std::string(row->name) + " is an option of " + ownersOf(row->commands)
                + ", not of " + commandName);
    }
    if (line.given.contains("device") && line.given.contains("port"))
        refuse("give either --device or --port, not both");

    // Grows with the keys taken from the file, while line.given stays what was typed and decides
    // which of the file's keys are dropped.
    std::set<std::string> given = line.given;
    if (line.config) {
        o.config = fileName("--config", *line.config);
        // device and port name the same thing in two ways: with --port 5 typed, a device from the
        // file is dropped as well, or both would be set.
        const bool lineNamesThePort = given.contains("device") || given.contains("port");
        // The whole file is checked before the loop starts, so a bad value is reported even for a
        // key that is skipped below.
        for (const FileValue &f : readConfigFile(*o.config)) {
            const std::string name = f.row->name;
            const bool isPort = name == "device" || name == "port";
            if (!(f.row->commands & command.bit) || line.given.contains(name)
                || (isPort && lineNamesThePort))
                continue;
            // Applied again, now under the real command: an address of 1-10 passed the first check
            // as one for read, but is refused here for set-address.
            f.row->apply(o, "'" + name + "' in " + *o.config, f.value);
            given.insert(name);
        }
        // Both can be set here only by the file: a port or device typed keeps the file's out, and
        // typing both was refused above.
        if (o.device && o.port)
            refuse("give either device or port in " + *o.config + ", not both");
    }
    // Runs after the file, so that each value overwrites the file's. A list is replaced as a
    // whole, not added to.
    for (const auto &[row, value] : line.values)
        row->apply(o, "--" + std::string(row->name), value);

    const std::vector<std::string> &words = line.words;
    // The second refusal takes set-offset for granted, as these two commands are the ones with
    // arguments. Another such command needs a message of its own.
    if (words.size() < command.arguments) {
        if (o.command == Command::SetAddress)
            refuse("set-address needs the new address, 1 to 249");
        refuse("set-offset needs temperature or humidity and the value in hundredths");
    }
    // Indexes start at 0, so this is the first word too many: for set-address 7 8 it is "8".
    if (words.size() > command.arguments)
        refuse("unexpected argument '" + words[command.arguments] + "' after " + commandName);

    // `given` holds the file's keys as well, so for poll an mqtt-user in the file without mqtt is
    // refused. The other commands skip these keys and can share the file.
    for (const char *n : { "mqtt-user", "mqtt-password-file", "mqtt-cafile", "mqtt-cert",
             "mqtt-key", "mqtt-prefix", "ha-prefix", "no-ha-discovery", "mqtt-queue" }) {
        if (given.contains(n) && !o.mqttUrl)
            refuse("--" + std::string(n) + " needs --mqtt URL");
    }
    if (o.mqttUrl && !o.mqttUrl->starts_with("mqtts://")) {
        for (const char *n : { "mqtt-cafile", "mqtt-cert", "mqtt-key" }) {
            if (given.contains(n))
                refuse("--" + std::string(n) + " is for a broker at mqtts://, not mqtt://");
        }
    }
    // Unequal means that just one of the two is set.
    if (o.mqttCert.has_value() != o.mqttKey.has_value())
        refuse("--mqtt-cert and --mqtt-key go together");
    if (o.mqttPasswordFile && !o.mqttUser)
        refuse(
            "--mqtt-password-file needs --mqtt-user: a broker takes a password with a user name");

    // words[0], and words[1] for set-offset, exist here because the number of words was checked
    // above.
    if (o.command == Command::SetAddress) {
        o.newAddress = static_cast<int>(
            integer("the new address", words[0], proto::kMinAddress, proto::kMaxAddress));
    }
    if (o.command == Command::SetOffset) {
        if (words[0] != "temperature" && words[0] != "humidity")
            refuse("set-offset sets temperature or humidity, not '" + words[0] + "'");
        o.humidityOffset = words[0] == "humidity";
        // In hundredths: 500 stands for 5.00 °C and 1000 for 10.00 %RH, so a temperature value of
        // -80 is within the limit and means -0.80 °C.
        const float limit = o.humidityOffset ? 1000.0f : 500.0f;
        const std::optional<float> v = readSingle(words[1]);
        if (!v || *v < -limit || *v > limit)
            refuse("the " + words[0] + " offset is in hundredths from "
                + std::to_string(int(-limit)) + " to " + std::to_string(int(limit)) + ", not '"
                + words[1] + "'");
        o.offset = *v;
    }
    // From here on read and poll have at least one address; without --address it is the one
    // sensorAddress() gives.
    if ((o.command == Command::Read || o.command == Command::Poll) && o.addresses.empty())
        o.addresses.push_back(o.sensorAddress());
    // The default stops at 247, the last address Modbus gives to a single device, though
    // --addresses accepts up to 249.
    if (o.command == Command::Scan && o.addresses.empty()) {
        for (int a = proto::kMinAddress; a <= 247; ++a)
            o.addresses.push_back(a);
    }
    p.kind = Parsed::Kind::Run;
    return p;
}

constexpr std::size_t kHelpColumn = 24;
constexpr std::size_t kHelpWidth = 96;

// LEFT, then TEXT from the help column on, wrapped at the help's width.
void helpEntry(std::string &out, const std::string &left, std::string_view text)
{
    out += left;
    std::size_t column = left.size();
    // At least two blanks must part the name from its text: 22 characters on the left still fit,
    // 23 push the text to the next line.
    if (column + 2 > kHelpColumn) {
        out += '\n';
        column = 0;
    }
    out.append(kHelpColumn - column, ' ');
    column = kHelpColumn;
    bool first = true;
    // Two blanks in a row give an empty word, which adds just a blank of its own, so the gap in
    // "25.00 °C  60.00 %RH" survives unless the line breaks there.
    for (std::string_view word : split(text, ' ')) {
        // The 1 is the blank before the word: from column 90 a word of 5 ends at 96 and stays, one
        // of 6 moves down. The first word stays on its line however long it is.
        if (!first && column + 1 + word.size() > kHelpWidth) {
            out += '\n';
            out.append(kHelpColumn, ' ');
            column = kHelpColumn;
        } else if (!first) {
            out += ' ';
            ++column;
        }
        out += word;
        column += word.size();
        first = false;
    }
    out += '\n';
}

// This text and the three below are printed as they stand and not wrapped by helpEntry, so their
// line breaks are set by hand.
constexpr const char *kIntro
    = R"(Reads, logs, configures and finds an RN6402K temperature and humidity sensor on a serial line
(RS-485, Modbus RTU, 8N1) from a shell. Options may come before or after the command.
)";

constexpr const char *kAfterLine
    = R"(Without --device or --port, the port and the baud rate are the ones the window stored in
comm.set: beside this program, or for an installed one in $XDG_CONFIG_HOME/rn6402k-tool/
(~/.config/rn6402k-tool/).
)";

constexpr const char *kAfterConfiguration
    = R"(A key the program does not know, a value it cannot take or a key given twice is an error
that names the file and the key. Keys of options another command takes are checked and left
for that command; an option given twice on the command line counts once, the last.
)";

// Printed by the help without a command; a command's own help points to it. The outcome names and
// exit statuses are plain text here, not taken from the code that produces them, so the two have
// to be kept in step by hand.
constexpr const char *kOutro
    = R"(Results go to standard output, messages to standard error. Readings have two decimals;
a register that holds 65535 (no valid reading) prints as "--", in JSON as null. Time is
ISO 8601 local time with its offset from UTC; rtt_ms is the time from sending the request to
the reply's last byte. The outcome of a read in poll's CSV and in JSON is one of ok, no-reply,
echo, incomplete, bad-crc, other-address, other-function, wrong-byte-count, wrong-content,
exception, port-lost.

Every reply is checked: address, function code, byte count and CRC. A failed try is reported
as no reply, incomplete, bad CRC, other address, other function, wrong byte count, wrong
content, exception (with its code and meaning), or echo only. The echo of a two-wire adapter
in front of the reply is recognised and skipped.

Exit status:
  0  success (poll: at least one good read; scan: at least one sensor found)
  2  usage error, nothing sent
  3  the port cannot be opened (not found, busy, or permission denied: join the dialout
     group), or it went away
  4  no reply after the retries (also when only the adapter's echo came back)
  5  a reply came but was wrong; the message says how
  6  a result or a log row could not be written (disk full, file too large, I/O error);
     the message names the file and the reason, and no torn row is left in it

Examples:
  rn6402k-cli --device /dev/ttyUSB0 read
                        one measurement from address 1 at 9600 baud
  rn6402k-cli --port 5 --baud 19200 --address 7 read --json
                        the same from address 7 at 19200 baud on COM5, as JSON
  rn6402k-cli --device /dev/ttyUSB0 poll --interval-ms 5000 --csv readings.csv
                        a reading every 5 s on the screen and in readings.csv until Ctrl-C
  rn6402k-cli --config /etc/rn6402k/example.conf poll
                        poll as that file says
  rn6402k-cli --device /dev/ttyUSB0 read-address
                        the address of the one sensor on the line
  rn6402k-cli --device /dev/ttyUSB0 --address 1 set-address 7
                        the sensor at address 1 moves to address 7
  rn6402k-cli --device /dev/ttyUSB0 set-offset temperature -80
                        readings 0.80 °C lower from now on
  rn6402k-cli --device /dev/ttyUSB0 scan
                        every sensor on the line, at whichever rate it runs
  rn6402k-cli ports     the serial devices there are, to choose --device from
  rn6402k-cli --device /dev/ttyUSB0 scan --bauds 9600,19200 --addresses 1-20
                        which addresses from 1 to 20 answer at 9600 or 19200 baud
)";

// Walks the groups and, for each, the whole table, so an option's place in the help follows from
// its group first and its row second. `commands` is a mask: one command's bit picks its options.
void optionGroups(std::string &out, unsigned commands)
{
    for (const char *group : { kLine, kOfPoll, kOfMqtt, kOfScan, kOutput, kConfiguration }) {
        std::string entries;
        for (const OptionRow &s : kOptions) {
            if (s.group != group || !(s.commands & commands))
                continue;
            std::string left = "  ";
            if (s.shortName)
                left += std::string { '-', s.shortName, ',', ' ' };
            left += "--" + std::string(s.name);
            if (s.value)
                left += " " + std::string(s.value);
            helpEntry(entries, left, s.help);
        }
        // Entries are gathered before the heading is written, so a group with none for this
        // command, such as scan's options in the help of poll, leaves no heading.
        if (entries.empty())
            continue;
        out += "\n" + std::string(group) + "\n" + entries;
        if (group == kLine)
            out += std::string("\n") + kAfterLine;
        if (group == kConfiguration)
            out += std::string("\n") + kAfterConfiguration;
    }
}

} // namespace

// Turns a refusal into a result of kind UsageError, so callers test `kind` and need not catch it.
// That Parsed is a new one: options applied before the refusal are not in it.
Parsed parseCommandLine(std::span<const std::string> args)
{
    try {
        return parse(args);
    } catch (const UsageError &e) {
        Parsed p;
        p.kind = Parsed::Kind::UsageError;
        p.error = e.message;
        return p;
    }
}

// With a command, gives its usage and the options it takes; without one, the whole help with the
// introduction and the closing text. It only builds the text, and printing is left to the caller.
std::string helpText(std::optional<Command> command)
{
    std::string out;
    if (command) {
        const CommandRow &c = commandRow(*command);
        // The blank is added just for a command with arguments, so that the usage of read does not
        // end in one.
        const std::string usage = std::string(c.name) + (*c.usage ? " " : "") + c.usage;
        out += "Usage: rn6402k-cli [OPTIONS] " + usage + "\n\n";
        helpEntry(out, "  " + usage, c.help);
        optionGroups(out, c.bit);
        out += "\nrn6402k-cli --help tells more: the outcomes, the exit statuses, examples.\n";
        return out;
    }
    out += "Usage: rn6402k-cli [OPTIONS] COMMAND [ARGS]\n\n";
    out += kIntro;
    out += "\nCommands:\n";
    for (const CommandRow &c : kCommands)
        helpEntry(out, std::string("  ") + c.name + (*c.usage ? " " : "") + c.usage, c.help);
    // kEvery shares a bit with each row, so no option is left out here.
    optionGroups(out, kEvery);
    out += std::string("\n") + kOutro;
    return out;
}

} // namespace rn::cli
