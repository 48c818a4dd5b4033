// Pure parsers for the kernel's netlink replies: rtnetlink dumps (links,
// addresses, neighbours, routes), sock_diag dumps (TCP/UDP sockets) and the
// acknowledgement of a request. No sockets here: the bytes come from the
// caller, and every length in them is checked against the buffer before use.
#pragma once

#include "client/netinfo/netinfo_types.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace netinfo {

enum class DumpStatus {
    More,  // every message parsed; the dump goes on in the next datagram
    Done,  // NLMSG_DONE seen
    Error, // a netlink error or a malformed message; see the error text
};

struct DumpResult {
    DumpStatus status = DumpStatus::More;
    std::string error;
};

// One received datagram of a dump each; entries are appended to `out`.
DumpResult parseLinkDump(const std::uint8_t* data, std::size_t len, std::vector<LinkEntry>& out);
DumpResult parseAddrDump(const std::uint8_t* data, std::size_t len, std::vector<AddrEntry>& out);
DumpResult parseNeighDump(const std::uint8_t* data, std::size_t len, std::vector<NeighEntry>& out);
DumpResult parseRouteDump(const std::uint8_t* data, std::size_t len, std::vector<RouteEntry>& out);
// `protocol` (IPPROTO_TCP / IPPROTO_UDP) is what the request asked for.
DumpResult parseSocketDump(const std::uint8_t* data, std::size_t len, int protocol,
                           std::vector<SocketEntry>& out);

// The answer to a request sent with NLM_F_ACK: 0 for the acknowledgement, a
// positive errno when the kernel refused, -1 when the bytes hold no complete
// acknowledgement.
int parseAck(const std::uint8_t* data, std::size_t len);

NeighState neighStateFromNud(std::uint16_t nud);

} // namespace netinfo
