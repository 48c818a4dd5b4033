#pragma once
// The kernel's table of TCP sockets: who owns the socket at the other end of a
// local connection, or a local listener. Used to make sure that a loopback
// console really belongs to the program that was started, before anything
// secret goes to it.

#include <QList>
#include <QtGlobal>
#include <optional>

namespace platform {

// One IPv4 TCP socket of this network namespace. Addresses are in host byte
// order (127.0.0.1 = 0x7F000001).
struct TTcpSocketInfo {
    quint32 localAddr = 0;
    quint16 localPort = 0;
    quint32 remoteAddr = 0;
    quint16 remotePort = 0;
    bool listening = false;
    quint32 uid = 0;   // the owner's user ID
    quint64 inode = 0; // 0: no process holds it yet (a connection not yet accepted)
};

// The IPv4 TCP sockets whose local port is `port` (listeners and connections),
// read from the kernel (NETLINK_SOCK_DIAG). Nothing when the table cannot be
// read; error then says why.
std::optional<QList<TTcpSocketInfo>> TcpSocketsOnLocalPort(quint16 port, QString* error = nullptr);

} // namespace platform
