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
    std::optional<int> address;
    std::optional<int> timeoutMs;
    std::optional<int> retries;
    int function = 3;
    bool json = false;
    bool quiet = false;
    bool verbose = false; // every frame on standard error

    // poll
    int intervalMs = 1000;
    std::optional<long long> count;
    std::optional<std::string> csv;

    // set-address
    int newAddress = 0;

    // set-offset
    bool humidityOffset = false;
    float offset = 0; // hundredths, as the window's entry field takes them

    // scan
    std::vector<int> bauds { std::begin(kBauds), std::end(kBauds) };
    std::vector<int> addresses; // 1-247 unless given
    bool allAddresses = false; // the address scan at every rate, not only where several answer

    // The sensor addressed: --address, else 1.
    int sensorAddress() const { return address.value_or(1); }
};

struct Parsed {
    enum class Kind { Run, Help, Version, UsageError };
    Kind kind = Kind::UsageError;
    Options options;
    std::string error; // for UsageError: what is wrong, in a sentence
};

// The arguments after the program's name.
Parsed parseCommandLine(std::span<const std::string> args);

// The whole --help text.
const char *helpText();

} // namespace rn::cli
