#pragma once

#include <QHostAddress>
#include <QString>
#include <QStringView>

#include <optional>

namespace rn {

struct ListenAddress {
    QHostAddress host { QHostAddress::LocalHost };
    quint16 port = 0;
};

// `ADDR:PORT`, `[IPv6]:PORT` or a bare `PORT` (then on 127.0.0.1). ADDR is an IP address or
// `localhost`: a name to look up would block. On failure, why goes to `error`.
std::optional<ListenAddress> parseListenAddress(QStringView text, QString *error);

} // namespace rn
