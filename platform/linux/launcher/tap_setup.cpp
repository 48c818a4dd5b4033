/*
 * Makes sure a named TAP interface exists, persists and carries a given alias. It opens the tun
 * control device, binds the descriptor to the name with TAP and no-packet-info flags, and marks
 * the interface persistent so it outlives the descriptor. It then closes the descriptor and writes
 * the alias into the interface's sysfs ifalias file. Any failure returns false, with a reason in
 * error when one is given.
 */
#include "platform/linux/launcher/tap_setup.h"

#include <QFile>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <linux/if.h>
#include <linux/if_tun.h>
#include <sys/ioctl.h>
#include <unistd.h>

namespace launcher {

bool EnsurePersistentTap(const QString& name, const QString& alias, QString* error) {
    const QByteArray n = name.toLatin1();
    // ifr_name holds IFNAMSIZ bytes including the terminating zero, which the zero-initialised
    // ifreq supplies, so the name must be strictly shorter.
    if (n.isEmpty() || n.size() >= IFNAMSIZ) {
        if (error)
            *error = QStringLiteral("interface name '%1' is empty or too long").arg(name);
        return false;
    }
    const int fd = ::open("/dev/net/tun", O_RDWR | O_CLOEXEC);
    if (fd < 0) {
        if (error)
            *error = QStringLiteral("cannot open /dev/net/tun: %1").arg(qt_error_string(errno));
        return false;
    }
    struct ifreq ifr {};
    std::memcpy(ifr.ifr_name, n.constData(), static_cast<size_t>(n.size()));
    ifr.ifr_flags = IFF_TAP | IFF_NO_PI;
    // Attaches to an existing TAP of that name or creates one; fails when the
    // name belongs to a TUN or to another kind of interface.
    if (::ioctl(fd, TUNSETIFF, &ifr) < 0 || ::ioctl(fd, TUNSETPERSIST, 1) < 0) {
        // errno is saved first because close can overwrite it.
        const int e = errno;
        ::close(fd);
        if (error)
            *error = QStringLiteral("cannot create TAP interface '%1': %2").arg(name, qt_error_string(e));
        return false;
    }
    ::close(fd);
    // The sysfs directory exists only once the interface does, so the alias is written after
    // TUNSETIFF has succeeded.
    QFile aliasFile(QStringLiteral("/sys/class/net/%1/ifalias").arg(name));
    if (!aliasFile.open(QIODevice::WriteOnly) || aliasFile.write(alias.toUtf8()) < 0) {
        if (error)
            *error = QStringLiteral("cannot set the alias of '%1': %2").arg(name, aliasFile.errorString());
        return false;
    }
    return true;
}

} // namespace launcher
