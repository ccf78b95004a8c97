// The command line of rn6402k-cli: what it takes, and every refusal with its reason.

#include "cli/options.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

using rn::cli::Command;
using rn::cli::Parsed;
using Args = std::vector<std::string>;

// Checks the command line parser by feeding it argument lists, without a program name, and
// inspecting the Parsed it returns: its kind, then the options or the error text. Tests that go on
// to read several options assert the kind first, so an unexpected refusal stops them with the
// parser's own message. Refusals are listed in tables that pair arguments with a fragment of the
// expected message, so wording around the fragment may change freely. The ConfigFiles fixture
// writes real files to a temporary folder to test --config, how a file combines with the command
// line, and which keys a command ignores. The help texts are searched for the words they must or
// must not contain.
Parsed parse(const Args &args)
{
    return rn::cli::parseCommandLine(args);
}

TEST(CliOptions, Defaults)
{
    const Parsed p = parse({ "read" });
    ASSERT_EQ(p.kind, Parsed::Kind::Run) << p.error;
    const rn::cli::Options &o = p.options;
    EXPECT_EQ(o.command, Command::Read);
    // These stay unset when not given, so a caller can tell an absent option from one that was
    // given.
    EXPECT_FALSE(o.device || o.port || o.baud || o.address || o.timeoutMs || o.retries);
    // The fallback comes from sensorAddress(), while address itself stays unset as checked above.
    // Storing 1 in address would hide that nothing was given, which set-offset needs to know for
    // its own default.
    EXPECT_EQ(o.sensorAddress(), 1);
    EXPECT_EQ(o.function, 3);
    EXPECT_FALSE(o.json || o.quiet);
}

TEST(CliOptions, OptionsBeforeAndAfterTheCommand)
{
    // Mixes both ways of giving a value, as the next argument and joined with an equals sign, on
    // both sides of the command.
    const Parsed p = parse({ "--device", "/dev/ttyUSB0", "read", "--baud", "19200", "--address=7",
        "--json", "--timeout-ms", "250", "--retries=0", "--function", "4", "--quiet" });
    ASSERT_EQ(p.kind, Parsed::Kind::Run) << p.error;
    const rn::cli::Options &o = p.options;
    EXPECT_EQ(o.device, "/dev/ttyUSB0");
    EXPECT_EQ(o.baud, 19200);
    EXPECT_EQ(o.address, 7);
    EXPECT_EQ(o.timeoutMs, 250);
    // Zero is a valid number of retries, unlike --timeout-ms, where UsageErrors expects 0 to be
    // refused.
    EXPECT_EQ(o.retries, 0);
    EXPECT_EQ(o.function, 4);
    EXPECT_TRUE(o.json && o.quiet);
}

TEST(CliOptions, Commands)
{
    // The value starts with a dash, as options do, and still has to arrive as the argument of
    // set-offset.
    Parsed p = parse({ "set-offset", "temperature", "-80" });
    ASSERT_EQ(p.kind, Parsed::Kind::Run) << p.error;
    EXPECT_EQ(p.options.command, Command::SetOffset);
    // One flag carries the choice of quantity: false is temperature, true is humidity.
    EXPECT_FALSE(p.options.humidityOffset);
    // Exact comparison works here because -80, like the 12.5 and -0.5 used elsewhere, has an exact
    // binary float form. A value such as 0.1 would have to be compared with a float literal or a
    // tolerance.
    EXPECT_EQ(p.options.offset, -80.0f);
    EXPECT_FALSE(p.options.address); // 250 unless given

    p = parse({ "--address", "3", "set-offset", "humidity", "-1000" });
    ASSERT_EQ(p.kind, Parsed::Kind::Run) << p.error;
    EXPECT_TRUE(p.options.humidityOffset);
    // The accepted range depends on the quantity: -1000 is the lowest humidity offset, but it
    // would be refused for temperature, which ends at -500.
    EXPECT_EQ(p.options.offset, -1000.0f);
    EXPECT_EQ(p.options.address, 3);

    p = parse({ "set-offset", "temperature", "12.5" }); // the window's field takes fractions
    ASSERT_EQ(p.kind, Parsed::Kind::Run) << p.error;
    EXPECT_EQ(p.options.offset, 12.5f);

    p = parse({ "set-address", "249", "--port", "5" });
    ASSERT_EQ(p.kind, Parsed::Kind::Run) << p.error;
    EXPECT_EQ(p.options.command, Command::SetAddress);
    // 249 is the highest address that can be assigned; UsageErrors expects 250 to be refused.
    EXPECT_EQ(p.options.newAddress, 249);
    EXPECT_EQ(p.options.port, 5);

    p = parse({ "poll", "--interval-ms", "250", "--count", "5", "--csv", "log.csv" });
    ASSERT_EQ(p.kind, Parsed::Kind::Run) << p.error;
    EXPECT_EQ(p.options.command, Command::Poll);
    EXPECT_EQ(p.options.intervalMs, 250);
    EXPECT_EQ(p.options.count, 5);
    EXPECT_EQ(p.options.csv, "log.csv");

    p = parse({ "read-address" });
    ASSERT_EQ(p.kind, Parsed::Kind::Run) << p.error;
    EXPECT_EQ(p.options.command, Command::ReadAddress);
}

TEST(CliOptions, ScanRanges)
{
    Parsed p = parse({ "scan" });
    ASSERT_EQ(p.kind, Parsed::Kind::Run) << p.error;
    // Without --bauds, scan tries the same six rates that the refusal of --baud 9601 lists, in
    // ascending order.
    EXPECT_EQ(p.options.bauds, (std::vector<int> { 1200, 2400, 4800, 9600, 14400, 19200 }));
    EXPECT_FALSE(p.options.allAddresses);
    // The default range ends at 247, although 248 and 249 are within what --addresses accepts.
    // They are scanned only when asked for, as 249 is below.
    ASSERT_EQ(p.options.addresses.size(), 247u);
    EXPECT_EQ(p.options.addresses.front(), 1);
    EXPECT_EQ(p.options.addresses.back(), 247);

    p = parse({ "scan", "--bauds", "19200,1200,19200", "--addresses", "3-5,249,4,1" });
    ASSERT_EQ(p.kind, Parsed::Kind::Run) << p.error;
    // Repeats are dropped and the first mention keeps its place, so 19200,1200,19200 becomes
    // 19200, 1200. The list is not sorted, which lets the user choose the order of the scan.
    EXPECT_EQ(p.options.bauds, (std::vector<int> { 19200, 1200 }));
    // 3-5 expands to 3, 4, 5, then 249 is appended, the second 4 is dropped as already present,
    // and 1 comes last.
    EXPECT_EQ(p.options.addresses, (std::vector<int> { 3, 4, 5, 249, 1 }));

    p = parse({ "scan", "--all-addresses" });
    ASSERT_EQ(p.kind, Parsed::Kind::Run) << p.error;
    EXPECT_TRUE(p.options.allAddresses);
    // Compares the whole message rather than a fragment, so it also pins that both the option's
    // owner and the command in use are named.
    EXPECT_EQ(parse({ "read", "--all-addresses" }).error,
        "--all-addresses is an option of scan, not of read");
    EXPECT_TRUE(parse({ "-v", "read" }).options.verbose);
    EXPECT_EQ(parse({ "ports" }).options.command, Command::Ports);
}

TEST(CliOptions, HelpAndVersionWhateverElseIsGiven)
{
    // A request for help succeeds without a command, which on its own would be the usage error "no
    // command given".
    EXPECT_EQ(parse({ "--help" }).kind, Parsed::Kind::Help);
    EXPECT_EQ(parse({ "read", "-h" }).kind, Parsed::Kind::Help);
    EXPECT_EQ(parse({ "scan", "--version" }).kind, Parsed::Kind::Version);
    EXPECT_EQ(parse({ "-V" }).kind, Parsed::Kind::Version);
}

TEST(CliOptions, UsageErrors)
{
    // A row holds the arguments and a fragment that the error must contain. Several rows sit just
    // outside a limit, such as address 250 against the maximum of 249, or offset -500.5 against
    // -500, to pin where the range ends.
    const struct {
        Args args;
        const char *says;
    } cases[] = {
        { {}, "no command given" },
        { { "frob" }, "unknown command 'frob'" },
        { { "read", "--bogus" }, "unknown option '--bogus'" },
        { { "read", "extra" }, "unexpected argument 'extra'" },
        { { "read", "--baud" }, "--baud needs a value" },
        { { "read", "--json=yes" }, "--json takes no value" },
        { { "read", "--baud", "9601" }, "1200, 2400, 4800, 9600, 14400, 19200" },
        { { "read", "--address", "0" }, "from 1 to 249" },
        { { "read", "--address", "250" }, "from 1 to 249" },
        { { "read", "--address", "7x" }, "not '7x'" },
        { { "read", "--port", "0" }, "--port" },
        { { "read", "--timeout-ms", "0" }, "--timeout-ms" },
        { { "read", "--retries", "-1" }, "--retries" },
        { { "read", "--function", "6" }, "--function takes 3" },
        { { "read", "--device", "" }, "--device needs a path" },
        { { "read", "--device", "/dev/ttyS0", "--port", "2" }, "either --device or --port" },
        { { "poll", "--count", "0" }, "--count" },
        { { "poll", "--interval-ms", "abc" }, "--interval-ms" },
        { { "poll", "--csv", "" }, "--csv needs a file name" },
        { { "poll", "--csv", "-" },
            "--csv takes a file; standard output shows the readings already" },
        { { "read", "--csv", "x.csv" }, "--csv is an option of poll" },
        { { "read", "--count", "3" }, "--count is an option of poll" },
        { { "poll", "--bauds", "9600" }, "--bauds is an option of scan" },
        { { "scan", "--address", "3" }, "--addresses" },
        { { "read-address", "--address", "3" }, "always asks address 250" },
        { { "scan", "--bauds", "9600,300" }, "not '300'" },
        { { "scan", "--bauds", "" }, "--bauds" },
        { { "scan", "--addresses", "0-3" }, "from 1 to 249" },
        { { "scan", "--addresses", "5-1" }, "runs backwards" },
        { { "scan", "--addresses", "1-" }, "--addresses" },
        { { "set-address" }, "needs the new address" },
        { { "set-address", "250" }, "from 1 to 249" },
        { { "set-address", "1.5" }, "not '1.5'" },
        { { "set-offset", "temperature" }, "temperature or humidity and the value" },
        { { "set-offset", "pressure", "1" }, "not 'pressure'" },
        { { "set-offset", "temperature", "501" }, "from -500 to 500" },
        { { "set-offset", "temperature", "-500.5" }, "from -500 to 500" },
        { { "set-offset", "humidity", "1001" }, "from -1000 to 1000" },
        { { "set-offset", "humidity", "ten" }, "not 'ten'" },
    };
    // The checks in this loop are non-fatal, so one failing row does not hide the rows after it.
    for (const auto &c : cases) {
        // Quotes the arguments one by one for the failure message, so that an empty argument shows
        // up as '' instead of vanishing.
        std::string joined;
        for (const std::string &a : c.args)
            joined += " '" + a + "'";
        const Parsed p = parse(c.args);
        EXPECT_EQ(p.kind, Parsed::Kind::UsageError) << joined;
        EXPECT_NE(p.error.find(c.says), std::string::npos) << joined << ": " << p.error;
    }
}

TEST(CliOptions, HelpNamesEveryOptionAndCommand)
{
    // The help without a command has to cover the options of the different commands, and also the
    // environment variable, the group name and the section headings searched for below.
    const std::string help = rn::cli::helpText();
    for (const char *word : { "--device", "--port", "--baud", "--address", "--timeout-ms",
             "--retries", "--function", "--json", "--quiet", "--help", "--version", "--interval-ms",
             "--count", "--csv", "--bauds", "--addresses", "--all-addresses", "--verbose", "ports",
             "read", "poll", "read-address", "set-address", "set-offset", "scan", "RN6402K_COM",
             "comm.set", "dialout", "Exit status:", "Examples:" })
        EXPECT_NE(help.find(word), std::string::npos) << word;
}

TEST(CliOptions, NewOptionsAndTheirDefaults)
{
    Parsed p = parse({ "poll" });
    ASSERT_EQ(p.kind, Parsed::Kind::Run) << p.error;
    rn::cli::Options o = p.options;
    // The default list depends on the command: poll asks address 1 alone, whereas scan starts from
    // 1 to 247.
    EXPECT_EQ(o.addresses, (std::vector<int> { 1 }));
    EXPECT_FALSE(o.gapMs || o.influx || o.mqttUrl || o.metricsListen || o.config);
    EXPECT_EQ(o.maxBackoffS, 60);
    EXPECT_EQ(o.mqttPrefix, "rn6402k");
    EXPECT_EQ(o.haPrefix, "homeassistant");
    EXPECT_TRUE(o.haDiscovery);
    EXPECT_EQ(o.mqttQueue, 10000);

    p = parse({ "poll", "--address", "3-5,20,4", "--gap-ms", "0", "--max-backoff-s", "5",
        "--influx", "-", "--mqtt", "mqtts://[::1]:8883", "--mqtt-user", "u", "--mqtt-password-file",
        "/run/pw", "--mqtt-cafile", "ca.pem", "--mqtt-cert", "c.pem", "--mqtt-key", "k.pem",
        "--mqtt-prefix", "site/a", "--ha-prefix", "ha", "--no-ha-discovery", "--mqtt-queue", "1",
        "--metrics-listen", "[::]:9640" });
    ASSERT_EQ(p.kind, Parsed::Kind::Run) << p.error;
    o = p.options;
    // The list follows the rules of --addresses: 3-5 becomes 3, 4, 5, then 20 is added and the
    // repeated 4 is dropped.
    EXPECT_EQ(o.addresses, (std::vector<int> { 3, 4, 5, 20 }));
    // With a list, the single address field holds its first entry, so the two fields agree.
    EXPECT_EQ(o.address, 3);
    // Zero is accepted as a gap; MoreCommandLines expects 10001 to be refused as too large.
    EXPECT_EQ(o.gapMs, 0);
    EXPECT_EQ(o.maxBackoffS, 5);
    // A dash is taken for --influx, while UsageErrors expects --csv to refuse it. The two options
    // must not share one check of the file name.
    EXPECT_EQ(o.influx, "-");
    // The URL is kept as typed, brackets included. They separate the colons of the IPv6 address
    // from the one before the port.
    EXPECT_EQ(o.mqttUrl, "mqtts://[::1]:8883");
    EXPECT_EQ(o.mqttUser, "u");
    EXPECT_EQ(o.mqttPasswordFile, "/run/pw");
    EXPECT_EQ(o.mqttCaFile, "ca.pem");
    EXPECT_EQ(o.mqttCert, "c.pem");
    EXPECT_EQ(o.mqttKey, "k.pem");
    EXPECT_EQ(o.mqttPrefix, "site/a");
    EXPECT_EQ(o.haPrefix, "ha");
    EXPECT_FALSE(o.haDiscovery);
    // One is the smallest queue accepted, as 0 is refused in MoreCommandLines.
    EXPECT_EQ(o.mqttQueue, 1);
    EXPECT_EQ(o.metricsListen, "[::]:9640");

    // One address stays one for the other commands.
    p = parse({ "set-address", "8", "--address", "7" });
    ASSERT_EQ(p.kind, Parsed::Kind::Run) << p.error;
    // The bare 8 is the new address, so it must not end up in address, which holds the 7 given
    // with the option.
    EXPECT_EQ(p.options.address, 7);
}

TEST(CliOptions, MoreCommandLines)
{
    // Works like the table in UsageErrors, but a null fragment marks a row that has to parse. Such
    // rows pin the limits from the accepted side: --json=true is fine where --json=yes is refused,
    // and -.5 is a number rather than an unknown option.
    const struct {
        Args args;
        const char *says; // nullptr: parses
    } cases[] = {
        { { "poll", "--baud", "4800", "--baud", "19200" }, nullptr }, // the last counts
        { { "poll", "--address", "0-3" }, "from 1 to 249" },
        { { "poll", "--address", "9-2" }, "runs backwards" },
        { { "read", "--address", "1,x" }, "not '1,x'" },
        { { "set-address", "--address", "1-3", "9" }, "--address needs a whole number" },
        { { "read", "--gap-ms", "10001" }, "--gap-ms" },
        { { "scan", "--gap-ms", "1" }, "--gap-ms is an option of read and poll, not of scan" },
        { { "read", "--influx", "x" }, "--influx is an option of poll, not of read" },
        { { "read", "--mqtt", "mqtt://h" }, "--mqtt is an option of poll, not of read" },
        { { "poll", "--max-backoff-s", "0" }, "--max-backoff-s" },
        { { "poll", "--mqtt", "http://h" }, "mqtt://HOST[:PORT]" },
        { { "poll", "--mqtt", "mqtt://" }, "not 'mqtt://'" },
        { { "poll", "--mqtt", "mqtt://h:0" }, "not 'mqtt://h:0'" },
        { { "poll", "--mqtt", "mqtt://h:1883" }, nullptr },
        { { "poll", "--mqtt-user", "u" }, "--mqtt-user needs --mqtt URL" },
        { { "poll", "--no-ha-discovery" }, "--no-ha-discovery needs --mqtt URL" },
        { { "poll", "--mqtt", "mqtt://h", "--mqtt-cafile", "ca.pem" }, "mqtts://" },
        { { "poll", "--mqtt", "mqtts://h", "--mqtt-cert", "c.pem" }, "go together" },
        { { "poll", "--mqtt", "mqtt://h", "--mqtt-password-file", "/run/pw" },
            "--mqtt-password-file needs --mqtt-user" },
        { { "poll", "--mqtt", "mqtt://h", "--mqtt-prefix", "a/#" }, "without + or #" },
        { { "poll", "--mqtt", "mqtt://h", "--ha-prefix", "/ha" }, "at either end" },
        { { "poll", "--mqtt", "mqtt://h", "--mqtt-queue", "0" }, "--mqtt-queue" },
        { { "poll", "--mqtt-password", "secret" }, "--mqtt-password-file FILE" },
        { { "poll", "--mqtt-password=secret" }, "RN6402K_MQTT_PASSWORD" },
        { { "poll", "--metrics-listen", "" }, "--metrics-listen needs" },
        { { "poll", "--config" }, "--config needs a value" },
        { { "poll", "--config", "" }, "--config needs a file name" },
        { { "frob", "read" }, "unknown command 'frob'" },
        { { "set-offset", "temperature", "-.5" }, nullptr },
        { { "--json=true", "read" }, nullptr },
    };
    for (const auto &c : cases) {
        std::string joined;
        for (const std::string &a : c.args)
            joined += " '" + a + "'";
        const Parsed p = parse(c.args);
        // Rows expected to parse are finished here. Going on would pass a null pointer to find().
        if (!c.says) {
            EXPECT_EQ(p.kind, Parsed::Kind::Run) << joined << ": " << p.error;
            continue;
        }
        EXPECT_EQ(p.kind, Parsed::Kind::UsageError) << joined;
        EXPECT_NE(p.error.find(c.says), std::string::npos) << joined << ": " << p.error;
        // Two rows put the password "secret" on the command line. The refusal must point to the
        // other ways of giving it without echoing it, since error text may end up in logs.
        EXPECT_EQ(p.error.find("secret"), std::string::npos) << p.error;
    }
    // The table only checks that these two lines parse, so the resulting values are checked here:
    // the second --baud replaces the first, and -.5 means -0.5.
    EXPECT_EQ(parse({ "poll", "--baud", "4800", "--baud", "19200" }).options.baud, 19200);
    EXPECT_EQ(parse({ "set-offset", "temperature", "-.5" }).options.offset, -0.5f);
}

TEST(CliOptions, HelpOfOneCommand)
{
    const Parsed p = parse({ "poll", "--help" });
    ASSERT_EQ(p.kind, Parsed::Kind::Help);
    // Help keeps the command it was asked with, so that the text for that command can be shown.
    // Without a command helpFor stays empty, as the check after this one expects.
    ASSERT_EQ(p.helpFor, Command::Poll);
    EXPECT_FALSE(parse({ "--help" }).helpFor);

    const std::string poll = rn::cli::helpText(Command::Poll);
    // The line break in the expected text pins that poll takes no arguments after its name in the
    // usage line.
    EXPECT_TRUE(poll.starts_with("Usage: rn6402k-cli [OPTIONS] poll\n")) << poll;
    // Mixes options of poll with ones shared between commands, since the help of one command has
    // to show both.
    for (const char *word : { "--interval-ms", "--csv", "--influx", "--mqtt-queue", "--device",
             "--address", "--json", "--config" })
        EXPECT_NE(poll.find(word), std::string::npos) << word;
    // Options that belong to another command must be left out; the help of scan is checked the
    // same way for --csv.
    EXPECT_EQ(poll.find("--bauds"), std::string::npos);

    const std::string scan = rn::cli::helpText(Command::Scan);
    EXPECT_NE(scan.find("--bauds"), std::string::npos);
    EXPECT_EQ(scan.find("--csv"), std::string::npos);
    EXPECT_EQ(scan.find("--address "), std::string::npos); // scan takes --addresses only
    EXPECT_NE(rn::cli::helpText(Command::SetOffset).find("set-offset temperature|humidity VALUE"),
        std::string::npos);

    // Every line of every help fits the terminal it was written for.
    for (const std::string &help : { rn::cli::helpText(), poll, scan }) {
        // The limit of 100 applies to single lines, so the text is split first; getline drops the
        // line break, which therefore does not count. As size() counts bytes, a line with a degree
        // sign has slightly less room than its visible width suggests.
        std::istringstream lines(help);
        for (std::string line; std::getline(lines, line);)
            EXPECT_LE(line.size(), 100u) << line; // bytes: °C takes three
    }
    const std::string all = rn::cli::helpText();
    // The space after --mqtt matters: without it, --mqtt-user and its relatives would satisfy the
    // search even if --mqtt itself were not listed.
    for (const char *word :
        { "--gap-ms", "--max-backoff-s", "--influx", "--metrics-listen", "--mqtt ", "--mqtt-user",
            "--mqtt-password-file", "--mqtt-cafile", "--mqtt-cert", "--mqtt-key", "--mqtt-prefix",
            "--ha-prefix", "--no-ha-discovery", "--mqtt-queue", "--config" })
        EXPECT_NE(all.find(word), std::string::npos) << word;
}

// A scratch folder of configuration files.
class ConfigFiles : public ::testing::Test {
protected:
    void SetUp() override
    {
        // mkdtemp replaces the six X characters in place, so it needs a writable buffer that ends
        // in them.
        std::string pattern = ::testing::TempDir() + "cli-config-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        // Stored only after mkdtemp has succeeded, when pattern holds the real name instead of the
        // template.
        m_folder = pattern;
    }
    // Removes the folder with whatever a test wrote into it. The quotes keep a temporary path with
    // spaces together as one shell argument.
    void TearDown() override { std::system(("rm -rf '" + m_folder + "'").c_str()); }

    // Writes a file into the scratch folder and returns its full path, ready to follow --config.
    // Using a name again replaces the earlier contents, which BadFiles does for its rows.
    std::string file(const std::string &name, const std::string &text)
    {
        const std::string path = m_folder + "/" + name;
        // The stream is a temporary that is closed at the end of this statement, so the text is on
        // disk before the parser opens the file.
        std::ofstream(path) << text;
        return path;
    }

    // Has no slash at the end, so file() adds one. A test also passes it as it is, to see a folder
    // refused.
    std::string m_folder;
};

TEST_F(ConfigFiles, GoodFiles)
{
    // Covers the accepted syntax in one file: quoted and bare values, a comment after a value,
    // comment lines with either sign, a blank line and a list in brackets.
    const std::string path = file("bus.conf",
        "# the bus in the hall\n"
        "device = \"/dev/serial/by-id/usb-FTDI_FT232R-if00-port0\"  # the grey adapter\n"
        "baud = 19200\n"
        "address = 1-3,7\n"
        "interval-ms = 250\n"
        "csv = /var/lib/rn6402k/hall.csv\n"
        "json = true\n"
        "quiet = false\n"
        "bauds = [9600, 19200]\n"
        "\n"
        "; an INI comment\n");
    Parsed p = parse({ "--config", path, "poll" });
    ASSERT_EQ(p.kind, Parsed::Kind::Run) << p.error;
    rn::cli::Options o = p.options;
    EXPECT_EQ(o.device, "/dev/serial/by-id/usb-FTDI_FT232R-if00-port0");
    EXPECT_EQ(o.baud, 19200);
    // The file's address key expands ranges just as --address does, so 1-3,7 gives four sensors.
    EXPECT_EQ(o.addresses, (std::vector<int> { 1, 2, 3, 7 }));
    EXPECT_EQ(o.intervalMs, 250);
    EXPECT_EQ(o.csv, "/var/lib/rn6402k/hall.csv");
    EXPECT_TRUE(o.json);
    EXPECT_FALSE(o.quiet);
    EXPECT_EQ(o.config, path);
    EXPECT_EQ(o.bauds.size(), 6u); // scan's key, left for scan

    // The command line wins, also over a flag the file turns off.
    p = parse({ "poll", "--config", path, "--baud", "2400", "--address", "9", "--quiet",
        "--interval-ms=5000" });
    ASSERT_EQ(p.kind, Parsed::Kind::Run) << p.error;
    EXPECT_EQ(p.options.baud, 2400);
    // The address from the command line replaces the file's list and is not merged into it: the
    // result is 9 alone, not 1, 2, 3, 7, 9.
    EXPECT_EQ(p.options.addresses, (std::vector<int> { 9 }));
    EXPECT_TRUE(p.options.quiet);
    EXPECT_EQ(p.options.intervalMs, 5000);
    // Overriding some keys leaves the others in force, so the file's csv still applies.
    EXPECT_EQ(p.options.csv, "/var/lib/rn6402k/hall.csv");

    // A port on the command line replaces the file's device rather than clash with it.
    p = parse({ "poll", "--config", path, "--port", "5" });
    ASSERT_EQ(p.kind, Parsed::Kind::Run) << p.error;
    EXPECT_EQ(p.options.port, 5);
    // Device and port together are refused when both are on the command line, so the file's device
    // has to be dropped here, not just outranked.
    EXPECT_FALSE(p.options.device);

    // Keys of poll are left alone by the other commands; scan takes its own.
    p = parse({ "scan", "--config", path });
    ASSERT_EQ(p.kind, Parsed::Kind::Run) << p.error;
    EXPECT_EQ(p.options.bauds, (std::vector<int> { 9600, 19200 }));
    EXPECT_EQ(p.options.addresses.size(), 247u); // not the file's address list
    // A csv key under scan is ignored without an error, whereas --csv on the command line of a
    // command other than poll is refused. This lets one file serve several commands.
    EXPECT_FALSE(p.options.csv);
}

// A bus's file names its address list; the commands of one sensor take --address from the
// command line over it, and refuse the list only when they would use it.
TEST_F(ConfigFiles, OneSensorsCommandsOnABusFile)
{
    const std::string bus = file("bus.conf", "device = /dev/ttyUSB0\naddress = 1-3,7\n");
    // The file gives a list of four addresses, which these commands cannot use. With one address
    // on the command line, the list must be neither used nor refused.
    const struct {
        Args args;
        Command command;
        int address;
    } taken[] = {
        { { "--config", bus, "--address", "3", "set-address", "9" }, Command::SetAddress, 3 },
        { { "--config", bus, "--address", "7", "set-offset", "temperature", "-80" },
            Command::SetOffset, 7 },
    };
    for (const auto &c : taken) {
        const Parsed p = parse(c.args);
        ASSERT_EQ(p.kind, Parsed::Kind::Run) << c.args.back() << ": " << p.error;
        EXPECT_EQ(p.options.command, c.command);
        EXPECT_EQ(p.options.address, c.address);
        // Only the address is overridden; the device still comes from the file.
        EXPECT_EQ(p.options.device, "/dev/ttyUSB0");
    }
    for (const Args &args : { Args { "--config", bus, "set-address", "9" },
             Args { "--config", bus, "set-offset", "temperature", "-80" } }) {
        const Parsed p = parse(args);
        // Index 2 is the command's name, as the first two arguments are --config and the path.
        ASSERT_EQ(p.kind, Parsed::Kind::UsageError) << args[2];
        // The error has to name the key and the file rather than --address, which the user never
        // typed, and to quote the list as written.
        EXPECT_NE(p.error.find("'address' in " + bus), std::string::npos) << p.error;
        EXPECT_NE(p.error.find("'1-3,7'"), std::string::npos) << p.error;
    }
}

TEST_F(ConfigFiles, BadFiles)
{
    // All rows are parsed under poll. Unknown keys, bad values, keys given twice and conflicting
    // keys are refused, and a repeated key is refused even when both values are equal, unlike a
    // repeated option on the command line.
    const struct {
        const char *text;
        const char *says; // after the file's path
    } cases[] = {
        { "baud = 9600\nfrob = 1\n", "unknown key 'frob' in " },
        { "[poll]\ninterval-ms = 100\n", "unknown key 'poll.interval-ms' in " },
        { "verbos\n", "unknown key 'verbos' in " },
        { "config = other.conf\n", "unknown key 'config' in " },
        { "help = true\n", "unknown key 'help' in " },
        { "baud = 9601\n", "'baud' in " },
        { "interval-ms = fast\n", "'interval-ms' in " },
        { "address = 0\n", "'address' in " },
        { "json = yes\n", "'json' in " },
        { "count = 0\n", "'count' in " },
        { "bauds = [9600, 300]\n", "'bauds' in " }, // scan's key, checked under poll too
        { "baud = 9600\nbaud = 19200\n", "'baud' is given twice in " },
        { "baud = 9600\ncsv = a.csv\nbaud = 9600\n", "'baud' is given twice in " },
        { "address = 1\naddress = 2\n", "'address' is given twice in " },
        { "baud = 9600 19200\n", "'baud' in " },
        { "device = /dev/ttyUSB0\nport = 5\n", "give either device or port in " },
        { "mqtt-password = secret\n", "'mqtt-password' in " },
        { "mqtt-user = u\n", "--mqtt-user needs --mqtt URL" },
    };
    for (const auto &c : cases) {
        // The same file is overwritten for each row, so only its contents differ between rows.
        const std::string path = file("bad.conf", c.text);
        const Parsed p = parse({ "poll", "--config", path });
        ASSERT_EQ(p.kind, Parsed::Kind::UsageError) << c.text;
        EXPECT_NE(p.error.find(c.says), std::string::npos) << c.text << p.error;
        // For fragments ending in " in ", the file's path must follow at once, as in "'baud' in "
        // and then the path. The row about --mqtt-user has no such ending and skips this check.
        if (std::string(c.says).ends_with(" in "))
            EXPECT_NE(p.error.find(std::string(c.says) + path), std::string::npos) << p.error;
        EXPECT_EQ(p.error.find("secret"), std::string::npos) << p.error;
    }

    // This name is never created, so the message has to end with the system's reason for a file
    // that does not exist.
    const std::string missing = m_folder + "/absent.conf";
    EXPECT_EQ(parse({ "read", "--config", missing }).error,
        "cannot read the configuration file " + missing + ": No such file or directory");
    // The scratch folder exists but is not a file, so this case needs a reason of its own.
    EXPECT_EQ(parse({ "read", "--config", m_folder }).error,
        "cannot read the configuration file " + m_folder + ": it is a folder");
    // A bad value is named even when the command line gives the key.
    EXPECT_NE(parse({ "read", "--config", file("b.conf", "baud = 1\n"), "--baud", "9600" })
                  .error.find("'baud' in "),
        std::string::npos);
}

// The example the package installs parses as it is, and with every option in it turned on.
TEST_F(ConfigFiles, TheExampleParses)
{
    std::ifstream in(RN_EXAMPLE_CONF);
    ASSERT_TRUE(in) << RN_EXAMPLE_CONF;
    const std::string text { std::istreambuf_iterator<char>(in), {} };
    Parsed p = parse({ "poll", "--config", RN_EXAMPLE_CONF });
    ASSERT_EQ(p.kind, Parsed::Kind::Run) << p.error;
    EXPECT_TRUE(p.options.device->starts_with("/dev/serial/by-id/"));
    // Pins the number of sensors in the example; a change to its address list has to be matched
    // here.
    EXPECT_EQ(p.options.addresses.size(), 11u);

    std::string uncommented;
    int options = 0;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
        // Tells an option that is commented out from prose: the first space after the "# " must be
        // the one before the equals sign, so the key is a single word. In "# baud = 9600" both
        // searches give 6 and the line is turned on; in "# set baud = 9600" they give 5 and 10,
        // and it stays a comment.
        if (line.starts_with("# ") && line.find(" = ") != std::string::npos
            && line.find(' ', 2) == line.find(" = ")) {
            line.erase(0, 2);
            ++options;
        }
        // getline removed the line break, so it is put back to keep the keys on separate lines.
        uncommented += line + "\n";
    }
    // Guards the pattern above: if it stopped matching, the second parse would pass while testing
    // nothing new.
    EXPECT_GE(options, 15);
    // With the options turned on together, the example must not hold a key twice, or both a device
    // and a port, even in its commented lines, because the parser refuses either.
    p = parse({ "poll", "--config", file("all.conf", uncommented) });
    ASSERT_EQ(p.kind, Parsed::Kind::Run) << p.error;
    EXPECT_TRUE(p.options.mqttUrl);
    // False here shows that a commented key really took effect, since discovery is on by default.
    EXPECT_FALSE(p.options.haDiscovery);
    EXPECT_TRUE(p.options.csv && p.options.influx && p.options.metricsListen);
}

} // namespace
