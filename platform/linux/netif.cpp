/*
 * Builds the platform's list of network interfaces by merging several kernel sources. Names come
 * from if_nameindex, the first IPv4 address and mask of each name come from getifaddrs, default
 * gateways come from /proc/net/route, and descriptions and TAP flags come from each interface's
 * sysfs files. Loopback interfaces are left out of the list. The file also derives the launcher
 * TAP adapter's interface name and alias; FindTapAdapter later picks that adapter by its TAP flag
 * and the match text in its description.
 */
#include "platform/netif.h"

#include <QFile>
#include <QHash>
#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <net/route.h>
#include <netinet/in.h>

namespace {

constexpr qsizetype kMaxDescription = 131;
// Bit tested in the hexadecimal tun_flags value; it equals the kernel's IFF_TAP flag.
constexpr unsigned kIffTap = 0x0002;

QString ipText(in_addr addr) {
    char buf[INET_ADDRSTRLEN] = {};
    if (!inet_ntop(AF_INET, &addr, buf, sizeof buf))
        return QString();
    return QString::fromLatin1(buf);
}

QString readSysFile(const QString& ifName, const char* leaf) {
    QFile f(QStringLiteral("/sys/class/net/%1/%2").arg(ifName, QLatin1String(leaf)));
    if (!f.open(QIODevice::ReadOnly))
        return QString();
    // At most 4096 bytes are read; zero bytes are dropped and the trailing newline sysfs adds is
    // trimmed. An unreadable file gives an empty string, which callers treat as absent.
    QByteArray text = f.read(4096);
    text.replace('\0', QByteArray());
    return QString::fromUtf8(text).trimmed();
}

bool isTapInterface(const QString& ifName) {
    const QString flags = readSysFile(ifName, "tun_flags");
    // Only tun/tap devices have a tun_flags file, so a missing file means the interface is
    // neither.
    if (flags.isEmpty())
        return false;
    bool ok = false;
    const unsigned v = flags.toUInt(&ok, 16); // "0x1002"
    return ok && (v & kIffTap) != 0;
}

// First default route (destination and mask 0.0.0.0, gateway flag) per interface,
// from the IPv4 routing table of this network namespace.
QHash<QString, QString> defaultGateways() {
    QHash<QString, QString> result;
    QFile f(QStringLiteral("/proc/net/route"));
    if (!f.open(QIODevice::ReadOnly))
        return result;
    const QList<QByteArray> lines = f.readAll().split('\n');
    // Starts at 1 to skip the header row; simplified() turns the tab separators into single
    // spaces, so Destination, Gateway and Flags are columns 1 to 3 and Mask is column 7.
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const QList<QByteArray> cols = lines.at(i).simplified().split(' ');
        if (cols.size() < 8)
            continue;
        bool okDest = false, okGw = false, okFlags = false, okMask = false;
        const uint dest = cols.at(1).toUInt(&okDest, 16);
        const uint gw = cols.at(2).toUInt(&okGw, 16);
        const uint flags = cols.at(3).toUInt(&okFlags, 16);
        const uint mask = cols.at(7).toUInt(&okMask, 16);
        if (!okDest || !okGw || !okFlags || !okMask || dest != 0 || mask != 0)
            continue;
        if (!(flags & RTF_UP) || !(flags & RTF_GATEWAY))
            continue;
        const QString ifName = QString::fromLocal8Bit(cols.at(0));
        // Only the first default route line for an interface is kept; later ones are ignored.
        if (result.contains(ifName))
            continue;
        in_addr a{};
        // Example: on a little-endian host the text 0101A8C0 parses to a value that, stored
        // unchanged, prints as 192.168.1.1.
        a.s_addr = gw; // the table prints the address as stored (network order)
        result.insert(ifName, ipText(a));
    }
    return result;
}

} // namespace

namespace platform {

QString TapInterfaceName(const QString& applicationName) {
    // Example: "My App" becomes "my app", then "my_app", then "my_app-tap0". The base is cut to 10
    // characters so the result never exceeds 15, the longest interface name the kernel accepts.
    QString base = applicationName.toLower();
    // Characters a kernel interface name cannot hold.
    for (QChar& c : base)
        if (c == QLatin1Char('/') || c == QLatin1Char(':') || c.isSpace() || c.unicode() == 0)
            c = QLatin1Char('_');
    const QString suffix = QStringLiteral("-tap0");
    return base.left(15 - suffix.size()) + suffix;
}

QString TapAdapterAlias(const QString& applicationName) {
    // The alias ends with the match text that FindTapAdapter looks for in Adaptername, and
    // GetNetworkInterfaceList fills Adaptername from ifalias.
    return applicationName + QStringLiteral(" ") + QLatin1String(kTapAdapterMatchText);
}

} // namespace platform

QString BroadcastAddress(const QString& address, const QString& mask) {
    in_addr a{}, m{};
    if (inet_pton(AF_INET, address.toLatin1().constData(), &a) != 1 ||
        inet_pton(AF_INET, mask.toLatin1().constData(), &m) != 1)
        return QString();
    in_addr b{};
    b.s_addr = (a.s_addr & m.s_addr) | ~m.s_addr;
    return ipText(b);
}

bool GetNetworkInterfaceList(tNetworkInterfaceList& list) {
    list.clear();
    struct if_nameindex* names = if_nameindex();
    if (!names)
        return false;
    ifaddrs* addrs = nullptr;
    if (getifaddrs(&addrs) != 0) {
        if_freenameindex(names);
        return false;
    }

    struct Addr {
        QString ip, mask;
    };
    QHash<QString, Addr> first;
    QHash<QString, bool> loopback;
    for (ifaddrs* p = addrs; p; p = p->ifa_next) {
        if (!p->ifa_name)
            continue;
        const QString name = QString::fromLocal8Bit(p->ifa_name);
        if (p->ifa_flags & IFF_LOOPBACK)
            loopback.insert(name, true);
        // Only the first IPv4 entry per name is kept; entries without an address or of other
        // families only contribute the loopback flag.
        if (!p->ifa_addr || p->ifa_addr->sa_family != AF_INET || first.contains(name))
            continue;
        Addr a;
        a.ip = ipText(reinterpret_cast<const sockaddr_in*>(static_cast<const void*>(p->ifa_addr))->sin_addr);
        if (p->ifa_netmask)
            a.mask = ipText(
                reinterpret_cast<const sockaddr_in*>(static_cast<const void*>(p->ifa_netmask))->sin_addr);
        first.insert(name, a);
    }
    freeifaddrs(addrs);

    const QHash<QString, QString> gateways = defaultGateways();
    // The index array ends with an entry whose index is zero; interfaces without an IPv4 address
    // still appear with 0.0.0.0.
    for (struct if_nameindex* n = names; n->if_index != 0 && n->if_name; ++n) {
        const QString name = QString::fromLocal8Bit(n->if_name);
        if (loopback.value(name) || name == QLatin1String("lo"))
            continue;
        tNetworkInterface ni;
        ni.IfName = name;
        QString description = readSysFile(name, "ifalias");
        if (description.isEmpty())
            description = name;
        ni.Adaptername = description.left(kMaxDescription);
        const auto it = first.constFind(name);
        ni.AddrIP = it != first.constEnd() ? it->ip : QStringLiteral("0.0.0.0");
        ni.SubnetMask = it != first.constEnd() && !it->mask.isEmpty() ? it->mask : QStringLiteral("0.0.0.0");
        // Empty when the interface has no default route.
        ni.Gateway = gateways.value(name);
        ni.Broadcast = BroadcastAddress(ni.AddrIP, ni.SubnetMask);
        ni.isTap = isTapInterface(name);
        list.append(ni);
    }
    if_freenameindex(names);
    return true;
}

// Returns the first match in list order, or nullptr; the pointer points into list and is only
// usable while list is unchanged.
const tNetworkInterface* FindTapAdapter(const tNetworkInterfaceList& list) {
    for (const tNetworkInterface& ni : list)
        if (ni.isTap && ni.Adaptername.contains(QLatin1String(platform::kTapAdapterMatchText)))
            return &ni;
    return nullptr;
}
