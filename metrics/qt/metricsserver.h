#pragma once

#include <QByteArray>
#include <QHostAddress>
#include <QList>
#include <QObject>
#include <QSet>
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
        // At the limit a newcomer takes the place of the one that has waited longest for its
        // request; it is closed at once only when every place is taken by an answer.
        int maxConnections = 16;
    };
    using Body = std::function<std::string()>;

    explicit MetricsServer(Body body, QObject *parent = nullptr);
    MetricsServer(Body body, Limits limits, QObject *parent = nullptr);
    ~MetricsServer() override;

    bool listen(const QHostAddress &host, quint16 port);
    QString errorString() const;
    QHostAddress serverAddress() const;
    quint16 serverPort() const;
    int connections() const { return int(m_open.size()); }

private:
    void accept();
    void take(QTcpSocket *socket);
    void drop(QTcpSocket *socket);
    void forget(QTcpSocket *socket);
    void answer(QTcpSocket *socket, const QByteArray &head);
    // withBody false: the head alone, its Content-Length still the body's (an answer to HEAD).
    void reply(QTcpSocket *socket, int status, const QByteArray &extraHeaders,
        const QByteArray &contentType, const QByteArray &body, bool withBody = true);

    Body m_body;
    Limits m_limits;
    QTcpServer *m_server;
    QSet<QTcpSocket *> m_open;
    QList<QTcpSocket *> m_waiting; // open, whole request not yet in; oldest first
};

} // namespace rn
