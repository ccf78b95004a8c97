#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace rn {

struct BrokerUrl {
    std::string host;
    int port = 0;
    bool tls = false;
};

struct BrokerUrlResult {
    std::optional<BrokerUrl> url;
    std::string error; // for the user, when url is empty
};

// mqtt://host[:port] (1883) or mqtts://host[:port] (8883); an IPv6 host in brackets.
BrokerUrlResult parseBrokerUrl(std::string_view text);

} // namespace rn
