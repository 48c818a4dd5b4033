#include "adapter_info.h"

#include <QFile>
#include <cstring>
#include <net/if.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace bridge {

namespace {

// A name that can safely be put into a /sys path.
bool plainName(const QString& ifName) {
    return !ifName.isEmpty() && ifName.size() < IFNAMSIZ && !ifName.contains(QLatin1Char('/')) &&
           ifName != QLatin1String(".") && ifName != QLatin1String("..");
}

QByteArray readSysNet(const QString& ifName, const char* attribute) {
    if (!plainName(ifName))
        return {};
    QFile f(QStringLiteral("/sys/class/net/%1/%2").arg(ifName, QLatin1String(attribute)));
    if (!f.open(QIODevice::ReadOnly))
        return {};
    return f.read(512).trimmed();
}

} // namespace

QString AdapterDescription(const QString& ifName) {
    const QByteArray alias = readSysNet(ifName, "ifalias");
    return alias.isEmpty() ? ifName : QString::fromUtf8(alias);
}

bool IsTapInterface(const QString& ifName) {
    const QByteArray flags = readSysNet(ifName, "tun_flags");
    if (flags.isEmpty())
        return false;
    bool ok = false;
    const uint value = flags.toUInt(&ok, 0); // "0x1002"
    return ok && (value & 0x0002u) != 0;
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
    std::memcpy(req.ifr_name, name.constData(), static_cast<size_t>(name.size()));
    const bool ok = ::ioctl(fd, SIOCGIFHWADDR, &req) == 0;
    ::close(fd);
    if (ok)
        std::memcpy(mac.data(), req.ifr_hwaddr.sa_data, mac.size());
    return ok;
}

} // namespace bridge
