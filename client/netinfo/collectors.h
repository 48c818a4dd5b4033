// The network viewer's tables, read from the kernel of the calling thread's
// network namespace: rtnetlink for links, neighbours, addresses and routes,
// sock_diag plus /proc/*/fd for the TCP/UDP endpoints and their processes.
#pragma once

#include "client/netinfo/netinfo_types.h"
#include "client/netinfo/proc_owners.h"
#include "client/netinfo/snmp_stats.h"

#include <string>
#include <vector>

namespace netinfo {

// Each returns an empty string on success, else the system's error text.
std::string collectLinks(std::vector<LinkEntry>& out); // with their speeds
std::string collectNeighbours(std::vector<NeighEntry>& out);
std::string collectAddresses(std::vector<AddrEntry>& out);
std::string collectRoutes(std::vector<RouteEntry>& out);

// TCP over IPv4, then over IPv6, then (with `withUdp`) UDP over IPv4 and IPv6,
// each with its owning process.
std::string collectEndpoints(OwnerIndex& owners, bool withUdp, std::vector<SocketEntry>& out);

// Closes a TCP connection in the kernel (SOCK_DESTROY) and checks the kernel's
// acknowledgement: an empty string when it is gone, else the system's error
// text. Only a process with CAP_NET_ADMIN in the socket's network namespace
// may do this: the desktop user gets "Operation not permitted" for every
// connection, its own included.
std::string closeConnection(const SocketEntry& socket);

// A route's metric: the route's own priority plus the interface's metric.
// Linux has no interface metric (it is 0), so this is RTA_PRIORITY.
std::uint32_t routeMetric(const RouteEntry& route);

// The "Interface Statistics" rows over all links, or only the link `ifIndex`
// (-1 = all): Bytes, Unicast Packets, Non-unicast Packets, Discards, Errors,
// Unknown Protocols; the caption is empty, the received count in `value`.
std::vector<StatRow> interfaceRows(const std::vector<LinkEntry>& links, int ifIndex);

} // namespace netinfo
