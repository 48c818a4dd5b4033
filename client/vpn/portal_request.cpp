/*
 * Builds the portal's getinfo and setinfo command strings, percent-encodes the values put into
 * them, and splits and decodes the portal's answers. Each command builder passes its values
 * through EncodeQueryValue, while typed free commands go through EncodeRequestCommand, which keeps
 * the query separators. No function keeps state between calls.
 */
#include "client/vpn/portal_request.h"

#include <QStringDecoder>
#include <QStringList>
#include <cstring>

namespace ovpn {

namespace {

void appendPercent(QString& out, uchar byte) {
    // Maps a nibble to its uppercase hex digit; the high nibble is written first, so 0xC3 becomes
    // "%C3".
    static const char hex[] = "0123456789ABCDEF";
    out.append(QLatin1Char('%'));
    out.append(QLatin1Char(hex[byte >> 4]));
    out.append(QLatin1Char(hex[byte & 0x0F]));
}

QString encode(const QString& text, const char* alsoEncode) {
    QString out;
    const QByteArray utf8 = text.toUtf8();
    // Works on UTF-8 bytes, so each byte of a non-ASCII character is encoded on its own: "é"
    // becomes "%C3%A9".
    for (const char ch : utf8) {
        const auto b = static_cast<uchar>(ch);
        // The range test comes before strchr, so strchr only ever sees printable ASCII and never a
        // NUL or negative char. With the value set, "a b&c" gives "a%20b%26c".
        if (b == ' ')
            out.append(QStringLiteral("%20"));
        else if (b < 0x20 || b >= 0x7F || std::strchr(alsoEncode, ch) != nullptr)
            appendPercent(out, b);
        else
            out.append(QLatin1Char(ch));
    }
    return out;
}

const char kBreaksRequestLine[] = "#\"<>\\^`{|}";
const char kBreaksValue[] = "&=#?%+\"<>\\^`{|}";

} // namespace

QString EncodeQueryValue(const QString& value) {
    return encode(value, kBreaksValue);
}

QString EncodeRequestCommand(const QString& command) {
    return encode(command, kBreaksRequestLine);
}

QString GetInfoCommand(const QString& user) {
    return QStringLiteral("getinfo.php?user=") + EncodeQueryValue(user) + QStringLiteral("&extrainfo=1");
}

QString DeviceInfoCommand(const QString& user) {
    return QStringLiteral("getinfo.php?user=") + EncodeQueryValue(user) + QStringLiteral("&info=device");
}

QString LANRoutesInfoCommand(const QString& user) {
    return QStringLiteral("getinfo.php?user=") + EncodeQueryValue(user) +
           QStringLiteral("&info=device_lanroutes");
}

QString DeviceUSBInfoCommand(const QString& user) {
    return QStringLiteral("getinfo.php?user=") + EncodeQueryValue(user) + QStringLiteral("&info=device_usb");
}

QString SetInfoCommand(const QString& user, const QString& version, const QString& os) {
    return QStringLiteral("setinfo.php?user=") + EncodeQueryValue(user) + QStringLiteral("&version=") +
           EncodeQueryValue(version) + QStringLiteral("&os=") + EncodeQueryValue(os);
}

int SplitPortalAnswer(const QString& answer, QString& ret) {
    if (answer.size() < 2)
        return -255;
    // chopped(1) drops whatever the last character is, not only a line feed. "0:OK\n" gives code 0
    // and ret "OK"; "abc\n" has no colon, so ret is "abc" and the result is -255.
    const QString text = answer.chopped(1);
    const qsizetype colon = text.indexOf(QLatin1Char(':'));
    const QString code = colon < 0 ? QString() : text.left(colon);
    const QString payload = colon < 0 ? text : text.mid(colon + 1);
    // An empty payload, as in "5:\n", hands back the whole answer "5:\n" while still returning 5.
    ret = payload.isEmpty() ? answer : payload;
    bool ok = false;
    const int value = code.toInt(&ok, 10);
    return ok ? value : -255;
}

QByteArray CharsetOf(const QByteArray& contentType) {
    for (const QByteArray& part : contentType.split(';')) {
        const QByteArray p = part.trimmed();
        // Only the parameter name is compared without case; the value keeps its case, and the
        // first charset parameter wins. mid(8) skips "charset=".
        if (p.toLower().startsWith("charset=")) {
            QByteArray v = p.mid(8).trimmed();
            if (v.size() >= 2 && v.startsWith('"') && v.endsWith('"'))
                v = v.mid(1, v.size() - 2);
            return v;
        }
    }
    return QByteArray();
}

QString BodyAsLines(const QByteArray& body, const QByteArray& charset) {
    QString text;
    // An empty charset means UTF-8; an unknown name leaves the decoder invalid, and the body is
    // then read as UTF-8.
    QStringDecoder decoder(charset.isEmpty() ? "UTF-8" : charset.constData());
    if (decoder.isValid())
        text = decoder.decode(body);
    else
        text = QString::fromUtf8(body);
    QString out;
    qsizetype start = 0;
    const qsizetype n = text.size();
    while (start < n) {
        qsizetype end = start;
        while (end < n && text.at(end) != QLatin1Char('\r') && text.at(end) != QLatin1Char('\n'))
            ++end;
        out.append(QStringView(text).mid(start, end - start));
        out.append(QStringLiteral("\r\n"));
        // CR LF counts as one break, a lone CR or LF as one each: "a\r\r\nb" becomes
        // "a\r\n\r\nb\r\n". A last line without a break still gets CR LF, a trailing break adds no
        // empty line, and an empty body gives an empty string.
        if (end < n && text.at(end) == QLatin1Char('\r') && end + 1 < n &&
            text.at(end + 1) == QLatin1Char('\n'))
            end += 2;
        else
            end += 1;
        start = end;
    }
    return out;
}

} // namespace ovpn
