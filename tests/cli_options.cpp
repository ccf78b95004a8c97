// The command line of rn6402k-cli: what it takes, and every refusal with its reason.

#include "cli/options.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using rn::cli::Command;
using rn::cli::Parsed;
using Args = std::vector<std::string>;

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
    EXPECT_FALSE(o.device || o.port || o.baud || o.address || o.timeoutMs || o.retries);
    EXPECT_EQ(o.sensorAddress(), 1);
    EXPECT_EQ(o.function, 3);
    EXPECT_FALSE(o.json || o.quiet);
}

TEST(CliOptions, OptionsBeforeAndAfterTheCommand)
{
    const Parsed p = parse({ "--device", "/dev/ttyUSB0", "read", "--baud", "19200", "--address=7",
        "--json", "--timeout-ms", "250", "--retries=0", "--function", "4", "--quiet" });
    ASSERT_EQ(p.kind, Parsed::Kind::Run) << p.error;
    const rn::cli::Options &o = p.options;
    EXPECT_EQ(o.device, "/dev/ttyUSB0");
    EXPECT_EQ(o.baud, 19200);
    EXPECT_EQ(o.address, 7);
    EXPECT_EQ(o.timeoutMs, 250);
    EXPECT_EQ(o.retries, 0);
    EXPECT_EQ(o.function, 4);
    EXPECT_TRUE(o.json && o.quiet);
}

TEST(CliOptions, Commands)
{
    Parsed p = parse({ "set-offset", "temperature", "-80" });
    ASSERT_EQ(p.kind, Parsed::Kind::Run) << p.error;
    EXPECT_EQ(p.options.command, Command::SetOffset);
    EXPECT_FALSE(p.options.humidityOffset);
    EXPECT_EQ(p.options.offset, -80.0f);
    EXPECT_FALSE(p.options.address); // 250 unless given

    p = parse({ "--address", "3", "set-offset", "humidity", "-1000" });
    ASSERT_EQ(p.kind, Parsed::Kind::Run) << p.error;
    EXPECT_TRUE(p.options.humidityOffset);
    EXPECT_EQ(p.options.offset, -1000.0f);
    EXPECT_EQ(p.options.address, 3);

    p = parse({ "set-offset", "temperature", "12.5" }); // the window's field takes fractions
    ASSERT_EQ(p.kind, Parsed::Kind::Run) << p.error;
    EXPECT_EQ(p.options.offset, 12.5f);

    p = parse({ "set-address", "249", "--port", "5" });
    ASSERT_EQ(p.kind, Parsed::Kind::Run) << p.error;
    EXPECT_EQ(p.options.command, Command::SetAddress);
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
    EXPECT_EQ(p.options.bauds, (std::vector<int> { 1200, 2400, 4800, 9600, 14400, 19200 }));
    EXPECT_FALSE(p.options.allAddresses);
    ASSERT_EQ(p.options.addresses.size(), 247u);
    EXPECT_EQ(p.options.addresses.front(), 1);
    EXPECT_EQ(p.options.addresses.back(), 247);

    p = parse({ "scan", "--bauds", "19200,1200,19200", "--addresses", "3-5,249,4,1" });
    ASSERT_EQ(p.kind, Parsed::Kind::Run) << p.error;
    EXPECT_EQ(p.options.bauds, (std::vector<int> { 19200, 1200 }));
    EXPECT_EQ(p.options.addresses, (std::vector<int> { 3, 4, 5, 249, 1 }));

    p = parse({ "scan", "--all-addresses" });
    ASSERT_EQ(p.kind, Parsed::Kind::Run) << p.error;
    EXPECT_TRUE(p.options.allAddresses);
    EXPECT_EQ(parse({ "read", "--all-addresses" }).error,
        "--all-addresses is an option of scan, not of read");
    EXPECT_TRUE(parse({ "-v", "read" }).options.verbose);
    EXPECT_EQ(parse({ "ports" }).options.command, Command::Ports);
}

TEST(CliOptions, HelpAndVersionWhateverElseIsGiven)
{
    EXPECT_EQ(parse({ "--help" }).kind, Parsed::Kind::Help);
    EXPECT_EQ(parse({ "read", "-h" }).kind, Parsed::Kind::Help);
    EXPECT_EQ(parse({ "scan", "--version" }).kind, Parsed::Kind::Version);
    EXPECT_EQ(parse({ "-V" }).kind, Parsed::Kind::Version);
}

TEST(CliOptions, UsageErrors)
{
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
    for (const auto &c : cases) {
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
    const std::string help = rn::cli::helpText();
    for (const char *word : { "--device", "--port", "--baud", "--address", "--timeout-ms",
             "--retries", "--function", "--json", "--quiet", "--help", "--version", "--interval-ms",
             "--count", "--csv", "--bauds", "--addresses", "--all-addresses", "--verbose", "ports",
             "read", "poll", "read-address", "set-address", "set-offset", "scan", "RN6402K_COM",
             "comm.set", "dialout", "Exit status:", "Examples:" })
        EXPECT_NE(help.find(word), std::string::npos) << word;
}

} // namespace
