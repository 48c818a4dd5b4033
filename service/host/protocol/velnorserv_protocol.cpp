#include "service/host/protocol/velnorserv_protocol.h"

namespace velnorproto {

QString RouteCommand(const QString& arguments) {
    return QLatin1String(kRoute) + QLatin1Char(' ') + arguments;
}

QString L2ovL3StartCommand(const QString& partnerIp, const QString& partnerPort, const QString& routerIp,
                           const QString& filterType, const QString& filterText, const QString& logging) {
    const QChar comma = QLatin1Char(',');
    return QLatin1String(kL2ovL3Start) + QLatin1String(" tap,") + partnerIp + comma + partnerPort + comma +
           routerIp + comma + filterType + comma + filterText + comma + logging;
}

QString L2ovL3StopCommand() {
    return QString::fromLatin1(kL2ovL3Stop);
}

int L2ovL3StartResult(const QString& reply) {
    const QString failure = QLatin1String(kFail) + QLatin1Char(',');
    const qsizetype p = reply.indexOf(failure);
    if (p < 0)
        return 1;
    QString kept;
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

} // namespace velnorproto
