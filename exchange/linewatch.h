#pragma once

#include "model/window.h"
#include "protocol/frame.h"
#include "protocol/outcome.h"

#include <cstdint>
#include <optional>
#include <span>
#include <string>

namespace rn {

// A request went out. The exchange still open is decided first, on what came for it; then the
// new one's deadline starts.
void exchangeStarted(Window &w, const RequestFrame &request, ReplyRule rule);
// Bytes the serial component took in; true when they decided the exchange.
bool exchangeBytes(Window &w, std::span<const std::uint8_t> bytes);
// The deadline passed; true when it decided an exchange.
bool exchangeDeadline(Window &w);
// The device vanished.
void exchangeLost(Window &w);

} // namespace rn
