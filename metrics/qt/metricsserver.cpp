/*
 * Runs a small HTTP server on the Qt event loop, one request to a connection. A new socket goes
 * from accept to take, which files it in m_open and m_waiting, starts its deadline and gathers
 * bytes until the head is complete or too long. It then leaves m_waiting, the status is chosen,
 * and reply writes the response and begins the close. However a socket ends, forget takes it out
 * of both collections, so m_waiting stays a subset of m_open and the connection limit counts
 * right.
 */
#include "metrics/qt/metricsserver.h"

#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

#include <memory>

namespace rn {

namespace {

// Covers the statuses sent below; a new one needs a case here, or it goes out with the phrase
// "Error".
QByteArray reason(int status)
{
    switch (status) {
    case 200:
        return "OK";
    case 400:
        return "Bad Request";
    case 404:
        return "Not Found";
    case 405:
        return "Method Not Allowed";
    case 413:
        return "Content Too Large";
    case 431:
        return "Request Header Fields Too Large";
    case 505:
        return "HTTP Version Not Supported";
    }
    return "Error";
}

// Where the head ends (past its blank line), or -1 while it has not.
qsizetype headEnd(const QByteArray &bytes)
{
    // The earlier of the two blank-line forms wins, so one in bytes after the head does not move
    // the end. In "GET / HTTP/1.1" followed by two CRLFs the match is at 14 and the result 18.
    qsizetype crlf = bytes.indexOf("\r\n\r\n");
    qsizetype lf = bytes.indexOf("\n\n");
    if (crlf >= 0 && (lf < 0 || crlf < lf))
        return crlf + 4;
    return lf >= 0 ? lf + 2 : -1;
}

// Refuses empty text and anything outside this set, a space included, which is how a header
// written "Host : x" ends as a 400 in answer.
bool isToken(QByteArrayView text)
{
    if (text.isEmpty())
        return false;
    for (char c : text) {
        bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')
            || QByteArrayView("!#$%&'*+-.^_`|~").contains(c);
        if (!ok)
            return false;
    }
    return true;
}

} // namespace

MetricsServer::MetricsServer(Body body, QObject *parent)
    : MetricsServer(std::move(body), Limits {}, parent)
{
}

MetricsServer::MetricsServer(Body body, Limits limits, QObject *parent)
    : QObject(parent), m_body(std::move(body)), m_limits(limits), m_server(new QTcpServer(this))
{
    connect(m_server, &QTcpServer::newConnection, this, &MetricsServer::accept);
}

MetricsServer::~MetricsServer() = default;

bool MetricsServer::listen(const QHostAddress &host, quint16 port)
{
    return m_server->listen(host, port);
}

QString MetricsServer::errorString() const
{
    return m_server->errorString();
}
QHostAddress MetricsServer::serverAddress() const
{
    return m_server->serverAddress();
}
// After listen with port 0, the port the system picked.
quint16 MetricsServer::serverPort() const
{
    return m_server->serverPort();
}

void MetricsServer::accept()
{
    while (QTcpSocket *socket = m_server->nextPendingConnection()) {
        // Room for the newest, taken from the one that has waited longest for its request, so a
        // crowd of silent clients cannot shut out a scraper that sends its request at once.
        if (m_open.size() >= m_limits.maxConnections && !m_waiting.isEmpty())
            drop(m_waiting.first());
        // Still full after the step above only if nobody was waiting, so the places all belong to
        // answers under way.
        if (m_open.size() >= m_limits.maxConnections) {
            socket->abort();
            socket->deleteLater();
            continue;
        }
        take(socket);
    }
}

void MetricsServer::take(QTcpSocket *socket)
{
    // Both collections get the socket before its signals are connected, so forget finds it
    // whichever signal comes first.
    m_open.insert(socket);
    m_waiting.append(socket);
    socket->setParent(this);
    // One byte over the limit is enough to tell a head that is too long from one that just fits:
    // at 8192, byte 8193 settles it.
    socket->setReadBufferSize(m_limits.maxHead + 1);
    // The pointer is only a key here: the socket may be half destroyed.
    connect(socket, &QObject::destroyed, this, [this, socket] { forget(socket); });
    connect(socket, &QTcpSocket::disconnected, this, [this, socket] {
        forget(socket);
        // Deferred, since this runs inside a signal of the socket itself.
        socket->deleteLater();
    });

    // A child of the socket, so it goes with it and cannot fire for a deleted one.
    auto *deadline = new QTimer(socket);
    deadline->setSingleShot(true);
    deadline->setTimerType(Qt::PreciseTimer);
    connect(deadline, &QTimer::timeout, this, [this, socket] { drop(socket); });
    deadline->start(m_limits.deadline);

    struct Request {
        QByteArray head;
        bool answered = false;
    };
    auto request = std::make_shared<Request>();
    connect(socket, &QTcpSocket::readyRead, this, [this, socket, deadline, request] {
        if (request->answered) {
            socket->readAll(); // whatever follows the request is not read as another
            return;
        }
        // While unanswered the head holds at most maxHead bytes, so this asks for at least one. A
        // request may come in many pieces, and each adds to the same buffer.
        request->head += socket->read(m_limits.maxHead + 1 - request->head.size());
        qsizetype end = headEnd(request->head);
        if (end < 0 && request->head.size() <= m_limits.maxHead)
            return;
        // Set before replying, so later bytes are thrown away and one connection gets one answer.
        request->answered = true;
        m_waiting.removeOne(socket); // its answer is not cut for a newcomer
        deadline->start(m_limits.deadline); // now for the answer to drain
        if (end < 0 || end > m_limits.maxHead)
            reply(socket, 431, {}, "text/plain; charset=utf-8", "request head too large\n");
        else
            answer(socket, request->head.left(end));
        request->head = {};
    });
}

// Closed at once, and its place free at once, not when the deferred delete comes.
void MetricsServer::drop(QTcpSocket *socket)
{
    // Forgotten before abort, which may emit disconnected and run forget a second time; that finds
    // nothing to remove and does no harm.
    forget(socket);
    socket->abort();
    socket->deleteLater();
}

void MetricsServer::forget(QTcpSocket *socket)
{
    m_open.remove(socket);
    m_waiting.removeOne(socket);
}

// The first check that fails picks the status, so the order matters: POST to another path gets
// 404, not 405, and POST with a body to /metrics gets 405, not 413.
void MetricsServer::answer(QTcpSocket *socket, const QByteArray &head)
{
    const QByteArray plain = "text/plain; charset=utf-8";
    QList<QByteArray> lines = head.split('\n');
    for (QByteArray &line : lines) {
        if (line.endsWith('\r'))
            line.chop(1);
    }
    QList<QByteArray> request = lines.value(0).split(' ');
    // Two spaces in a row give a fourth, empty part and so a 400.
    if (request.size() != 3 || !isToken(request[0]) || !request[1].startsWith('/')
        || !request[2].startsWith("HTTP/")) {
        reply(socket, 400, {}, plain, "malformed request\n");
        return;
    }
    if (request[2] != "HTTP/1.1" && request[2] != "HTTP/1.0") {
        reply(socket, 505, {}, plain, "HTTP/1.1 only\n");
        return;
    }
    bool hasBody = false;
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const QByteArray &line = lines[i];
        if (line.isEmpty())
            continue;
        qsizetype colon = line.indexOf(':');
        if (colon <= 0 || !isToken(QByteArrayView(line).first(colon))) {
            reply(socket, 400, {}, plain, "malformed header\n");
            return;
        }
        QByteArray name = line.left(colon).toLower();
        QByteArray value = line.mid(colon + 1).trimmed();
        // Counts as a body whatever its value; Content-Length counts only above 0.
        if (name == "transfer-encoding")
            hasBody = true;
        if (name == "content-length") {
            bool ok = false;
            qlonglong length = value.toLongLong(&ok);
            if (!ok || length < 0) {
                reply(socket, 400, {}, plain, "malformed Content-Length\n");
                return;
            }
            hasBody = hasBody || length > 0;
        }
    }

    const QByteArray &method = request[0];
    QByteArray path = request[1];
    if (qsizetype query = path.indexOf('?'); query >= 0)
        path.truncate(query);
    if (path != "/metrics") {
        reply(socket, 404, {}, plain, "only /metrics is here\n");
        return;
    }
    // HEAD as every HTTP server takes it (curl -I): the scrape's head, its length, no body.
    const bool headOnly = method == "HEAD";
    if (method != "GET" && !headOnly) {
        reply(socket, 405, "Allow: GET, HEAD\r\n", plain, "only GET and HEAD\n");
        return;
    }
    if (hasBody) {
        reply(socket, 413, {}, plain, "a GET takes no body\n");
        return;
    }
    // Rendered for HEAD too, as its Content-Length has to be that of the GET. An empty function
    // gives an empty 200, where calling it would throw.
    std::string body = m_body ? m_body() : std::string();
    reply(socket, 200, {}, "text/plain; version=0.0.4; charset=utf-8",
        QByteArray::fromStdString(body), !headOnly);
}

void MetricsServer::reply(QTcpSocket *socket, int status, const QByteArray &extraHeaders,
    const QByteArray &contentType, const QByteArray &body, bool withBody)
{
    QByteArray out;
    out.reserve(160 + body.size());
    out += "HTTP/1.1 " + QByteArray::number(status) + ' ' + reason(status) + "\r\n";
    out += "Content-Type: " + contentType + "\r\n";
    out += "Content-Length: " + QByteArray::number(body.size()) + "\r\n";
    out += extraHeaders;
    out += "Connection: close\r\n\r\n";
    if (withBody)
        out += body;
    socket->write(out);
    // Closes only after the pending bytes are written; the deadline restarted in take bounds that
    // wait.
    socket->disconnectFromHost();
}

} // namespace rn
