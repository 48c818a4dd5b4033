/*
 * Runs the launcher as a single-threaded poll loop that accepts local connections, decodes each
 * request, and starts or ends OpenVPN children on behalf of the requester. Listen prepares the
 * signalfd and the listening socket and must succeed before Run is called. Connections live in
 * conns_, keyed by descriptor, and children live in children_, keyed by pid. Each child records
 * its connection's descriptor and each connection records the pid of its last child, so a reply
 * after a reap reaches the right peer. Ending a child takes three steps: SIGTERM, a deadline
 * checked on every wakeup, then SIGKILL; the entry leaves children_ only when waitpid reaps it.
 */
#include "platform/linux/launcher/launcher_daemon.h"

#include "platform/linux/launcher/launcher_access.h"
#include "platform/linux/launcher/launcher_log.h"
#include "platform/linux/launcher/ovpn_spawn.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <poll.h>
#include <sys/signalfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace launcher {

namespace {

// The largest accepted request, and also the size of the receive buffer, so a longer message shows
// up as a recv length above it.
constexpr size_t kMaxMessageBytes = 65536;

QString errnoText(int e) {
    return qt_error_string(e);
}

// Turns a waitpid status into words: a normal exit with code 1 gives "exit code 1", death by
// SIGKILL gives "signal 9", and any other status gives the raw number.
QString exitText(int status) {
    if (WIFEXITED(status))
        return QStringLiteral("exit code %1").arg(WEXITSTATUS(status));
    if (WIFSIGNALED(status))
        return QStringLiteral("signal %1").arg(WTERMSIG(status));
    return QStringLiteral("status %1").arg(status);
}

} // namespace

// The writes go through a volatile pointer so the compiler cannot drop them as stores to memory
// that is never read again.
void WipeBuffer(QByteArray& data) {
    if (data.isEmpty())
        return;
    volatile char* p = data.data();
    for (qsizetype i = 0; i < data.size(); ++i)
        p[i] = 0;
}

TLauncherDaemon::TLauncherDaemon(TDaemonSettings settings) : s_(std::move(settings)) {}

// The socket file and its folder are removed only when listenFd_ is set. Listen leaves it at -1
// whenever it fails.
TLauncherDaemon::~TLauncherDaemon() {
    for (auto& [fd, c] : conns_)
        ::close(fd);
    if (listenFd_ >= 0) {
        ::close(listenFd_);
        ::unlink(s_.socketPath.toLocal8Bit().constData());
        ::rmdir(QFileInfo(s_.socketPath).absolutePath().toLocal8Bit().constData()); // only when empty
    }
    if (signalFd_ >= 0)
        ::close(signalFd_);
}

// Each line is a timestamp, a tag with the application name, then the escaped text. It is flushed
// at once so nothing stays buffered.
void TLauncherDaemon::log(const QString& text) const {
    const QString line = QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")) +
                         QStringLiteral(" ovpn-launcher[") + s_.applicationName + QStringLiteral("]: ") +
                         EscapeLogText(text) + QLatin1Char('\n');
    const QByteArray b = line.toUtf8();
    std::fwrite(b.constData(), 1, static_cast<size_t>(b.size()), stderr);
    std::fflush(stderr);
}

bool TLauncherDaemon::Listen(QString* error) {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGCHLD);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGINT);
    // Signals arrive through this descriptor only because the caller blocked them. It is
    // non-blocking so handleSignals can read until it is empty.
    signalFd_ = ::signalfd(-1, &set, SFD_CLOEXEC | SFD_NONBLOCK);
    if (signalFd_ < 0) {
        *error = QStringLiteral("signalfd: ") + errnoText(errno);
        return false;
    }
    const QByteArray path = s_.socketPath.toLocal8Bit();
    struct sockaddr_un addr {};
    // The path must leave room for a terminating NUL in sun_path, which stays zero because addr
    // was value-initialized.
    if (path.isEmpty() || static_cast<size_t>(path.size()) >= sizeof addr.sun_path) {
        *error = QStringLiteral("socket path '%1' is empty or too long").arg(s_.socketPath);
        return false;
    }
    const QString folder = QFileInfo(s_.socketPath).absolutePath();
    const QByteArray folderBytes = folder.toLocal8Bit();
    // An existing folder is accepted here. The lstat below then refuses a symlink, a non-folder or
    // a folder owned by another user, and chmod resets its mode.
    if (::mkdir(folderBytes.constData(), 0755) != 0 && errno != EEXIST) {
        *error = QStringLiteral("cannot create '%1': %2").arg(folder, errnoText(errno));
        return false;
    }
    struct stat st {};
    if (::lstat(folderBytes.constData(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid()) {
        *error = QStringLiteral("'%1' is not a folder of the launcher's own").arg(folder);
        return false;
    }
    ::chmod(folderBytes.constData(), 0755);
    // Seqpacket keeps message boundaries, so each recv in readConnection yields one whole request.
    // Non-blocking lets acceptConnection loop until accept4 fails.
    listenFd_ = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (listenFd_ < 0) {
        *error = QStringLiteral("socket: ") + errnoText(errno);
        return false;
    }
    addr.sun_family = AF_UNIX;
    std::memcpy(addr.sun_path, path.constData(), static_cast<size_t>(path.size()));
    ::unlink(path.constData()); // a stale socket of an earlier run (the caller checked the pidfile)
    // Mode 0666 lets every local user connect; MayStartOpenVpn decides who may start OpenVPN, per
    // request. On failure the descriptor is closed and reset, so the destructor does not unlink
    // the path.
    if (::bind(listenFd_, reinterpret_cast<struct sockaddr*>(&addr), sizeof addr) != 0 ||
        ::chmod(path.constData(), 0666) != 0 || ::listen(listenFd_, 16) != 0) {
        *error = QStringLiteral("cannot listen on '%1': %2").arg(s_.socketPath, errnoText(errno));
        ::close(listenFd_);
        listenFd_ = -1;
        return false;
    }
    log(QStringLiteral("listening on %1, TAP interface %2").arg(s_.socketPath, s_.tapName));
    return true;
}

// Returns -1 (wait forever) unless a child awaits its SIGKILL deadline; then it returns the
// nearest deadline plus one millisecond. Example: killAt 2.7 ms away truncates to 2 and gives 3,
// so poll wakes after the deadline, not just before it. An overdue deadline gives 0.
int TLauncherDaemon::pollTimeoutMs() const {
    int timeout = -1;
    const auto now = Clock::now();
    for (const auto& [pid, ch] : children_) {
        if (!ch.terminating || ch.killed)
            continue;
        const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(ch.killAt - now).count();
        const int t = ms < 0 ? 0 : static_cast<int>(ms) + 1;
        if (timeout < 0 || t < timeout)
            timeout = t;
    }
    return timeout;
}

int TLauncherDaemon::Run() {
    // After a stop request the loop keeps running until every child is reaped. Once stopping, the
    // listening socket is left out of the poll set, so new connections are no longer accepted.
    while (!stopping_ || !children_.empty()) {
        std::vector<struct pollfd> fds;
        fds.push_back({signalFd_, POLLIN, 0});
        if (!stopping_ && listenFd_ >= 0)
            fds.push_back({listenFd_, POLLIN, 0});
        for (const auto& [fd, c] : conns_)
            fds.push_back({fd, POLLIN, 0});
        // The poll set is rebuilt on every pass because handlers add and remove connections. A
        // timeout only serves killOverdue.
        const int n = ::poll(fds.data(), fds.size(), pollTimeoutMs());
        if (n < 0 && errno != EINTR) {
            log(QStringLiteral("poll failed: ") + errnoText(errno));
            return 1;
        }
        bool stopRequested = false;
        for (const struct pollfd& p : fds) {
            if (!p.revents)
                continue;
            if (p.fd == signalFd_)
                handleSignals(stopRequested);
            else if (p.fd == listenFd_)
                acceptConnection();
            else if (conns_.count(p.fd))
                readConnection(p.fd);
        }
        // Each child gets SIGTERM here once, the first time the stop is seen. Later signals find
        // stopping_ already set.
        if (stopRequested && !stopping_) {
            stopping_ = true;
            log(QStringLiteral("stopping: ending %1 OpenVPN process(es)").arg(children_.size()));
            for (auto& [pid, ch] : children_)
                terminateChild(ch);
        }
        // Both run after every wakeup, timeouts included: overdue children get SIGKILL, and a
        // waiting start may go ahead once no child is left.
        killOverdue();
        runDeferred();
    }
    // The descriptors are copied out first because closeConnection erases from conns_.
    std::vector<int> open;
    for (const auto& [fd, c] : conns_)
        open.push_back(fd);
    for (const int fd : open)
        closeConnection(fd);
    log(QStringLiteral("stopped"));
    return 0;
}

void TLauncherDaemon::handleSignals(bool& stopRequested) {
    struct signalfd_siginfo info {};
    // Reads queued siginfo records until the non-blocking read fails. SIGTERM and SIGINT only set
    // the flag, which Run acts on after all descriptors are handled.
    while (::read(signalFd_, &info, sizeof info) == static_cast<ssize_t>(sizeof info)) {
        if (info.ssi_signo == SIGCHLD)
            reapChildren();
        else if (info.ssi_signo == SIGTERM || info.ssi_signo == SIGINT)
            stopRequested = true;
    }
    reapChildren(); // SIGCHLD may have been merged
}

void TLauncherDaemon::acceptConnection() {
    for (;;) {
        // Accepts until accept4 fails, which on the non-blocking socket includes an empty backlog.
        const int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (fd < 0)
            return;
        struct ucred cred {};
        socklen_t len = sizeof cred;
        // The kernel captured these credentials of the connecting process at connect time. They
        // identify the requester for every later request on this connection.
        if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0) {
            log(QStringLiteral("connection refused: no peer credentials"));
            ::close(fd);
            continue;
        }
        if (static_cast<int>(conns_.size()) >= s_.maxConnections) {
            log(QStringLiteral("connection of uid %1 pid %2 refused: too many connections")
                    .arg(cred.uid)
                    .arg(cred.pid));
            ::close(fd);
            continue;
        }
        TConn c;
        c.fd = fd;
        c.who = TRequester{cred.uid, cred.gid, cred.pid};
        conns_[fd] = c;
        log(QStringLiteral("connection from uid %1 gid %2 pid %3").arg(cred.uid).arg(cred.gid).arg(cred.pid));
    }
}

void TLauncherDaemon::readConnection(int fd) {
    QByteArray buf(static_cast<qsizetype>(kMaxMessageBytes), '\0');
    // With MSG_TRUNC the return value is the packet's full length even when it exceeds the buffer,
    // so an oversized message can be detected.
    const ssize_t n = ::recv(fd, buf.data(), kMaxMessageBytes, MSG_TRUNC | MSG_DONTWAIT);
    if (n < 0 && (errno == EAGAIN || errno == EINTR))
        return;
    // Zero means the peer closed. Any other error also ends the connection, and with it the
    // connection's OpenVPN.
    if (n <= 0) {
        closeConnection(fd);
        return;
    }
    TConn& c = conns_[fd];
    // Example: a 70000-byte message returns 70000, above 65536, and is refused while the
    // connection stays open.
    if (static_cast<size_t>(n) > kMaxMessageBytes) {
        WipeBuffer(buf);
        log(QStringLiteral("uid %1: message of %2 bytes refused").arg(c.who.uid).arg(n));
        reply(fd, kErrMalformed, QStringLiteral("message too long"), QStringLiteral("request refused"));
        return;
    }
    buf.truncate(n);
    QString why;
    std::optional<ovpn::TLauncherRequest> req = ovpn::DecodeLauncherRequest(buf, &why);
    // The request may carry the management password, so the raw bytes are wiped right after
    // decoding, whether it succeeded or not.
    WipeBuffer(buf);
    if (!req) {
        log(QStringLiteral("uid %1: request refused: %2").arg(c.who.uid).arg(why));
        reply(fd, kErrMalformed, why, QStringLiteral("request refused"));
        return;
    }
    if (req->kind == ovpn::TLauncherRequestKind::Kill)
        handleKill(c, req->killPid);
    else
        handleStart(c, std::move(req->startup));
}

void TLauncherDaemon::handleStart(TConn& c, ovpn::TStartupMessage msg) {
    // The group check comes first, so a requester outside the group always gets kErrNotPermitted,
    // whatever else is going on.
    const TAccessDecision access = MayStartOpenVpn(c.who.uid, s_.vpnGroup);
    if (!access.allowed) {
        msg.stdinText.fill(QChar(0));
        log(QStringLiteral("uid %1 pid %2: start refused (0x%3): %4")
                .arg(c.who.uid)
                .arg(c.who.pid)
                .arg(kErrNotPermitted, 8, 16, QLatin1Char('0'))
                .arg(access.reason));
        reply(c.fd, kErrNotPermitted, access.reason, QStringLiteral("start refused"));
        return;
    }
    // Busy means one of these: the launcher is stopping, this connection's child is alive, a start
    // already waits here, or another child runs that is not being ended.
    if (stopping_ || c.childAlive || c.deferred || anyChildRunning(false)) {
        log(QStringLiteral("uid %1: start refused: an OpenVPN is running").arg(c.who.uid));
        msg.stdinText.fill(QChar(0));
        reply(c.fd, kErrBusy, QStringLiteral("an OpenVPN started by this launcher is still running"),
              QStringLiteral("start refused"));
        return;
    }
    // Only children being ended remain. The message is kept, password included, and runDeferred
    // starts it once all children are reaped; no reply is sent until then.
    if (anyChildRunning(true)) {
        log(QStringLiteral("uid %1: start waits for an OpenVPN that is being ended").arg(c.who.uid));
        c.deferred = std::move(msg);
        return;
    }
    startNow(c, msg);
}

void TLauncherDaemon::startNow(TConn& c, ovpn::TStartupMessage& msg) {
    // dataFolderOf may be unset. Then the default is empty, and only a folder named by the
    // message, if ChooseDataFolder accepts it, can be used.
    const QString defaultFolder = s_.dataFolderOf ? s_.dataFolderOf(c.who.uid) : QString();
    QString folderNote;
    const QString dataFolder = ChooseDataFolder(msg.workingFolder, c.who, defaultFolder, &folderNote);
    if (!folderNote.isEmpty())
        log(QStringLiteral("uid %1: %2").arg(c.who.uid).arg(folderNote));
    TStartPlan plan;
    TPlanError err;
    const bool planned = PlanStart(msg, c.who, dataFolder, s_.tapName, plan, err);
    // On success PlanStart copied the password into the plan, so the message's copy is zeroed
    // whether planning succeeded or not.
    msg.stdinText.fill(QChar(0));
    if (!planned) {
        log(QStringLiteral("uid %1 pid %2: start refused (0x%3): %4")
                .arg(c.who.uid)
                .arg(c.who.pid)
                .arg(err.code, 8, 16, QLatin1Char('0'))
                .arg(err.text));
        reply(c.fd, err.code, err.text, QStringLiteral("start refused"));
        return;
    }
    for (const QString& note : plan.notes)
        log(QStringLiteral("uid %1: %2").arg(c.who.uid).arg(note));
    QString why;
    const pid_t pid = SpawnOpenVpn(s_.openvpnProgram, plan, &why);
    // Whether or not the spawn succeeded, the launcher keeps neither the password bytes nor its
    // copy of the log descriptor.
    WipeBuffer(plan.password);
    if (plan.logFd >= 0)
        ::close(plan.logFd);
    if (pid <= 0) {
        log(QStringLiteral("uid %1: OpenVPN could not be started: %2").arg(c.who.uid).arg(why));
        reply(c.fd, kErrStartFailed, why, QStringLiteral("start failed"));
        return;
    }
    TChild ch;
    ch.pid = pid;
    ch.connFd = c.fd;
    children_[pid] = ch;
    c.child = pid;
    c.childAlive = true;
    log(QStringLiteral("uid %1 pid %2: started OpenVPN pid %3: %4 %5")
            .arg(c.who.uid)
            .arg(c.who.pid)
            .arg(pid)
            .arg(s_.openvpnProgram, plan.args.join(QLatin1Char(' '))));
    // The reply text is the pid in upper-case hex: pid 4660 gives "0x1234".
    reply(c.fd, 0, QStringLiteral("0x") + QString::number(pid, 16).toUpper(),
          QStringLiteral("OpenVPN started"));
}

void TLauncherDaemon::handleKill(TConn& c, qint64 pid) {
    // c.child starts at 0 and holds the last pid started here. So a kill of 0, of a negative pid,
    // or of any other process is refused, including an older child of this connection.
    if (pid <= 0 || pid != c.child) {
        log(QStringLiteral("uid %1: kill of pid %2 refused: not started through this connection")
                .arg(c.who.uid)
                .arg(pid));
        reply(c.fd, kErrKillRefused,
              QStringLiteral("process %1 was not started through this connection").arg(pid),
              QStringLiteral("kill refused"));
        return;
    }
    if (!c.childAlive) {
        reply(c.fd, 0, QStringLiteral("0x") + QString::number(pid, 16).toUpper(),
              QStringLiteral("process has ended"));
        return;
    }
    log(QStringLiteral("uid %1: ending OpenVPN pid %2 on request").arg(c.who.uid).arg(pid));
    // The answer is sent from reapChildren once the child is reaped. terminateChild ignores a
    // child already being ended, so a repeated kill still yields a single reply.
    c.killReplyPending = true;
    auto it = children_.find(static_cast<pid_t>(pid));
    if (it != children_.end())
        terminateChild(it->second);
}

void TLauncherDaemon::terminateChild(TChild& ch) {
    // Only the first call counts: it sets the SIGKILL deadline to now plus graceMs and sends the
    // only SIGTERM.
    if (ch.terminating)
        return;
    ch.terminating = true;
    ch.killAt = Clock::now() + std::chrono::milliseconds(s_.graceMs);
    ::kill(ch.pid, SIGTERM);
}

void TLauncherDaemon::killOverdue() {
    const auto now = Clock::now();
    for (auto& [pid, ch] : children_) {
        // SIGKILL is sent at most once per child. The entry stays until reapChildren sees the
        // exit.
        if (ch.terminating && !ch.killed && now >= ch.killAt) {
            log(QStringLiteral("OpenVPN pid %1 did not end within %2 ms: SIGKILL").arg(pid).arg(s_.graceMs));
            ::kill(pid, SIGKILL);
            ch.killed = true;
        }
    }
}

void TLauncherDaemon::reapChildren() {
    for (;;) {
        int status = 0;
        // Reaps every exited child without blocking. A pid not in children_ is reaped and ignored.
        const pid_t pid = ::waitpid(-1, &status, WNOHANG);
        if (pid <= 0)
            return;
        auto it = children_.find(pid);
        if (it == children_.end())
            continue;
        log(QStringLiteral("OpenVPN pid %1 ended: %2").arg(pid).arg(exitText(status)));
        // connFd is -1 when the connection closed first. The pid comparison makes sure the ended
        // child is the connection's current one, so only a waiting kill gets the reply.
        const int connFd = it->second.connFd;
        children_.erase(it);
        auto cit = conns_.find(connFd);
        if (cit != conns_.end() && cit->second.child == pid) {
            TConn& c = cit->second;
            c.childAlive = false;
            if (c.killReplyPending) {
                c.killReplyPending = false;
                reply(c.fd, 0, QStringLiteral("0x") + QString::number(pid, 16).toUpper(),
                      QStringLiteral("process ended"));
            }
        }
    }
}

void TLauncherDaemon::runDeferred() {
    // A waiting start goes ahead only when children_ is empty, children still being ended
    // included.
    if (anyChildRunning(true))
        return;
    // Connections are visited in descriptor order. While stopping, every waiting start is refused;
    // otherwise only the first is started, and its new child keeps the others waiting.
    for (auto& [fd, c] : conns_) {
        if (!c.deferred)
            continue;
        ovpn::TStartupMessage msg = std::move(*c.deferred);
        c.deferred.reset();
        if (stopping_) {
            msg.stdinText.fill(QChar(0));
            reply(fd, kErrBusy, QStringLiteral("the launcher is stopping"), QStringLiteral("start refused"));
            continue;
        }
        startNow(c, msg);
        return; // one at a time
    }
}

// With countTerminating false, a child already sent SIGTERM does not count; with true, any entry
// in children_ counts.
bool TLauncherDaemon::anyChildRunning(bool countTerminating) const {
    for (const auto& [pid, ch] : children_)
        if (countTerminating || !ch.terminating)
            return true;
    return false;
}

void TLauncherDaemon::closeConnection(int fd) {
    auto it = conns_.find(fd);
    if (it == conns_.end())
        return;
    TConn& c = it->second;
    // A start waiting on this connection loses its password before it is dropped along with the
    // connection.
    if (c.deferred)
        c.deferred->stdinText.fill(QChar(0));
    if (c.childAlive) {
        auto ch = children_.find(c.child);
        if (ch != children_.end()) {
            log(QStringLiteral("connection of uid %1 closed: ending OpenVPN pid %2")
                    .arg(c.who.uid)
                    .arg(c.child));
            // The child keeps its entry until reaped. Clearing connFd stops reapChildren from
            // matching a new connection that reuses this descriptor.
            ch->second.connFd = -1;
            terminateChild(ch->second);
        }
    } else {
        log(QStringLiteral("connection of uid %1 closed").arg(c.who.uid));
    }
    ::close(fd);
    conns_.erase(it);
}

void TLauncherDaemon::reply(int fd, quint32 status, const QString& second, const QString& description) {
    const QByteArray bytes = ovpn::EncodeReply(status, second, description);
    // MSG_NOSIGNAL keeps a vanished peer from raising SIGPIPE, and MSG_DONTWAIT keeps a full
    // socket from stalling the loop. A failed send is only logged.
    if (::send(fd, bytes.constData(), static_cast<size_t>(bytes.size()), MSG_NOSIGNAL | MSG_DONTWAIT) < 0)
        log(QStringLiteral("reply could not be sent: ") + errnoText(errno));
}

} // namespace launcher
