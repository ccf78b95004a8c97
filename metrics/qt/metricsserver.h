#pragma once

#include <QByteArray>
#include <QHostAddress>
#include <QObject>
#include <QString>

#include <chrono>
#include <functional>
#include <string>

class QTcpServer;
class QTcpSocket;

namespace rn {

// Answers `GET /metrics` with what `body` renders, and every other request with an error, on
// the caller's event loop. Nothing here waits: a client that is slow, silent or too big is
// cut off by the limits, so it cannot hold up whatever else the loop runs.
class MetricsServer : public QObject {
    Q_OBJECT
public:
    struct Limits {
        qsizetype maxHead = 8 * 1024; // request line and headers
        // From accept to the whole request in, and again to the answer sent.
        std::chrono::milliseconds deadline { 5000 };
        int maxConnections = 16; // one more is closed as soon as it is accepted
    };
    using Body = std::function<std::string()>;

    explicit MetricsServer(Body body, QObject *parent = nullptr);
    MetricsServer(Body body, Limits limits, QObject *parent = nullptr);
    ~MetricsServer() override;

    bool listen(const QHostAddress &host, quint16 port);
    QString errorString() const;
    QHostAddress serverAddress() const;
    quint16 serverPort() const;
    int connections() const { return m_connections; }

private:
    void accept();
    void take(QTcpSocket *socket);
    void answer(QTcpSocket *socket, const QByteArray &head);
    void reply(QTcpSocket *socket, int status, const QByteArray &extraHeaders,
        const QByteArray &contentType, const QByteArray &body);

    Body m_body;
    Limits m_limits;
    QTcpServer *m_server;
    int m_connections = 0;
};

} // namespace rn
