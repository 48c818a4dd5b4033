/*
 * Builds every text line the bridge writes to its data and layer-2 logs. It formats MAC addresses,
 * EtherTypes and dotted IPv4 addresses, and maps UDP ports to names through a fixed 16-entry
 * table. FrameLogLine combines these into one fixed-width row per captured frame. The CR/LF in
 * ColumnHeaderLine matches this layout. CommaText quotes items so that a list survives being
 * joined with commas.
 */
#include "service/bridge/bridge_text.h"

#include <QDateTime>
#include <arpa/inet.h>
#include <array>

namespace bridge {

namespace {

struct ServiceEntry {
    int port;
    const char* name;
};

// The ports the broadcast cases meet, and the usual neighbours on a plant network.
constexpr std::array<ServiceEntry, 16> kServices{{
    {7, "echo"},
    {53, "domain"},
    {67, "bootps"},
    {68, "bootpc"},
    {69, "tftp"},
    {123, "ntp"},
    {137, "netbios-ns"},
    {138, "netbios-dgm"},
    {161, "snmp"},
    {162, "snmptrap"},
    {514, "syslog"},
    {1900, "ssdp"},
    {2222, "ethernet-ip-1"},
    {5353, "mdns"},
    {40000, "safetynetp"},
    {44818, "ethernet-ip-2"},
}};

// Linear scan over the 16 entries. It returns nullptr for any port not in the table, and the
// callers treat that as unknown.
const char* lookupService(int port) {
    for (const ServiceEntry& e : kServices)
        if (e.port == port)
            return e.name;
    return nullptr;
}

// Local twin of DottedIPv4: the address is in network order and the text comes from inet_ntop.
QString dotted(std::uint32_t addrNetworkOrder) {
    in_addr a{};
    a.s_addr = addrNetworkOrder;
    char buf[INET_ADDRSTRLEN] = {};
    ::inet_ntop(AF_INET, &a, buf, sizeof buf);
    return QString::fromLatin1(buf);
}

QString payloadText(std::span<const std::uint8_t> bytes) {
    QString out;
    out.reserve(static_cast<qsizetype>(bytes.size()));
    for (const std::uint8_t b : bytes)
        out.append(b < 32 ? QChar(u' ') : QChar(static_cast<char16_t>(b)));
    return out;
}

} // namespace

QString MacText(const TMacAddr& mac) {
    return QString::asprintf("%02X-%02X-%02X-%02X-%02X-%02X", mac[0], mac[1], mac[2], mac[3], mac[4], mac[5]);
}

QString EtherTypeName(std::uint16_t etherType) {
    switch (etherType) {
    case 0x0800:
        return QStringLiteral("IP");
    case 0x0806:
        return QStringLiteral("ARP");
    case 0x86DD:
        return QStringLiteral("IPV6");
    default:
        return QString::asprintf("%04X", etherType);
    }
}

// Source ports below 1024 are looked up first, then the destination port, then any source port.
// For example, (123, 40000) gives "ntp", (50000, 40000) gives "safetynetp", (2222, 9999) gives
// "ethernet-ip-1", and (50000, 9999) gives "<9999>".
QString ServiceName(int portSrc, int portDest) {
    if (portSrc < 1024)
        if (const char* n = lookupService(portSrc))
            return QString::fromLatin1(n);
    if (const char* n = lookupService(portDest))
        return QString::fromLatin1(n);
    if (const char* n = lookupService(portSrc))
        return QString::fromLatin1(n);
    return QStringLiteral("<%1>").arg(portSrc < 1024 ? portSrc : portDest);
}

QString CommaText(const QStringList& items) {
    QStringList out;
    out.reserve(items.size());
    for (const QString& item : items) {
        bool quote = false;
        // The scan checks every character and never stops early. Any code at or below 32 (control
        // characters and the blank), a comma or a double quote makes the item quoted.
        for (const QChar c : item)
            if (c.unicode() <= 32 || c == QLatin1Char(',') || c == QLatin1Char('"'))
                quote = true;
        if (quote) {
            QString q = item;
            // Inner quotes are doubled before the item is enclosed. For example, x"y becomes
            // "x""y", and a b becomes "a b".
            q.replace(QLatin1Char('"'), QStringLiteral("\"\""));
            out.append(QLatin1Char('"') + q + QLatin1Char('"'));
        } else {
            out.append(item);
        }
    }
    return out.join(QLatin1Char(','));
}

QString AsteriskLine() {
    return QString(71, QLatin1Char('*'));
}

QString ColumnHeaderLine() {
    return QStringLiteral(
        "\r\nTime         Prot Plen  Source IP:Port         Dest IP:Port         Service      Dlen "
        "Packet Data\r\n");
}

QString CaptureStartedLine(const QString& adapter, const QString& ip, const QString& directBct,
                           const QString& limitBct, const QString& multicast) {
    return QStringLiteral("Capture Started - ") + adapter + QStringLiteral(" on ") + ip +
           QStringLiteral(" Direct-Broadcast = ") + directBct + QStringLiteral(" Limited-Broadcast = ") +
           limitBct + QStringLiteral(", Multicast = ") + multicast;
}

QString FrameLogLine(const TPacketInfo& info, TLogLineKind kind) {
    const qint64 ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(info.PacketDT.time_since_epoch()).count();
    const QString time =
        QDateTime::fromMSecsSinceEpoch(ms, Qt::LocalTime).toString(QStringLiteral("hh:mm:ss:zzz"));
    QString proto, src, dst, service, data;
    if (kind == TLogLineKind::Udp) {
        proto = QStringLiteral("UDP");
        src = dotted(info.AddrSrc) + QLatin1Char(':') + QString::number(info.PortSrc);
        dst = dotted(info.AddrDest) + QLatin1Char(':') + QString::number(info.PortDest);
        service = ServiceName(info.PortSrc, info.PortDest);
        // UDP rows leave the data column empty when there is no payload.
        if (!info.DataBuf.empty())
            data = QLatin1Char('[') + payloadText(info.DataBuf) + QLatin1Char(']');
    } else {
        proto = QString::asprintf("%04X", info.EtherProto);
        src = MacText(info.EtherSrc);
        dst = MacText(info.EtherDest);
        // Layer-2 rows always show the brackets, even as "[]" for an empty payload.
        data = QLatin1Char('[') + payloadText(info.DataBuf) + QLatin1Char(']');
    }
    // Each field is converted to UTF-8 for the printf-style padding. Fields longer than their
    // width are not truncated, so they push the following columns to the right.
    return QString::asprintf("%-12s %-4s %4d  %-20s > %-20s %-12s %4d ", time.toUtf8().constData(),
                             proto.toUtf8().constData(), info.PacketLen, src.toUtf8().constData(),
                             dst.toUtf8().constData(), service.toUtf8().constData(), info.DataLen) +
           data;
}

QString L2SentLine(const char* prefix, const QString& src, const QString& dst, const QString& proto,
                   int len) {
    return QString::fromLatin1(prefix) + src + QStringLiteral(" > ") + dst + QStringLiteral(" Proto = ") +
           proto + QStringLiteral(" Len =") + QString::number(len);
}

QString L2ReceivedLine(const QString& dst, const QString& src, const QString& proto, int len) {
    return QStringLiteral("L3 > L2: ") + dst + QStringLiteral(" < ") + src + QStringLiteral(" Proto = ") +
           proto + QStringLiteral(" Len =") + QString::number(len);
}

} // namespace bridge
