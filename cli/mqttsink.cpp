#include "cli/mqttsink.h"

#include "cli/service.h"
#include "reading/format.h"

#include <QEventLoop>
#include <QTimer>

#include <algorithm>
#include <limits>

namespace rn::cli {

namespace {

// The publisher gives up on the broker's answer after its own stop timeout; this is a bound
// beyond that, so that the program ends even if the library never calls back.
constexpr int kStopBoundMs = 3000;

} // namespace

MqttSink::MqttSink(MqttOptions options, std::FILE *err, bool journal, bool quiet)
    : m_options(std::move(options)), m_err(err), m_journal(journal), m_quiet(quiet)
{
}

MqttSink::~MqttSink() = default;

void MqttSink::say(const std::string &text, Priority priority) const
{
    if (m_quiet)
        return;
    std::fprintf(
        m_err, "%srn6402k-cli: %s\n", priorityPrefix(priority, m_journal).c_str(), text.c_str());
    std::fflush(m_err);
}

void MqttSink::start(const std::string &bus, std::span<const std::uint8_t> addresses,
    std::chrono::milliseconds apart)
{
    MqttOptions options = m_options;
    options.topics.bus = bus;
    options.readingsApartMs = static_cast<int>(
        std::min<std::chrono::milliseconds::rep>(apart.count(), std::numeric_limits<int>::max()));
    m_publisher = std::make_unique<MqttPublisher>(std::move(options));
    QObject::connect(
        m_publisher.get(), &MqttPublisher::failed, m_publisher.get(), [this](const QString &why) {
            m_failure = why.toStdString();
            say(m_failure, Priority::Error);
        });
    QObject::connect(m_publisher.get(), &MqttPublisher::queueOverflowed, m_publisher.get(), [this] {
        say("the MQTT queue is full (" + std::to_string(m_options.queueSize)
                + " readings while the broker is away): the oldest are dropped",
            Priority::Warning);
    });
    // A broker that is not there (a wrong name or port, or down) is said once, not only in the
    // summary at the end; the readings wait in the queue meanwhile.
    const std::string broker = m_options.broker.host + ":" + std::to_string(m_options.broker.port);
    // Said when it has stayed away a while, at the start and whenever it went later, once each
    // time, with why the last try failed.
    m_away.setSingleShot(true);
    m_away.setInterval(kUnreachedAfter);
    QObject::connect(&m_away, &QTimer::timeout, m_publisher.get(), [this, broker] {
        if (m_publisher->isConnected() || !m_failure.empty() || m_unreached)
            return;
        m_unreached = true;
        const std::string why = m_publisher->connectError().toStdString();
        say("the MQTT broker " + broker + " " + m_awayWhat + (why.empty() ? "" : " (" + why + ")")
                + "; readings wait for it (up to " + std::to_string(m_options.queueSize)
                + "), and it is tried again meanwhile",
            Priority::Warning);
    });
    m_away.start();
    QObject::connect(
        m_publisher.get(), &MqttPublisher::connected, m_publisher.get(), [this, broker] {
            m_away.stop();
            if (std::exchange(m_unreached, false))
                say("the MQTT broker " + broker + " is reached", Priority::Notice);
        });
    QObject::connect(m_publisher.get(), &MqttPublisher::disconnected, m_publisher.get(), [this] {
        m_awayWhat = "went away";
        m_away.start(kAwayAfter);
    });
    for (const std::uint8_t a : addresses)
        m_publisher->addSensor(a);
    m_publisher->start();
}

void MqttSink::reading(const Reading &r)
{
    if (!m_publisher)
        return;
    // A failed read has no values for Home Assistant to show: it counts in availability only.
    if (!r.ok())
        return;
    // Online before the state that shows it, on the first answer and on coming back alike.
    if (const auto known = m_online.find(r.address); known == m_online.end() || !known->second)
        availability(r.address, true);
    m_publisher->publishState(r.address, readingJson(r));
}

void MqttSink::availability(std::uint8_t address, bool online)
{
    if (!m_publisher)
        return;
    // Said already, by the reading that brought the sensor back.
    if (const auto known = m_online.find(address);
        known != m_online.end() && known->second == online)
        return;
    m_online[address] = online;
    m_publisher->setAvailable(address, online);
}

void MqttSink::finish()
{
    if (!m_publisher)
        return;
    m_unsent = m_publisher->queued();
    bool stopped = false;
    QEventLoop loop;
    QObject::connect(m_publisher.get(), &MqttPublisher::stopped, &loop, [&] {
        stopped = true;
        loop.quit();
    });
    m_publisher->stop();
    if (!stopped) {
        QTimer::singleShot(kStopBoundMs, &loop, &QEventLoop::quit);
        loop.exec();
    }
    m_unacknowledged = m_publisher->unacknowledged();
}

std::string MqttSink::fault() const
{
    std::string out = m_failure;
    // The broker's own words may end in a full stop; the summary goes on after them.
    while (!out.empty() && out.back() == '.')
        out.pop_back();
    const auto add = [&](std::uint64_t count, const char *what) {
        if (count > 0)
            out += (out.empty() ? "" : ", ") + std::to_string(count)
                + (count == 1 ? " MQTT reading " : " MQTT readings ") + what;
    };
    add(m_publisher ? m_publisher->dropped() : 0, "dropped");
    add(m_unsent, "not sent");
    add(m_unacknowledged, "not acknowledged by the broker");
    return out;
}

} // namespace rn::cli
