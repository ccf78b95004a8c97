/*
 * Feeds a poll's addresses and readings into one registry, which the server's callback renders as
 * text when asked.
 */
#include "cli/metricssink.h"

namespace rn::cli {

// The callback reaches m_registry through `this`; the registry is declared first, so it outlives
// the server.
MetricsSink::MetricsSink() : m_server([this] { return m_registry.render(); }) { }

bool MetricsSink::listen(const ListenAddress &address, QString *error)
{
    if (m_server.listen(address.host, address.port))
        return true;
    *error = m_server.errorString();
    return false;
}

void MetricsSink::start(
    const std::string &bus, std::span<const std::uint8_t> addresses, std::chrono::milliseconds)
{
    for (const std::uint8_t a : addresses)
        m_registry.configure(bus, a);
}

void MetricsSink::reading(const Reading &reading)
{
    m_registry.record(reading);
}

} // namespace rn::cli
