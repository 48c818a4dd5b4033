// Bytes from the fuzzer as a kernel reply: the first byte picks the parser
// (link, address, neighbour, route, TCP/UDP socket dump, acknowledgement,
// /proc/net/snmp, /proc/net/snmp6, a /proc/*/fd link, /proc/<pid>/stat), the rest
// is the reply.
// Every parser returns a result in its documented range and never reads past
// the buffer (AddressSanitizer sees the copy below as the exact allocation).
#include "client/netinfo/netlink_parse.h"
#include "client/netinfo/proc_owners.h"
#include "client/netinfo/snmp_stats.h"

#include <cstdint>
#include <cstdlib>
#include <netinet/in.h>
#include <string_view>
#include <sys/socket.h>
#include <vector>

namespace {

void check(bool ok) {
    if (!ok)
        std::abort();
}

void checkResult(const netinfo::DumpResult& r) {
    check((r.status == netinfo::DumpStatus::Error) == !r.error.empty());
}

bool knownFamily(const netinfo::IpAddress& a) {
    return a.family == AF_INET || a.family == AF_INET6;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0)
        return 0;
    const std::vector<std::uint8_t> reply(data + 1, data + size);
    const std::uint8_t* p = reply.data();
    const std::size_t n = reply.size();
    switch (data[0] % 9) {
    case 0: {
        std::vector<netinfo::LinkEntry> out;
        checkResult(netinfo::parseLinkDump(p, n, out));
        for (const auto& l : out)
            check(l.index > 0);
        break;
    }
    case 1: {
        std::vector<netinfo::AddrEntry> out;
        checkResult(netinfo::parseAddrDump(p, n, out));
        for (const auto& a : out)
            check(knownFamily(a.address));
        break;
    }
    case 2: {
        std::vector<netinfo::NeighEntry> out;
        checkResult(netinfo::parseNeighDump(p, n, out));
        for (const auto& e : out)
            check(knownFamily(e.address) && static_cast<int>(e.state) <= 7);
        break;
    }
    case 3: {
        std::vector<netinfo::RouteEntry> out;
        checkResult(netinfo::parseRouteDump(p, n, out));
        for (const auto& r : out)
            check(knownFamily(r.destination) && r.gateway.family == r.destination.family &&
                  r.prefixLength <= (r.destination.family == AF_INET ? 32 : 128));
        break;
    }
    case 4:
    case 5: {
        std::vector<netinfo::SocketEntry> out;
        checkResult(netinfo::parseSocketDump(p, n, data[0] % 9 == 4 ? IPPROTO_TCP : IPPROTO_UDP, out));
        for (const auto& s : out) {
            check(knownFamily(s.local) && s.remote.family == s.local.family);
            const int state = netinfo::tcpStateNumber(s.linuxState);
            check(state >= 0 && state <= 12);
        }
        break;
    }
    case 6:
        check(netinfo::parseAck(p, n) >= -1);
        break;
    case 7:
    case 8: {
        const std::string_view text(reinterpret_cast<const char*>(p), n);
        netinfo::SnmpCounters c;
        if (data[0] % 9 == 7)
            netinfo::parseSnmp(text, c);
        else
            netinfo::parseSnmp6(text, c);
        // Without IPv6 counters the IPv6 rows are left out.
        const std::size_t v6 = c.empty() ? 0 : 1;
        check(netinfo::ipRows(c, c).size() == 17 + 17 * v6 &&
              netinfo::icmpRows(c, c).size() == 15 + 17 * v6 && netinfo::tcpRows(c).size() == 8 &&
              netinfo::udpRows(c, c).size() == 4 + 4 * v6);
        netinfo::socketInodeFromLink(text);
        // The same text as /proc/<pid>/stat: a name inside the parentheses.
        if (const auto stamp = netinfo::parseProcStat(text))
            check(stamp->comm.size() <= 64 && text.find('(') != std::string_view::npos);
        break;
    }
    default:
        break;
    }
    return 0;
}
