#pragma once

#include "protocol/sensorprotocol.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <random>
#include <span>
#include <vector>

namespace rn::sim {

using Bytes = std::vector<std::uint8_t>;

// What became of one received frame.
enum class Verdict {
    Answered,
    Broadcast, // carried out if a write, never answered
    WrongLength,
    BadCrc,
    OtherAddress,
    Collision, // several sensors answered at once
    Dead, // addressed only to sensors that are silent
};

const char *verdictText(Verdict verdict);

struct Response {
    Verdict verdict;
    Bytes reply; // empty: the sensor stays silent
};

// The sensor's side of the protocol: registers, calibration offsets, bus address.
class Sensor {
public:
    explicit Sensor(std::uint8_t address = 1);

    std::uint8_t address() const { return m_address; }

    // Readings before the calibration offsets, in hundredths.
    void setBase(int temperature, int humidity);
    int baseTemperature() const { return m_baseTemperature; }
    int baseHumidity() const { return m_baseHumidity; }

    // A sensor with a failed element: every reading register holds 65535, whatever the offsets.
    void setInvalidReadings(bool invalid) { m_invalid = invalid; }

    std::int16_t temperatureOffset() const { return m_temperatureOffset; }
    std::int16_t humidityOffset() const { return m_humidityOffset; }

    // Register contents: base + offset, negative values in two's complement, held to what 16
    // bits can carry (-32768 to 65535) so that an extreme offset cannot wrap around.
    std::uint16_t temperatureWord() const;
    std::uint16_t humidityWord() const;

    // One complete frame, as delimited by the silent gap on the line. A frame of a function the
    // sensor has is exactly 8 bytes; any other with a good CRC gets exception 01.
    Response handle(std::span<const std::uint8_t> frame);

private:
    Bytes readRegisters(std::uint8_t function, std::uint16_t start, std::uint16_t count) const;
    Bytes writeRegister(std::span<const std::uint8_t> frame);
    Bytes exception(std::uint8_t function, proto::ExceptionCode code) const;
    std::uint16_t registerWord(std::uint16_t reg) const;

    std::uint8_t m_address;
    int m_baseTemperature = 2500;
    int m_baseHumidity = 6000;
    std::int16_t m_temperatureOffset = 0;
    std::int16_t m_humidityOffset = 0;
    bool m_invalid = false;
};

// Slow drift around 25.00 and 60.00, in hundredths, so that polling shows change.
int driftTemperature(double seconds);
int driftHumidity(double seconds);

// Reply faults for tests; they hit every `every`-th reply (sequence numbers counted from 1).
struct Faults {
    bool corruptCrc = false;
    bool silent = false;
    std::optional<std::size_t> truncate; // keep only this many bytes
    std::size_t garbage = 0;
    std::optional<std::uint8_t> exception; // a register read refused with this code instead
    unsigned every = 1;
    // Not a reply fault: every request comes back before its reply, as from a two-wire adapter.
    bool echo = false;

    bool any() const { return corruptCrc || silent || truncate || garbage > 0 || exception; }
    bool hits(std::uint64_t seq) const { return every <= 1 || seq % every == 0; }
};

// The bytes that go on the line for reply number seq: a register read's reply replaced by the
// exception, the CRC spoiled, then cut to its first bytes, then preceded by garbage; nothing at
// all when silent.
Bytes applyFaults(const Bytes &reply, const Faults &faults, std::uint64_t seq, std::mt19937 &rng);

} // namespace rn::sim
