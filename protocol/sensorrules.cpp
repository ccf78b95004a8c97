/*
 * Works out from a request's function and register which address its reply should come from.
 */
#include "protocol/sensorrules.h"

#include "protocol/sensorprotocol.h"

namespace rn {

bool isAddressChange(const RequestFrame &request, ReplyRule rule)
{
    // Under RegisterRead even function 0x06 counts as a read, never as an address change.
    return rule == ReplyRule::ByFunction && request[1] == proto::kWriteSingle
        && proto::word(&request[2]) == proto::kAddressRegister;
}

std::uint8_t answeringAddress(const RequestFrame &request, ReplyRule rule)
{
    return isAddressChange(request, rule) ? request[5] : request[0];
}

bool anyAddressAnswers(const RequestFrame &request, ReplyRule rule)
{
    return request[0] == proto::kAnyAddress || isAddressChange(request, rule);
}

} // namespace rn
