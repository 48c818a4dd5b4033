/*
 * Runs scripted network partners for tests on Qt's event loop. Each one accepts connections, cuts
 * incoming bytes into lines, packets or request heads, records what arrived in public lists, and
 * answers from fields and callbacks the test sets beforehand. The console, line service and HTTP
 * server are QTcpServers on loopback. The launcher drives a raw Unix seqpacket socket through
 * QSocketNotifiers and the ovpn launcher codec. ForeignListener forks a child that switches to
 * another uid and pipes every byte it receives back to the parent, which drains the pipe in
 * Finish.
 */
#include "tests/vpn/scripted_peers.h"

#include <QSocketNotifier>
#include <QTimer>
#include <arpa/inet.h>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <grp.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace testpeers {

// ---------------------------------------------------------------------------

ScriptedConsole::ScriptedConsole(QObject* parent) : QObject(parent) {
    // A new connection replaces the current client, resets the password state and the line buffer,
    // then sends the prompt.
    connect(&server_, &QTcpServer::newConnection, this, [this] {
        QTcpSocket* s = server_.nextPendingConnection();
        // The newest connection is the console client (a probe that connected
        // and closed before may not have been noticed yet).
        DropClient();
        client_ = s;
        authed_ = false;
        buffer_.clear();
        connect(s, &QTcpSocket::readyRead, this, &ScriptedConsole::onData);
        // A later connection may already have replaced client_, so only the matching socket clears
        // it; every socket is deleted either way.
        connect(s, &QTcpSocket::disconnected, this, [this, s] {
            if (client_ == s)
                client_ = nullptr;
            s->deleteLater();
        });
        s->write("ENTER PASSWORD:"); // without line end, as OpenVPN does
    });
}

bool ScriptedConsole::Listen(quint16 port) {
    return server_.listen(QHostAddress::LocalHost, port);
}

void ScriptedConsole::Close() {
    server_.close();
    DropClient();
}

void ScriptedConsole::DropClient() {
    if (client_) {
        // client_ is cleared before the abort, so nothing that runs during the abort still treats
        // the old socket as the client.
        QTcpSocket* old = client_;
        client_ = nullptr;
        old->abort();
    }
}

// Without a client the lines are dropped; each line gets CRLF, and the flush pushes the batch out
// at once.
void ScriptedConsole::Send(const QStringList& lines) {
    if (!client_)
        return;
    for (const QString& l : lines)
        client_->write(l.toUtf8() + "\r\n");
    client_->flush();
}

void ScriptedConsole::onData() {
    QTcpSocket* s = client_;
    if (!s)
        return;
    buffer_ += s->readAll();
    qsizetype nl;
    // Only complete lines are handled: with "state\r\nhe" buffered, "state" is handled after
    // trimming and "he" waits for more bytes.
    while ((nl = buffer_.indexOf('\n')) >= 0) {
        QString line = QString::fromUtf8(buffer_.left(nl)).trimmed();
        buffer_.remove(0, nl + 1);
        // The first line after each prompt is the password. A non-empty expected password that
        // differs re-prompts; an empty one accepts any line.
        if (!authed_) {
            passwordReceived = line;
            if (!password.isEmpty() && line.toUtf8() != password) {
                s->write("ENTER PASSWORD:");
                continue;
            }
            authed_ = true;
            Send({QStringLiteral("SUCCESS: password is correct"),
                  QStringLiteral(">INFO:OpenVPN Management Interface Version 5 -- type 'help' for more info"),
                  QStringLiteral(">HOLD:Waiting for hold release:0")});
            continue;
        }
        // The reply comes from the first script entry whose prefix matches, else "SUCCESS: ok";
        // onCommand runs after that reply is written.
        received.append(line);
        bool answered = false;
        for (const auto& [prefix, lines] : script) {
            if (line.startsWith(prefix)) {
                Send(lines);
                answered = true;
                break;
            }
        }
        if (!answered)
            Send({QStringLiteral("SUCCESS: ok")});
        if (onCommand)
            onCommand(line);
    }
}

// ---------------------------------------------------------------------------

ScriptedLauncher::ScriptedLauncher(const QString& socketPath, QObject* parent)
    : QObject(parent), path_(socketPath) {}

ScriptedLauncher::~ScriptedLauncher() {
    // Each notifier is deleted before its descriptor is closed; the socket file is unlinked only
    // if Listen created a descriptor.
    for (auto it = clients_.begin(); it != clients_.end(); ++it) {
        delete it.value();
        ::close(it.key());
    }
    acceptNotifier_.reset();
    if (listenFd_ >= 0) {
        ::close(listenFd_);
        ::unlink(path_.toLocal8Bit().constData());
    }
}

bool ScriptedLauncher::Listen() {
    // SOCK_SEQPACKET keeps message boundaries, so one recv in onClient yields exactly one request.
    listenFd_ = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    struct sockaddr_un a {};
    a.sun_family = AF_UNIX;
    const QByteArray p = path_.toLocal8Bit();
    // The zero-initialised address supplies the terminating null after the copied path.
    std::memcpy(a.sun_path, p.constData(), static_cast<size_t>(p.size()));
    if (::bind(listenFd_, reinterpret_cast<struct sockaddr*>(&a), sizeof a) != 0 ||
        ::listen(listenFd_, 8) != 0)
        return false;
    acceptNotifier_ = std::make_unique<QSocketNotifier>(listenFd_, QSocketNotifier::Read);
    connect(acceptNotifier_.get(), &QSocketNotifier::activated, this, &ScriptedLauncher::onAccept);
    return true;
}

void ScriptedLauncher::onAccept() {
    // Failed accepts are ignored; the notifier fires again while connections are pending.
    const int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (fd < 0)
        return;
    // clients_ owns one notifier per accepted descriptor, keyed by that descriptor.
    auto* n = new QSocketNotifier(fd, QSocketNotifier::Read);
    clients_[fd] = n;
    connect(n, &QSocketNotifier::activated, this, [this, fd] { onClient(fd); });
}

void ScriptedLauncher::onClient(int fd) {
    QByteArray buf(65536, '\0');
    const ssize_t n = ::recv(fd, buf.data(), static_cast<size_t>(buf.size()), 0);
    // Zero or a negative count means the peer closed or the read failed. The notifier is disabled
    // and deleted later because this code runs inside its own activated signal.
    if (n <= 0) {
        QSocketNotifier* notifier = clients_.take(fd);
        notifier->setEnabled(false);
        notifier->deleteLater();
        ::close(fd);
        return;
    }
    const auto req = ovpn::DecodeLauncherRequest(buf.left(n));
    // Messages that do not decode get no reply.
    if (!req)
        return;
    QByteArray reply;
    if (req->kind == ovpn::TLauncherRequestKind::Kill) {
        kills.append(req->killPid);
        if (onKill)
            onKill();
        // The pid is echoed in lowercase hex, while start replies use uppercase: 255 gives "0xff"
        // here and "0xFF" there.
        reply = ovpn::EncodeReply(0, QStringLiteral("0x") + QString::number(req->killPid, 16),
                                  QStringLiteral("process ended"));
    } else {
        starts.append(req->startup);
        // With answerStarts false the start is recorded but the client waits for a reply that
        // never comes.
        if (!answerStarts)
            return;
        reply = startReply.isEmpty()
                    ? ovpn::EncodeReply(0, QStringLiteral("0x") + QString::number(nextPid, 16).toUpper(),
                                        QStringLiteral("OpenVPN started"))
                    : startReply;
    }
    ::send(fd, reply.constData(), static_cast<size_t>(reply.size()), MSG_NOSIGNAL);
    // onStarted runs only after the default success reply, never after a custom startReply.
    if (req->kind == ovpn::TLauncherRequestKind::Startup && startReply.isEmpty() && onStarted)
        onStarted();
}

// ---------------------------------------------------------------------------

ScriptedService::ScriptedService(QObject* parent) : QObject(parent) {
    connect(&server_, &QTcpServer::newConnection, this, [this] {
        QTcpSocket* s = server_.nextPendingConnection();
        // Like the service: the greeting goes out first and commands are
        // answered one at a time, in order.
        s->setProperty("busy", true);
        QTimer::singleShot(greetingDelayMs, s, [this, s] {
            s->write("Welcome to Velnor server\r\n");
            s->setProperty("busy", false);
            serve(s);
        });
        connect(s, &QTcpSocket::readyRead, this, [this, s] { serve(s); });
        connect(s, &QTcpSocket::disconnected, s, &QObject::deleteLater);
    });
}

void ScriptedService::serve(QTcpSocket* s) {
    // Lines are handled one at a time. A delayed reply sets busy, which ends this loop; the timer
    // clears busy and calls serve again, so later commands keep their order.
    while (!s->property("busy").toBool() && s->canReadLine()) {
        const QString line = QString::fromUtf8(s->readLine()).trimmed();
        received.append(line);
        if (!answer)
            continue;
        // Lookup is by exact trimmed line: an unknown "ping" gets "Unknown command: 'ping'".
        const QStringList out =
            replies.value(line, {QStringLiteral("Unknown command: '") + line + QLatin1Char('\'')});
        const auto write = [s, out] {
            for (const QString& l : out)
                s->write(l.toUtf8() + "\r\n");
        };
        const int delay = replyDelayMs.value(line, 0);
        if (delay == 0) {
            write();
            continue;
        }
        s->setProperty("busy", true);
        // The timer is parented to the socket, so it is dropped if the socket is deleted first.
        QTimer::singleShot(delay, s, [this, s, write] {
            write();
            s->setProperty("busy", false);
            serve(s);
        });
    }
}

bool ScriptedService::Listen(quint16 port) {
    return server_.listen(QHostAddress::LocalHost, port);
}

void ScriptedService::Stop() {
    server_.close();
    // Accepted sockets are children of the server, so this reaches every connection not yet
    // deleted.
    for (QTcpSocket* s : server_.findChildren<QTcpSocket*>())
        s->abort();
}

// ---------------------------------------------------------------------------

ScriptedHttp::ScriptedHttp(QObject* parent) : QObject(parent) {
    connect(&server_, &QTcpServer::newConnection, this, [this] {
        QTcpSocket* s = server_.nextPendingConnection();
        // The buffer is shared per connection and lives as long as the readyRead lambda holding
        // it.
        auto buffer = std::make_shared<QByteArray>();
        connect(s, &QTcpSocket::readyRead, this, [this, s, buffer] {
            *buffer += s->readAll();
            qsizetype end;
            while ((end = buffer->indexOf("\r\n\r\n")) >= 0) {
                const QByteArray head = buffer->left(end);
                buffer->remove(0, end + 4);
                requests.append(head);
                // The target is the second word of the request line: "GET /a HTTP/1.1" gives "/a".
                const QByteArray target = head.split('\n').first().split(' ').value(1);
                // Without respond, every request gets the default 200 text/plain response with an
                // empty body.
                const HttpResponse r = respond ? respond(target) : HttpResponse{};
                QByteArray out = "HTTP/1.1 " + QByteArray::number(r.status) +
                                 " X\r\nContent-Type: " + r.contentType +
                                 "\r\nContent-Length: " + QByteArray::number(r.body.size()) + "\r\n";
                if (!r.location.isEmpty())
                    out += "Location: " + r.location + "\r\n";
                out += "\r\n" + r.body;
                if (r.delayMs > 0)
                    QTimer::singleShot(r.delayMs, s, [s, out] { s->write(out); });
                else
                    s->write(out);
            }
        });
        connect(s, &QTcpSocket::disconnected, s, &QObject::deleteLater);
    });
}

bool ScriptedHttp::Listen() {
    // Port 0 makes the system choose a free port; Port() reports it.
    return server_.listen(QHostAddress::LocalHost, 0);
}

// ---------------------------------------------------------------------------

ForeignListener::~ForeignListener() {
    Finish();
}

bool ForeignListener::Start(quint16 port, uid_t uid) {
    int ready[2];
    int out[2];
    if (::pipe2(ready, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0)
        return false;
    // The child never returns from serve, so the code below runs only in the parent.
    pid_ = ::fork();
    if (pid_ == 0) {
        ::close(ready[0]);
        ::close(out[0]);
        serve(port, uid, ready[1], out[1]);
    }
    ::close(ready[1]);
    ::close(out[1]);
    out_ = out[0];
    char c = 0;
    // If the child exits before listening, its end of the ready pipe closes, read returns 0 and
    // Start fails; a failed fork leaves pid_ negative.
    const bool ok = pid_ > 0 && ::read(ready[0], &c, 1) == 1 && c == 'r';
    ::close(ready[0]);
    return ok;
}

QByteArray ForeignListener::Finish() {
    // The child is killed and reaped first, so the drain below ends at end-of-file instead of
    // blocking.
    if (pid_ > 0) {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
        pid_ = -1;
    }
    if (out_ >= 0) {
        char buf[4096];
        ssize_t n;
        // received_ accumulates, so later calls return the same bytes.
        while ((n = ::read(out_, buf, sizeof buf)) > 0)
            received_.append(buf, n);
        ::close(out_);
        out_ = -1;
    }
    return received_;
}

void ForeignListener::serve(quint16 port, uid_t uid, int ready, int out) {
    // Supplementary groups are cleared and the gid is set before the uid, because a process that
    // has given up root can no longer change its groups or gid. Exit codes 2 to 5 mark which step
    // failed.
    if (::setgroups(0, nullptr) != 0 || ::setgid(uid) != 0 || ::setuid(uid) != 0)
        ::_exit(2);
    const int l = ::socket(AF_INET, SOCK_STREAM, 0);
    const int one = 1;
    ::setsockopt(l, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(l, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(l, 8) != 0)
        ::_exit(3);
    if (::write(ready, "r", 1) != 1)
        ::_exit(4);
    // Entry 0 is the listener; clients are appended after it, and closed entries stay with fd -1.
    std::vector<pollfd> fds{{l, POLLIN, 0}};
    for (;;) {
        // A failed poll, for example one interrupted by a signal, is simply retried.
        if (::poll(fds.data(), fds.size(), -1) < 0)
            continue;
        for (size_t i = 1; i < fds.size(); ++i) {
            if (!fds[i].revents)
                continue;
            char buf[1024];
            const ssize_t n = ::read(fds[i].fd, buf, sizeof buf);
            // A short write to the pipe ends the child.
            if (n > 0 && ::write(out, buf, static_cast<size_t>(n)) != n)
                ::_exit(5);
            if (n <= 0) {
                ::close(fds[i].fd);
                fds[i].fd = -1; // poll skips it
            }
        }
        if (fds[0].revents & POLLIN) {
            const int c = ::accept(l, nullptr, nullptr);
            if (c >= 0)
                fds.push_back({c, POLLIN, 0});
        }
    }
}

} // namespace testpeers
