// What rn6402k-cli prints and which port it opens: readings as text, JSON and CSV rows, times,
// the port and rate from the options or comm.set, and the words for failures.

#include "cli/options.h"
#include "cli/report.h"
#include "cli/target.h"
#include "cli/words.h"
#include "intimezone.h"
#include "reading/format.h"
#include "reading/reading.h"

#include <gtest/gtest.h>

#include <cerrno>

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace {

using rn::Outcome;
using rn::cli::Bytes;

// A reply decoded and written as the program's read and poll write it.
TEST(CliReport, Readings)
{
    const struct {
        const char *name;
        Bytes reply;
        const char *text;
        const char *json; // after the time
        const char *csv; // after the time
    } cases[] = {
        { "nominal", { 0x01, 0x03, 0x04, 0x09, 0xC4, 0x17, 0x70, 0xB6, 0x46 },
            "25.00 °C  60.00 %RH",
            R"("address": 1, "temperature": 25.00, "humidity": 60.00, "rtt_ms": 23.4, "outcome": "ok"})",
            ",1,25.00,60.00,ok,23.4" },
        { "below zero", { 0x01, 0x03, 0x04, 0xFF, 0x9C, 0x17, 0x70, 0x04, 0x1D },
            "-1.00 °C  60.00 %RH",
            R"("address": 1, "temperature": -1.00, "humidity": 60.00, "rtt_ms": 23.4, "outcome": "ok"})",
            ",1,-1.00,60.00,ok,23.4" },
        { "invalid", { 0x01, 0x03, 0x04, 0xFF, 0xFF, 0x17, 0x70, 0xF4, 0x03 }, "-- °C  60.00 %RH",
            R"("address": 1, "temperature": null, "humidity": 60.00, "rtt_ms": 23.4, "outcome": "ok"})",
            ",1,,60.00,ok,23.4" },
        { "the split at 200.00", { 0x01, 0x03, 0x04, 0x4E, 0x20, 0x4E, 0x21, 0x19, 0x69 },
            "200.00 °C  -455.35 %RH",
            R"("address": 1, "temperature": 200.00, "humidity": -455.35, "rtt_ms": 23.4, "outcome": "ok"})",
            ",1,200.00,-455.35,ok,23.4" },
    };
    for (const auto &c : cases) {
        rn::Reading read;
        read.address = 1;
        read.outcome = Outcome::Ok;
        read.rttMs = 23.4;
        const rn::Reading r = rn::readingOf(c.reply, read);
        EXPECT_EQ(rn::readingText(r), c.text) << c.name;
        EXPECT_TRUE(rn::readingJson(r).ends_with(c.json)) << c.name << ": " << rn::readingJson(r);
        EXPECT_TRUE(rn::readingsCsvRow(r).ends_with(c.csv))
            << c.name << ": " << rn::readingsCsvRow(r);
    }
}

TEST(CliReport, FailedReadKeepsItsPlaceInTheLog)
{
    EXPECT_EQ(rn::readingsCsvHeader(), "time,address,temperature,humidity,outcome,rtt_ms");
    rn::Reading r;
    r.address = 7;
    r.outcome = Outcome::NoReply;
    EXPECT_TRUE(rn::readingsCsvRow(r).ends_with(",7,,,no-reply,")) << rn::readingsCsvRow(r);
    r.outcome = Outcome::BadCrc;
    EXPECT_TRUE(rn::readingJson(r).ends_with(
        R"("address": 7, "temperature": null, "humidity": null, "rtt_ms": null, "outcome": "bad-crc"})"))
        << rn::readingJson(r);
}

TEST(CliReport, PollSummary)
{
    const auto tally
        = [](long long polls, long long good, std::map<std::string, long long> failures,
              std::vector<double> rtts, long long unwritten) {
              rn::cli::PollTally t;
              t.polls = polls;
              t.good = good;
              t.failures = std::move(failures);
              for (const double ms : rtts)
                  t.rtt.add(ms);
              t.unwritten = unwritten;
              return t;
          };
    const struct {
        const char *name;
        rn::cli::PollTally tally;
        const char *text;
    } cases[] = {
        { "nothing polled", tally(0, 0, {}, {}, 0), "0 polls, 0 ok" },
        { "one", tally(1, 1, {}, { 15.84 }, 0),
            "1 poll, 1 ok, 0.0 % lost, rtt min/median/max 15.8/15.8/15.8 ms" },
        { "odd count: the middle read",
            tally(200, 197, { { "no reply", 2 }, { "bad CRC", 1 } }, { 17.2, 15.8, 16.0 }, 0),
            "200 polls, 197 ok, 1 bad CRC, 2 no reply, 1.5 % lost, rtt min/median/max "
            "15.8/16.0/17.2 ms" },
        { "even count: between the middle two", tally(4, 4, {}, { 10.0, 12.0, 30.0, 11.0 }, 0),
            "4 polls, 4 ok, 0.0 % lost, rtt min/median/max 10.0/11.5/30.0 ms" },
        { "repeated times", tally(5, 5, {}, { 16.0, 16.0, 16.0, 16.0, 99.0 }, 0),
            "5 polls, 5 ok, 0.0 % lost, rtt min/median/max 16.0/16.0/99.0 ms" },
        { "all lost", tally(2, 0, { { "no reply", 2 } }, {}, 0),
            "2 polls, 0 ok, 2 no reply, 100.0 % lost" },
        { "a row not written", tally(57, 57, {}, { 16.0 }, 1),
            "57 polls, 57 ok, 0.0 % lost, rtt min/median/max 16.0/16.0/16.0 ms, 1 row not "
            "written" },
        { "rows not written", tally(3, 3, {}, { 16.0 }, 2),
            "3 polls, 3 ok, 0.0 % lost, rtt min/median/max 16.0/16.0/16.0 ms, 2 rows not "
            "written" },
    };
    for (const auto &c : cases)
        EXPECT_EQ(rn::cli::pollSummary(c.tally), c.text) << c.name;
}

TEST(CliReport, TimeInIso8601WithTheOffset)
{
    // 2026-01-01T00:00:00.123Z
    const auto t = rn::cli::WallClock::time_point(std::chrono::milliseconds(1767225600123LL));
    const struct {
        const char *tz; // POSIX rules: no time zone database needed
        const char *text;
    } cases[] = {
        { "UTC0", "2026-01-01T00:00:00.123+00:00" },
        { "<+0530>-5:30", "2026-01-01T05:30:00.123+05:30" },
        { "<-03>3", "2025-12-31T21:00:00.123-03:00" },
    };
    for (const auto &c : cases) {
        const rn::test::InTimeZone zone(c.tz);
        EXPECT_EQ(rn::isoTime(t), c.text) << c.tz;
    }
}

TEST(CliReport, JsonStringsEscaped)
{
    EXPECT_EQ(rn::jsonString("a\"b\\c\n"), R"("a\"b\\c\u000a")");
}

TEST(CliTarget, PortAndRateFromOptionsElseCommSet)
{
    ::unsetenv("RN6402K_COM4");
    ::unsetenv("RN6402K_COM5");
    const auto options
        = [](std::optional<std::string> device, std::optional<int> port, std::optional<int> baud) {
              rn::cli::Options o;
              o.device = device;
              o.port = port;
              o.baud = baud;
              return o;
          };
    const struct {
        const char *name;
        rn::cli::Options o;
        std::optional<rn::CommSettings> stored;
        std::string device;
        int port;
        int baud;
        std::string shown;
    } cases[] = {
        { "device, stored rate", options("/dev/pts/3", {}, {}), rn::CommSettings { 4, 19200 },
            "/dev/pts/3", 0, 19200, "/dev/pts/3" },
        { "port, nothing stored", options({}, 5, {}), std::nullopt, "/dev/ttyUSB0", 5, 9600,
            "COM5 (/dev/ttyUSB0)" },
        { "all from comm.set", options({}, {}, {}), rn::CommSettings { 4, 4800 }, "/dev/ttyS3", 4,
            4800, "COM4 (/dev/ttyS3)" },
        { "rate 0 stored", options({}, {}, {}), rn::CommSettings { 4, 0 }, "/dev/ttyS3", 4, 9600,
            "COM4 (/dev/ttyS3)" },
        { "unusable rate stored", options({}, {}, {}), rn::CommSettings { 4, 1234 }, "/dev/ttyS3",
            4, 9600, "COM4 (/dev/ttyS3)" },
        { "options before comm.set", options({}, 5, 1200), rn::CommSettings { 4, 4800 },
            "/dev/ttyUSB0", 5, 1200, "COM5 (/dev/ttyUSB0)" },
        { "a port with no device", options({}, 20, {}), std::nullopt, "", 20, 9600, "COM20" },
    };
    for (const auto &c : cases) {
        const rn::cli::TargetChoice choice
            = rn::cli::chooseTarget(c.o, c.stored, "/opt/rn/comm.set");
        ASSERT_TRUE(choice.target) << c.name << ": " << choice.error;
        EXPECT_EQ(choice.target->device, c.device) << c.name;
        EXPECT_EQ(choice.target->port, c.port) << c.name;
        EXPECT_EQ(choice.target->baud, c.baud) << c.name;
        EXPECT_EQ(choice.target->name(), c.shown) << c.name;
        // A rate stored that no sensor has is said; none stored (0) is the window's 9600.
        const bool unusable = !c.o.baud && c.stored && c.stored->rate == 1234;
        EXPECT_EQ(choice.note.empty(), !unusable) << c.name << ": " << choice.note;
    }
}

TEST(CliTarget, NoPortSaysHowToChooseOne)
{
    rn::cli::Options o;
    for (const auto &stored :
        { std::optional<rn::CommSettings>(), std::optional(rn::CommSettings { 0, 9600 }) }) {
        const rn::cli::TargetChoice choice = rn::cli::chooseTarget(o, stored, "/opt/rn/comm.set");
        EXPECT_FALSE(choice.target);
        EXPECT_NE(choice.error.find("--device PATH"), std::string::npos) << choice.error;
        EXPECT_NE(choice.error.find("--port N"), std::string::npos) << choice.error;
        EXPECT_NE(choice.error.find("/opt/rn/comm.set"), std::string::npos) << choice.error;
    }
}

TEST(CliTarget, NoPortSaysWhatIsWrongWithCommSet)
{
    const struct {
        rn::CommSetProblem problem;
        int error;
        std::string says;
    } cases[] = {
        { rn::CommSetProblem::Missing, 0, "there is no /opt/rn/comm.set" },
        { rn::CommSetProblem::Directory, 0, "/opt/rn/comm.set is a folder" },
        { rn::CommSetProblem::NotAFile, 0, "/opt/rn/comm.set is not a regular file" },
        { rn::CommSetProblem::Unreadable, EACCES,
            "/opt/rn/comm.set cannot be read: Permission denied" },
        { rn::CommSetProblem::Empty, 0, "/opt/rn/comm.set is empty" },
        { rn::CommSetProblem::NotText, 0, "/opt/rn/comm.set is not text" },
        { rn::CommSetProblem::OutOfRange, 0, "/opt/rn/comm.set holds a number out of range" },
        { rn::CommSetProblem::Malformed, 0, "/opt/rn/comm.set is not a port and a baud rate" },
    };
    for (const auto &c : cases) {
        const rn::cli::TargetChoice choice = rn::cli::chooseTarget(rn::cli::Options {},
            rn::CommSetReading { std::nullopt, c.problem, c.error }, "/opt/rn/comm.set");
        EXPECT_FALSE(choice.target) << c.says;
        EXPECT_NE(choice.error.find(c.says), std::string::npos) << choice.error;
        if (c.problem != rn::CommSetProblem::Missing) {
            EXPECT_EQ(choice.error.find("there is no"), std::string::npos) << choice.error;
        }
    }
}

TEST(CliWords, EveryOutcomeHasItsOwnLogWord)
{
    std::set<std::string> tokens;
    for (std::size_t i = 0; i < rn::kOutcomeCount; ++i) {
        const std::string token(rn::outcomeToken(static_cast<Outcome>(i)));
        EXPECT_TRUE(tokens.insert(token).second) << token;
        EXPECT_EQ(token.find_first_of(", \""), std::string::npos) << token; // a CSV field as is
    }
}

TEST(CliWords, HelpListsTheLogWords)
{
    std::string help = rn::cli::helpText();
    std::replace(help.begin(), help.end(), '\n', ' ');
    for (std::size_t i = 0; i < rn::kOutcomeCount; ++i) {
        if (static_cast<Outcome>(i) == Outcome::Late)
            continue; // the help's list has never named it
        const std::string token(rn::outcomeToken(static_cast<Outcome>(i)));
        EXPECT_TRUE(help.find(" " + token + ",") != std::string::npos
            || help.find(" " + token + ".") != std::string::npos)
            << token;
    }
}

TEST(CliWords, OpenFailures)
{
    const struct {
        rn::OpenError error;
        int port;
        const char *says;
    } cases[] = {
        { rn::OpenError::NotFound, 0, "/dev/x: no such device" },
        { rn::OpenError::NotFound, 5, "RN6402K_COM5" },
        { rn::OpenError::Busy, 0, "busy, another program holds it" },
        { rn::OpenError::PermissionDenied, 0, "sudo usermod -aG dialout $USER" },
        { rn::OpenError::NoSuchPort, 20, "COM20 has no device" },
        { rn::OpenError::PathTooLong, 0, "longer than the system takes" },
        { rn::OpenError::Other, 0, "Inappropriate ioctl for device" },
    };
    for (const auto &c : cases) {
        const std::string text = rn::cli::openFailureText(
            { c.error, "Inappropriate ioctl for device", {} }, "/dev/x", c.port);
        EXPECT_NE(text.find(c.says), std::string::npos) << text;
    }
}

// The dialout advice only where joining dialout is what opens the device.
TEST(CliWords, RefusedOpeningNamesTheDevicesGroupAndMode)
{
    const auto access = [](const char *group, std::uint32_t mode, bool in, bool listed) {
        return rn::DeviceAccess { true, "root", group, 020000 | mode, in, listed };
    };
    const std::string join = "add yourself to the dialout group with 'sudo usermod -aG dialout";
    const struct {
        const char *name;
        rn::DeviceAccess access;
        std::string says;
        bool suggestsJoining;
    } cases[] = {
        { "not looked at", rn::DeviceAccess {}, join, true },
        { "dialout, not in it", access("dialout", 0660, false, false),
            join + " $USER' and log in again (crw-rw---- root:dialout)", true },
        { "dialout, joined since the login", access("dialout", 0660, false, true),
            "since this login began: log in again", false },
        { "in a group without rights", access("dialout", 0600, true, true),
            "you are in group dialout, but the device's mode does not let the group read and write "
            "it (crw------- root:dialout)",
            false },
        { "another group", access("uucp", 0660, false, false),
            "only root and group uucp may open it (crw-rw---- root:uucp)", false },
        { "in another group already", access("plugdev", 0660, true, true),
            "you are in group plugdev already", false },
        { "root's alone", access("root", 0600, false, false), "only root may open it", false },
    };
    for (const auto &c : cases) {
        const std::string text = rn::cli::openFailureText(
            { rn::OpenError::PermissionDenied, "Permission denied", c.access }, "/dev/ttyUSB0", 0);
        EXPECT_EQ(text.rfind("cannot open /dev/ttyUSB0: permission denied", 0), 0u) << text;
        EXPECT_NE(text.find(c.says), std::string::npos) << c.name << ": " << text;
        EXPECT_EQ(text.find("usermod") != std::string::npos, c.suggestsJoining)
            << c.name << ": " << text;
    }
}

TEST(CliWords, ExceptionMeanings)
{
    EXPECT_NE(rn::cli::exceptionMeaning(0x01).find("illegal function"), std::string::npos);
    EXPECT_NE(rn::cli::exceptionMeaning(0x02).find("no such register"), std::string::npos);
    EXPECT_NE(rn::cli::exceptionMeaning(0x03).find("illegal data value"), std::string::npos);
    EXPECT_NE(rn::cli::exceptionMeaning(0x04).find("device failure"), std::string::npos);
    EXPECT_NE(rn::cli::exceptionMeaning(0x7F).find("does not define"), std::string::npos);
}

} // namespace
