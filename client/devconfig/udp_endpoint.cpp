/*
 * Implements the endpoint with plain POSIX sockets. Open finds the local interface that holds the
 * address, then opens two datagram sockets pinned to that interface on the same port: one bound to
 * the address and one bound to the limited broadcast address. It also opens an eventfd and starts
 * a listener thread. Listen polls all three descriptors and passes each datagram to the callback
 * on that thread; any event on the eventfd ends the loop. Close signals the eventfd and joins the
 * thread before it closes the descriptors. Open and the destructor both call Close first. Send
 * uses only the address-bound socket.
 */
#include "client/devconfig/udp_endpoint.h"

#include "client/devconfig/devconfig_types.h"

#include <arpa/inet.h>
#include <cerrno>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {
QString ErrnoText(int err) {
    return qt_error_string(err);
}

bool ToAddress(const QString& text, in_addr& out) {
    return ::inet_pton(AF_INET, text.toLatin1().constData(), &out) == 1;
}

// Returns the descriptor, or -1 with the reason in error. After the socket exists, every failure
// path closes it, so no descriptor is left behind.
int OpenBound(in_addr address, quint16 port, const QByteArray& ifName, QString& error) {
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        error = ErrnoText(errno);
        return -1;
    }
    const int on = 1;
    const int buffer = devconfig::kReceiveBufferSize;
    ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &buffer, sizeof buffer);
    // Broadcast permission and pinning to the interface must both succeed. SO_BINDTODEVICE takes
    // the interface name bytes and their length.
    if (::setsockopt(fd, SOL_SOCKET, SO_BROADCAST, &on, sizeof on) != 0 ||
        ::setsockopt(fd, SOL_SOCKET, SO_BINDTODEVICE, ifName.constData(),
                     static_cast<socklen_t>(ifName.size())) != 0) {
        error = ErrnoText(errno);
        ::close(fd);
        return -1;
    }
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(port);
    sa.sin_addr = address;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) {
        error = ErrnoText(errno);
        ::close(fd);
        return -1;
    }
    return fd;
}
} // namespace

TUdpEndpoint::~TUdpEndpoint() {
    Close();
}

// The any-address and the broadcast address are rejected up front because no adapter holds them as
// its own address. getifaddrs entries can have no address, and those are skipped. The first IPv4
// entry with an equal address wins. An empty name comes back when nothing matches or getifaddrs
// fails, and the list is freed on both paths.
QString TUdpEndpoint::InterfaceOfAddress(const QString& address) {
    in_addr want{};
    if (!ToAddress(address, want) || want.s_addr == htonl(INADDR_ANY) ||
        want.s_addr == htonl(INADDR_BROADCAST))
        return {};
    ifaddrs* list = nullptr;
    if (::getifaddrs(&list) != 0)
        return {};
    QString name;
    for (ifaddrs* i = list; i != nullptr; i = i->ifa_next) {
        if (i->ifa_addr == nullptr || i->ifa_addr->sa_family != AF_INET)
            continue;
        const auto* sin = reinterpret_cast<const sockaddr_in*>(i->ifa_addr);
        if (sin->sin_addr.s_addr == want.s_addr) {
            name = QString::fromLocal8Bit(i->ifa_name);
            break;
        }
    }
    ::freeifaddrs(list);
    return name;
}

bool TUdpEndpoint::Open(const QString& address, quint16 port, const TReceive& receive, QString& error) {
    // Open starts with Close, so reopening on another address first stops the old listener and
    // releases the old descriptors.
    Close();
    in_addr addr{};
    if (!ToAddress(address, addr)) {
        error = QStringLiteral("invalid address ") + address;
        return false;
    }
    const QString ifName = InterfaceOfAddress(address);
    if (ifName.isEmpty()) {
        error = QStringLiteral("no local adapter has the address ") + address;
        return false;
    }
    const QByteArray dev = ifName.toLocal8Bit();
    fd_ = OpenBound(addr, port, dev, error);
    if (fd_ < 0)
        return false;
    in_addr bcast{};
    bcast.s_addr = htonl(INADDR_BROADCAST);
    bcastFd_ = OpenBound(bcast, port, dev, error);
    stopFd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    // Close releases whatever was opened. The errno text is taken only for the eventfd, because
    // OpenBound has already filled error for its own failure.
    if (bcastFd_ < 0 || stopFd_ < 0) {
        if (stopFd_ < 0)
            error = ErrnoText(errno);
        Close();
        return false;
    }
    // These are set before the thread starts, so Listen reads them without locking.
    ifName_ = ifName;
    receive_ = receive;
    // The thread keeps this, so the endpoint must stay at its address while it runs. Copying is
    // deleted, and the destructor joins the thread.
    listener_ = std::thread([this] { Listen(); });
    return true;
}

void TUdpEndpoint::Close() {
    // Writing to the eventfd wakes the blocked poll. Listen returns on it, and only then are the
    // descriptors closed. After a failed Open there is no thread, so nothing is written.
    if (listener_.joinable()) {
        const uint64_t one = 1;
        [[maybe_unused]] const ssize_t n = ::write(stopFd_, &one, sizeof one);
        listener_.join();
    }
    // Each descriptor is closed at most once and reset to -1, so Close can be called repeatedly
    // and IsOpen turns false.
    for (int* fd : {&fd_, &bcastFd_, &stopFd_}) {
        if (*fd >= 0)
            ::close(*fd);
        *fd = -1;
    }
    ifName_.clear();
}

// Requires a successful Open. The datagram leaves from the adapter's address and port, and
// broadcast destinations are allowed because of SO_BROADCAST.
bool TUdpEndpoint::Send(const QString& address, quint16 port, const QByteArray& datagram, QString& error) {
    if (fd_ < 0) {
        error = QStringLiteral("endpoint not active");
        return false;
    }
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    if (!ToAddress(address, to.sin_addr)) {
        error = QStringLiteral("invalid destination ") + address;
        return false;
    }
    const ssize_t n = ::sendto(fd_, datagram.constData(), static_cast<size_t>(datagram.size()), 0,
                               reinterpret_cast<sockaddr*>(&to), sizeof to);
    if (n != datagram.size()) {
        error = ErrnoText(errno);
        return false;
    }
    return true;
}

void TUdpEndpoint::Listen() {
    // One buffer serves every datagram. A datagram longer than the buffer is cut to its size by
    // recv.
    QByteArray buffer(devconfig::kReceiveBufferSize, Qt::Uninitialized);
    pollfd fds[3] = {{fd_, POLLIN, 0}, {bcastFd_, POLLIN, 0}, {stopFd_, POLLIN, 0}};
    for (;;) {
        // poll has no timeout. Only the eventfd or a poll error other than EINTR ends the loop.
        const int r = ::poll(fds, 3, -1);
        if (r < 0) {
            if (errno == EINTR)
                continue;
            return;
        }
        // The stop signal is checked before the sockets, so Close ends the loop even while
        // datagrams are waiting.
        if (fds[2].revents != 0)
            return;
        for (int i = 0; i < 2; ++i) {
            if ((fds[i].revents & POLLIN) == 0)
                continue;
            // MSG_DONTWAIT keeps a readiness that has since vanished from blocking the thread
            // where it could no longer see the stop signal. A zero-length datagram is passed on as
            // an empty array.
            const ssize_t n =
                ::recv(fds[i].fd, buffer.data(), static_cast<size_t>(buffer.size()), MSG_DONTWAIT);
            if (n >= 0)
                receive_(QByteArray(buffer.constData(), n));
        }
    }
}
