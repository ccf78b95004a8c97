#pragma once

#include <optional>
#include <string>

namespace rn {

inline constexpr const char *mqttPasswordVariable = "RN6402K_MQTT_PASSWORD";
// The name of the systemd credential (LoadCredential=mqtt-password:FILE) read when neither the
// file nor the variable is given.
inline constexpr const char *mqttPasswordCredential = "mqtt-password";

struct PasswordResult {
    std::optional<std::string> password; // absent: none given, or error says why
    std::string warning; // e.g. the file is readable by others
    std::string error;
};

// The broker password from a file (its first line) when one is named, else from the environment,
// else from the service's credential.
// Never from the command line, where every user's `ps` would show it.
PasswordResult readMqttPassword(const std::optional<std::string> &file);

} // namespace rn
