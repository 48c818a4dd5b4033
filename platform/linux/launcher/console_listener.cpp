#include "platform/linux/launcher/console_listener.h"

#include <arpa/inet.h>
#include <netinet/in.h>

namespace launcher {

namespace {

constexpr char kListenState[] = "0A";

std::optional<quint64> hexNumber(const QByteArray& text) {
    bool ok = false;
    const quint64 v = text.toULongLong(&ok, 16);
    return ok ? std::optional<quint64>(v) : std::nullopt;
}

} // namespace

std::optional<quint64> LoopbackListenerInode(const QByteArray& procNetTcp, quint16 port) {
    // The kernel prints the address as the 32-bit word it stores (network byte
    // order read as a native number) and the port in host order.
    const quint64 loopback = htonl(INADDR_LOOPBACK);
    for (const QByteArray& line : procNetTcp.split('\n')) {
        const QList<QByteArray> f = line.simplified().split(' ');
        // sl local rem st tx:rx tr:when retrnsmt uid timeout inode ...
        if (f.size() < 10 || !f[0].endsWith(':') || f[3] != kListenState)
            continue;
        const QList<QByteArray> local = f[1].split(':');
        if (local.size() != 2 || local[0].size() != 8 || local[1].size() != 4)
            continue;
        const auto addr = hexNumber(local[0]);
        const auto p = hexNumber(local[1]);
        if (!addr || !p || *addr != loopback || *p != port)
            continue;
        bool ok = false;
        const quint64 inode = f[9].toULongLong(&ok, 10);
        if (ok && inode != 0)
            return inode;
    }
    return std::nullopt;
}

QSet<quint64> SocketInodes(const QStringList& fdLinkTargets) {
    QSet<quint64> out;
    for (const QString& t : fdLinkTargets) {
        if (!t.startsWith(QLatin1String("socket:[")) || !t.endsWith(QLatin1Char(']')))
            continue;
        bool ok = false;
        const quint64 inode = t.mid(8, t.size() - 9).toULongLong(&ok, 10);
        if (ok && inode != 0)
            out.insert(inode);
    }
    return out;
}

bool ConsoleListenerBelongsTo(const QByteArray& procNetTcp, quint16 port, const QStringList& fdLinkTargets) {
    const auto inode = LoopbackListenerInode(procNetTcp, port);
    return inode && SocketInodes(fdLinkTargets).contains(*inode);
}

} // namespace launcher
