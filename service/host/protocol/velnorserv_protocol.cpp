/*
 * Builds the command lines the client sends and reads the replies it gets back. The builders join
 * fixed command words with their arguments without quoting, so a comma inside an argument of the
 * start command becomes a field boundary when the service reads it. The two readers accept only
 * the exact expected shape and otherwise return a fixed fallback (-255 or nullopt).
 */
#include "service/host/protocol/velnorserv_protocol.h"

#include <QRegularExpression>
#include <QStringList>

namespace velnorproto {

QString RouteCommand(const QString& arguments) {
    return QLatin1String(kRoute) + QLatin1Char(' ') + arguments;
}

QString L2ovL3StartCommand(const QString& partnerIp, const QString& partnerPort, const QString& routerIp,
                           const QString& filterType, const QString& filterText, const QString& logging) {
    // An empty filter text still keeps its comma, so the command always carries seven
    // comma-separated fields after the word.
    const QChar comma = QLatin1Char(',');
    return QLatin1String(kL2ovL3Start) + QLatin1String(" tap,") + partnerIp + comma + partnerPort + comma +
           routerIp + comma + filterType + comma + filterText + comma + logging;
}

QString L2ovL3StopCommand() {
    return QString::fromLatin1(kL2ovL3Stop);
}

int L2ovL3StartResult(const QString& reply) {
    const QString failure = QLatin1String(kFail) + QLatin1Char(',');
    // The first "FAIL," anywhere in the reply counts, not only at its start.
    const qsizetype p = reply.indexOf(failure);
    if (p < 0)
        return 1;
    QString kept;
    // Examples: "FAIL,-250" gives -250, "FAIL, code 7" gives 7, while "FAIL,1.5" and "FAIL," give
    // -255 because toInt rejects them.
    for (const QChar c : reply.mid(p + failure.size()))
        if ((c >= QLatin1Char('0') && c <= QLatin1Char('9')) || c == QLatin1Char('+') ||
            c == QLatin1Char('-') || c == QLatin1Char('.'))
            kept.append(c);
    bool ok = false;
    const int value = kept.toInt(&ok, 10);
    return ok ? value : -255;
}

QString UsbAttachCommand(const QString& address, int tcpPort, const QString& busId) {
    return QStringLiteral("usb_attach %1 %2 %3").arg(address).arg(tcpPort).arg(busId);
}

QString UsbDetachCommand(int vhciPort) {
    return QStringLiteral("usb_detach %1").arg(vhciPort);
}

QString UsbStatusReply(const std::vector<TUsbAttachment>& attachments) {
    QString out = QLatin1String(kOk);
    for (const TUsbAttachment& a : attachments)
        out += QStringLiteral(",%1 %2 %3 %4").arg(a.vhciPort).arg(a.address).arg(a.port).arg(a.busId);
    return out;
}

std::optional<std::vector<TUsbAttachment>> ParseUsbStatusReply(const QString& reply) {
    // \z anchors at the very end; at most five digits without a leading zero, with the range
    // checked further down.
    static const QRegularExpression number(QStringLiteral("^(0|[1-9][0-9]{0,4})\\z"));
    static const QRegularExpression address(QStringLiteral(
        "^(0|[1-9][0-9]{0,2})\\.(0|[1-9][0-9]{0,2})\\.(0|[1-9][0-9]{0,2})\\.(0|[1-9][0-9]{0,2})\\z"));
    const QStringList items = reply.split(QLatin1Char(','));
    // split always returns at least one item, so items[0] exists even for an empty reply.
    if (items[0] != QLatin1String(kOk))
        return std::nullopt;
    std::vector<TUsbAttachment> out;
    for (qsizetype i = 1; i < items.size(); ++i) {
        // Words are separated by exactly one blank; a doubled blank yields an empty word that
        // fails the count or a pattern.
        const QStringList w = items[i].split(QLatin1Char(' '));
        if (w.size() != 4 || !number.match(w[0]).hasMatch() || !number.match(w[2]).hasMatch() ||
            w[3].isEmpty())
            return std::nullopt;
        const QRegularExpressionMatch m = address.match(w[1]);
        if (!m.hasMatch())
            return std::nullopt;
        // The pattern allows up to 999 per part, so the 0..255 range is checked here.
        for (int part = 1; part <= 4; ++part)
            if (m.captured(part).toInt() > 255)
                return std::nullopt;
        const int vhciPort = w[0].toInt();
        const int port = w[2].toInt();
        if (vhciPort > 65535 || port < 1 || port > 65535)
            return std::nullopt;
        // The cast cannot truncate, because port was checked to lie within 1..65535.
        out.push_back({vhciPort, w[1], static_cast<std::uint16_t>(port), w[3]});
    }
    return out;
}

} // namespace velnorproto
