/*
 * Finds the broker password in the first source that applies: a named file, the environment
 * variable, then the systemd credential. The credential is read by a second call with its path as
 * the named file, so both get the same checks. Having no source at all is no error: the result
 * comes back with all its members empty.
 */
#include "mqtt/password.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sys/stat.h>

namespace rn {

PasswordResult readMqttPassword(const std::optional<std::string> &file)
{
    PasswordResult result;
    if (!file) {
        // A variable that is set but empty still counts as a password and ends the search.
        if (const char *value = std::getenv(mqttPasswordVariable)) {
            result.password = value;
            return result;
        }
        // A service given the file with LoadCredential= (its dynamic user could not read it
        // where root keeps it) finds it in the folder systemd names.
        const char *credentials = std::getenv("CREDENTIALS_DIRECTORY");
        if (!credentials || !*credentials)
            return result;
        const std::string credential = std::string(credentials) + "/" + mqttPasswordCredential;
        struct stat st { };
        // A credential that is not there means none was given, whereas a named file that is
        // missing is an error below.
        if (::stat(credential.c_str(), &st) != 0)
            return result;
        return readMqttPassword(credential);
    }
    struct stat st { };
    if (::stat(file->c_str(), &st) != 0) {
        result.error = "cannot read the MQTT password file " + *file + ": " + std::strerror(errno);
        return result;
    }
    // Checked before opening, since opening a FIFO would block until something writes to it.
    if (!S_ISREG(st.st_mode)) {
        result.error = "the MQTT password file " + *file + " is not a file";
        return result;
    }
    std::ifstream in(*file, std::ios::binary);
    if (!in) {
        result.error = "cannot read the MQTT password file " + *file + ": " + std::strerror(errno);
        return result;
    }
    std::string line;
    std::getline(in, line);
    // getline removes only the newline, so a file with CRLF line ends would leave a carriage
    // return in the password.
    if (!line.empty() && line.back() == '\r')
        line.pop_back();
    if (line.empty()) {
        result.error = "the MQTT password file " + *file + " has no password on its first line";
        return result;
    }
    result.password = line;
    // Any permission bit counts, and the password is still returned beside the warning. Mode 0640
    // sets group but not others, and is reported as open to its group.
    const bool group = st.st_mode & S_IRWXG;
    const bool others = st.st_mode & S_IRWXO;
    if (group || others) {
        char mode[8];
        std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(st.st_mode & 07777));
        result.warning = "warning: the MQTT password file " + *file + " (mode " + mode
            + ") is open to "
            + (group && others ? "its group and other users"
                    : group    ? "its group"
                               : "other users")
            + "; chmod 600 it";
    }
    return result;
}

} // namespace rn
