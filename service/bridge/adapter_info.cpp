/*
 * Gives the bridge facts about network interfaces that the capture library does not: each
 * interface's description and TAP flag from the platform's adapter list, whether a name is a live
 * interface, and its hardware address. The two name-based queries first check the name with
 * plainName; ReadAdapterFacts does not check names.
 */
#include "service/bridge/adapter_info.h"

#include "platform/netif.h"

#include <cstring>
#include <net/if.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace bridge {

namespace {

// A name is accepted only if it is non-empty, fits in ifr_name together with its terminating NUL,
// and has no slash.
bool plainName(const QString& ifName) {
    return !ifName.isEmpty() && ifName.size() < IFNAMSIZ && !ifName.contains(QLatin1Char('/'));
}

} // namespace

QHash<QString, TAdapterFacts> ReadAdapterFacts() {
    QHash<QString, TAdapterFacts> facts;
    tNetworkInterfaceList list;
    if (!GetNetworkInterfaceList(list))
        return facts;
    // If the list repeats a name, the later entry replaces the earlier one.
    for (const tNetworkInterface& ni : list)
        facts.insert(ni.IfName, TAdapterFacts{ni.Adaptername, ni.isTap});
    return facts;
}

bool IsNetworkInterface(const QString& ifName) {
    return plainName(ifName) && ::if_nametoindex(ifName.toLocal8Bit().constData()) != 0;
}

bool AdapterMac(const QString& ifName, TMacAddr& mac) {
    if (!plainName(ifName))
        return false;
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    ifreq req{};
    const QByteArray name = ifName.toLocal8Bit();
    // req was zero-initialised and the name is shorter than IFNAMSIZ, so ifr_name stays
    // NUL-terminated without copying a terminator.
    std::memcpy(req.ifr_name, name.constData(), static_cast<size_t>(name.size()));
    const bool ok = ::ioctl(fd, SIOCGIFHWADDR, &req) == 0;
    ::close(fd);
    if (ok)
        std::memcpy(mac.data(), req.ifr_hwaddr.sa_data, mac.size());
    return ok;
}

} // namespace bridge
