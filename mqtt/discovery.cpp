/*
 * Builds the retained messages that announce one sensor to Home Assistant, one for each entry in a
 * table of entities. The device, origin and availability parts are built once and repeated in each
 * payload, and the shared device identifier is what groups the entities under one device. The same
 * id prefix also forms each entity's unique id and its config topic, so changing how it is built
 * makes Home Assistant see new entities.
 */
#include "mqtt/discovery.h"

#include "reading/busid.h"
#include "reading/format.h"

namespace rn {

namespace {

struct Entity {
    const char *key; // in the state JSON and in the unique id
    const char *name;
    const char *deviceClass;
    const char *unit;
};

constexpr Entity entities[] = {
    { "temperature", "Temperature", "temperature", "°C" },
    { "humidity", "Humidity", "humidity", "%" },
};

// Quotes the value too, so numbers, arrays and objects (expire_after, availability, device) are
// appended by hand instead.
std::string field(const char *name, const std::string &value)
{
    return jsonString(name) + ':' + jsonString(value);
}

} // namespace

// Rounds up by adding 999 before the division: 500 ms gives 1500, then 2499 / 1000 = 2 seconds.
// Zero or a negative interval counts as 0 and ends at the minimum of 1.
int expireAfterSeconds(int readingsApartMs)
{
    // Widened before multiplying, as three times a large int would overflow.
    const long long total = 3LL * (readingsApartMs > 0 ? readingsApartMs : 0);
    const long long seconds = (total + 999) / 1000;
    return seconds < 1 ? 1 : static_cast<int>(seconds);
}

std::vector<RetainedMessage> discoveryConfigs(const DiscoverySettings &settings, int address)
{
    const Topics &topics = settings.topics;
    // The prefix in the ids, so that two bridges told apart by their prefixes (two hosts whose
    // adapters are both ttyUSB0) are two devices to Home Assistant; the default gives rn6402k_.
    const std::string deviceId
        = reduceToId(topics.prefix) + '_' + topics.bus + '_' + std::to_string(address);
    const std::string deviceBlock = "{\"identifiers\":[" + jsonString(deviceId) + "],"
        + field("name", "RN6402K " + topics.bus + ' ' + std::to_string(address)) + ','
        + field("model", "RN6402K") + ',' + field("sw_version", settings.swVersion) + '}';
    const std::string originBlock
        = "{" + field("name", "rn6402k-cli") + ',' + field("sw_version", settings.swVersion) + '}';
    // Two topics, the bridge's and the sensor's; with availability_mode "all" below, either one
    // saying offline makes the entity unavailable.
    const std::string availability = "[{" + field("topic", topics.status()) + "},{"
        + field("topic", topics.availability(address)) + "}]";

    std::vector<RetainedMessage> out;
    for (const Entity &e : entities) {
        const std::string uniqueId = deviceId + '_' + e.key;
        std::string json = "{";
        json += field("name", e.name) + ',';
        json += field("unique_id", uniqueId) + ',';
        json += field("state_topic", topics.state(address)) + ',';
        // For the first entity this gives {{ value_json.temperature }}, so the key must match the
        // member name in the state JSON exactly.
        json += field("value_template", std::string("{{ value_json.") + e.key + " }}") + ',';
        json += field("device_class", e.deviceClass) + ',';
        json += field("state_class", "measurement") + ',';
        json += field("unit_of_measurement", e.unit) + ',';
        json += "\"availability\":" + availability + ',';
        json += field("availability_mode", "all") + ',';
        json += field("payload_available", "online") + ',';
        json += field("payload_not_available", "offline") + ',';
        json += "\"expire_after\":" + std::to_string(expireAfterSeconds(settings.readingsApartMs))
            + ',';
        json += "\"device\":" + deviceBlock + ',';
        json += "\"origin\":" + originBlock;
        json += '}';
        out.push_back({ settings.haPrefix + "/sensor/" + uniqueId + "/config", std::move(json) });
    }
    return out;
}

} // namespace rn
