// The MQTT bridge's plain values: broker addresses, bus ids, topics, discovery configs, and where
// the password comes from.
#include "mqtt/brokerurl.h"
#include "mqtt/discovery.h"
#include "mqtt/password.h"
#include "mqtt/topics.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <utility>

#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace fs = std::filesystem;

namespace {

// One row of the parser's table. When host is null, port and tls are not looked at.
struct UrlCase {
    const char *text;
    const char *host; // nullptr: an error is expected
    int port;
    bool tls;
};

// Without a port the scheme decides: 1883 for mqtt, 8883 for mqtts. A single trailing slash is
// accepted but a path is not, and 0 and 65536 lie just outside the valid ports. An IPv6 address
// needs brackets, since in "::1:1883" the port could not be told from the address; the brackets
// are not part of the host.
TEST(MqttBrokerUrl, ParsesOrSaysWhy)
{
    const UrlCase cases[] = {
        { "mqtt://broker", "broker", 1883, false },
        { "mqtts://broker", "broker", 8883, true },
        { "mqtt://10.0.0.5:1884", "10.0.0.5", 1884, false },
        { "mqtts://h.example:443/", "h.example", 443, true },
        { "mqtt://[::1]:1990", "::1", 1990, false },
        { "mqtt://[fe80::1]", "fe80::1", 1883, false },
        { "http://broker", nullptr, 0, false },
        { "broker:1883", nullptr, 0, false },
        { "mqtt://", nullptr, 0, false },
        { "mqtt://:1883", nullptr, 0, false },
        { "mqtt://broker:", nullptr, 0, false },
        { "mqtt://broker:0", nullptr, 0, false },
        { "mqtt://broker:65536", nullptr, 0, false },
        { "mqtt://broker:18x3", nullptr, 0, false },
        { "mqtt://broker/topic", nullptr, 0, false },
        { "mqtt://user@broker", nullptr, 0, false },
        { "mqtt://::1:1883", nullptr, 0, false },
        { "mqtt://[::1", nullptr, 0, false },
    };
    for (const UrlCase &c : cases) {
        SCOPED_TRACE(c.text);
        const rn::BrokerUrlResult r = rn::parseBrokerUrl(c.text);
        if (!c.host) {
            EXPECT_FALSE(r.url);
            // The error has to quote the address as it was given, so that the user can see which
            // setting is meant.
            EXPECT_NE(r.error.find(c.text), std::string::npos) << r.error;
            continue;
        }
        // Ends the test if there is no result, because the lines below dereference it.
        ASSERT_TRUE(r.url) << r.error;
        EXPECT_EQ(r.url->host, c.host);
        EXPECT_EQ(r.url->port, c.port);
        EXPECT_EQ(r.url->tls, c.tls);
    }
}

// Plain files and symlinks in a temporary directory take the place of /dev, and the by-id
// directory is passed as an argument, so the outcome does not depend on the devices of the
// machine.
TEST(MqttTopics, BusIdFromByIdNameOrBaseName)
{
    QTemporaryDir tmp;
    ASSERT_TRUE(tmp.isValid());
    const fs::path root = tmp.path().toStdString();
    const fs::path byId = root / "by-id";
    fs::create_directories(byId);
    std::ofstream(root / "ttyUSB0").put('x');
    std::ofstream(root / "ttyUSB1").put('x');
    const std::string adapter = "usb-FTDI_FT232R_USB_UART_A10K3ZQ1-if00-port0";
    // Both links lead to ttyUSB0, but only this one lies in the by-id directory, so its name is
    // the one that counts. ttyUSB1 gets no link, to show the fallback.
    fs::create_symlink(root / "ttyUSB0", byId / adapter);
    fs::create_symlink(root / "ttyUSB0", root / "rs485"); // a udev alias of the same device

    struct Case {
        std::string path;
        std::string bus;
    };
    // The path is resolved before it is compared: rs485 leads to ttyUSB0, which the by-id link
    // also reaches, so the bus is named after the adapter. A path without a match, even a missing
    // one, gives its base name with unsuitable characters replaced: "dev:weird.1" becomes
    // "dev_weird_1".
    const Case cases[] = {
        { (byId / adapter).string(), adapter },
        { (root / "ttyUSB0").string(), adapter }, // resolves to the by-id device
        { (root / "rs485").string(), adapter },
        { (root / "ttyUSB1").string(), "ttyUSB1" }, // no by-id name
        { (root / "missing").string(), "missing" },
        { "/tmp/no such/dev:weird.1", "dev_weird_1" },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(rn::busIdFromDevice(c.path, byId.string()), c.bus);
    }
}

// Letters, digits, hyphen and underscore stay; any other byte here becomes one underscore, without
// merging neighbours. In "pts/3 #+" the slash gives one and the last three characters give three.
TEST(MqttTopics, ReducedIdsAndTopicNames)
{
    EXPECT_EQ(rn::reduceToId("a-b_C9"), "a-b_C9");
    EXPECT_EQ(rn::reduceToId("pts/3 #+"), "pts_3___");
    // Two characters of three bytes each make six underscores.
    EXPECT_EQ(rn::reduceToId("温度"), "______"); // each UTF-8 byte
    // An empty id would leave an empty level in the topic, so a fixed word takes its place.
    EXPECT_EQ(rn::reduceToId(""), "bus");

    const rn::Topics t { "rn6402k", "ttyUSB0" };
    EXPECT_EQ(t.status(), "rn6402k/ttyUSB0/status");
    EXPECT_EQ(t.state(7), "rn6402k/ttyUSB0/7/state");
    EXPECT_EQ(t.availability(247), "rn6402k/ttyUSB0/247/availability");
}

// Rounding goes up to whole seconds: 334 ms gives 1002 ms and so 2, while 333 ms gives 999 ms and
// so 1. An interval of 0 still yields 1, the lowest value.
TEST(MqttDiscovery, ExpireAfterIsThreeIntervalsRoundedUp)
{
    const std::pair<int, int> cases[]
        = { { 1000, 3 }, { 1001, 4 }, { 50, 1 }, { 333, 1 }, { 334, 2 }, { 60000, 180 }, { 0, 1 } };
    for (const auto &[ms, seconds] : cases)
        EXPECT_EQ(rn::expireAfterSeconds(ms), seconds) << ms;
}

// Two bridges told apart by their prefixes are two devices; the default prefix keeps the ids
// that Home Assistant already knows.
TEST(MqttDiscovery, IdsFollowThePrefix)
{
    // In the last pair the slash becomes an underscore, because the id is a single level of the
    // discovery topic and a slash would split it in two.
    for (const auto &[prefix, id] :
        { std::pair { "rn6402k", "rn6402k_ttyUSB0_3" }, std::pair { "north", "north_ttyUSB0_3" },
            std::pair { "site/b", "site_b_ttyUSB0_3" } }) {
        const rn::DiscoverySettings settings { { prefix, "ttyUSB0" }, "homeassistant", 1000, "1" };
        const auto configs = rn::discoveryConfigs(settings, 3);
        // Temperature comes first and humidity second; the checks by index rely on that order.
        ASSERT_EQ(configs.size(), 2u);
        EXPECT_EQ(
            configs[0].topic, "homeassistant/sensor/" + std::string(id) + "_temperature/config");
        EXPECT_EQ(configs[1].topic, "homeassistant/sensor/" + std::string(id) + "_humidity/config");
    }
}

TEST(MqttDiscovery, OneConfigPerQuantityWithEveryField)
{
    // A version with a quote in it shows the JSON is escaped, not pasted.
    const rn::DiscoverySettings settings { { "site/a", "bus-1" }, "ha", 1500, "17.4.6 \"x\"" };
    const auto configs = rn::discoveryConfigs(settings, 12);
    ASSERT_EQ(configs.size(), 2u);

    struct Expect {
        const char *key;
        const char *unit;
    };
    const Expect expected[] = { { "temperature", "°C" }, { "humidity", "%" } };
    for (std::size_t i = 0; i < 2; ++i) {
        const QString key = expected[i].key;
        SCOPED_TRACE(expected[i].key);
        const QString uniqueId = "site_a_bus-1_12_" + key; // the prefix made an id
        EXPECT_EQ(configs[i].topic, ("ha/sensor/" + uniqueId + "/config").toStdString());

        QJsonParseError error;
        const QJsonDocument doc
            = QJsonDocument::fromJson(QByteArray::fromStdString(configs[i].payload), &error);
        // An unescaped quote from the version would break the document, so a clean parse is the
        // first proof of escaping; the sw_version checks below are the second.
        ASSERT_EQ(error.error, QJsonParseError::NoError) << configs[i].payload;
        const QJsonObject o = doc.object();
        EXPECT_EQ(o["unique_id"].toString(), uniqueId);
        EXPECT_EQ(o["device_class"].toString(), key);
        EXPECT_EQ(o["state_class"].toString(), "measurement");
        EXPECT_EQ(o["unit_of_measurement"].toString(), QString::fromUtf8(expected[i].unit));
        // Both entities read the same state topic, so the template picks out the field. Its name
        // has to match the key in the published state, such as "temperature".
        EXPECT_EQ(o["value_template"].toString(), "{{ value_json." + key + " }}");
        EXPECT_EQ(o["state_topic"].toString(), "site/a/bus-1/12/state");
        // With "all", Home Assistant shows the entity as available only while every listed topic
        // says so: the bridge's status and the sensor's own availability.
        EXPECT_EQ(o["availability_mode"].toString(), "all");
        const QJsonArray availability = o["availability"].toArray();
        ASSERT_EQ(availability.size(), 2);
        EXPECT_EQ(availability[0].toObject()["topic"].toString(), "site/a/bus-1/status");
        EXPECT_EQ(availability[1].toObject()["topic"].toString(), "site/a/bus-1/12/availability");
        EXPECT_EQ(o["expire_after"].toInt(), 5);
        const QJsonObject device = o["device"].toObject();
        // The identifier has no quantity in it, unlike unique_id. Being the same in both configs,
        // it makes Home Assistant group the two entities under one device.
        EXPECT_EQ(device["identifiers"].toArray().at(0).toString(), "site_a_bus-1_12");
        EXPECT_EQ(device["model"].toString(), "RN6402K");
        EXPECT_EQ(device["sw_version"].toString(), "17.4.6 \"x\"");
        EXPECT_FALSE(device["name"].toString().isEmpty());
        const QJsonObject origin = o["origin"].toObject();
        EXPECT_FALSE(origin["name"].toString().isEmpty());
        EXPECT_EQ(origin["sw_version"].toString(), "17.4.6 \"x\"");
    }
    // Both entities belong to one device.
    EXPECT_NE(configs[0].payload, configs[1].payload);
}

// Goes through the sources in order of precedence: a named file, then the environment variable,
// then the systemd credential. The environment belongs to the whole process, so the variables are
// unset again for whatever runs next.
TEST(MqttPassword, FromFileOrEnvironment)
{
    QTemporaryDir tmp;
    ASSERT_TRUE(tmp.isValid());
    const std::string file = tmp.filePath("pw").toStdString();
    // The second line is there to show that only the first one is used.
    std::ofstream(file) << "s3cret pass\nsecond line\n";

    struct Case {
        fs::perms mode;
        const char *warning; // what the warning says, or nullptr for none
    };
    // Read access for the group or for others brings a warning but not a refusal, so the password
    // is still expected in each case. The warning gives the mode in octal: owner and group read
    // make 0440.
    const Case cases[] = {
        { fs::perms::owner_read | fs::perms::owner_write, nullptr },
        { fs::perms::owner_read, nullptr },
        { fs::perms::owner_read | fs::perms::group_read, "(mode 0440) is open to its group;" },
        { fs::perms::owner_read | fs::perms::others_read, "(mode 0404) is open to other users;" },
        { fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read,
            "(mode 0444) is open to its group and other users;" },
    };
    for (const Case &c : cases) {
        fs::permissions(file, c.mode);
        const rn::PasswordResult r = rn::readMqttPassword(file);
        ASSERT_TRUE(r.password);
        // The line ending is removed, but the space inside the password is kept.
        EXPECT_EQ(*r.password, "s3cret pass");
        if (c.warning)
            EXPECT_NE(r.warning.find(c.warning), std::string::npos) << r.warning;
        else
            EXPECT_EQ(r.warning, "");
        EXPECT_TRUE(r.error.empty());
    }

    // What cannot hold a password is an error, not an empty login.
    const std::string empty = tmp.filePath("empty").toStdString();
    // The first line is empty and the second is not, so a reader that skipped blank lines would
    // wrongly find a password here.
    std::ofstream(empty) << "\nsecond line\n";
    fs::permissions(empty, fs::perms::owner_read);
    for (const auto &[path, said] : { std::pair { empty, "has no password on its first line" },
             std::pair { tmp.path().toStdString(), "is not a file" } }) {
        const rn::PasswordResult r = rn::readMqttPassword(path);
        EXPECT_FALSE(r.password) << path;
        EXPECT_NE(r.error.find(said), std::string::npos) << r.error;
    }

    const rn::PasswordResult missing = rn::readMqttPassword(tmp.filePath("none").toStdString());
    EXPECT_FALSE(missing.password);
    // The error has to contain the file's name, so that a mistyped path can be recognised.
    EXPECT_NE(missing.error.find("none"), std::string::npos);

    ::unsetenv(rn::mqttPasswordVariable);
    // nullopt means that no file was named, which sends the search on to the other sources.
    EXPECT_FALSE(rn::readMqttPassword(std::nullopt).password);
    ::setenv(rn::mqttPasswordVariable, "from env", 1);
    EXPECT_EQ(rn::readMqttPassword(std::nullopt).password.value_or(""), "from env");
    // A named file wins over the environment.
    fs::permissions(file, fs::perms::owner_read);
    EXPECT_EQ(rn::readMqttPassword(file).password.value_or(""), "s3cret pass");
    ::unsetenv(rn::mqttPasswordVariable);

    // Under systemd with LoadCredential=mqtt-password:...: the last to be asked.
    QTemporaryDir credentials;
    ASSERT_TRUE(credentials.isValid());
    ::setenv("CREDENTIALS_DIRECTORY", credentials.path().toLocal8Bit().constData(), 1);
    // The directory exists but holds no credential yet, which must count as no password.
    EXPECT_FALSE(rn::readMqttPassword(std::nullopt).password); // none given there
    const std::string credential = credentials.filePath("mqtt-password").toStdString();
    std::ofstream(credential) << "from systemd\n";
    fs::permissions(credential, fs::perms::owner_read);
    // The variable was unset above, so the credential is the only source left to supply this
    // value.
    EXPECT_EQ(rn::readMqttPassword(std::nullopt).password.value_or(""), "from systemd");
    ::setenv(rn::mqttPasswordVariable, "from env", 1);
    // The credential file is still in place, so this shows that the variable is preferred to it;
    // the next line has all three sources present and the named file wins.
    EXPECT_EQ(rn::readMqttPassword(std::nullopt).password.value_or(""), "from env");
    EXPECT_EQ(rn::readMqttPassword(file).password.value_or(""), "s3cret pass");
    ::unsetenv(rn::mqttPasswordVariable);
    ::unsetenv("CREDENTIALS_DIRECTORY");
}

} // namespace
