#pragma once
// Whether the management console the engine connected to belongs to the OpenVPN
// the launcher started (run as root), judged from the kernel's socket table
// before the management password or any credential goes out. Any local user
// can listen on the console port between the engine's port check and
// OpenVPN's own bind, or while the engine probes again after an early exit.

#include "platform/socket_table.h"

#include <QList>
#include <QString>

namespace ovpn {

struct TConsoleOwnerVerdict {
    enum Kind {
        Trusted,  // the other end and any listener on the port belong to the expected user
        Impostor, // another user listens or accepted the connection (uid below)
        Pending,  // the connection has not been accepted yet: look again
        Unknown,  // the connection is not in the table (closed meanwhile)
    };
    Kind kind = Unknown;
    quint32 uid = 0;
};

// sockets: the table's sockets on consolePort (platform::TcpSocketsOnLocalPort).
// The other end of the engine's connection 127.0.0.1:clientPort ->
// 127.0.0.1:consolePort must be held by expectedUid, and so must every listener
// on the port.
TConsoleOwnerVerdict JudgeConsoleOwner(const QList<platform::TTcpSocketInfo>& sockets, quint16 consolePort,
                                       quint16 clientPort, quint32 expectedUid);

} // namespace ovpn
