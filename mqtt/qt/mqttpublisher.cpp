#include "mqtt/qt/mqttpublisher.h"

#include <QSocketNotifier>

#include <mosquitto.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include <netdb.h>

namespace rn {

namespace {

constexpr int keepaliveSeconds = 30;
constexpr int qos = 1;

void initLibraryOnce()
{
    static const int rc = mosquitto_lib_init();
    (void)rc;
}

MqttPublisher *self(void *userdata)
{
    return static_cast<MqttPublisher *>(userdata);
}

} // namespace

// The thread of a lookup tells its publisher the result only while the publisher has not gone.
struct MqttPublisher::Lookup {
    std::mutex mutex;
    MqttPublisher *publisher;
};

MqttPublisher::MqttPublisher(MqttOptions options, QObject *parent)
    : QObject(parent), m_options(std::move(options)), m_delay(m_options.reconnectMin)
{
    initLibraryOnce();
    m_miscTimer.setInterval(1000);
    connect(&m_miscTimer, &QTimer::timeout, this, [this] {
        if (m_state == State::Connected && !readSocket())
            return;
        afterIo(mosquitto_loop_misc(m_mosq));
    });
    m_reconnectTimer.setSingleShot(true);
    connect(&m_reconnectTimer, &QTimer::timeout, this, &MqttPublisher::connectNow);
    m_stopTimer.setSingleShot(true);
    connect(&m_stopTimer, &QTimer::timeout, this, &MqttPublisher::finishStop);
}

MqttPublisher::~MqttPublisher()
{
    if (m_lookup) {
        const std::lock_guard lock(m_lookup->mutex);
        m_lookup->publisher = nullptr;
    }
    unwatchSocket();
    if (m_mosq)
        mosquitto_destroy(m_mosq);
}

bool MqttPublisher::start()
{
    const MqttOptions &o = m_options;
    if (o.certFile.empty() != o.keyFile.empty()) {
        reportOnce("a client certificate needs its key, and a key its certificate");
        return false;
    }
    m_mosq = mosquitto_new(nullptr, true, this);
    if (!m_mosq) {
        reportOnce("cannot create the MQTT client");
        return false;
    }
    mosquitto_connect_callback_set(m_mosq, &MqttPublisher::onConnect);
    mosquitto_disconnect_callback_set(m_mosq, &MqttPublisher::onDisconnect);
    mosquitto_publish_callback_set(m_mosq, &MqttPublisher::onPublish);
    mosquitto_message_callback_set(m_mosq, &MqttPublisher::onMessage);

    const std::string status = o.topics.status();
    mosquitto_will_set(m_mosq, status.c_str(), 7, "offline", qos, true);
    if (!o.user.empty())
        mosquitto_username_pw_set(m_mosq, o.user.c_str(), o.password.c_str());
    if (o.broker.tls) {
        const char *caFile = o.caFile.empty() ? nullptr : o.caFile.c_str();
        const char *caPath = o.caFile.empty() ? o.caPath.c_str() : nullptr;
        const int rc = mosquitto_tls_set(m_mosq, caFile, caPath,
            o.certFile.empty() ? nullptr : o.certFile.c_str(),
            o.keyFile.empty() ? nullptr : o.keyFile.c_str(), nullptr);
        if (rc != MOSQ_ERR_SUCCESS) {
            reportOnce(QStringLiteral("cannot use the TLS files (%1): %2")
                           .arg(QString::fromStdString(caFile ? o.caFile : o.caPath),
                               QString::fromUtf8(mosquitto_strerror(rc))));
            return false;
        }
        mosquitto_tls_opts_set(m_mosq, 1 /* SSL_VERIFY_PEER */, nullptr, nullptr);
        mosquitto_tls_insecure_set(m_mosq, false);
    }
    connectNow();
    return true;
}

// The library looks the broker's name up on the calling thread: a name server that does not
// answer, or answers slowly, would hold polling up for as long at every try. The name is looked
// up on a thread first, and the library handed the addresses found, which it takes at once
// (glibc keeps no cache: the name again would wait as long again). Over TLS it needs the name
// itself, to check the broker's certificate by, and looks it up again.
void MqttPublisher::connectNow()
{
    if (m_state == State::Stopped || m_state == State::Stopping || m_state == State::LookingUp)
        return;
    m_state = State::LookingUp;
    m_lookup = std::make_shared<Lookup>();
    m_lookup->publisher = this;
    std::thread([lookup = m_lookup, host = m_options.broker.host] {
        addrinfo hints {};
        hints.ai_family = AF_UNSPEC;
        hints.ai_socktype = SOCK_STREAM;
        addrinfo *found = nullptr;
        const int error = ::getaddrinfo(host.c_str(), nullptr, &hints, &found);
        std::vector<std::string> addresses;
        for (const addrinfo *a = found; a; a = a->ai_next) {
            char text[NI_MAXHOST];
            if (::getnameinfo(
                    a->ai_addr, a->ai_addrlen, text, sizeof text, nullptr, 0, NI_NUMERICHOST)
                == 0)
                addresses.emplace_back(text);
        }
        if (found)
            ::freeaddrinfo(found);
        const std::lock_guard lock(lookup->mutex);
        if (lookup->publisher)
            QMetaObject::invokeMethod(
                lookup->publisher,
                [p = lookup->publisher, error, addresses = std::move(addresses)] {
                    p->brokerLookedUp(error, addresses);
                },
                Qt::QueuedConnection);
    }).detach();
}

void MqttPublisher::brokerLookedUp(int gaiError, const std::vector<std::string> &addresses)
{
    if (m_state != State::LookingUp)
        return; // stopped meanwhile
    m_lookup.reset();
    if (gaiError != 0 || addresses.empty()) {
        m_connectError = QString::fromLocal8Bit(::gai_strerror(gaiError ? gaiError : EAI_NONAME));
        scheduleReconnect();
        return;
    }
    m_state = State::Connecting;
    int rc = MOSQ_ERR_UNKNOWN;
    if (m_options.broker.tls) {
        rc = mosquitto_connect_async(
            m_mosq, m_options.broker.host.c_str(), m_options.broker.port, keepaliveSeconds);
    } else {
        // Each address in turn until one is under way, as the library goes through a name's.
        for (const std::string &address : addresses) {
            rc = mosquitto_connect_async(
                m_mosq, address.c_str(), m_options.broker.port, keepaliveSeconds);
            if (rc == MOSQ_ERR_SUCCESS)
                break;
        }
    }
    if (rc != MOSQ_ERR_SUCCESS) {
        // Nothing listening on loopback, or no route: the socket never opened.
        noteConnectError(rc);
        if (rc == MOSQ_ERR_TLS)
            reportOnce("the TLS set-up with the broker failed");
        scheduleReconnect();
        return;
    }
    watchSocket();
}

// False when the connection was found lost.
bool MqttPublisher::readSocket()
{
    int rc = MOSQ_ERR_SUCCESS;
    // Over TLS a record can hold more than one packet, which the socket no longer shows: read
    // until the library meets an empty socket.
    for (int i = 0; i < 64 && m_socket >= 0; ++i) {
        errno = 0;
        rc = mosquitto_loop_read(m_mosq, 1);
        if (rc != MOSQ_ERR_SUCCESS || !m_options.broker.tls || errno == EAGAIN
            || errno == EWOULDBLOCK)
            break;
    }
    afterIo(rc);
    return rc == MOSQ_ERR_SUCCESS && m_socket >= 0;
}

// Connected, the socket is read at the program's own wake-ups, not at the broker's: before each
// reading goes out and at the library's tick each second. An acknowledgement then never wakes
// the program on its own, and a lost connection or Home Assistant's birth message is seen
// within a second.
void MqttPublisher::readLazily(bool lazily)
{
    if (m_readNotifier)
        m_readNotifier->setEnabled(!lazily);
}

void MqttPublisher::watchSocket()
{
    unwatchSocket();
    m_socket = mosquitto_socket(m_mosq);
    if (m_socket < 0) {
        scheduleReconnect();
        return;
    }
    m_readNotifier = new QSocketNotifier(m_socket, QSocketNotifier::Read, this);
    connect(m_readNotifier, &QSocketNotifier::activated, this, [this] { readSocket(); });
    m_writeNotifier = new QSocketNotifier(m_socket, QSocketNotifier::Write, this);
    connect(m_writeNotifier, &QSocketNotifier::activated, this,
        [this] { afterIo(mosquitto_loop_write(m_mosq, 1)); });
    updateWriteWatch();
    m_miscTimer.start();
}

void MqttPublisher::unwatchSocket()
{
    for (QSocketNotifier **n : { &m_readNotifier, &m_writeNotifier }) {
        if (*n) {
            (*n)->setEnabled(false);
            (*n)->deleteLater(); // may be the one whose signal runs now
            *n = nullptr;
        }
    }
    m_socket = -1;
    m_miscTimer.stop();
}

void MqttPublisher::updateWriteWatch()
{
    if (m_writeNotifier)
        m_writeNotifier->setEnabled(mosquitto_want_write(m_mosq));
}

void MqttPublisher::afterIo(int rc)
{
    if (rc != MOSQ_ERR_SUCCESS
        && (m_state == State::Connecting || m_state == State::Connected
            || m_state == State::Stopping)) {
        connectionLost(rc);
        return;
    }
    updateWriteWatch();
}

// Home Assistant's birth message: under the discovery prefix, and at homeassistant/status, where
// it stays unless its own setting for it is changed too.
std::vector<std::string> MqttPublisher::birthTopics() const
{
    std::vector<std::string> topics { m_options.haPrefix + "/status" };
    if (m_options.haPrefix != "homeassistant")
        topics.push_back("homeassistant/status");
    return topics;
}

void MqttPublisher::onConnect(mosquitto *, void *userdata, int rc)
{
    self(userdata)->handleConnack(rc);
}

void MqttPublisher::onDisconnect(mosquitto *, void *userdata, int rc)
{
    self(userdata)->connectionLost(rc == 0 ? MOSQ_ERR_SUCCESS : rc);
}

void MqttPublisher::onPublish(mosquitto *, void *userdata, int mid)
{
    MqttPublisher *p = self(userdata);
    p->m_unacked.erase(mid);
    if (p->m_state == State::Stopping && mid == p->m_offlineMid)
        mosquitto_disconnect(p->m_mosq);
}

void MqttPublisher::onMessage(mosquitto *, void *userdata, const mosquitto_message *message)
{
    MqttPublisher *p = self(userdata);
    const std::string_view payload(static_cast<const char *>(message->payload),
        message->payloadlen > 0 ? message->payloadlen : 0);
    const auto births = p->birthTopics();
    if (p->m_state == State::Connected && payload == "online"
        && std::find(births.begin(), births.end(), message->topic) != births.end())
        p->sendDiscovery();
}

void MqttPublisher::handleConnack(int rc)
{
    if (rc != 0) {
        const QString why = QString::fromUtf8(mosquitto_connack_string(rc));
        m_refused = true;
        const QString where = QStringLiteral("%1:%2").arg(
            QString::fromStdString(m_options.broker.host), QString::number(m_options.broker.port));
        if (rc == 4 || rc == 5)
            reportOnce(QStringLiteral("the MQTT broker %1 refused the login: %2").arg(where, why));
        else
            reportOnce(
                QStringLiteral("the MQTT broker %1 refused the connection: %2").arg(where, why));
        return; // the broker closes the line; the loss schedules the retry at the cap
    }
    m_state = State::Connected;
    readLazily(true);
    m_delay = m_options.reconnectMin;
    m_refused = false;
    m_reported = false;

    publish(m_options.topics.status(), "online", true);
    if (m_options.haDiscovery) {
        for (const std::string &birth : birthTopics())
            mosquitto_subscribe(m_mosq, nullptr, birth.c_str(), qos);
        sendDiscovery();
    }
    for (const auto &[address, available] : m_sensors)
        if (available)
            publish(
                m_options.topics.availability(address), *available ? "online" : "offline", true);
    // The library sends again what was in flight when the line went only once this callback has
    // returned: the readings kept meanwhile go out after those, in order.
    QMetaObject::invokeMethod(this, &MqttPublisher::flushQueue, Qt::QueuedConnection);
    updateWriteWatch();
    emit connected();
}

void MqttPublisher::flushQueue()
{
    if (m_state != State::Connected)
        return;
    while (!m_queue.empty()) {
        int mid = 0;
        if (publish(m_queue.front().topic, m_queue.front().payload, false, &mid)
            != MOSQ_ERR_SUCCESS)
            break;
        m_unacked.insert(mid);
        m_queue.pop_front();
    }
    updateWriteWatch();
}

void MqttPublisher::connectionLost(int rc)
{
    if (m_state == State::Stopping) {
        finishStop();
        return;
    }
    if (m_state != State::Connecting && m_state != State::Connected)
        return;
    const bool wasConnected = m_state == State::Connected;
    noteConnectError(rc);
    unwatchSocket();
    if (rc == MOSQ_ERR_TLS) {
        m_refused = true;
        reportOnce(QStringLiteral("the TLS handshake with the MQTT broker %1:%2 failed: its "
                                  "certificate is not trusted or it refused ours")
                       .arg(QString::fromStdString(m_options.broker.host))
                       .arg(m_options.broker.port));
    }
    scheduleReconnect();
    if (wasConnected)
        emit disconnected();
}

void MqttPublisher::noteConnectError(int rc)
{
    // errno still holds what the library's system call met.
    const int err = errno;
    // No system error: a clean close, or the end of the stream inside a packet (a peer that is
    // not a broker, a web server on that port), where the library's text would be "Success".
    if (rc == MOSQ_ERR_SUCCESS || (rc == MOSQ_ERR_ERRNO && err == 0))
        m_connectError = QStringLiteral("it closed the connection");
    else if (rc == MOSQ_ERR_ERRNO)
        m_connectError = QString::fromLocal8Bit(std::strerror(err));
    else
        m_connectError = QString::fromUtf8(mosquitto_strerror(rc));
    while (m_connectError.endsWith('.'))
        m_connectError.chop(1);
}

void MqttPublisher::scheduleReconnect()
{
    m_state = State::Waiting;
    // A refusal will not mend by itself soon: try again at the longest delay only.
    const auto delay = m_refused ? m_options.reconnectMax : m_delay;
    m_reconnectTimer.start(delay);
    m_delay = std::min(m_delay * 2, m_options.reconnectMax);
}

void MqttPublisher::reportOnce(const QString &reason)
{
    m_lastError = reason;
    if (m_reported)
        return;
    m_reported = true;
    emit failed(reason);
}

int MqttPublisher::publish(
    const std::string &topic, const std::string &payload, bool retain, int *mid)
{
    const int rc = mosquitto_publish(
        m_mosq, mid, topic.c_str(), static_cast<int>(payload.size()), payload.data(), qos, retain);
    updateWriteWatch();
    return rc;
}

DiscoverySettings MqttPublisher::discoverySettings() const
{
    return { m_options.topics, m_options.haPrefix, m_options.readingsApartMs, m_options.swVersion };
}

void MqttPublisher::sendDiscovery()
{
    if (!m_options.haDiscovery)
        return;
    const DiscoverySettings settings = discoverySettings();
    for (const auto &entry : m_sensors)
        for (const RetainedMessage &m : discoveryConfigs(settings, entry.first))
            publish(m.topic, m.payload, true);
    emit discoverySent();
}

void MqttPublisher::addSensor(int address)
{
    const bool added = m_sensors.try_emplace(address).second;
    if (!added || m_state != State::Connected || !m_options.haDiscovery)
        return;
    for (const RetainedMessage &m : discoveryConfigs(discoverySettings(), address))
        publish(m.topic, m.payload, true);
}

void MqttPublisher::setAvailable(int address, bool available)
{
    m_sensors[address] = available;
    if (m_state == State::Connected)
        publish(m_options.topics.availability(address), available ? "online" : "offline", true);
}

void MqttPublisher::publishState(int address, std::string payload)
{
    if (m_state == State::Stopped || m_state == State::Stopping)
        return;
    auto topic = m_stateTopics.find(address);
    if (topic == m_stateTopics.end())
        topic = m_stateTopics.emplace(address, m_options.topics.state(address)).first;
    m_queue.push_back({ topic->second, std::move(payload) });
    // What the broker sent meanwhile first: a line found lost keeps the reading queued.
    if (m_state == State::Connected && readSocket())
        flushQueue();
    if (m_queue.size() > m_options.queueSize) {
        m_queue.pop_front();
        if (++m_dropped == 1)
            emit queueOverflowed();
    }
}

void MqttPublisher::stop()
{
    if (m_state == State::Stopped || m_state == State::Stopping)
        return;
    m_reconnectTimer.stop();
    if (m_state != State::Connected) {
        finishStop();
        return;
    }
    m_state = State::Stopping;
    readLazily(false); // the acknowledgement of the last words ends the connection
    if (publish(m_options.topics.status(), "offline", true, &m_offlineMid) != MOSQ_ERR_SUCCESS)
        mosquitto_disconnect(m_mosq);
    m_stopTimer.start(m_options.stopTimeout);
}

void MqttPublisher::finishStop()
{
    if (m_state == State::Stopped)
        return;
    const bool wasUp = m_state == State::Stopping;
    m_state = State::Stopped;
    m_stopTimer.stop();
    m_reconnectTimer.stop();
    unwatchSocket();
    if (m_mosq && wasUp)
        mosquitto_disconnect(m_mosq);
    emit stopped();
}

} // namespace rn
