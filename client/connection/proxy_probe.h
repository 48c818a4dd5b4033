#pragma once
// The proxy probe's HTTP exchange: the request that asks an HTTP proxy for a
// connection to host:port, and the status line of its answer.

#include <QByteArray>
#include <QString>

namespace reach {

// A CONNECT request for host:port in HTTP/1.0 (the probe for
// "https://host:port" through a proxy), with "Keep-Alive", the languages
// "en, de" and Basic proxy credentials when a user name is given. Host texts
// with characters that could end or add a header line are refused (empty
// result).
QByteArray ProxyProbeRequest(const QString& host, int port, const QString& proxyUser,
                             const QString& proxyPassword);

// The status code of an HTTP answer's first line once it is complete:
// >= 0 the status, -1 the line is not complete yet, -2 not an HTTP status line.
int HttpStatusFromAnswer(const QByteArray& answer);

// The longest status line the probe waits for.
inline constexpr int kMaxStatusLine = 4096;

} // namespace reach
