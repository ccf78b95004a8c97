// Runs one publisher against mqtt://127.0.0.1:PORT for bus BUS until killed; says "connected".
#include "mqtt/qt/mqttpublisher.h"

#include <QCoreApplication>

#include <cstdio>
#include <cstdlib>

// Exits with 2 on a wrong argument count and 1 when the publisher does not start; otherwise it
// stays in the event loop.
int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    if (argc != 3)
        return 2;
    rn::MqttOptions options;
    options.broker = { "127.0.0.1", std::atoi(argv[1]), false };
    options.topics = { "rn6402k", argv[2] };
    options.haDiscovery = false;
    rn::MqttPublisher publisher(options);
    QObject::connect(&publisher, &rn::MqttPublisher::connected, [] {
        std::puts("connected");
        // Stdout into a pipe is fully buffered, so without the flush a waiting parent would not
        // see the line.
        std::fflush(stdout);
    });
    if (!publisher.start())
        return 1;
    return app.exec();
}
