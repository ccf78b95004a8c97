#pragma once

#include "mqtt/topics.h"

#include <string>
#include <vector>

namespace rn {

struct DiscoverySettings {
    Topics topics;
    std::string haPrefix = "homeassistant";
    // The longest a sensor's good readings can be apart: its values expire after three of that.
    int readingsApartMs = 1000;
    std::string swVersion;
};

struct RetainedMessage {
    std::string topic;
    std::string payload;
};

// The Home Assistant discovery configs of one sensor: a temperature and a humidity entity that
// read the state JSON and are available only while both the bridge and the sensor are.
std::vector<RetainedMessage> discoveryConfigs(const DiscoverySettings &settings, int address);

// Whole seconds, rounded up, never below 1.
int expireAfterSeconds(int readingsApartMs);

} // namespace rn
