#pragma once

#include "cli/service.h"
#include "cli/sink.h"
#include "mqtt/qt/mqttpublisher.h"

#include <QTimer>

#include <cstdio>
#include <map>
#include <memory>
#include <string>

namespace rn::cli {

// A poll's readings on an MQTT broker: each good reading as the sensor's state, the sensor's
// availability, and the Home Assistant discovery of every sensor polled.
class MqttSink : public ReadingSink {
public:
    // options without its bus: the poll names it at start. Quiet, it says nothing: none of what
    // it says makes the poll's status fail.
    MqttSink(MqttOptions options, std::FILE *err, bool journal, bool quiet);
    ~MqttSink() override;

    void start(const std::string &bus, std::span<const std::uint8_t> addresses,
        std::chrono::milliseconds apart) override;
    void reading(const Reading &reading) override;
    void availability(std::uint8_t address, bool online) override;
    // Says offline on the bridge's topic and disconnects, waiting a couple of seconds at most.
    void finish() override;
    std::string fault() const override;

private:
    // How long a broker may take to be reached before the poll says it is not.
    static constexpr int kUnreachedAfter = 5000; // ms
    // A broker that went away once reached: longer, so that its restart is no news.
    static constexpr int kAwayAfter = 10000; // ms

    void say(const std::string &text, Priority priority) const;

    MqttOptions m_options;
    std::FILE *m_err;
    bool m_journal;
    bool m_quiet;
    std::unique_ptr<MqttPublisher> m_publisher;
    std::string m_failure;
    bool m_unreached = false; // said not reached, not yet said reached
    QTimer m_away; // from the start or a loss, until the broker is reached
    std::string m_awayWhat = "is not reached yet";
    std::map<std::uint8_t, bool> m_online; // what was said of each sensor
    std::size_t m_unsent = 0;
    std::size_t m_unacknowledged = 0; // sent, but not acknowledged when the bridge stopped
};

} // namespace rn::cli
