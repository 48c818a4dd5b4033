/*
 * Wraps a non-blocking SOCK_SEQPACKET Unix socket to the launcher. Open connects and installs a
 * read notifier, Send retries a whole-packet send through WaitUntil, and Read takes one packet and
 * re-arms the notifier. The notifier only sets signalled_ and disables itself, so the next wake-up
 * comes only after a Read. Close removes the notifier before the descriptor and is run by Open and
 * the destructor too.
 */
#include "client/vpn/launcher_socket.h"

#include "client/config/U_wait.h"

#include <QSocketNotifier>
#include <cerrno>
#include <cstring>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace ovpn {

namespace {
QString errnoText(int e) {
    return qt_error_string(e);
}
} // namespace

TLauncherSocket::TLauncherSocket(QObject* parent) : QObject(parent) {}

TLauncherSocket::~TLauncherSocket() {
    Close();
}

bool TLauncherSocket::Open(const QString& path, QString* error) {
    // Any earlier connection is closed first, so a failed Open leaves the object closed.
    Close();
    const QByteArray p = path.toLocal8Bit();
    struct sockaddr_un addr {};
    // sun_path must keep a terminating NUL, so the path must be at least one byte shorter than the
    // array; the zero-initialised addr supplies that NUL.
    if (p.isEmpty() || static_cast<size_t>(p.size()) >= sizeof addr.sun_path) {
        if (error)
            *error = QStringLiteral("launcher socket path '%1' is empty or too long").arg(path);
        return false;
    }
    const int fd = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) {
        if (error)
            *error = errnoText(errno);
        return false;
    }
    addr.sun_family = AF_UNIX;
    std::memcpy(addr.sun_path, p.constData(), static_cast<size_t>(p.size()));
    if (::connect(fd, reinterpret_cast<struct sockaddr*>(&addr), sizeof addr) != 0) {
        // errno is saved before close, which may overwrite it.
        const int e = errno;
        ::close(fd);
        if (error)
            *error = QStringLiteral("cannot connect to '%1': %2").arg(path, errnoText(e));
        return false;
    }
    fd_ = fd;
    notifier_ = std::make_unique<QSocketNotifier>(fd_, QSocketNotifier::Read);
    // Level-triggered: disabled once it fired, re-armed by the next read, so an
    // unread packet does not keep the event loop busy.
    connect(notifier_.get(), &QSocketNotifier::activated, this, [this] {
        signalled_ = true;
        notifier_->setEnabled(false);
    });
    return true;
}

void TLauncherSocket::arm() {
    signalled_ = false;
    if (notifier_)
        notifier_->setEnabled(true);
}

bool TLauncherSocket::Send(const QByteArray& message, int timeoutMs, QString* error) {
    if (fd_ < 0) {
        if (error)
            *error = QStringLiteral("not connected");
        return false;
    }
    bool sent = false;
    int lastErrno = 0;
    auto trySend = [&] {
        if (sent)
            return true;
        const ssize_t n = ::send(fd_, message.constData(), static_cast<size_t>(message.size()),
                                 MSG_NOSIGNAL | MSG_DONTWAIT);
        // Any count other than the whole message is recorded as EMSGSIZE.
        if (n == message.size()) {
            sent = true;
            return true;
        }
        lastErrno = n < 0 ? errno : EMSGSIZE;
        return lastErrno != EAGAIN && lastErrno != EWOULDBLOCK &&
               lastErrno != EINTR; // give up on hard errors
    };
    WaitUntil(trySend, timeoutMs);
    if (!sent && error)
        *error = lastErrno ? errnoText(lastErrno) : QStringLiteral("timed out");
    return sent;
}

bool TLauncherSocket::Readable() {
    if (fd_ < 0)
        return false;
    struct pollfd p {
        fd_, POLLIN, 0
    };
    // POLLHUP and POLLERR also count, so a closed peer shows as readable and the next Read reports
    // it.
    return ::poll(&p, 1, 0) > 0 && (p.revents & (POLLIN | POLLHUP | POLLERR));
}

QByteArray TLauncherSocket::Read(int maxBytes, bool* peerClosed) {
    if (peerClosed)
        *peerClosed = false;
    if (fd_ < 0)
        return QByteArray();
    QByteArray buf(maxBytes, '\0');
    const ssize_t n = ::recv(fd_, buf.data(), static_cast<size_t>(maxBytes), MSG_DONTWAIT);
    // Re-arming after every recv, whether or not it returned data, lets the notifier fire for the
    // next packet.
    arm();
    if (n > 0) {
        buf.truncate(n);
        return buf;
    }
    // A zero return is the peer's orderly close; EAGAIN, EWOULDBLOCK and EINTR only mean that
    // nothing waits now.
    if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) {
        if (peerClosed)
            *peerClosed = true;
    }
    return QByteArray();
}

bool TLauncherSocket::Close() {
    // The notifier goes first, so it never watches a closed descriptor.
    notifier_.reset();
    signalled_ = false;
    if (fd_ < 0)
        return false;
    ::close(fd_);
    fd_ = -1;
    return true;
}

} // namespace ovpn
