#pragma once
// The launcher's event loop: one thread, poll() over the listening socket, the
// client connections and a signalfd (SIGCHLD, SIGTERM, SIGINT).
//
//  - Socket: SOCK_SEQPACKET at the socket path, mode 0666 (anyone may connect).
//    The peer's uid/gid/pid come from SO_PEERCRED when it connects. A start is
//    refused unless that uid is root or a member of the VPN users group
//    (launcher_access.h); the checks of launcher_request.h decide what runs.
//  - Log lines go to stderr with control characters escaped (launcher_log.h).
//  - A start-up message starts OpenVPN for that connection; the reply carries
//    its process ID. One OpenVPN runs at a time (they would share the TAP): a
//    start while another runs is refused, a start while one is still being
//    ended waits until it is gone.
//  - A kill request ends the process that connection started (SIGTERM, SIGKILL
//    after the grace period) and is answered when the process is reaped. A
//    process ID the connection did not start is refused.
//  - When a connection closes, its OpenVPN is ended the same way.
//  - SIGTERM/SIGINT: no new connections, every OpenVPN is ended and reaped, the
//    socket is removed, Run() returns 0.

#include "platform/linux/launcher/launcher_access.h"
#include "platform/linux/launcher/launcher_request.h"
#include "platform/linux/launcher/protocol/launcher_message.h"

#include <QString>
#include <chrono>
#include <functional>
#include <map>
#include <optional>
#include <sys/types.h>

namespace launcher {

struct TDaemonSettings {
    QString applicationName;
    QString socketPath;
    QString tapName;
    QString openvpnProgram = QStringLiteral("/usr/sbin/openvpn");
    // The requester's default data folder (empty when unknown); asked for every
    // request. The folder named by the start message wins when it is the
    // requester's own (ChooseDataFolder).
    std::function<QString(uid_t)> dataFolderOf;
    // Only root and the members of this group may start OpenVPN.
    QString vpnGroup = QString::fromLatin1(kVpnUsersGroup);
    int graceMs = 3000;
    int maxConnections = 64;
};

class TLauncherDaemon {
public:
    explicit TLauncherDaemon(TDaemonSettings settings);
    ~TLauncherDaemon();
    TLauncherDaemon(const TLauncherDaemon&) = delete;
    TLauncherDaemon& operator=(const TLauncherDaemon&) = delete;

    // Creates the socket folder (0755) and the socket (0666). The caller has
    // blocked SIGCHLD, SIGTERM and SIGINT in every thread.
    bool Listen(QString* error);
    int Run();

private:
    using Clock = std::chrono::steady_clock;
    struct TConn {
        int fd = -1;
        TRequester who;
        pid_t child = 0; // the last OpenVPN started through this connection
        bool childAlive = false;
        bool killReplyPending = false;
        std::optional<ovpn::TStartupMessage> deferred; // waits for an ending OpenVPN
    };
    struct TChild {
        pid_t pid = 0;
        int connFd = -1; // -1 once its connection closed
        bool terminating = false;
        bool killed = false;
        Clock::time_point killAt;
    };

    void acceptConnection();
    void readConnection(int fd);
    void closeConnection(int fd);
    void handleStart(TConn& c, ovpn::TStartupMessage msg);
    void handleKill(TConn& c, qint64 pid);
    void startNow(TConn& c, ovpn::TStartupMessage& msg);
    void terminateChild(TChild& ch);
    void reapChildren();
    void handleSignals(bool& stopRequested);
    void killOverdue();
    void runDeferred();
    bool anyChildRunning(bool countTerminating) const;
    void reply(int fd, quint32 status, const QString& second, const QString& description);
    void log(const QString& text) const;
    int pollTimeoutMs() const;

    TDaemonSettings s_;
    int listenFd_ = -1;
    int signalFd_ = -1;
    bool stopping_ = false;
    std::map<int, TConn> conns_;
    std::map<pid_t, TChild> children_;
};

// Wipes a message or password buffer in place.
void WipeBuffer(QByteArray& data);

} // namespace launcher
