// TCP socket table through NETLINK_SOCK_DIAG (inet_diag dump of IPv4 TCP).
#include "platform/socket_table.h"

#include "shared/unique_fd.h"

#include <QString>
#include <arpa/inet.h>
#include <cerrno>
#include <cstddef>
#include <cstring>
#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

namespace platform {

namespace {

// Every state that has an owner (TIME_WAIT and request sockets have none).
constexpr quint32 kStates = (1u << TCP_ESTABLISHED) | (1u << TCP_SYN_SENT) | (1u << TCP_FIN_WAIT1) |
                            (1u << TCP_FIN_WAIT2) | (1u << TCP_CLOSE) | (1u << TCP_CLOSE_WAIT) |
                            (1u << TCP_LAST_ACK) | (1u << TCP_LISTEN) | (1u << TCP_CLOSING);

// Rounds up to netlink's 4-byte alignment: 17 becomes 20, and 20 stays 20.
constexpr std::size_t align4(std::size_t len) {
    return (len + 3) & ~std::size_t{3};
}
// Offset from a message's start to its payload. nlmsghdr is 16 bytes, so this equals its size.
constexpr std::size_t kHeaderLen = align4(sizeof(nlmsghdr));

// Stores the reason only when the caller gave somewhere to put it.
bool fail(QString* error, const QString& why) {
    if (error)
        *error = why;
    return false;
}

} // namespace

std::optional<QList<TTcpSocketInfo>> TcpSocketsOnLocalPort(quint16 port, QString* error) {
    const TUniqueFd fd(::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG));
    if (fd.get() < 0) {
        fail(error, QStringLiteral("netlink socket: ") + qt_error_string(errno));
        return std::nullopt;
    }
    // Without this time-out, a kernel that never answers would block recv for good. With it, recv
    // fails with EAGAIN after two seconds and the call reports an error.
    const timeval timeout{2, 0};
    ::setsockopt(fd.get(), SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);

    // Header and request go out as one datagram whose nlmsg_len covers both. The zeroed id leaves
    // ports and addresses unfiltered, so the kernel dumps every IPv4 TCP socket in the kStates
    // states, and the port is filtered below.
    struct {
        nlmsghdr nlh;
        inet_diag_req_v2 req;
    } request{};
    request.nlh.nlmsg_len = sizeof request;
    request.nlh.nlmsg_type = SOCK_DIAG_BY_FAMILY;
    request.nlh.nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
    request.nlh.nlmsg_seq = 1;
    request.req.sdiag_family = AF_INET;
    request.req.sdiag_protocol = IPPROTO_TCP;
    request.req.idiag_states = kStates;
    sockaddr_nl kernel{};
    kernel.nl_family = AF_NETLINK;
    // The zeroed nl_pid addresses the kernel; a short send counts as a failure.
    if (::sendto(fd.get(), &request, sizeof request, 0, reinterpret_cast<sockaddr*>(&kernel),
                 sizeof kernel) != static_cast<ssize_t>(sizeof request)) {
        fail(error, QStringLiteral("netlink request: ") + qt_error_string(errno));
        return std::nullopt;
    }

    QList<TTcpSocketInfo> found;
    // Aligned so that the header at offset 0, and every later header at a 4-byte step, can be read
    // through a cast.
    alignas(nlmsghdr) char buffer[32768];
    // A dump can span many datagrams. The loop ends only at NLMSG_DONE, at an error message, or at
    // a failed receive, which includes the time-out.
    for (;;) {
        const ssize_t n = ::recv(fd.get(), buffer, sizeof buffer, 0);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            fail(error, QStringLiteral("netlink answer: ") +
                            (n < 0 ? qt_error_string(errno) : QStringLiteral("closed")));
            return std::nullopt;
        }
        // Walk the messages (the netlink macros use casts the build refuses).
        std::size_t off = 0;
        const auto size = static_cast<std::size_t>(n);
        // A truncated tail ends this datagram's walk: a header that does not fit, or a length
        // shorter than the header or beyond the bytes received. The next recv then goes on.
        while (off + sizeof(nlmsghdr) <= size) {
            const auto* h = reinterpret_cast<const nlmsghdr*>(buffer + off);
            if (h->nlmsg_len < sizeof(nlmsghdr) || h->nlmsg_len > size - off)
                break;
            const char* data = buffer + off + kHeaderLen;
            const std::size_t dataLen = h->nlmsg_len - kHeaderLen;
            // The offset moves ahead before the type checks, so each continue below skips to the
            // next message.
            off += align4(h->nlmsg_len);
            if (h->nlmsg_type == NLMSG_DONE)
                return found;
            if (h->nlmsg_type == NLMSG_ERROR) {
                // nlmsgerr holds a negated errno. A payload too short to hold it is reported as
                // EPROTO.
                const int code =
                    dataLen >= sizeof(nlmsgerr) ? -reinterpret_cast<const nlmsgerr*>(data)->error : EPROTO;
                fail(error, QStringLiteral("netlink error: ") + qt_error_string(code));
                return std::nullopt;
            }
            // Other message types, and payloads too short for inet_diag_msg, are skipped.
            if (h->nlmsg_type != SOCK_DIAG_BY_FAMILY || dataLen < sizeof(inet_diag_msg))
                continue;
            const auto* m = reinterpret_cast<const inet_diag_msg*>(data);
            // The port filter is applied here because the request asked for every port; the port
            // is compared in host order.
            if (m->idiag_family != AF_INET || ntohs(m->id.idiag_sport) != port)
                continue;
            TTcpSocketInfo info;
            // For IPv4 only the first word of each four-word address array is used.
            info.localAddr = ntohl(m->id.idiag_src[0]);
            info.localPort = ntohs(m->id.idiag_sport);
            info.remoteAddr = ntohl(m->id.idiag_dst[0]);
            info.remotePort = ntohs(m->id.idiag_dport);
            info.listening = m->idiag_state == TCP_LISTEN;
            info.uid = m->idiag_uid;
            // Kept as the kernel reports it: 0 when no process holds the socket.
            info.inode = m->idiag_inode;
            found.append(info);
        }
    }
}

} // namespace platform
