/*
 * Fills the viewer's tables from the netlink dumps and turns the results into error texts or
 * statistic rows. collectLinks adds each link's speed after a successful dump. collectEndpoints
 * reads the sockets, refreshes the owner index with the set of live inodes, and then copies the
 * owning process's pid, name and path into each socket entry. interfaceRows sums the link counters
 * into the six statistic rows.
 */
#include "client/netinfo/collectors.h"

#include "client/netinfo/connection_rows.h"
#include "client/netinfo/netlink_query.h"

#include <cstring>
#include <netinet/in.h>
#include <sys/socket.h>
#include <system_error>
#include <unordered_set>

namespace netinfo {

std::string collectLinks(std::vector<LinkEntry>& out) {
    std::string err = dumpLinks(out);
    if (!err.empty())
        return err;
    // Speeds are looked up by link name only after the whole dump succeeded.
    for (auto& l : out)
        l.speedBitsPerSecond = linkSpeed(l.name);
    return {};
}

std::string collectNeighbours(std::vector<NeighEntry>& out) {
    return dumpNeighbours(out);
}

std::string collectAddresses(std::vector<AddrEntry>& out) {
    return dumpAddresses(out);
}

std::string collectRoutes(std::vector<RouteEntry>& out) {
    return dumpRoutes(out);
}

std::string collectEndpoints(OwnerIndex& owners, bool withUdp, std::vector<SocketEntry>& out) {
    std::string err = dumpEndpoints(withUdp, out);
    if (!err.empty())
        return err;
    // Sockets with inode 0 belong to no file, so only nonzero inodes are given to the owner index.
    // The index is refreshed before any look-up.
    std::unordered_set<std::uint32_t> live;
    live.reserve(out.size());
    for (const auto& s : out)
        if (s.inode != 0)
            live.insert(s.inode);
    owners.refresh(live);
    for (auto& s : out) {
        if (const ProcessInfo* p = owners.find(s.inode)) {
            s.pid = p->pid;
            s.exeName = p->exeName;
            s.exePath = p->exePath;
        }
    }
    return {};
}

std::string closeConnection(const SocketEntry& socket) {
    const int err = destroySocket(socket);
    // errno values become their standard text, for example EPERM gives "Operation not permitted".
    return err == 0 ? std::string() : std::generic_category().message(err);
}

std::uint32_t routeMetric(const RouteEntry& route) {
    return route.priority;
}

// With ifIndex -1 every link is summed. Otherwise only the link with that index is summed, and an
// index that matches no link gives rows of zeros.
std::vector<StatRow> interfaceRows(const std::vector<LinkEntry>& links, int ifIndex) {
    LinkCounters sum;
    for (const auto& l : links) {
        if (ifIndex != -1 && l.index != ifIndex)
            continue;
        const LinkCounters& c = l.counters;
        sum.rxBytes += c.rxBytes;
        sum.txBytes += c.txBytes;
        sum.rxPackets += c.rxPackets;
        sum.txPackets += c.txPackets;
        sum.rxMulticast += c.rxMulticast;
        sum.rxDropped += c.rxDropped;
        sum.txDropped += c.txDropped;
        sum.rxErrors += c.rxErrors;
        sum.txErrors += c.txErrors;
        sum.rxNoHandler += c.rxNoHandler;
    }
    // The kernel counts multicast only on receive and includes it in the
    // packet count; sent packets are all shown as unicast.
    const std::uint64_t rxUnicast = sum.rxPackets >= sum.rxMulticast ? sum.rxPackets - sum.rxMulticast : 0;
    return {
        {"", "Bytes", sum.rxBytes, sum.txBytes},
        {"", "Unicast Packets", rxUnicast, sum.txPackets},
        {"", "Non-unicast Packets", sum.rxMulticast, 0},
        {"", "Discards", sum.rxDropped, sum.txDropped},
        {"", "Errors", sum.rxErrors, sum.txErrors},
        {"", "Unknown Protocols", sum.rxNoHandler, std::nullopt},
    };
}

} // namespace netinfo
