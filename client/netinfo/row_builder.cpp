/*
 * Turns the collected link, neighbour, address, route, socket and counter tables into view rows,
 * each a list of cell texts plus a key that joins identifying fields with '|' so a refresh can
 * match a row to the one it showed before. Small text helpers (grouped numbers, MAC and endpoint
 * text, netmasks, state names) feed the row builders. connectionRows filters sockets by the "All
 * Endpoints" choice and hands each one to connectionRow, which writes both key and cells.
 * tcpv4FromKey reads back the TCPv4 key layout connectionRow writes, so the two must change
 * together.
 */
#include "client/netinfo/row_builder.h"

#include <arpa/inet.h>
#include <array>
#include <charconv>
#include <cstring>
#include <linux/rtnetlink.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

namespace netinfo {

namespace {

// Any family other than AF_INET6, including an unset one, is captioned "IPv4".
QString protocolCaption(int family) {
    return family == AF_INET6 ? QStringLiteral("IPv6") : QStringLiteral("IPv4");
}

QString addressText(const IpAddress& a) {
    return QString::fromStdString(a.toString());
}

// The interface's first IPv4 address, "0.0.0.0" when it has none.
QString interfaceIpv4(const std::vector<AddrEntry>& addresses, int ifIndex) {
    // Linear scan on each call; routeRows calls it once per IPv4 route, so the cost grows with
    // routes times addresses.
    for (const auto& a : addresses)
        if (a.ifIndex == ifIndex && a.address.family == AF_INET)
            return addressText(a.address);
    return QStringLiteral("0.0.0.0");
}

} // namespace

QString numberText(const QLocale& locale, std::uint64_t value) {
    // Works on a copy so the caller's locale keeps its options; clearing OmitGroupSeparator forces
    // separators even when the given locale omits them, e.g. 1234567 in an English locale gives
    // "1,234,567".
    QLocale l = locale;
    l.setNumberOptions(l.numberOptions() & ~QLocale::OmitGroupSeparator);
    return l.toString(static_cast<qulonglong>(value));
}

QString macText(const std::vector<std::uint8_t>& mac) {
    QStringList parts;
    // Each byte becomes two lowercase hex digits, zero-padded: 0x0a gives "0a"; an empty vector
    // joins no parts and gives an empty string.
    for (const auto b : mac)
        parts << QStringLiteral("%1").arg(b, 2, 16, QLatin1Char('0'));
    return parts.join(QLatin1Char('-'));
}

QString endpointText(const IpAddress& address, std::uint16_t port) {
    // One allocation: the text is put together in a buffer of its own.
    std::array<char, INET6_ADDRSTRLEN + 8> buf{};
    const bool v6 = address.family == AF_INET6;
    // An IPv6 address is written one character in so '[' can go at buf[0] afterwards: ::1 with
    // port 443 gives "[::1]:443".
    char* p = buf.data() + (v6 ? 1 : 0);
    // Families other than AF_INET and AF_INET6, and any conversion failure, give "?".
    if ((address.family != AF_INET && !v6) ||
        !::inet_ntop(address.family, address.bytes.data(), p, INET6_ADDRSTRLEN))
        return QStringLiteral("?");
    p += std::strlen(p);
    if (v6) {
        buf[0] = '[';
        *p++ = ']';
    }
    *p++ = ':';
    // to_chars returns the end of the digits, which fixes the text length passed on below.
    p = std::to_chars(p, buf.data() + buf.size(), port).ptr;
    return QString::fromLatin1(buf.data(), p - buf.data());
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
    // Shared texts: a refresh of 20,000 rows makes no copies of them.
    static const std::array<QString, 12> names = {
        QStringLiteral("CLOSED"),       QStringLiteral("LISTENING"),   QStringLiteral("SYN_SENT"),
        QStringLiteral("SYN_RECEIVED"), QStringLiteral("ESTABLISHED"), QStringLiteral("FIN_WAIT_1"),
        QStringLiteral("FIN_WAIT_2"),   QStringLiteral("CLOSE_WAIT"),  QStringLiteral("CLOSING"),
        QStringLiteral("LAST_ACK"),     QStringLiteral("TIME_WAIT"),   QStringLiteral("DELETE_TCB")};
    // State 1 maps to names[0], "CLOSED"; anything outside 1..12 gives an empty string.
    if (number < 1 || number > 12)
        return {};
    return names.at(static_cast<std::size_t>(number - 1));
}

QString neighStateName(NeighState state) {
    static const std::array<const char*, 8> names = {"Unreachable", "Incomplete", "Probe",     "Delay",
                                                     "Stale",       "Reachable",  "Permanent", "?"};
    // Indexes by the enumerator value, so NeighState must number its values 0..7 in this array's
    // order; at() throws std::out_of_range beyond 7.
    return QString::fromLatin1(names.at(static_cast<std::size_t>(state)));
}

std::vector<Row> nicRows(const QLocale& locale, const std::vector<LinkEntry>& links) {
    std::vector<Row> rows;
    rows.reserve(links.size());
    // The key is the interface index; the speed and index cells get locale separators, so index
    // 1000 shows as "1,000" in an English locale.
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
        // The key pairs address and interface index, so the same neighbour address on two
        // interfaces gives two rows.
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
        // A scoped IPv6 address gets "%<scope>", e.g. "fe80::1%2"; that text is used in both the
        // key and the cell.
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
        // IPv4 shows the bare address with the netmask in its own column; IPv6 puts the prefix
        // inline, e.g. "2001:db8::/32". The key always holds index, address and prefix for both
        // families.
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

bool shownWithoutAllEndpoints(const SocketEntry& s) {
    // UDP always gives false through the protocol test.
    return s.protocol == IPPROTO_TCP && s.linuxState != TCP_LISTEN && s.linuxState != TCP_CLOSE;
}

QString processText(int pid, const std::string& exeName, const std::string& exePath) {
    // A zero pid shows "?" whatever the names say; otherwise the path wins over the name:
    // "/usr/bin/ssh:812", "?:0".
    return (pid == 0          ? QStringLiteral("?")
            : exePath.empty() ? QString::fromStdString(exeName)
                              : QString::fromStdString(exePath)) +
           QLatin1Char(':') + QString::number(pid);
}

Row connectionRow(const SocketEntry& s, const QString& process) {
    static const std::array<QString, 4> captions = {QStringLiteral("TCPv4"), QStringLiteral("TCPv6"),
                                                    QStringLiteral("UDPv4"), QStringLiteral("UDPv6")};
    const bool tcp = s.protocol == IPPROTO_TCP;
    const bool v4 = s.local.family == AF_INET;
    // Index is 0 for TCP, 2 for UDP, plus 1 when the local address is not IPv4: a UDP socket on
    // IPv6 takes 3, "UDPv6".
    const QString& caption = captions.at((tcp ? 0U : 2U) + (v4 ? 0U : 1U));
    const QString local = endpointText(s.local, s.localPort);
    // UDP rows never show a remote endpoint.
    const QString remote = tcp ? endpointText(s.remote, s.remotePort) : QStringLiteral("*:*");
    QString key;
    // The extra 16 covers the separators and a pid of up to eleven characters.
    key.reserve(caption.size() + local.size() + remote.size() + 16);
    key += caption;
    key += QLatin1Char('|');
    key += local;
    key += QLatin1Char('|');
    key += remote;
    // The pid ends the key for UDP and TCPv4 but not TCPv6; tcpv4FromKey relies on the four-part
    // TCPv4 form.
    if (!tcp || v4) {
        key += QLatin1Char('|');
        key += QString::number(s.pid);
    }
    return {key,
            {caption, local, remote, tcp ? tcpStateName(tcpStateNumber(s.linuxState)) : QString(), process}};
}

std::vector<Row> connectionRows(const std::vector<SocketEntry>& sockets, bool allEndpoints) {
    std::vector<Row> rows;
    rows.reserve(sockets.size());
    for (const auto& s : sockets)
        if (allEndpoints || shownWithoutAllEndpoints(s))
            rows.push_back(connectionRow(s, processText(s.pid, s.exeName, s.exePath)));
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
        // A sent column is added when captions are hidden, or for ICMP captions: ICMPv4 "Echos"
        // with captions gives caption, description, received and sent cells.
        const bool twoValues = !withCaption || caption.startsWith(QLatin1String("ICMP"));
        if (twoValues)
            cells << (s.sent ? numberText(locale, *s.sent) : QString());
        // The caption stays in the key even when its cell is left out, so the same description
        // under two protocols gives two rows.
        rows.push_back({caption + QLatin1Char('|') + desc, cells});
    }
    return rows;
}

std::optional<SocketEntry> tcpv4FromKey(const QString& key) {
    // IPv4 text holds no '|', so a TCPv4 key splits into exactly caption, local, remote and pid.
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
        // Ports above 65535 are rejected before the narrowing cast.
        if (!ok || port > 65535 ||
            ::inet_pton(AF_INET, ep.left(colon).toLatin1().constData(), a.bytes.data()) != 1)
            return std::nullopt;
        (i == 1 ? s.localPort : s.remotePort) = static_cast<std::uint16_t>(port);
    }
    // A pid part that is not a number gives 0 rather than a failure.
    s.pid = parts.at(3).toInt();
    return s;
}

bool isEndpointOnlyRow(const Row& row) {
    if (row.cells.size() < 4)
        return false;
    const QString& state = row.cells.at(3);
    // UDP rows, with their empty state, count as endpoint-only too.
    return state.isEmpty() || state == QLatin1String("CLOSED") || state == QLatin1String("LISTENING");
}

} // namespace netinfo
