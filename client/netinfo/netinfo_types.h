// What the network viewer's collectors report: one plain record per entry of
// the kernel's link, neighbour, address, route and socket tables. Addresses are
// kept as raw bytes (4 for IPv4, 16 for IPv6) in network order.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace netinfo {

struct IpAddress {
    int family = 0; // AF_INET or AF_INET6
    std::array<std::uint8_t, 16> bytes{};

    bool isUnspecified() const;
    std::string toString() const; // numeric form, "?" when the family is unknown
    friend bool operator==(const IpAddress&, const IpAddress&) = default;
};

struct LinkCounters {
    std::uint64_t rxBytes = 0, txBytes = 0;
    std::uint64_t rxPackets = 0, txPackets = 0; // all packets, multicast included
    std::uint64_t rxMulticast = 0;
    std::uint64_t rxDropped = 0, txDropped = 0;
    std::uint64_t rxErrors = 0, txErrors = 0;
    std::uint64_t rxNoHandler = 0; // frames of a protocol nobody handles
};

struct LinkEntry {
    int index = 0;
    std::string name;
    std::vector<std::uint8_t> hwAddress; // empty when the link has none
    unsigned flags = 0;                  // IFF_*
    LinkCounters counters;
    bool hasCounters = false;
    std::uint64_t speedBitsPerSecond = 0; // 0 when unknown
};

// Neighbour states in the order the viewer names them.
enum class NeighState {
    Unreachable = 0,
    Incomplete = 1,
    Probe = 2,
    Delay = 3,
    Stale = 4,
    Reachable = 5,
    Permanent = 6,
    Unknown = 7
};

struct NeighEntry {
    IpAddress address;
    std::vector<std::uint8_t> hwAddress;
    int ifIndex = 0;
    std::uint16_t nudState = 0; // NUD_* as the kernel reports it
    NeighState state = NeighState::Unknown;
};

struct AddrEntry {
    IpAddress address;
    int prefixLength = 0;
    int ifIndex = 0;
    std::uint32_t scopeId = 0; // interface index for link-local IPv6, else 0
};

struct RouteEntry {
    IpAddress destination;
    int prefixLength = 0;
    IpAddress gateway; // unspecified ("On-link") when the route has no next hop
    int ifIndex = 0;
    std::uint32_t priority = 0; // RTA_PRIORITY
    std::uint32_t table = 0;
    std::uint8_t type = 0; // RTN_*
};

// TCP states numbered as the viewer names them (1 "CLOSED" .. 12 "DELETE_TCB").
int tcpStateNumber(std::uint8_t linuxState);

struct SocketEntry {
    int protocol = 0; // IPPROTO_TCP or IPPROTO_UDP
    IpAddress local, remote;
    std::uint16_t localPort = 0, remotePort = 0;
    std::uint8_t linuxState = 0; // TCP_* of the kernel
    std::uint32_t inode = 0;
    std::uint32_t uid = 0;
    std::uint32_t ifIndex = 0; // bound device, 0 = none
    // The owning process (found through /proc/*/fd): pid 0 when not found.
    int pid = 0;
    std::string exeName, exePath;
};

} // namespace netinfo
