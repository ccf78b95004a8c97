/*
 * Turns the text of a listen address into a host address and port, or an empty result with the
 * reason. The text is split by its brackets and colons, the port is checked apart from the host,
 * and each refusal goes out through one helper. No name but localhost is accepted, so nothing is
 * looked up.
 */
#include "metrics/qt/listenaddress.h"

#include <algorithm>

namespace rn {

namespace {

std::optional<quint16> parsePort(QStringView text)
{
    // Five characters at most keep toInt from overflowing; leading zeros count, so 00080 is read
    // as 80 but 000080 is refused.
    if (text.isEmpty() || text.size() > 5)
        return std::nullopt;
    for (QChar c : text) {
        // isDigit also accepts the digits of other scripts, which lie above '9'.
        if (!c.isDigit() || c.unicode() > '9')
            return std::nullopt;
    }
    int port = text.toInt();
    if (port < 1 || port > 65535)
        return std::nullopt;
    return static_cast<quint16>(port);
}

std::optional<ListenAddress> fail(QString *error, const QString &why)
{
    // The caller may pass null when it does not want the reason; on success the string is left as
    // it was.
    if (error)
        *error = why;
    return std::nullopt;
}

} // namespace

std::optional<ListenAddress> parseListenAddress(QStringView text, QString *error)
{
    // What was given said too: 019641 looks in range, but has six digits.
    const auto badPort = [](QStringView port) {
        return QStringLiteral("the port must be a number from 1 to 65535, not '%1'").arg(port);
    };
    if (text.isEmpty())
        return fail(error, QStringLiteral("no address given: expected ADDR:PORT"));

    QStringView host;
    QStringView port;
    if (text.startsWith(u'[')) {
        qsizetype close = text.indexOf(u']');
        if (close < 0)
            return fail(error, QStringLiteral("'[' without ']': expected [IPv6]:PORT"));
        // For [::1]:9100 the bracket closes at 4, so the host is ::1 and the rest is :9100.
        host = text.mid(1, close - 1);
        QStringView rest = text.mid(close + 1);
        if (!rest.startsWith(u':'))
            return fail(error, QStringLiteral("no port after ']': expected [IPv6]:PORT"));
        port = rest.mid(1);
        QHostAddress address;
        // The protocol test refuses an IPv4 address in brackets, which setAddress alone would
        // take.
        if (!address.setAddress(host.toString())
            || address.protocol() != QAbstractSocket::IPv6Protocol)
            return fail(error, QStringLiteral("'%1' is not an IPv6 address").arg(host));
        auto number = parsePort(port);
        if (!number)
            return fail(error, badPort(port));
        return ListenAddress { address, *number };
    }

    qsizetype colon = text.lastIndexOf(u':');
    if (colon < 0) {
        auto number = parsePort(text);
        // All digits means a port was intended, so 70000 is told the range and other text the
        // accepted forms.
        bool digits = std::all_of(text.begin(), text.end(), [](QChar c) { return c.isDigit(); });
        if (!number && digits)
            return fail(error, badPort(text));
        if (!number)
            return fail(
                error, QStringLiteral("'%1' is not ADDR:PORT, [IPv6]:PORT or PORT").arg(text));
        // A bare port listens on the IPv4 loopback address only.
        return ListenAddress { QHostAddress(QHostAddress::LocalHost), *number };
    }
    // With several colons and no brackets the port cannot be told from the address: ::1:80 could
    // be either, so it is refused.
    if (text.indexOf(u':') != colon)
        return fail(error,
            QStringLiteral("an IPv6 address goes in brackets: [%1]:PORT").arg(text.left(colon)));
    host = text.left(colon);
    port = text.mid(colon + 1);
    auto number = parsePort(port);
    if (!number)
        return fail(error, badPort(port));
    if (host.isEmpty())
        return fail(error, QStringLiteral("no address before ':': expected ADDR:PORT"));
    if (host.compare(u"localhost", Qt::CaseInsensitive) == 0)
        return ListenAddress { QHostAddress(QHostAddress::LocalHost), *number };
    QHostAddress address;
    if (!address.setAddress(host.toString()) || address.protocol() != QAbstractSocket::IPv4Protocol)
        return fail(error, QStringLiteral("'%1' is not an IPv4 address").arg(host));
    return ListenAddress { address, *number };
}

} // namespace rn
