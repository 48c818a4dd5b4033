/*
 * Talks to the kernel over netlink and the ethtool ioctl. Each dump function builds a fixed-size
 * request of a netlink header and the table's request struct. runDump then opens a fresh socket,
 * sends the request once and feeds each received datagram to the matching parser until it reports
 * Done or Error. destroySocket rebuilds a socket's id from a parsed SocketEntry, sends
 * SOCK_DESTROY and reads one acknowledgement. linkSpeed asks the driver through a plain datagram
 * socket.
 */
#include "client/netinfo/netlink_query.h"

#include "client/netinfo/netlink_parse.h"
#include "shared/unique_fd.h"

#include <cerrno>
#include <cstring>
#include <functional>
#include <linux/ethtool.h>
#include <linux/if_addr.h>
#include <linux/inet_diag.h>
#include <linux/neighbour.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <linux/sock_diag.h>
#include <linux/sockios.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <system_error>
#include <unistd.h>
#include <vector>

namespace netinfo {

namespace {

std::string errnoText(int err) {
    return std::generic_category().message(err);
}

// Sends one request and feeds every datagram of the reply to `parse` until
// the dump ends.
template <typename Req>
std::string runDump(int netlinkProtocol, const Req& req,
                    const std::function<DumpResult(const std::uint8_t*, std::size_t)>& parse) {
    // A new socket per request keeps the replies of different requests apart.
    TUniqueFd fd(::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, netlinkProtocol));
    if (fd.get() < 0)
        return errnoText(errno);
    // A zeroed sockaddr_nl has pid 0, which addresses the kernel.
    sockaddr_nl kernel{};
    kernel.nl_family = AF_NETLINK;
    if (::sendto(fd.get(), &req, sizeof req, 0, reinterpret_cast<sockaddr*>(&kernel), sizeof kernel) < 0)
        return errnoText(errno);
    // Each datagram may take up to 64 KiB; a larger one is truncated, and MSG_TRUNC below turns
    // that into an error instead of a partial parse.
    std::vector<std::uint8_t> buf(64 * 1024);
    for (;;) {
        iovec iov{buf.data(), buf.size()};
        msghdr msg{};
        msg.msg_iov = &iov;
        msg.msg_iovlen = 1;
        const ssize_t n = ::recvmsg(fd.get(), &msg, 0);
        if (n < 0) {
            // An interrupted receive is retried; other errors end the dump with their text.
            if (errno == EINTR)
                continue;
            return errnoText(errno);
        }
        if (msg.msg_flags & MSG_TRUNC)
            return "netlink reply larger than the receive buffer";
        // A zero-length read before DONE means the dump stopped short.
        if (n == 0)
            return "netlink reply ended early";
        const DumpResult r = parse(buf.data(), static_cast<std::size_t>(n));
        if (r.status == DumpStatus::Error)
            return r.error;
        // More loops for the next datagram; Done returns the empty string that means success.
        if (r.status == DumpStatus::Done)
            return {};
    }
}

template <typename Body> struct Request {
    nlmsghdr header;
    Body body;
};

template <typename Body> Request<Body> dumpRequest(std::uint16_t type, const Body& body) {
    Request<Body> r{};
    // The length covers header and body as one struct, padding included; seq stays 1 since each
    // request has its own socket.
    r.header.nlmsg_len = sizeof r;
    r.header.nlmsg_type = type;
    // NLM_F_DUMP asks for every entry of the table rather than one.
    r.header.nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
    r.header.nlmsg_seq = 1;
    r.body = body;
    return r;
}

} // namespace

std::string dumpLinks(std::vector<LinkEntry>& out) {
    ifinfomsg body{};
    // AF_UNSPEC asks for every family; the address, neighbour and route parsers skip families they
    // do not show.
    body.ifi_family = AF_UNSPEC;
    return runDump(NETLINK_ROUTE, dumpRequest(RTM_GETLINK, body),
                   [&](const std::uint8_t* d, std::size_t n) { return parseLinkDump(d, n, out); });
}

std::string dumpAddresses(std::vector<AddrEntry>& out) {
    ifaddrmsg body{};
    body.ifa_family = AF_UNSPEC;
    return runDump(NETLINK_ROUTE, dumpRequest(RTM_GETADDR, body),
                   [&](const std::uint8_t* d, std::size_t n) { return parseAddrDump(d, n, out); });
}

std::string dumpNeighbours(std::vector<NeighEntry>& out) {
    ndmsg body{};
    body.ndm_family = AF_UNSPEC;
    return runDump(NETLINK_ROUTE, dumpRequest(RTM_GETNEIGH, body),
                   [&](const std::uint8_t* d, std::size_t n) { return parseNeighDump(d, n, out); });
}

std::string dumpRoutes(std::vector<RouteEntry>& out) {
    rtmsg body{};
    body.rtm_family = AF_UNSPEC;
    return runDump(NETLINK_ROUTE, dumpRequest(RTM_GETROUTE, body),
                   [&](const std::uint8_t* d, std::size_t n) { return parseRouteDump(d, n, out); });
}

std::string dumpSockets(int family, int protocol, std::vector<SocketEntry>& out, std::uint32_t states) {
    inet_diag_req_v2 body{};
    body.sdiag_family = static_cast<std::uint8_t>(family);
    body.sdiag_protocol = static_cast<std::uint8_t>(protocol);
    body.idiag_states = states;
    return runDump(
        NETLINK_SOCK_DIAG, dumpRequest(SOCK_DIAG_BY_FAMILY, body),
        [&](const std::uint8_t* d, std::size_t n) { return parseSocketDump(d, n, protocol, out); });
}

std::uint64_t linkSpeed(const std::string& name) {
    // ifr_name holds IFNAMSIZ bytes including the terminator, so longer names are refused, and the
    // zeroed ifreq supplies the NUL.
    if (name.empty() || name.size() >= IFNAMSIZ)
        return 0;
    TUniqueFd fd(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    if (fd.get() < 0)
        return 0;
    ethtool_cmd cmd{};
    cmd.cmd = ETHTOOL_GSET;
    ifreq ifr{};
    std::memcpy(ifr.ifr_name, name.data(), name.size());
    ifr.ifr_data = reinterpret_cast<char*>(&cmd);
    if (::ioctl(fd.get(), SIOCETHTOOL, &ifr) != 0)
        return 0;
    // ethtool_cmd_speed joins the two 16-bit halves of the speed field into Mb/s.
    const std::uint32_t mbps = ethtool_cmd_speed(&cmd);
    if (mbps == 0 || mbps == static_cast<std::uint32_t>(SPEED_UNKNOWN))
        return 0;
    // Mb/s to bit/s: 1000 becomes 1000000000, and 64-bit arithmetic keeps 100000 Mb/s from
    // overflowing.
    return std::uint64_t{mbps} * 1000000U;
}

int destroySocket(const SocketEntry& s) {
    // Only TCP sockets of IPv4 or IPv6 can be named; anything else returns EINVAL without sending
    // a request.
    if (s.protocol != IPPROTO_TCP || (s.local.family != AF_INET && s.local.family != AF_INET6))
        return EINVAL;
    Request<inet_diag_req_v2> req{};
    req.header.nlmsg_len = sizeof req;
    req.header.nlmsg_type = SOCK_DESTROY;
    req.header.nlmsg_flags = NLM_F_REQUEST | NLM_F_ACK;
    req.header.nlmsg_seq = 1;
    req.body.sdiag_family = static_cast<std::uint8_t>(s.local.family);
    req.body.sdiag_protocol = IPPROTO_TCP;
    // With every state bit set, the socket matches in whatever state it is in; ports go back to
    // network order.
    req.body.idiag_states = ~0U;
    req.body.id.idiag_sport = htons(s.localPort);
    req.body.id.idiag_dport = htons(s.remotePort);
    const std::size_t alen = s.local.family == AF_INET ? 4 : 16;
    std::memcpy(req.body.id.idiag_src, s.local.bytes.data(), alen);
    std::memcpy(req.body.id.idiag_dst, s.remote.bytes.data(), alen);
    req.body.id.idiag_if = s.ifIndex;
    // With no cookie, the kernel matches by addresses, ports and bound device alone.
    req.body.id.idiag_cookie[0] = INET_DIAG_NOCOOKIE;
    req.body.id.idiag_cookie[1] = INET_DIAG_NOCOOKIE;

    TUniqueFd fd(::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_SOCK_DIAG));
    if (fd.get() < 0)
        return errno;
    sockaddr_nl kernel{};
    kernel.nl_family = AF_NETLINK;
    if (::sendto(fd.get(), &req, sizeof req, 0, reinterpret_cast<sockaddr*>(&kernel), sizeof kernel) < 0)
        return errno;
    std::vector<std::uint8_t> buf(8192);
    ssize_t n;
    // Retries only on EINTR; a single datagram is expected to hold the acknowledgement.
    do {
        n = ::recv(fd.get(), buf.data(), buf.size(), 0);
    } while (n < 0 && errno == EINTR);
    if (n < 0)
        return errno;
    const int err = parseAck(buf.data(), static_cast<std::size_t>(n));
    // A reply without a complete acknowledgement becomes EPROTO, so the result is 0 or a positive
    // errno.
    return err < 0 ? EPROTO : err;
}

} // namespace netinfo
