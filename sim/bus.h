#pragma once

#include "sim/sensor.h"

#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace rn::sim {

// "7", "1-10", "1-3,7": addresses 1 to 249 in the order given, none twice; nothing if malformed.
std::optional<std::vector<std::uint8_t>> parseAddressList(std::string_view text);

// "1, 2, 3": as the log and the reply log name them.
std::string addressText(std::span<const std::uint8_t> addresses, const char *separator = ", ");

// When a sensor keeps silent. It counts the requests it hears (a good CRC and its address, 250
// or 0), carries out and answers the first `answers`, ignores the next `silentFor` (for ever
// without it), then works again with the address and offsets it had.
struct Lifetime {
    std::uint64_t answers = std::numeric_limits<std::uint64_t>::max();
    std::optional<std::uint64_t> silentFor;

    bool alive(std::uint64_t request) const; // counted from 1
};

// What the readings follow, in hundredths: fixed values, or else the drift; `step` adds one
// hundredth per reply the sensor has sent, 100 steps round.
struct ReadingPlan {
    std::optional<int> temperature;
    std::optional<int> humidity;
    bool step = false;
};

// Neighbours on the bus read apart: the n-th sensor (from 0) reads n times this much more in
// both, and its drift runs n times kDriftLeadSeconds ahead, so no two read alike.
inline constexpr int kNeighbourStep = 50; // more than either drift's swing
inline constexpr double kDriftLeadSeconds = 10;

struct BusResponse {
    Verdict verdict;
    Bytes reply; // what goes on the line: one reply, the collision of several, or nothing
    std::vector<std::uint8_t> from; // whose replies are in it
    std::vector<std::uint8_t> dead; // addressed but silent
};

// Several sensors on one line. Each keeps its own address, offsets and readings; a request
// answered by more than one puts their overlapping replies on the line as one damaged frame.
class Bus {
public:
    explicit Bus(std::span<const std::uint8_t> addresses);

    std::size_t size() const { return m_members.size(); }
    Sensor &sensor(std::size_t i) { return m_members[i].sensor; }
    const Sensor &sensor(std::size_t i) const { return m_members[i].sensor; }
    void setLifetime(std::size_t i, Lifetime lifetime) { m_members[i].lifetime = lifetime; }

    void setReadings(const ReadingPlan &plan, double seconds);

    BusResponse handle(std::span<const std::uint8_t> frame);

private:
    struct Member {
        Sensor sensor;
        Lifetime lifetime;
        std::uint64_t heard = 0;
        std::uint64_t replies = 0;
    };
    std::vector<Member> m_members;
};

// The line while several drive it: a 0 bit wins over a 1, so each byte is the AND of theirs,
// and where the shorter replies have ended (the line idles at 1) the longest goes on alone. A
// mix whose CRC happens to check gets its last byte inverted: a master must see it damaged.
Bytes collide(std::span<const Bytes> replies);

} // namespace rn::sim
