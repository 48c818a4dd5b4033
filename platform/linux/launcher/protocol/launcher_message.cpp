/*
 * Builds and parses the launcher protocol messages. Strings are joined with U+0000 and U+000A
 * separators and turned into UTF-16LE bytes; incoming bytes are decoded and split back, and
 * anything off the layout is refused. The start-up and kill encoders pair with
 * DecodeLauncherRequest, and EncodeReply pairs with ParseLauncherReply.
 */
#include "platform/linux/launcher/protocol/launcher_message.h"

#include <QStringDecoder>
#include <QStringList>

namespace ovpn {

namespace {

// Each UTF-16 code unit becomes two bytes, low byte first, so "A" becomes 41 00; surrogate pairs
// pass through as two units.
QByteArray toUtf16Le(const QString& text) {
    QByteArray out;
    out.resize(text.size() * 2);
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char16_t u = text.at(i).unicode();
        out[2 * i] = static_cast<char>(u & 0xFF);
        out[2 * i + 1] = static_cast<char>(u >> 8);
    }
    return out;
}

// Odd byte counts are refused up front. The stateless decoder reports invalid sequences, such as a
// lone surrogate, through hasError.
std::optional<QString> fromUtf16Le(const QByteArray& bytes) {
    if (bytes.size() % 2 != 0)
        return std::nullopt;
    QStringDecoder decoder(QStringDecoder::Utf16LE, QStringDecoder::Flag::Stateless);
    QString text = decoder.decode(bytes);
    if (decoder.hasError())
        return std::nullopt;
    return text;
}

void setError(QString* error, const QString& text) {
    if (error)
        *error = text;
}

// At most 18 digits keeps the value below 10^18, so it always fits a qint64. Signs, blanks and
// empty text are refused.
bool isPlainDecimal(const QString& text) {
    if (text.isEmpty() || text.size() > 18)
        return false;
    for (const QChar c : text)
        if (c < QLatin1Char('0') || c > QLatin1Char('9'))
            return false;
    return true;
}

// LF, CR and NUL become blanks, so a text cannot add or split reply lines.
QString oneLine(QString text) {
    for (QChar& c : text)
        if (c == QLatin1Char('\n') || c == QLatin1Char('\r') || c == QChar(0))
            c = QLatin1Char(' ');
    return text;
}

} // namespace

QByteArray EncodeStartupMessage(const TStartupMessage& msg) {
    QString text;
    text.reserve(msg.workingFolder.size() + msg.options.size() + msg.stdinText.size() + 3);
    text.append(msg.workingFolder);
    text.append(QChar(0));
    text.append(msg.options);
    text.append(QChar(0));
    text.append(msg.stdinText);
    text.append(QChar(0x000A));
    text.append(QChar(0));
    QByteArray out = toUtf16Le(text);
    // Only the QString is wiped here; out still holds the password.
    text.fill(QChar(0)); // the text held the password
    return out;
}

QByteArray EncodeKillRequest(qint64 pid) {
    QString text;
    text.append(QChar(0x0001));
    text.append(QStringLiteral("kill"));
    text.append(QChar(0));
    // For example, pid 1234 gives U+0001 "kill" U+0000 "1234" U+0000.
    text.append(QString::number(pid));
    text.append(QChar(0));
    return toUtf16Le(text);
}

std::optional<TLauncherRequest> DecodeLauncherRequest(const QByteArray& bytes, QString* error) {
    const std::optional<QString> decoded = fromUtf16Le(bytes);
    if (!decoded) {
        setError(error, QStringLiteral("message is not UTF-16LE text"));
        return std::nullopt;
    }
    const QString& text = *decoded;
    TLauncherRequest req;
    if (text.startsWith(QChar(0x0001))) {
        // A well-formed kill request splits into exactly "kill", the digits and an empty tail
        // after the final U+0000. Any extra separator or trailing text changes that count or that
        // tail.
        const QStringList parts = text.mid(1).split(QChar(0));
        if (parts.size() != 3 || parts[0] != QLatin1String("kill") || !parts[2].isEmpty() ||
            !isPlainDecimal(parts[1])) {
            setError(error, QStringLiteral("malformed kill request"));
            return std::nullopt;
        }
        req.kind = TLauncherRequestKind::Kill;
        req.killPid = parts[1].toLongLong();
        return req;
    }
    // Three separators plus the final U+0000 give four parts, the last one empty. For example "/w"
    // NUL "opts" NUL "pw" LF NUL splits into "/w", "opts", "pw\n" and "".
    const QStringList parts = text.split(QChar(0));
    if (parts.size() != 4 || !parts[3].isEmpty()) {
        setError(error, QStringLiteral("start-up message needs exactly three U+0000 separators at the "
                                       "documented places"));
        return std::nullopt;
    }
    if (!parts[2].endsWith(QChar(0x000A))) {
        setError(error, QStringLiteral("stdin text must end with U+000A"));
        return std::nullopt;
    }
    req.startup.workingFolder = parts[0];
    req.startup.options = parts[1];
    // Drops the required trailing LF; any LF or CR still left is refused below.
    req.startup.stdinText = parts[2].chopped(1);
    if (req.startup.stdinText.contains(QChar(0x000A)) || req.startup.stdinText.contains(QChar(0x000D))) {
        setError(error, QStringLiteral("stdin text must be one line"));
        return std::nullopt;
    }
    return req;
}

QByteArray EncodeReply(quint32 status, const QString& second, const QString& description) {
    // Status 26 gives "0x0000001A"; the status line is always ten units.
    const QString statusLine =
        QStringLiteral("0x") + QString::number(status, 16).rightJustified(8, QLatin1Char('0')).toUpper();
    QString line2 = oneLine(second);
    QString line3 = oneLine(description);
    // 2050 bytes are 1025 UTF-16 units. The fixed part is the ten-unit status line plus three line
    // feeds, 13 units.
    const qsizetype maxUnits = kMaxReplyBytes / 2;
    const qsizetype fixed = statusLine.size() + 3;
    if (fixed + line2.size() + line3.size() > maxUnits) {
        line3.truncate(std::max<qsizetype>(0, maxUnits - fixed - line2.size()));
        if (fixed + line2.size() + line3.size() > maxUnits)
            line2.truncate(maxUnits - fixed - line3.size());
    }
    return toUtf16Le(statusLine + QChar(0x000A) + line2 + QChar(0x000A) + line3 + QChar(0x000A));
}

std::optional<qint64> ParseLauncherNumber(const QString& text) {
    const QString t = text.trimmed();
    bool ok = false;
    qint64 value = 0;
    // "0x1A" is read as "1A" in base 16, giving 26; anything else is read in base 10. Text that
    // toLongLong rejects gives nullopt.
    if (t.startsWith(QLatin1String("0x")) || t.startsWith(QLatin1String("0X")))
        value = t.mid(2).toLongLong(&ok, 16);
    else
        value = t.toLongLong(&ok, 10);
    if (!ok)
        return std::nullopt;
    return value;
}

TLauncherReply ParseLauncherReply(const QByteArray& bytes) {
    TLauncherReply reply;
    // Bytes past kMaxReplyBytes and an odd trailing byte are dropped before decoding; decoding
    // errors are not refused here.
    QByteArray even = bytes.left(kMaxReplyBytes);
    if (even.size() % 2 != 0)
        even.chop(1);
    QStringDecoder decoder(QStringDecoder::Utf16LE, QStringDecoder::Flag::Stateless);
    const QString text = decoder.decode(even);
    const QStringList lines = text.split(QChar(0x000A));
    // Missing lines read as empty, and a trailing CR is removed, so a reply with CR LF line ends
    // parses the same.
    auto line = [&lines](int i) {
        QString l = i < lines.size() ? lines.at(i) : QString();
        if (l.endsWith(QLatin1Char('\r')))
            l.chop(1);
        return l;
    };
    reply.statusLine = line(0);
    reply.second = line(1);
    reply.description = line(2);
    // A status line that is not a number gives -1, which never equals the success status 0.
    reply.status = ParseLauncherNumber(reply.statusLine).value_or(-1);
    reply.pid = ParseLauncherNumber(reply.second);
    return reply;
}

} // namespace ovpn
