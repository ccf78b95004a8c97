/*
 * Joins prefix, bus and, for one device, its decimal address with slashes: address 5 on bus b
 * gives prefix/b/5/state.
 */
#include "mqtt/topics.h"

namespace rn {

std::string Topics::status() const
{
    return prefix + '/' + bus + "/status";
}

std::string Topics::state(int address) const
{
    return prefix + '/' + bus + '/' + std::to_string(address) + "/state";
}

std::string Topics::availability(int address) const
{
    return prefix + '/' + bus + '/' + std::to_string(address) + "/availability";
}

} // namespace rn
