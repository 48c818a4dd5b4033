/*
 * Builds the CONNECT text from the target and optional credentials, and parses the proxy's first
 * answer line into a status code that the caller polls as bytes arrive. A bad host or port gives
 * an empty request; a malformed or overlong line gives -2.
 */
#include "client/connection/proxy_probe.h"

#include <QList>

namespace reach {

namespace {

// Control characters, DEL and spaces are rejected, so CR, LF or a space in the host cannot split
// the request line. Non-ASCII text passes.
bool safeHeaderText(const QString& text) {
    for (const QChar c : text)
        if (c.unicode() < 0x20 || c.unicode() == 0x7F || c == QLatin1Char(' '))
            return false;
    return true;
}

} // namespace

QByteArray ProxyProbeRequest(const QString& host, int port, const QString& proxyUser,
                             const QString& proxyPassword) {
    if (host.isEmpty() || !safeHeaderText(host) || port <= 0 || port > 65535)
        return QByteArray();
    const QByteArray authority = host.toUtf8() + ':' + QByteArray::number(port);
    QByteArray req = "CONNECT " + authority + " HTTP/1.0\r\n";
    req += "Host: " + authority + "\r\n";
    req += "User-Agent: Mozilla/4.0 (compatible; ICS)\r\n";
    req += "Accept-Language: en, de\r\n";
    req += "Connection: Keep-Alive\r\n";
    req += "Proxy-Connection: Keep-Alive\r\n";
    // The password is appended even when it is empty. For example, user "a" with password "b"
    // gives "a:b", which is sent as YTpi.
    if (!proxyUser.isEmpty())
        req += "Proxy-Authorization: Basic " +
               (proxyUser + QLatin1Char(':') + proxyPassword).toUtf8().toBase64() + "\r\n";
    req += "\r\n";
    return req;
}

int HttpStatusFromAnswer(const QByteArray& answer) {
    const qsizetype eol = answer.indexOf('\n');
    // With no newline yet, -1 means wait for more bytes. Once more than kMaxStatusLine bytes have
    // arrived without a newline, the answer counts as not a status line.
    if (eol < 0)
        return answer.size() > kMaxStatusLine ? -2 : -1;
    const QByteArray line = answer.left(eol).trimmed();
    // "HTTP/1.x NNN reason"
    if (!line.startsWith("HTTP/"))
        return -2;
    const QList<QByteArray> parts = line.split(' ');
    // "HTTP/1.1 200 Connection established" gives "200", hence 200. "HTTP/1.0 20 OK", a
    // non-numeric code, a code below 100, or a double space before the code (empty second part)
    // all give -2.
    if (parts.size() < 2 || parts.at(1).size() != 3)
        return -2;
    bool ok = false;
    const int status = parts.at(1).toInt(&ok);
    return ok && status >= 100 ? status : -2;
}

} // namespace reach
