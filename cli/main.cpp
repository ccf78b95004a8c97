// rn6402k-cli: the sensor from a shell.

#include "cli/commands.h"
#include "cli/metricssink.h"
#include "cli/mqttsink.h"
#include "cli/options.h"
#include "cli/portline.h"
#include "cli/ports.h"
#include "cli/sdnotify.h"
#include "cli/target.h"
#include "cli/verboseline.h"
#include "mqtt/brokerurl.h"
#include "mqtt/password.h"
#include "output/standardstreams.h"
#include "settings/commset.h"
#include "settings/location.h"

#include <QCoreApplication>
#include <QSerialPortInfo>
#include <QTimer>

#include <algorithm>

#include <cerrno>
#include <clocale>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <optional>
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

// What the serial component knows of each device, with what the file system adds.
std::vector<rn::cli::PortDescription> portsPresent()
{
    std::vector<rn::cli::PortDescription> out;
    for (const QSerialPortInfo &info : QSerialPortInfo::availablePorts()) {
        rn::cli::PortDescription p;
        p.device = info.systemLocation().toStdString();
        std::error_code ec;
        for (const auto &entry : std::filesystem::directory_iterator("/dev/serial/by-id", ec)) {
            std::error_code same;
            if (std::filesystem::equivalent(entry.path(), p.device, same))
                p.byId.push_back(entry.path().string());
        }
        std::sort(p.byId.begin(), p.byId.end());
        if (info.hasVendorIdentifier())
            p.vendorId = info.vendorIdentifier();
        if (info.hasProductIdentifier())
            p.productId = info.productIdentifier();
        p.manufacturer = info.manufacturer().toStdString();
        p.product = info.description().toStdString();
        p.serialNumber = info.serialNumber().toStdString();
        p.comNumber = rn::cli::comNumberOf(p.device);
        p.accessible = ::access(p.device.c_str(), R_OK | W_OK) == 0;
        out.push_back(std::move(p));
    }
    std::sort(
        out.begin(), out.end(), [](const auto &a, const auto &b) { return a.device < b.device; });
    return out;
}

// Text for standard output that is all the program has to say (help, version).
int printOnly(rn::output::RowWriter &out, std::string text)
{
    if (!text.empty() && text.back() == '\n')
        text.pop_back();
    switch (out.write(text)) {
    case rn::output::RowWriter::Result::Written:
        return 0;
    case rn::output::RowWriter::Result::Closed:
        return rn::cli::kOutputClosedStatus;
    case rn::output::RowWriter::Result::Failed:
        break;
    }
    std::fprintf(
        stderr, "rn6402k-cli: cannot write %s: %s\n", out.name().c_str(), out.reason().c_str());
    return rn::cli::kOutputFailedStatus;
}

// The broker's settings from the options; false with the reason when they cannot work.
bool mqttOptionsOf(const rn::cli::Options &o, rn::MqttOptions &out, std::string &error)
{
    const rn::BrokerUrlResult url = rn::parseBrokerUrl(*o.mqttUrl);
    if (!url.url) {
        error = url.error;
        return false;
    }
    out.broker = *url.url;
    out.user = o.mqttUser.value_or("");
    const rn::PasswordResult password = rn::readMqttPassword(o.mqttPasswordFile);
    if (!password.error.empty()) {
        error = password.error;
        return false;
    }
    if (!password.warning.empty())
        std::fprintf(stderr, "rn6402k-cli: %s\n", password.warning.c_str());
    out.password = password.password.value_or("");
    out.caFile = o.mqttCaFile.value_or("");
    out.certFile = o.mqttCert.value_or("");
    out.keyFile = o.mqttKey.value_or("");
    // Said before polling starts, not as a TLS failure at every try to connect.
    for (const auto &[option, path] : { std::pair { "--mqtt-cafile", out.caFile },
             std::pair { "--mqtt-cert", out.certFile }, std::pair { "--mqtt-key", out.keyFile } }) {
        if (path.empty())
            continue;
        std::error_code ec;
        const auto type = std::filesystem::status(path, ec).type();
        const std::string why = ec                          ? ec.message()
            : type == std::filesystem::file_type::directory ? "it is a folder"
            : ::access(path.c_str(), R_OK) != 0             ? std::strerror(errno)
                                                            : "";
        if (!why.empty()) {
            error = std::string("cannot read ") + option + " " + path + ": " + why;
            return false;
        }
    }
    out.topics.prefix = o.mqttPrefix;
    out.haDiscovery = o.haDiscovery;
    out.haPrefix = o.haPrefix;
    out.readingsApartMs = o.intervalMs; // until the poll says how far apart they can be
    out.swVersion = RN_VERSION;
    out.queueSize = static_cast<std::size_t>(o.mqttQueue);
    return true;
}

// Ends as a closed pipe ends a program, or with the status.
int ended(int status)
{
    if (status == rn::cli::kOutputClosedStatus) {
        std::signal(SIGPIPE, SIG_DFL);
        std::raise(SIGPIPE);
    }
    return status;
}

} // namespace

int main(int argc, char **argv)
{
    using namespace rn::cli;

    rn::output::holdClosedStandardStreams();
    // A write past a file-size limit or into a closed pipe fails and is handled, rather than
    // ending the program with a torn row.
    std::signal(SIGXFSZ, SIG_IGN);
    std::signal(SIGPIPE, SIG_IGN);
    rn::output::RowWriter out(STDOUT_FILENO, "to standard output");

    const std::vector<std::string> args(argv + 1, argv + argc);
    const Parsed parsed = parseCommandLine(args);
    switch (parsed.kind) {
    case Parsed::Kind::Help:
        return ended(printOnly(out, helpText(parsed.helpFor)));
    case Parsed::Kind::Version:
        return ended(printOnly(out, std::string("rn6402k-cli ") + RN_VERSION));
    case Parsed::Kind::UsageError:
        return usageError(parsed.error);
    case Parsed::Kind::Run:
        break;
    }
    const Options &o = parsed.options;
    if (o.command == Command::Ports) {
        const auto ports = portsPresent();
        return ended(printOnly(out, o.json ? portsJson(ports) : portsText(ports)));
    }

    rn::CommSetReading stored;
    std::string commSetPath;
    if ((!o.device && !o.port) || !o.baud) {
        commSetPath = rn::locateSettings(programFolder(argv[0])).read;
        stored = rn::inspectCommSet(commSetPath);
    }
    const TargetChoice choice = chooseTarget(o, stored, commSetPath);
    if (!choice.target)
        return usageError(choice.error);
    if (!choice.note.empty() && !o.quiet)
        std::fprintf(stderr, "rn6402k-cli: %s\n", choice.note.c_str());

    // Refused before the port opens.
    rn::output::RowWriter csv;
    // Two formats in one file would leave it fit for neither reader; refused before either is
    // created.
    if (o.csv && o.influx && *o.influx != "-") {
        namespace fs = std::filesystem;
        std::error_code ec;
        const bool same = fs::exists(*o.csv, ec)
            ? fs::equivalent(*o.csv, *o.influx, ec)
            : fs::weakly_canonical(*o.csv, ec) == fs::weakly_canonical(*o.influx, ec);
        if (same)
            return usageError(
                "--csv and --influx name the same file, " + *o.influx + ": give each its own");
    }
    if (o.csv) {
        std::string why;
        if (!openCsvLog(*o.csv, csv, why))
            return usageError(why);
    }

    rn::output::RowWriter influx;
    if (o.influx && *o.influx != "-") {
        std::string why;
        if (!openInfluxLog(*o.influx, influx, why))
            return usageError(why);
    }
    std::optional<rn::MqttOptions> mqtt;
    std::optional<rn::ListenAddress> metricsAt;
    if (o.command == Command::Poll) {
        if (o.mqttUrl) {
            std::string why;
            if (!mqttOptionsOf(o, mqtt.emplace(), why))
                return usageError(why);
        }
        if (o.metricsListen) {
            QString why;
            metricsAt = rn::parseListenAddress(QString::fromStdString(*o.metricsListen), &why);
            if (!metricsAt)
                return usageError("--metrics-listen: " + why.toStdString());
        }
    }

    // Qt's own event loop rather than GLib's: it does a third less work at each of the few
    // wake-ups a reading takes, and nothing here needs GLib's main loop.
    if (!qEnvironmentVariableIsSet("QT_NO_GLIB"))
        qputenv("QT_NO_GLIB", "1");
    QCoreApplication app(argc, argv);
    // Qt takes the user's locale; numbers are written with a decimal point whatever it is.
    std::setlocale(LC_NUMERIC, "C");
    catchStopSignals();

    std::unique_ptr<MqttSink> mqttSink;
    if (mqtt)
        mqttSink = std::make_unique<MqttSink>(*mqtt, stderr, stderrIsJournal(), o.quiet);
    std::unique_ptr<MetricsSink> metricsSink;
    if (metricsAt) {
        metricsSink = std::make_unique<MetricsSink>();
        QString why;
        if (!metricsSink->listen(*metricsAt, &why))
            return usageError(
                "cannot serve metrics on " + *o.metricsListen + ": " + why.toStdString());
    }

    int status = 0;
    {
        PortLine line(*choice.target);
        Console console;
        console.out = &out;
        console.journal = stderrIsJournal();
        console.progress = ::isatty(STDERR_FILENO) == 1 && !console.journal;
        SdNotify service;
        console.service = &service;
        // The unit's watchdog, fed while the command waits on the line: for a reply, for the
        // gap or for the next cycle. Every wait has its deadline, so a loop that stopped going
        // round stops feeding it; one sensor's tries (long with a long --timeout-ms) do not.
        QTimer watchdog;
        if (const auto every = service.aliveEvery(); every.count() > 0) {
            QObject::connect(&watchdog, &QTimer::timeout, [&service] { service.alive(); });
            watchdog.start(every);
        }
        if (mqttSink)
            console.sinks.push_back(mqttSink.get());
        if (metricsSink)
            console.sinks.push_back(metricsSink.get());
        if (o.influx)
            console.influx = *o.influx == "-" ? &out : &influx;
        VerboseLine shown(line, stderr);
        Line &used = o.verbose ? static_cast<Line &>(shown) : line;
        status = runCommand(o, *choice.target, used, console, o.csv ? &csv : nullptr);
    }
    if (status == kOutputClosedStatus)
        return ended(status);
    if (status == kStoppedStatus && stopSignal() != 0) {
        // Ended as the signal ends a program, so that the shell sees it.
        std::signal(stopSignal(), SIG_DFL);
        std::raise(stopSignal());
    }
    return status;
}
