#include "mqtt/password.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sys/stat.h>

namespace rn {

PasswordResult readMqttPassword(const std::optional<std::string> &file)
{
    PasswordResult result;
    if (!file) {
        if (const char *value = std::getenv(mqttPasswordVariable))
            result.password = value;
        return result;
    }
    struct stat st { };
    if (::stat(file->c_str(), &st) != 0) {
        result.error = "cannot read the MQTT password file " + *file + ": " + std::strerror(errno);
        return result;
    }
    std::ifstream in(*file, std::ios::binary);
    if (!in) {
        result.error = "cannot read the MQTT password file " + *file + ": " + std::strerror(errno);
        return result;
    }
    std::string line;
    std::getline(in, line);
    if (!line.empty() && line.back() == '\r')
        line.pop_back();
    result.password = line;
    if (st.st_mode & (S_IRWXG | S_IRWXO))
        result.warning = "warning: the MQTT password file " + *file
            + " is open to other users (mode o+g); chmod 600 it";
    return result;
}

} // namespace rn
