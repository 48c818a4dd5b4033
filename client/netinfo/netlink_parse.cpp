/*
 * Decodes netlink datagrams into the collectors' records without touching any socket. walkMessages
 * steps through the nlmsghdr records of one datagram, stops on NLMSG_DONE or an error, and hands
 * each message of the wanted type to a per-table callback. That callback reads the table's fixed
 * header struct, then walks the rtattr run after it with walkAttrs. Every read goes through
 * readAt, and each length is checked against the bytes left before use. parseAck reuses the same
 * framing to find one acknowledgement.
 */
#include "client/netinfo/netlink_parse.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <functional>
#include <limits>
#include <linux/if_addr.h>
#include <linux/if_link.h>
#include <linux/inet_diag.h>
#include <linux/neighbour.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <system_error>

namespace netinfo {

namespace {

constexpr std::size_t align4(std::size_t n) {
    // Rounds up to netlink's 4-byte alignment: 5 gives 8, 8 stays 8.
    return (n + 3U) & ~std::size_t{3};
}

// The errno of a netlink error field (negative errno in the kernel's answer).
int errnoOf(int err) {
    // INT_MIN cannot be negated in an int, so it is reported as EIO.
    if (err == std::numeric_limits<int>::min())
        return EIO;
    return err < 0 ? -err : err;
}

template <typename T> T readAt(const std::uint8_t* p) {
    T v;
    // memcpy reads from any alignment and avoids type-punned access into the byte buffer.
    std::memcpy(&v, p, sizeof v);
    return v;
}

using Bytes = const std::uint8_t*;
using AttrFn = std::function<bool(unsigned type, Bytes p, std::size_t len)>;

// Walks a run of rtattr records; false when one of them does not fit.
bool walkAttrs(Bytes p, std::size_t len, const AttrFn& fn) {
    while (len >= sizeof(rtattr)) {
        const auto a = readAt<rtattr>(p);
        // rta_len counts the 4-byte header plus payload; one below the header size or past the
        // bytes left ends the walk as malformed.
        if (a.rta_len < sizeof(rtattr) || a.rta_len > len)
            return false;
        // NLA_TYPE_MASK strips the nested and byte-order flag bits so they do not hide the
        // attribute type.
        if (!fn(a.rta_type & NLA_TYPE_MASK, p + sizeof(rtattr), a.rta_len - sizeof(rtattr)))
            return false;
        const std::size_t step = align4(a.rta_len);
        // The last attribute may lack padding, so a step that reaches or passes the end finishes
        // the run instead of failing; len 10 with rta_len 9 steps 12 and stops with true.
        if (step >= len)
            return true;
        p += step;
        len -= step;
    }
    return true;
}

bool readAddress(int family, Bytes p, std::size_t len, IpAddress& out) {
    const std::size_t want = family == AF_INET ? 4 : family == AF_INET6 ? 16 : 0;
    // Only an exact 4- or 16-byte payload for its family is accepted; anything else fails and
    // leaves out untouched.
    if (want == 0 || len != want)
        return false;
    out.family = family;
    // Zeroing first keeps the 12 unused bytes of an IPv4 address at zero, which isUnspecified and
    // operator== compare.
    out.bytes.fill(0);
    std::memcpy(out.bytes.data(), p, want);
    return true;
}

std::string nameFrom(Bytes p, std::size_t len) {
    const auto* c = reinterpret_cast<const char*>(p);
    // strnlen stops at the first NUL or at len, so a name without a terminator is still bounded.
    return std::string(c, ::strnlen(c, len));
}

using PayloadFn = std::function<bool(Bytes p, std::size_t len)>;

// Walks the messages of one datagram. Messages of `type` go to `fn`; false
// from it marks the reply malformed.
DumpResult walkMessages(Bytes data, std::size_t len, std::uint16_t type, const char* what,
                        const PayloadFn& fn) {
    // Starts as More: running out of messages without DONE means the dump goes on in the next
    // datagram.
    DumpResult r;
    while (len >= sizeof(nlmsghdr)) {
        const auto h = readAt<nlmsghdr>(data);
        // A header claiming less than its own size or more than the bytes left makes the whole
        // datagram an error.
        if (h.nlmsg_len < sizeof(nlmsghdr) || h.nlmsg_len > len)
            return {DumpStatus::Error, std::string("truncated netlink message in the ") + what + " reply"};
        Bytes payload = data + sizeof(nlmsghdr);
        const std::size_t plen = h.nlmsg_len - sizeof(nlmsghdr);
        // DONE ends the dump at once; any messages after it in the datagram are not read.
        if (h.nlmsg_type == NLMSG_DONE)
            return {DumpStatus::Done, {}};
        if (h.nlmsg_type == NLMSG_ERROR) {
            if (plen < sizeof(int))
                return {DumpStatus::Error, std::string("truncated netlink error in the ") + what + " reply"};
            const int err = readAt<int>(payload);
            // An error field of 0 is an acknowledgement, and the walk goes on; a nonzero one
            // becomes its errno text. Messages of other types are skipped.
            if (err != 0)
                return {DumpStatus::Error, std::generic_category().message(errnoOf(err))};
        } else if (h.nlmsg_type == type) {
            if (!fn(payload, plen))
                return {DumpStatus::Error, std::string("malformed entry in the ") + what + " reply"};
        }
        const std::size_t step = align4(h.nlmsg_len);
        // As in walkAttrs, a final message without trailing padding ends the walk normally.
        if (step >= len)
            break;
        data += step;
        len -= step;
    }
    return r;
}

} // namespace

NeighState neighStateFromNud(std::uint16_t nud) {
    // Tested from the most settled state down, so a value with several bits set takes the first
    // match; NOARP entries show as Permanent.
    if (nud & (NUD_PERMANENT | NUD_NOARP))
        return NeighState::Permanent;
    if (nud & NUD_REACHABLE)
        return NeighState::Reachable;
    if (nud & NUD_STALE)
        return NeighState::Stale;
    if (nud & NUD_DELAY)
        return NeighState::Delay;
    if (nud & NUD_PROBE)
        return NeighState::Probe;
    if (nud & NUD_INCOMPLETE)
        return NeighState::Incomplete;
    if (nud & NUD_FAILED)
        return NeighState::Unreachable;
    return NeighState::Unknown;
}

DumpResult parseLinkDump(const std::uint8_t* data, std::size_t len, std::vector<LinkEntry>& out) {
    return walkMessages(data, len, RTM_NEWLINK, "link", [&](Bytes p, std::size_t n) {
        if (n < sizeof(ifinfomsg))
            return false;
        const auto m = readAt<ifinfomsg>(p);
        LinkEntry e;
        e.index = m.ifi_index;
        e.flags = m.ifi_flags;
        // Attributes start after the fixed header padded to netlink alignment.
        const std::size_t off = NLMSG_ALIGN(sizeof(ifinfomsg));
        const bool ok = walkAttrs(p + off, n - off, [&](unsigned t, Bytes a, std::size_t al) {
            if (t == IFLA_IFNAME) {
                e.name = nameFrom(a, al);
            } else if (t == IFLA_ADDRESS) {
                e.hwAddress.assign(a, a + al);
            } else if (t == IFLA_STATS64) {
                // Older kernels send a shorter structure: take what is there.
                rtnl_link_stats64 s{};
                // At most the received length is copied into a zeroed struct, so counters the
                // kernel did not send stay 0.
                std::memcpy(&s, a, std::min(al, sizeof s));
                e.counters = {s.rx_bytes,   s.tx_bytes,   s.rx_packets, s.tx_packets, s.multicast,
                              s.rx_dropped, s.tx_dropped, s.rx_errors,  s.tx_errors,  s.rx_nohandler};
                e.hasCounters = true;
            }
            return true;
        });
        // An overrunning attribute or a non-positive index fails the whole reply instead of
        // skipping the entry.
        if (!ok || e.index <= 0)
            return false;
        out.push_back(std::move(e));
        return true;
    });
}

DumpResult parseAddrDump(const std::uint8_t* data, std::size_t len, std::vector<AddrEntry>& out) {
    return walkMessages(data, len, RTM_NEWADDR, "address", [&](Bytes p, std::size_t n) {
        if (n < sizeof(ifaddrmsg))
            return false;
        const auto m = readAt<ifaddrmsg>(p);
        // Returning true skips the message without failing the dump.
        if (m.ifa_family != AF_INET && m.ifa_family != AF_INET6)
            return true; // another family: not shown
        AddrEntry e;
        e.prefixLength = m.ifa_prefixlen;
        e.ifIndex = static_cast<int>(m.ifa_index);
        bool haveLocal = false, haveAddr = false;
        IpAddress local, addr;
        const std::size_t off = NLMSG_ALIGN(sizeof(ifaddrmsg));
        const bool ok = walkAttrs(p + off, n - off, [&](unsigned t, Bytes a, std::size_t al) {
            // The assignment records success and returns it too, so an address of the wrong length
            // fails the walk.
            if (t == IFA_LOCAL)
                return haveLocal = readAddress(m.ifa_family, a, al, local);
            if (t == IFA_ADDRESS)
                return haveAddr = readAddress(m.ifa_family, a, al, addr);
            return true;
        });
        // A message with neither address is malformed.
        if (!ok || (!haveLocal && !haveAddr))
            return false;
        // IFA_LOCAL is the interface's own address (IFA_ADDRESS is the peer's on
        // a point-to-point link).
        e.address = haveLocal ? local : addr;
        // Only link-scope IPv6 addresses get a scope id, the interface index; all others keep 0.
        if (m.ifa_family == AF_INET6 && m.ifa_scope == RT_SCOPE_LINK)
            e.scopeId = m.ifa_index;
        out.push_back(e);
        return true;
    });
}

DumpResult parseNeighDump(const std::uint8_t* data, std::size_t len, std::vector<NeighEntry>& out) {
    return walkMessages(data, len, RTM_NEWNEIGH, "neighbour", [&](Bytes p, std::size_t n) {
        if (n < sizeof(ndmsg))
            return false;
        const auto m = readAt<ndmsg>(p);
        if (m.ndm_family != AF_INET && m.ndm_family != AF_INET6)
            return true; // bridge FDB and others: not neighbours of IP
        NeighEntry e;
        e.ifIndex = m.ndm_ifindex;
        e.nudState = m.ndm_state;
        e.state = neighStateFromNud(m.ndm_state);
        bool haveDst = false;
        const std::size_t off = NLMSG_ALIGN(sizeof(ndmsg));
        const bool ok = walkAttrs(p + off, n - off, [&](unsigned t, Bytes a, std::size_t al) {
            // A wrongly sized destination fails the walk; NDA_LLADDR is copied at any length, and
            // without it hwAddress stays empty.
            if (t == NDA_DST)
                return haveDst = readAddress(m.ndm_family, a, al, e.address);
            if (t == NDA_LLADDR)
                e.hwAddress.assign(a, a + al);
            return true;
        });
        // Each neighbour must carry a destination address.
        if (!ok || !haveDst)
            return false;
        out.push_back(std::move(e));
        return true;
    });
}

DumpResult parseRouteDump(const std::uint8_t* data, std::size_t len, std::vector<RouteEntry>& out) {
    return walkMessages(data, len, RTM_NEWROUTE, "route", [&](Bytes p, std::size_t n) {
        if (n < sizeof(rtmsg))
            return false;
        const auto m = readAt<rtmsg>(p);
        if (m.rtm_family != AF_INET && m.rtm_family != AF_INET6)
            return true;
        const std::size_t maxPrefix = m.rtm_family == AF_INET ? 32 : 128;
        // A prefix longer than the family allows, such as 33 for IPv4, is malformed.
        if (m.rtm_dst_len > maxPrefix)
            return false;
        RouteEntry e;
        // Families are set up front, so a default route without RTA_DST is an unspecified address
        // of its family, and one without a gateway reads as on-link.
        e.destination.family = m.rtm_family;
        e.gateway.family = m.rtm_family;
        e.prefixLength = m.rtm_dst_len;
        // rtm_table holds only 8 bits; RTA_TABLE, when present, overwrites it with the full 32-bit
        // id.
        e.table = m.rtm_table;
        e.type = m.rtm_type;
        const std::size_t off = NLMSG_ALIGN(sizeof(rtmsg));
        const bool ok = walkAttrs(p + off, n - off, [&](unsigned t, Bytes a, std::size_t al) {
            switch (t) {
            case RTA_DST:
                return readAddress(m.rtm_family, a, al, e.destination);
            case RTA_GATEWAY:
                return readAddress(m.rtm_family, a, al, e.gateway);
            case RTA_OIF:
                // These fixed 4-byte attributes fail the walk at any other size.
                if (al != 4)
                    return false;
                e.ifIndex = readAt<int>(a);
                return true;
            case RTA_PRIORITY:
                if (al != 4)
                    return false;
                e.priority = readAt<std::uint32_t>(a);
                return true;
            case RTA_TABLE:
                if (al != 4)
                    return false;
                e.table = readAt<std::uint32_t>(a);
                return true;
            case RTA_MULTIPATH: {
                // Several next hops: the first one is shown.
                if (al < sizeof(rtnexthop))
                    return false;
                const auto nh = readAt<rtnexthop>(a);
                // The first rtnexthop must itself fit inside the attribute.
                if (nh.rtnh_len < sizeof(rtnexthop) || nh.rtnh_len > al)
                    return false;
                e.ifIndex = nh.rtnh_ifindex;
                const std::size_t nhOff = align4(sizeof(rtnexthop));
                // A next hop with no attributes leaves the gateway unspecified.
                if (nh.rtnh_len <= nhOff)
                    return true;
                return walkAttrs(a + nhOff, nh.rtnh_len - nhOff, [&](unsigned nt, Bytes na, std::size_t nl) {
                    // Only RTA_GATEWAY is read from the next hop's attributes; the others pass.
                    return nt != RTA_GATEWAY || readAddress(m.rtm_family, na, nl, e.gateway);
                });
            }
            default:
                return true;
            }
        });
        if (!ok)
            return false;
        out.push_back(e);
        return true;
    });
}

DumpResult parseSocketDump(const std::uint8_t* data, std::size_t len, int protocol,
                           std::vector<SocketEntry>& out) {
    return walkMessages(data, len, SOCK_DIAG_BY_FAMILY, "socket", [&](Bytes p, std::size_t n) {
        if (n < sizeof(inet_diag_msg))
            return false;
        const auto m = readAt<inet_diag_msg>(p);
        // Unlike the rtnetlink parsers, another family here fails the reply instead of being
        // skipped.
        if (m.idiag_family != AF_INET && m.idiag_family != AF_INET6)
            return false;
        SocketEntry e;
        e.protocol = protocol;
        // The kernel's id arrays are 16 bytes, so alen always fits them and the family was checked
        // above.
        const std::size_t alen = m.idiag_family == AF_INET ? 4 : 16;
        readAddress(m.idiag_family, reinterpret_cast<Bytes>(m.id.idiag_src), alen, e.local);
        readAddress(m.idiag_family, reinterpret_cast<Bytes>(m.id.idiag_dst), alen, e.remote);
        // Ports arrive in network order and are stored in host order.
        e.localPort = ntohs(m.id.idiag_sport);
        e.remotePort = ntohs(m.id.idiag_dport);
        e.linuxState = m.idiag_state;
        e.inode = m.idiag_inode;
        e.uid = m.idiag_uid;
        e.ifIndex = m.id.idiag_if;
        out.push_back(std::move(e));
        return true;
    });
}

int parseAck(const std::uint8_t* data, std::size_t len) {
    // Scans for the first NLMSG_ERROR message, stepping over others with the same framing checks
    // as walkMessages.
    while (len >= sizeof(nlmsghdr)) {
        const auto h = readAt<nlmsghdr>(data);
        if (h.nlmsg_len < sizeof(nlmsghdr) || h.nlmsg_len > len)
            return -1;
        if (h.nlmsg_type == NLMSG_ERROR) {
            // The error record must hold at least its int field.
            if (h.nlmsg_len < sizeof(nlmsghdr) + sizeof(int))
                return -1;
            const int err = readAt<int>(data + sizeof(nlmsghdr));
            // errnoOf makes the kernel's negative errno positive; 0 is the acknowledgement itself.
            return errnoOf(err);
        }
        const std::size_t step = align4(h.nlmsg_len);
        if (step >= len)
            break;
        data += step;
        len -= step;
    }
    // No error message found, or a framing fault: -1.
    return -1;
}

} // namespace netinfo
