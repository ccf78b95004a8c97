#pragma once

#include "model/controls.h"
#include "protocol/outcome.h"

#include <array>
#include <cstdint>
#include <functional>
#include <optional>

namespace rn {

// What the footer tells about the line beyond the port: the exchange under way, the outcome of
// the last one, and how often each outcome came since the window opened.
struct LineWatch {
    ExchangeTracker exchange;
    // Runs while a reply is awaited; its tick is the deadline. The view drives it as it drives
    // Timer2.
    WindowTimer deadline { 0, false, 0 };
    std::optional<ExchangeOutcome> last;
    std::array<std::int32_t, kOutcomeCount> counts {};
    // Bytes that came for an exchange beyond what any reply can need.
    std::uint64_t discarded = 0;
    // Requests sent since the window opened.
    std::uint64_t requests = 0;
    // Each outcome as it is decided, with the request it answers and that request's rule.
    std::function<void(const ExchangeOutcome &, const RequestFrame &, ReplyRule)> decided;
    // The time the watch goes by; tests set their own.
    std::function<ExchangeTracker::Clock::time_point()> now
        = [] { return ExchangeTracker::Clock::now(); };
};

} // namespace rn
