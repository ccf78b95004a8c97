/*
 * Turns the text of a broker URL into a host, a port and a TLS flag, or into a message for the
 * user. The scheme sets the default port and the TLS flag first; what follows it is then split
 * into host and port, and a port that is given replaces the default. Each rejection goes through
 * failure(), which leaves url empty.
 */
#include "mqtt/brokerurl.h"

#include <charconv>

namespace rn {

namespace {

BrokerUrlResult failure(std::string_view text, std::string_view why)
{
    return { std::nullopt, "bad MQTT broker \"" + std::string(text) + "\": " + std::string(why) };
}

} // namespace

BrokerUrlResult parseBrokerUrl(std::string_view text)
{
    BrokerUrl url;
    std::string_view rest;
    if (text.starts_with("mqtt://")) {
        rest = text.substr(7);
        url.port = 1883;
    } else if (text.starts_with("mqtts://")) {
        rest = text.substr(8);
        url.port = 8883;
        url.tls = true;
    } else {
        return failure(text, "expected mqtt://host[:port] or mqtts://host[:port]");
    }
    if (rest.ends_with('/'))
        rest.remove_suffix(1);
    if (rest.find_first_of("/?#@") != std::string_view::npos)
        return failure(text, "only a host and a port are allowed (no path, user or query)");

    std::string_view host = rest;
    std::string_view port;
    if (rest.starts_with('[')) {
        const auto close = rest.find(']');
        if (close == std::string_view::npos)
            return failure(text, "unclosed '[' in the host");
        // For [::1]:1884, close is 4: the host is ::1 and after is :1884.
        host = rest.substr(1, close - 1);
        const auto after = rest.substr(close + 1);
        if (!after.empty()) {
            if (after.front() != ':')
                return failure(text, "expected ':port' after the host");
            port = after.substr(1);
            if (port.empty())
                return failure(text, "empty port");
        }
    } else if (const auto colon = rest.rfind(':'); colon != std::string_view::npos) {
        host = rest.substr(0, colon);
        port = rest.substr(colon + 1);
        // The split was at the last colon, so one left in the host means an unbracketed IPv6
        // address whose last group was taken for the port.
        if (host.find(':') != std::string_view::npos)
            return failure(text, "an IPv6 host goes in brackets: [::1]");
        if (port.empty())
            return failure(text, "empty port");
    }
    if (host.empty())
        return failure(text, "no host");
    if (!port.empty()) {
        int value = 0;
        const auto [end, ec] = std::from_chars(port.data(), port.data() + port.size(), value);
        // from_chars stops at the first character that is no digit, so the check on end is what
        // refuses 1883x; a value too large for int shows in ec.
        if (ec != std::errc() || end != port.data() + port.size() || value < 1 || value > 65535)
            return failure(text, "the port must be a number from 1 to 65535");
        url.port = value;
    }
    url.host = std::string(host);
    return { url, {} };
}

} // namespace rn
