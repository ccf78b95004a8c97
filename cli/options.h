#pragma once

#include <iterator>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace rn::cli {

enum class Command { Read, Poll, ReadAddress, SetAddress, SetOffset, Scan, Ports };

// The baud rates a sensor can be set to.
inline constexpr int kBauds[] = { 1200, 2400, 4800, 9600, 14400, 19200 };

struct Options {
    Command command = Command::Read;

    std::optional<std::string> device;
    std::optional<int> port;
    std::optional<int> baud;
    std::optional<int> address; // read and poll: the first of the list
    std::optional<int> timeoutMs; // unset: what the line needs
    std::optional<int> retries;
    int function = 3;
    bool json = false;
    bool quiet = false;
    bool verbose = false; // every frame on standard error

    // poll
    int intervalMs = 1000;
    std::optional<long long> count;
    std::optional<std::string> csv;
    std::optional<std::string> influx; // "-": standard output
    std::optional<int> gapMs; // read and poll, between exchanges; unset: the line's silence
    int maxBackoffS = 60;
    std::optional<std::string> metricsListen;

    // MQTT, for poll
    std::optional<std::string> mqttUrl;
    std::optional<std::string> mqttUser;
    std::optional<std::string> mqttPasswordFile;
    std::optional<std::string> mqttCaFile;
    std::optional<std::string> mqttCert;
    std::optional<std::string> mqttKey;
    std::string mqttPrefix = "rn6402k";
    std::string haPrefix = "homeassistant";
    bool haDiscovery = true;
    int mqttQueue = 10000;

    std::optional<std::string> config; // the file the options were read from

    // set-address
    int newAddress = 0;

    // set-offset
    bool humidityOffset = false;
    float offset = 0; // hundredths, as the window's entry field takes them

    // scan
    std::vector<int> bauds { std::begin(kBauds), std::end(kBauds) };
    // The addresses the command works on: read and poll the --address list (1 unless given),
    // scan the --addresses list (1-247 unless given).
    std::vector<int> addresses;
    bool allAddresses = false; // the address scan at every rate, not only where several answer

    // The sensor addressed: --address, else 1.
    int sensorAddress() const { return address.value_or(1); }
};

struct Parsed {
    enum class Kind { Run, Help, Version, UsageError };
    Kind kind = Kind::UsageError;
    Options options;
    std::string error; // for UsageError: what is wrong, in a sentence
    std::optional<Command> helpFor; // for Help: `poll --help` is poll's alone
};

// The arguments after the program's name; with --config FILE, that file's options under the
// command line's.
Parsed parseCommandLine(std::span<const std::string> args);

// The --help text: all of it, or one command's.
std::string helpText(std::optional<Command> command = std::nullopt);

} // namespace rn::cli
