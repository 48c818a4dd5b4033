#include "client/netinfo/row_builder.h"

#include <arpa/inet.h>
#include <array>
#include <linux/rtnetlink.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

namespace netinfo {

namespace {

QString protocolCaption(int family) {
    return family == AF_INET6 ? QStringLiteral("IPv6") : QStringLiteral("IPv4");
}

QString addressText(const IpAddress& a) {
    return QString::fromStdString(a.toString());
}

// The interface's first IPv4 address, "0.0.0.0" when it has none.
QString interfaceIpv4(const std::vector<AddrEntry>& addresses, int ifIndex) {
    for (const auto& a : addresses)
        if (a.ifIndex == ifIndex && a.address.family == AF_INET)
            return addressText(a.address);
    return QStringLiteral("0.0.0.0");
}

} // namespace

QString numberText(const QLocale& locale, std::uint64_t value) {
    QLocale l = locale;
    l.setNumberOptions(l.numberOptions() & ~QLocale::OmitGroupSeparator);
    return l.toString(static_cast<qulonglong>(value));
}

QString macText(const std::vector<std::uint8_t>& mac) {
    QStringList parts;
    for (const auto b : mac)
        parts << QStringLiteral("%1").arg(b, 2, 16, QLatin1Char('0'));
    return parts.join(QLatin1Char('-'));
}

QString endpointText(const IpAddress& address, std::uint16_t port) {
    const std::string host = address.toString();
    if (host == "?")
        return QStringLiteral("?");
    const QString h = QString::fromStdString(host);
    return (address.family == AF_INET6 ? QLatin1Char('[') + h + QLatin1Char(']') : h) + QLatin1Char(':') +
           QString::number(port);
}

QString ipv4Netmask(int prefixLength) {
    const int p = std::clamp(prefixLength, 0, 32);
    const std::uint32_t mask = p == 0 ? 0 : ~std::uint32_t{0} << (32 - p);
    return QStringLiteral("%1.%2.%3.%4")
        .arg(mask >> 24)
        .arg((mask >> 16) & 255)
        .arg((mask >> 8) & 255)
        .arg(mask & 255);
}

QString tcpStateName(int number) {
    static const std::array<const char*, 12> names = {
        "CLOSED",     "LISTENING",  "SYN_SENT", "SYN_RECEIVED", "ESTABLISHED", "FIN_WAIT_1",
        "FIN_WAIT_2", "CLOSE_WAIT", "CLOSING",  "LAST_ACK",     "TIME_WAIT",   "DELETE_TCB"};
    if (number < 1 || number > 12)
        return {};
    return QString::fromLatin1(names.at(static_cast<std::size_t>(number - 1)));
}

QString neighStateName(NeighState state) {
    static const std::array<const char*, 8> names = {"Unreachable", "Incomplete", "Probe",     "Delay",
                                                     "Stale",       "Reachable",  "Permanent", "?"};
    return QString::fromLatin1(names.at(static_cast<std::size_t>(state)));
}

std::vector<Row> nicRows(const QLocale& locale, const std::vector<LinkEntry>& links) {
    std::vector<Row> rows;
    rows.reserve(links.size());
    for (const auto& l : links)
        rows.push_back(
            {QString::number(l.index),
             {QString::fromStdString(l.name), macText(l.hwAddress), numberText(locale, l.speedBitsPerSecond),
              numberText(locale, std::uint64_t(l.index))}});
    return rows;
}

std::vector<Row> arpRows(const std::vector<NeighEntry>& neighbours) {
    std::vector<Row> rows;
    rows.reserve(neighbours.size());
    for (const auto& n : neighbours) {
        const QString addr = addressText(n.address);
        rows.push_back({addr + QLatin1Char('|') + QString::number(n.ifIndex),
                        {protocolCaption(n.address.family), addr, macText(n.hwAddress),
                         neighStateName(n.state), QString::number(n.ifIndex)}});
    }
    return rows;
}

std::vector<Row> addressRows(const std::vector<AddrEntry>& addresses) {
    std::vector<Row> rows;
    rows.reserve(addresses.size());
    for (const auto& a : addresses) {
        QString addr = addressText(a.address);
        if (a.address.family == AF_INET6 && a.scopeId != 0)
            addr += QLatin1Char('%') + QString::number(a.scopeId);
        rows.push_back({addr + QLatin1Char('|') + QString::number(a.ifIndex),
                        {protocolCaption(a.address.family), addr,
                         a.address.family == AF_INET ? ipv4Netmask(a.prefixLength) : QString(),
                         QString::number(a.ifIndex)}});
    }
    return rows;
}

std::vector<Row> routeRows(const std::vector<RouteEntry>& routes, const std::vector<AddrEntry>& addresses) {
    std::vector<Row> rows;
    rows.reserve(routes.size());
    for (const auto& r : routes) {
        if (r.table != RT_TABLE_MAIN && r.table != RT_TABLE_LOCAL)
            continue;
        const bool v4 = r.destination.family == AF_INET;
        const QString dest =
            v4 ? addressText(r.destination)
               : addressText(r.destination) + QLatin1Char('/') + QString::number(r.prefixLength);
        rows.push_back(
            {QString::number(r.ifIndex) + QLatin1Char('|') + addressText(r.destination) + QLatin1Char('/') +
                 QString::number(r.prefixLength),
             {protocolCaption(r.destination.family), dest, v4 ? ipv4Netmask(r.prefixLength) : QString(),
              r.gateway.isUnspecified() ? QStringLiteral("On-link") : addressText(r.gateway),
              v4 ? interfaceIpv4(addresses, r.ifIndex) : QString::number(r.ifIndex),
              QString::number(r.priority)}});
    }
    return rows;
}

std::vector<Row> connectionRows(const std::vector<SocketEntry>& sockets, bool allEndpoints) {
    std::vector<Row> rows;
    rows.reserve(sockets.size());
    for (const auto& s : sockets) {
        const bool tcp = s.protocol == IPPROTO_TCP;
        const bool v4 = s.local.family == AF_INET;
        if (!allEndpoints && (!tcp || s.linuxState == TCP_LISTEN || s.linuxState == TCP_CLOSE))
            continue;
        const QString caption = QLatin1String(tcp ? "TCP" : "UDP") + QLatin1String(v4 ? "v4" : "v6");
        const QString local = endpointText(s.local, s.localPort);
        const QString remote = tcp ? endpointText(s.remote, s.remotePort) : QStringLiteral("*:*");
        const QString process = (s.pid == 0          ? QStringLiteral("?")
                                 : s.exePath.empty() ? QString::fromStdString(s.exeName)
                                                     : QString::fromStdString(s.exePath)) +
                                QLatin1Char(':') + QString::number(s.pid);
        QString key = caption + QLatin1Char('|') + local + QLatin1Char('|') + remote;
        if (!tcp || v4)
            key += QLatin1Char('|') + QString::number(s.pid);
        rows.push_back({key,
                        {caption, local, remote, tcp ? tcpStateName(tcpStateNumber(s.linuxState)) : QString(),
                         process}});
    }
    return rows;
}

std::vector<Row> statRows(const QLocale& locale, const std::vector<StatRow>& stats, bool withCaption) {
    std::vector<Row> rows;
    rows.reserve(stats.size());
    for (const auto& s : stats) {
        const QString desc = QString::fromStdString(s.description);
        const QString caption = QString::fromStdString(s.caption);
        QStringList cells;
        if (withCaption)
            cells << caption;
        cells << desc << numberText(locale, s.value);
        const bool twoValues = !withCaption || caption.startsWith(QLatin1String("ICMP"));
        if (twoValues)
            cells << (s.sent ? numberText(locale, *s.sent) : QString());
        rows.push_back({caption + QLatin1Char('|') + desc, cells});
    }
    return rows;
}

std::optional<SocketEntry> tcpv4FromKey(const QString& key) {
    const QStringList parts = key.split(QLatin1Char('|'));
    if (parts.size() != 4 || parts.at(0) != QLatin1String("TCPv4"))
        return std::nullopt;
    SocketEntry s;
    s.protocol = IPPROTO_TCP;
    for (int i = 1; i <= 2; ++i) {
        const QString& ep = parts.at(i);
        const qsizetype colon = ep.lastIndexOf(QLatin1Char(':'));
        bool ok = false;
        const uint port = colon > 0 ? ep.mid(colon + 1).toUInt(&ok) : 0;
        IpAddress& a = i == 1 ? s.local : s.remote;
        a.family = AF_INET;
        if (!ok || port > 65535 ||
            ::inet_pton(AF_INET, ep.left(colon).toLatin1().constData(), a.bytes.data()) != 1)
            return std::nullopt;
        (i == 1 ? s.localPort : s.remotePort) = static_cast<std::uint16_t>(port);
    }
    s.pid = parts.at(3).toInt();
    return s;
}

bool isEndpointOnlyRow(const Row& row) {
    if (row.cells.size() < 4)
        return false;
    const QString& state = row.cells.at(3);
    return state.isEmpty() || state == QLatin1String("CLOSED") || state == QLatin1String("LISTENING");
}

} // namespace netinfo
