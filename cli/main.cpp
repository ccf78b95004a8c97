// rn6402k-cli: the sensor from a shell.

#include "cli/commands.h"
#include "cli/options.h"
#include "cli/portline.h"
#include "cli/target.h"
#include "settings/commset.h"
#include "settings/location.h"

#include <QCoreApplication>

#include <clocale>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

int usageError(const std::string &message)
{
    std::fprintf(stderr, "rn6402k-cli: %s\nTry 'rn6402k-cli --help'.\n", message.c_str());
    return 2;
}

// The folder of the executable, where a portable program keeps comm.set.
std::string programFolder(const char *argv0)
{
    std::error_code ec;
    std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec)
        exe = std::filesystem::absolute(argv0, ec);
    return exe.parent_path().string();
}

} // namespace

int main(int argc, char **argv)
{
    using namespace rn::cli;

    const std::vector<std::string> args(argv + 1, argv + argc);
    const Parsed parsed = parseCommandLine(args);
    switch (parsed.kind) {
    case Parsed::Kind::Help:
        std::fputs(helpText(), stdout);
        return 0;
    case Parsed::Kind::Version:
        std::printf("rn6402k-cli %s\n", RN_VERSION);
        return 0;
    case Parsed::Kind::UsageError:
        return usageError(parsed.error);
    case Parsed::Kind::Run:
        break;
    }
    const Options &o = parsed.options;

    rn::CommSetReading stored;
    std::string commSetPath;
    if ((!o.device && !o.port) || !o.baud) {
        commSetPath = rn::locateSettings(programFolder(argv[0])).read;
        stored = rn::inspectCommSet(commSetPath);
    }
    const TargetChoice choice = chooseTarget(o, stored, commSetPath);
    if (!choice.target)
        return usageError(choice.error);

    // Refused before the port opens.
    std::FILE *csv = nullptr;
    if (o.csv) {
        std::string why;
        csv = openCsvLog(*o.csv, why);
        if (!csv)
            return usageError(why);
    }

    QCoreApplication app(argc, argv);
    // Qt takes the user's locale; numbers are written with a decimal point whatever it is.
    std::setlocale(LC_NUMERIC, "C");
    catchStopSignals();

    int status = 0;
    {
        PortLine line(*choice.target);
        Console console;
        console.progress = ::isatty(STDERR_FILENO) == 1;
        status = runCommand(o, *choice.target, line, console, csv);
    }
    if (csv)
        std::fclose(csv);
    if (status == kStoppedStatus && stopSignal() != 0) {
        // Ended as the signal ends a program, so that the shell sees it.
        std::signal(stopSignal(), SIG_DFL);
        std::raise(stopSignal());
    }
    return status;
}
