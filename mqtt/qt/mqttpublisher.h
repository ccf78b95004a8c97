#pragma once

#include "mqtt/brokerurl.h"
#include "mqtt/discovery.h"

#include <QObject>
#include <QString>
#include <QTimer>

#include <chrono>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

class QSocketNotifier;
struct mosquitto;
struct mosquitto_message;

namespace rn {

struct MqttOptions {
    BrokerUrl broker;
    std::string user; // empty: no login
    std::string password;
    // TLS (mqtts): the system's CA folder unless a CA file is named; the peer is always checked.
    std::string caFile;
    std::string caPath = "/etc/ssl/certs";
    std::string certFile; // client certificate and key, both or neither
    std::string keyFile;

    Topics topics;
    bool haDiscovery = true;
    std::string haPrefix = "homeassistant";
    int readingsApartMs = 1000;
    std::string swVersion;

    std::size_t queueSize = 10000; // states kept while the broker is away
    std::chrono::milliseconds reconnectMin { 1000 };
    std::chrono::milliseconds reconnectMax { 60000 };
    std::chrono::milliseconds stopTimeout { 2000 };
};

// Publishes the bridge's status, each sensor's state and availability, and the Home Assistant
// discovery configs, on the caller's event loop (a thread only to look the broker's name up). The
// broker going away, or its name server, never blocks the caller: states wait in a bounded queue
// and go out in order on reconnect.
class MqttPublisher : public QObject {
    Q_OBJECT
public:
    explicit MqttPublisher(MqttOptions options, QObject *parent = nullptr);
    ~MqttPublisher() override;

    // Starts connecting; false (and failed() emitted) when the options cannot work at all.
    bool start();
    // Retained `offline` on the status topic, then a clean disconnect; stopped() follows.
    void stop();

    // A sensor to announce to Home Assistant (on every connect and every HA `online`).
    void addSensor(int address);
    void setAvailable(int address, bool available);
    // The state JSON as the caller writes it, its own time inside.
    void publishState(int address, std::string payload);

    bool isConnected() const { return m_state == State::Connected; }
    std::size_t queued() const { return m_queue.size(); }
    std::uint64_t dropped() const { return m_dropped; }
    // States handed to the broker that it has not acknowledged (yet): at the stop, those a
    // broker that hung or a line that was cut may never have received.
    std::size_t unacknowledged() const { return m_unacked.size(); }
    QString lastError() const { return m_lastError; }
    // Why the last try to connect failed or the connection went: "Connection refused".
    QString connectError() const { return m_connectError; }

signals:
    void connected();
    void disconnected();
    // A login or certificate the broker or the peer refused, or options that cannot work:
    // said once, however often the retry meets it again.
    void failed(const QString &reason);
    // The first time the queue overflowed; dropped() keeps counting after.
    void queueOverflowed();
    void discoverySent();
    void stopped();

private:
    // LookingUp: the broker's name is being looked up off this thread.
    enum class State { Idle, LookingUp, Connecting, Connected, Waiting, Stopping, Stopped };
    struct Lookup;

    static void onConnect(mosquitto *, void *self, int rc);
    static void onDisconnect(mosquitto *, void *self, int rc);
    static void onPublish(mosquitto *, void *self, int mid);
    static void onMessage(mosquitto *, void *self, const mosquitto_message *message);

    void connectNow();
    void brokerLookedUp(int gaiError, const std::vector<std::string> &addresses);
    void handleConnack(int rc);
    void flushQueue();
    bool readSocket();
    void readLazily(bool lazily);
    void connectionLost(int rc);
    void scheduleReconnect();
    void noteConnectError(int rc);
    void watchSocket();
    void unwatchSocket();
    void updateWriteWatch();
    void afterIo(int rc);
    void reportOnce(const QString &reason);
    DiscoverySettings discoverySettings() const;
    void sendDiscovery();
    std::vector<std::string> birthTopics() const;
    int publish(
        const std::string &topic, const std::string &payload, bool retain, int *mid = nullptr);
    void finishStop();

    MqttOptions m_options;
    mosquitto *m_mosq = nullptr;
    std::shared_ptr<Lookup> m_lookup; // the lookup under way, shared with its thread
    State m_state = State::Idle;
    QSocketNotifier *m_readNotifier = nullptr;
    QSocketNotifier *m_writeNotifier = nullptr;
    int m_socket = -1;
    QTimer m_miscTimer;
    QTimer m_reconnectTimer;
    QTimer m_stopTimer;
    std::chrono::milliseconds m_delay;
    bool m_reported = false;
    bool m_refused = false; // the last attempt met a refused login or certificate
    QString m_lastError;
    QString m_connectError;

    struct Pending {
        std::string topic;
        std::string payload;
    };
    std::deque<Pending> m_queue;
    std::uint64_t m_dropped = 0;
    std::map<int, std::optional<bool>> m_sensors; // address -> last availability said
    std::map<int, std::string> m_stateTopics; // built once: a state goes out with every reading
    int m_offlineMid = -1;
    std::set<int> m_unacked; // message ids of states sent, until the broker's PUBACK
};

} // namespace rn
