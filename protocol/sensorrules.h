#pragma once

#include "protocol/frame.h"

#include <cstdint>

// Who answers a request. Two rules are the sensor's own, not Modbus: every sensor answers a
// request to 250 with its own address in the reply, and an address change is answered from the
// new address.
namespace rn {

// How a reply is judged: by the request's function code, or as a register read whatever its
// code (the measurement query sends the function typed into its field).
enum class ReplyRule { ByFunction, RegisterRead };

// The request changes the sensor's bus address.
bool isAddressChange(const RequestFrame &request, ReplyRule rule = ReplyRule::ByFunction);
// The address a good reply comes from: the request's, the new one for an address change; 250
// stands for any.
std::uint8_t answeringAddress(const RequestFrame &request, ReplyRule rule = ReplyRule::ByFunction);
// A good reply may come from another address than the request went to, so it says who answered.
bool anyAddressAnswers(const RequestFrame &request, ReplyRule rule = ReplyRule::ByFunction);

} // namespace rn
