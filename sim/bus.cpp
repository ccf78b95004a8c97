/*
 * Simulates sensors sharing one line: a request goes to the members it addresses, and their
 * replies are merged into what the line would carry. Bus::handle turns away short or corrupt
 * frames before any sensor sees them, counts requests and replies per member, and settles on one
 * verdict. The request count drives a member's lifetime, and the reply count feeds back into
 * setReadings when the plan steps.
 */
#include "sim/bus.h"

#include "protocol/crc16.h"
#include "protocol/sensorprotocol.h"

#include <algorithm>
#include <charconv>

namespace rn::sim {

namespace {

std::optional<unsigned> addressOf(std::string_view text)
{
    unsigned value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    // The whole text must be digits: "5x", "+5" and an empty item are refused.
    if (text.empty() || ec != std::errc() || end != text.data() + text.size()
        || value < proto::kMinAddress || value > proto::kMaxAddress)
        return std::nullopt;
    return value;
}

} // namespace

std::optional<std::vector<std::uint8_t>> parseAddressList(std::string_view text)
{
    std::vector<std::uint8_t> out;
    bool seen[256] = {};
    while (true) {
        const auto comma = text.find(',');
        const std::string_view item = text.substr(0, comma);
        const auto dash = item.find('-');
        const auto first = addressOf(item.substr(0, dash));
        // A single address is a range of one. Where the limits allow, "4-6,9" gives 4, 5, 6 and 9,
        // while "6-4" and "4-6,5" are refused.
        const auto last = dash == std::string_view::npos ? first : addressOf(item.substr(dash + 1));
        if (!first || !last || *last < *first)
            return std::nullopt;
        for (unsigned a = *first; a <= *last; ++a) {
            if (seen[a])
                return std::nullopt;
            seen[a] = true;
            out.push_back(static_cast<std::uint8_t>(a));
        }
        if (comma == std::string_view::npos)
            return out;
        text.remove_prefix(comma + 1);
    }
}

std::string addressText(std::span<const std::uint8_t> addresses, const char *separator)
{
    std::string out;
    for (const std::uint8_t a : addresses)
        out += (out.empty() ? "" : separator) + std::to_string(a);
    return out;
}

bool Lifetime::alive(std::uint64_t request) const
{
    // Requests count from 1. With answers 3 and silentFor 2, requests 1 to 3 are answered, 4 and 5
    // are not, and from 6 on they are again; without silentFor the silence is final.
    return request <= answers || (silentFor && request - answers > *silentFor);
}

Bus::Bus(std::span<const std::uint8_t> addresses)
{
    for (const std::uint8_t a : addresses)
        m_members.push_back({ Sensor(a), {} });
}

void Bus::setReadings(const ReadingPlan &plan, double seconds)
{
    for (std::size_t n = 0; n < m_members.size(); ++n) {
        Member &m = m_members[n];
        const double t = seconds + kDriftLeadSeconds * double(n);
        // A stepping plan adds one per reply sent and starts over after 100: 99 replies add 99,
        // 100 add 0.
        const int shift = kNeighbourStep * int(n) + (plan.step ? int(m.replies % 100) : 0);
        m.sensor.setBase(shift + (plan.temperature ? *plan.temperature : driftTemperature(t)),
            shift + (plan.humidity ? *plan.humidity : driftHumidity(t)));
    }
}

BusResponse Bus::handle(std::span<const std::uint8_t> frame)
{
    // Also guarantees that frame[0] exists below.
    if (frame.size() < 4)
        return { Verdict::WrongLength, {}, {}, {} };
    if (!crcMatches(frame))
        return { Verdict::BadCrc, {}, {}, {} };

    BusResponse out { Verdict::OtherAddress, {}, {}, {} };
    std::vector<Bytes> replies;
    bool broadcast = false;
    bool wrongLength = false;
    for (Member &m : m_members) {
        const std::uint8_t to = frame[0];
        if (to != m.sensor.address() && to != proto::kAnyAddress && to != proto::kBroadcast)
            continue;
        // Counted for silent members too, otherwise a silence could never run out.
        if (!m.lifetime.alive(++m.heard)) {
            out.dead.push_back(m.sensor.address());
            continue;
        }
        Response o = m.sensor.handle(frame);
        broadcast = broadcast || o.verdict == Verdict::Broadcast;
        wrongLength = wrongLength || o.verdict == Verdict::WrongLength;
        if (!o.reply.empty()) {
            ++m.replies;
            out.from.push_back(m.sensor.address());
            replies.push_back(std::move(o.reply));
        }
    }

    // Replies outrank the rest, and Dead is the verdict only when nothing else was noted; the dead
    // list is filled either way.
    if (replies.size() > 1) {
        out.verdict = Verdict::Collision;
        out.reply = collide(replies);
    } else if (replies.size() == 1) {
        out.verdict = Verdict::Answered;
        out.reply = std::move(replies.front());
    } else if (broadcast) {
        out.verdict = Verdict::Broadcast;
    } else if (wrongLength) {
        out.verdict = Verdict::WrongLength;
    } else if (!out.dead.empty()) {
        out.verdict = Verdict::Dead;
    }
    return out;
}

Bytes collide(std::span<const Bytes> replies)
{
    std::size_t length = 0;
    for (const Bytes &r : replies)
        length = std::max(length, r.size());
    // An idle line reads as ones and a zero bit wins: 0x0F and 0x3C give 0x0C. Past the end of a
    // shorter reply the longer one stands unchanged.
    Bytes out(length, 0xFF);
    for (const Bytes &r : replies)
        for (std::size_t i = 0; i < r.size(); ++i)
            out[i] &= r[i];
    // Identical replies merge into a valid frame; the last byte is inverted so that a collision
    // does not pass the CRC check.
    if (!out.empty() && crcMatches(out))
        out.back() ^= 0xFF;
    return out;
}

} // namespace rn::sim
