#pragma once
// Whether the management console listening on 127.0.0.1:<port> is the one of
// the OpenVPN the launcher started: the listener's socket inode, from the
// kernel's TCP table (/proc/net/tcp), must be among the socket inodes of that
// process's descriptors (the links /proc/<pid>/fd/* read "socket:[<inode>]").
// Another process that took the port first would answer the client's password
// otherwise. Pure functions over the texts; the caller reads /proc.

#include <QByteArray>
#include <QSet>
#include <QStringList>
#include <optional>

namespace launcher {

// Inode of the socket in state LISTEN on 127.0.0.1:port in the text of
// /proc/net/tcp; nullopt when there is none (a listener on another address,
// a connection on that port and malformed lines do not count).
std::optional<quint64> LoopbackListenerInode(const QByteArray& procNetTcp, quint16 port);

// The socket inodes among descriptor link targets ("socket:[123]").
QSet<quint64> SocketInodes(const QStringList& fdLinkTargets);

// True when the listener on 127.0.0.1:port is one of the process's sockets.
bool ConsoleListenerBelongsTo(const QByteArray& procNetTcp, quint16 port, const QStringList& fdLinkTargets);

} // namespace launcher
