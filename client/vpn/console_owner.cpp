#include "client/vpn/console_owner.h"

namespace ovpn {

namespace {
constexpr quint32 kLoopback = 0x7F000001;
}

TConsoleOwnerVerdict JudgeConsoleOwner(const QList<platform::TTcpSocketInfo>& sockets, quint16 consolePort,
                                       quint16 clientPort, quint32 expectedUid) {
    const platform::TTcpSocketInfo* serverEnd = nullptr;
    for (const platform::TTcpSocketInfo& s : sockets) {
        if (s.localPort != consolePort)
            continue;
        if (s.listening) {
            if (s.uid != expectedUid)
                return {TConsoleOwnerVerdict::Impostor, s.uid};
            continue;
        }
        if (s.localAddr == kLoopback && s.remoteAddr == kLoopback && s.remotePort == clientPort)
            serverEnd = &s;
    }
    if (!serverEnd)
        return {TConsoleOwnerVerdict::Unknown, 0};
    // A connection waiting in the listener's queue has no owner of its own yet
    // (older kernels report uid 0 for it): only the accepting process counts.
    if (serverEnd->inode == 0)
        return {TConsoleOwnerVerdict::Pending, 0};
    if (serverEnd->uid != expectedUid)
        return {TConsoleOwnerVerdict::Impostor, serverEnd->uid};
    return {TConsoleOwnerVerdict::Trusted, serverEnd->uid};
}

} // namespace ovpn
