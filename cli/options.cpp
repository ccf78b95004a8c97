#include "cli/options.h"

#include "protocol/numbers.h"
#include "protocol/sensorprotocol.h"

#include <algorithm>
#include <charconv>
#include <set>

namespace rn::cli {

namespace {

constexpr const char *kHelp = R"(Usage: rn6402k-cli [OPTIONS] COMMAND [ARGS]

Reads, logs, configures and finds an RN6402K temperature and humidity sensor on a serial line
(RS-485, Modbus RTU, 8N1) from a shell. Options may come before or after the command.

Commands:
  read                  one measurement, printed as "25.00 °C  60.00 %RH"
  poll                  a measurement every --interval-ms, one line each, until --count reads
                        are done or Ctrl-C; then a summary on standard error
  read-address          ask address 250, which every sensor answers, for the sensor's own
                        address (one sensor on the line)
  set-address NEW       give the sensor at --address the address NEW (1 to 249), then read it
                        back at NEW
  set-offset temperature|humidity VALUE
                        write a calibration offset in hundredths, as the window's fields take
                        it: temperature -500 to 500 (-5.00 to +5.00 °C), humidity -1000 to 1000
                        (-10.00 to +10.00 %RH); sent to address 250, which every sensor
                        answers, unless --address is given
  scan                  find sensors whose address or baud rate is unknown: at each rate the
                        address read to 250, which every sensor answers; where its answer is
                        garbled (several sensors at once), each address too; prints every
                        sensor as it is found, as "address 7 at 19200 baud"
  ports                 list the serial devices present: their /dev/serial/by-id/ names, USB
                        vendor, product and serial number, COM number, and whether you may
                        open them

Line:
  --device PATH         the serial device, e.g. /dev/ttyUSB0
  --port N              COM port N: COM1-4 are /dev/ttyS0-3, COM5-12 /dev/ttyUSB0-7, COM13-16
                        /dev/ttyACM0-3; the environment variable RN6402K_COM<N> overrides it
  --baud B              1200, 2400, 4800, 9600, 14400 or 19200 (default: from comm.set, else
                        9600)
  --address A           the sensor's address, 1 to 249 (default 1)
  --function 3|4        read the measurement as holding (3) or input (4) registers (default 3)
  --timeout-ms T        wait up to T ms for each reply (default 500; scan: the request's and
                        the reply's time on the wire at the rate tried, plus 100 ms)
  --retries R           send again up to R times when no good reply came (default 2; scan 0)

Without --device or --port, the port and the baud rate are the ones the window stored in
comm.set: beside this program, or for an installed one in $XDG_CONFIG_HOME/rn6402k-tool/
(~/.config/rn6402k-tool/).

Options of poll:
  --interval-ms N       start a read every N ms, 10 to 86400000 (default 1000)
  --count K             stop after K reads (default: until Ctrl-C)
  --csv FILE            append every read to FILE; a new file starts with the header
                        time,address,temperature,humidity,outcome,rtt_ms. A failed read
                        writes its outcome and empty values, so gaps show

Options of scan:
  --bauds LIST          baud rates to try, comma-separated (default all six:
                        1200,2400,4800,9600,14400,19200)
  --addresses RANGE     addresses the address scan tries, e.g. 1-247, 7 or 1-10,20 (default
                        1-247)
  --all-addresses       the address scan at every rate, not only where the address read says
                        there are several sensors

Output:
  --json                print JSON instead of text, one object a line
  --quiet               print nothing on standard error but the reason for a failing exit
                        status: no progress, no summary, no notes
  -v, --verbose         every frame sent and received on standard error, in hex with the time
  -h, --help            print this help and exit
  -V, --version         print the version and exit

Results go to standard output, messages to standard error. Readings have two decimals;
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

struct UsageError {
    std::string message;
};

[[noreturn]] void refuse(std::string message)
{
    throw UsageError { std::move(message) };
}

std::optional<long long> wholeNumber(std::string_view text)
{
    long long value = 0;
    if (!text.empty() && text.front() == '+')
        text.remove_prefix(1);
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || ec != std::errc() || end != text.data() + text.size())
        return std::nullopt;
    return value;
}

long long integer(std::string_view what, std::string_view text, long long min, long long max)
{
    const auto value = wholeNumber(text);
    if (!value || *value < min || *value > max)
        refuse(std::string(what) + " needs a whole number from " + std::to_string(min) + " to "
            + std::to_string(max) + ", not '" + std::string(text) + "'");
    return *value;
}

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
    if (!value || std::find(std::begin(kBauds), std::end(kBauds), *value) == std::end(kBauds))
        refuse(std::string(what) + " takes one of " + baudList() + ", not '" + std::string(text)
            + "'");
    return static_cast<int>(*value);
}

std::vector<std::string_view> split(std::string_view text, char separator)
{
    std::vector<std::string_view> parts;
    for (;;) {
        const auto at = text.find(separator);
        parts.push_back(text.substr(0, at));
        if (at == std::string_view::npos)
            return parts;
        text.remove_prefix(at + 1);
    }
}

std::vector<int> baudRates(std::string_view text)
{
    std::vector<int> out;
    for (std::string_view item : split(text, ',')) {
        const int b = baudRate("--bauds", item);
        if (std::find(out.begin(), out.end(), b) == out.end())
            out.push_back(b);
    }
    return out;
}

std::vector<int> addressRange(std::string_view text)
{
    std::vector<int> out;
    const auto address = [&](std::string_view t) {
        const auto value = wholeNumber(t);
        if (!value || *value < proto::kMinAddress || *value > proto::kMaxAddress)
            refuse("--addresses takes addresses from 1 to 249 such as 1-247, 7 or 1-10,20, not '"
                + std::string(text) + "'");
        return static_cast<int>(*value);
    };
    for (std::string_view item : split(text, ',')) {
        const auto dash = item.find('-');
        const int first = address(item.substr(0, dash));
        const int last = dash == std::string_view::npos ? first : address(item.substr(dash + 1));
        if (last < first)
            refuse("--addresses: the range '" + std::string(item) + "' runs backwards");
        for (int a = first; a <= last; ++a) {
            if (std::find(out.begin(), out.end(), a) == out.end())
                out.push_back(a);
        }
    }
    return out;
}

// "-80" and "-.5" are values, not options.
bool isOption(const std::string &arg)
{
    if (arg.size() < 2 || arg[0] != '-')
        return false;
    return !(arg[1] >= '0' && arg[1] <= '9') && arg[1] != '.';
}

struct CommandName {
    const char *name;
    Command command;
    std::size_t arguments;
};

constexpr CommandName kCommands[] = {
    { "read", Command::Read, 0 },
    { "poll", Command::Poll, 0 },
    { "read-address", Command::ReadAddress, 0 },
    { "set-address", Command::SetAddress, 1 },
    { "set-offset", Command::SetOffset, 2 },
    { "scan", Command::Scan, 0 },
    { "ports", Command::Ports, 0 },
};

Parsed parse(std::span<const std::string> args)
{
    Parsed p;
    Options &o = p.options;
    std::vector<std::string> words;
    std::set<std::string> given;
    bool optionsEnded = false;

    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string &arg = args[i];
        if (optionsEnded || !isOption(arg)) {
            words.push_back(arg);
            continue;
        }
        if (arg == "--") {
            optionsEnded = true;
            continue;
        }
        std::string name = arg;
        std::optional<std::string> inlineValue;
        if (const auto eq = arg.find('='); arg.starts_with("--") && eq != std::string::npos) {
            name = arg.substr(0, eq);
            inlineValue = arg.substr(eq + 1);
        }
        const auto value = [&]() -> std::string {
            if (inlineValue)
                return *inlineValue;
            if (i + 1 >= args.size())
                refuse(name + " needs a value");
            return args[++i];
        };
        const auto flag = [&] {
            if (inlineValue)
                refuse(name + " takes no value");
        };

        if (name == "-h" || name == "--help") {
            p.kind = Parsed::Kind::Help;
            return p;
        }
        if (name == "-V" || name == "--version") {
            p.kind = Parsed::Kind::Version;
            return p;
        }
        if (name == "--device") {
            o.device = value();
            if (o.device->empty())
                refuse("--device needs a path, such as /dev/ttyUSB0");
        } else if (name == "--port") {
            o.port = static_cast<int>(integer(name, value(), 1, 255));
        } else if (name == "--baud") {
            o.baud = baudRate(name, value());
        } else if (name == "--address") {
            o.address
                = static_cast<int>(integer(name, value(), proto::kMinAddress, proto::kMaxAddress));
        } else if (name == "--timeout-ms") {
            o.timeoutMs = static_cast<int>(integer(name, value(), 1, 600000));
        } else if (name == "--retries") {
            o.retries = static_cast<int>(integer(name, value(), 0, 100));
        } else if (name == "--function") {
            const std::string v = value();
            if (v != "3" && v != "4")
                refuse("--function takes 3 (holding registers) or 4 (input registers), not '" + v
                    + "'");
            o.function = v == "3" ? 3 : 4;
        } else if (name == "--json") {
            flag();
            o.json = true;
        } else if (name == "--quiet") {
            flag();
            o.quiet = true;
        } else if (name == "-v" || name == "--verbose") {
            flag();
            o.verbose = true;
        } else if (name == "--interval-ms") {
            o.intervalMs = static_cast<int>(integer(name, value(), 10, 86400000));
        } else if (name == "--count") {
            o.count = integer(name, value(), 1, 1'000'000'000'000LL);
        } else if (name == "--csv") {
            o.csv = value();
            if (o.csv->empty())
                refuse("--csv needs a file name");
        } else if (name == "--bauds") {
            o.bauds = baudRates(value());
        } else if (name == "--addresses") {
            o.addresses = addressRange(value());
        } else if (name == "--all-addresses") {
            flag();
            o.allAddresses = true;
        } else {
            refuse("unknown option '" + name + "'");
        }
        given.insert(name);
    }

    if (o.device && o.port)
        refuse("give either --device or --port, not both");
    if (words.empty())
        refuse(
            "no command given: read, poll, read-address, set-address, set-offset, scan or ports");

    const CommandName *command = nullptr;
    for (const CommandName &c : kCommands) {
        if (words[0] == c.name)
            command = &c;
    }
    if (!command)
        refuse("unknown command '" + words[0]
            + "': read, poll, read-address, set-address, set-offset, scan or ports");
    o.command = command->command;
    const std::string commandName = command->name;
    if (words.size() - 1 < command->arguments) {
        if (o.command == Command::SetAddress)
            refuse("set-address needs the new address, 1 to 249");
        refuse("set-offset needs temperature or humidity and the value in hundredths");
    }
    if (words.size() - 1 > command->arguments)
        refuse("unexpected argument '" + words[command->arguments + 1] + "' after " + commandName);

    const auto onlyFor = [&](Command c, const char *owner,
                             std::initializer_list<const char *> names) {
        for (const char *n : names) {
            if (o.command != c && given.contains(n))
                refuse(std::string(n) + " is an option of " + owner + ", not of " + commandName);
        }
    };
    onlyFor(Command::Poll, "poll", { "--interval-ms", "--count", "--csv" });
    onlyFor(Command::Scan, "scan", { "--bauds", "--addresses", "--all-addresses" });
    if (o.command == Command::Scan && o.address)
        refuse("scan tries the addresses of --addresses; --address is not one of its options");
    if (o.command == Command::ReadAddress && o.address)
        refuse("read-address always asks address 250; --address is not one of its options");

    if (o.command == Command::SetAddress) {
        o.newAddress = static_cast<int>(
            integer("the new address", words[1], proto::kMinAddress, proto::kMaxAddress));
    }
    if (o.command == Command::SetOffset) {
        if (words[1] != "temperature" && words[1] != "humidity")
            refuse("set-offset sets temperature or humidity, not '" + words[1] + "'");
        o.humidityOffset = words[1] == "humidity";
        const float limit = o.humidityOffset ? 1000.0f : 500.0f;
        const std::optional<float> v = readSingle(words[2]);
        if (!v || *v < -limit || *v > limit)
            refuse("the " + words[1] + " offset is in hundredths from "
                + std::to_string(int(-limit)) + " to " + std::to_string(int(limit)) + ", not '"
                + words[2] + "'");
        o.offset = *v;
    }
    if (o.command == Command::Scan && o.addresses.empty()) {
        for (int a = proto::kMinAddress; a <= 247; ++a)
            o.addresses.push_back(a);
    }
    p.kind = Parsed::Kind::Run;
    return p;
}

} // namespace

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

const char *helpText()
{
    return kHelp;
}

} // namespace rn::cli
