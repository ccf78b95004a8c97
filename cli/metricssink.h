#pragma once

#include "cli/sink.h"
#include "metrics/qt/listenaddress.h"
#include "metrics/qt/metricsserver.h"
#include "metrics/registry.h"

#include <QString>

namespace rn::cli {

// A poll's readings for Prometheus: the latest state of each sensor, served when scraped.
class MetricsSink : public ReadingSink {
public:
    MetricsSink();
    // False with the reason when the address cannot be bound (taken, not this machine's).
    bool listen(const ListenAddress &address, QString *error);

    void start(const std::string &bus, std::span<const std::uint8_t> addresses,
        std::chrono::milliseconds apart) override;
    void reading(const Reading &reading) override;
    void availability(std::uint8_t, bool) override { }
    void finish() override { }

private:
    MetricsRegistry m_registry;
    MetricsServer m_server;
};

} // namespace rn::cli
