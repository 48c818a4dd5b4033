// Requests to the kernel over netlink: rtnetlink and sock_diag dumps of the
// current network namespace, and SOCK_DESTROY for one TCP socket. The replies
// go through the pure parsers of netlink_parse.h.
#pragma once

#include "client/netinfo/netinfo_types.h"

#include <string>
#include <vector>

namespace netinfo {

// Each returns an empty string on success, else the error text.
std::string dumpLinks(std::vector<LinkEntry>& out);
std::string dumpAddresses(std::vector<AddrEntry>& out);
std::string dumpNeighbours(std::vector<NeighEntry>& out);
std::string dumpRoutes(std::vector<RouteEntry>& out);
// family AF_INET or AF_INET6, protocol IPPROTO_TCP or IPPROTO_UDP; the sockets
// whose state bit (1 << TCP_*) is set in `states`, all by default (including
// bound TCP sockets that neither listen nor connect).
std::string dumpSockets(int family, int protocol, std::vector<SocketEntry>& out, std::uint32_t states = ~0U);

// Link speed in bit/s through the ethtool ioctl; 0 when the driver reports none.
std::uint64_t linkSpeed(const std::string& name);

// Asks the kernel to destroy a TCP socket and waits for its acknowledgement:
// 0 when it was destroyed, else the errno of the refusal (EPERM without
// CAP_NET_ADMIN, ENOENT when the socket is gone).
int destroySocket(const SocketEntry& socket);

} // namespace netinfo
