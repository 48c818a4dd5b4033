// The netlink, /proc/net/snmp and /proc/*/fd parsers on hand-made input: the
// values of well-formed replies, and a clear error (never a read past the
// buffer) for replies whose lengths lie.

#include "client/netinfo/netlink_parse.h"
#include "client/netinfo/proc_owners.h"
#include "client/netinfo/snmp_stats.h"

#include <arpa/inet.h>
#include <climits>
#include <cstring>
#include <gtest/gtest.h>
#include <linux/if_link.h>
#include <linux/inet_diag.h>
#include <linux/neighbour.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <netinet/tcp.h>

namespace {

using Bytes = std::vector<std::uint8_t>;

// Appends the raw bytes of v in host byte order, the order netlink headers and attributes use.
template <typename T> void append(Bytes& b, const T& v) {
    const auto* p = reinterpret_cast<const std::uint8_t*>(&v);
    b.insert(b.end(), p, p + sizeof v);
}

// Overwrites a field of a built message (nlmsg_len at 0, the first
// attribute's rta_len after the headers).
template <typename T> void poke(Bytes& b, std::size_t offset, T v) {
    // Fails and returns from the test when the write would pass the end of b.
    ASSERT_LE(offset + sizeof v, b.size());
    std::memcpy(b.data() + offset, &v, sizeof v);
}

// Netlink aligns messages and attributes to 4 bytes, so this pads with zeros to the next multiple
// of 4.
void pad4(Bytes& b) {
    while (b.size() % 4)
        b.push_back(0);
}

// Appends one rtattr: rta_len counts the 4-byte header and the payload but not the padding, e.g. a
// 6-byte MAC gives rta_len 10 followed by two zero bytes.
void attr(Bytes& b, std::uint16_t type, const void* data, std::size_t len) {
    rtattr a{};
    a.rta_len = static_cast<std::uint16_t>(sizeof a + len);
    a.rta_type = type;
    append(b, a);
    const auto* p = static_cast<const std::uint8_t*>(data);
    b.insert(b.end(), p, p + len);
    pad4(b);
}

// One netlink message around `body`.
Bytes message(std::uint16_t type, const Bytes& body) {
    // nlmsg_len is the 16-byte header plus the body, without the padding added after it.
    Bytes b;
    nlmsghdr h{};
    h.nlmsg_len = static_cast<std::uint32_t>(sizeof h + body.size());
    h.nlmsg_type = type;
    append(b, h);
    b.insert(b.end(), body.begin(), body.end());
    pad4(b);
    return b;
}

Bytes done() {
    // NLMSG_DONE with the 4-byte body the kernel puts after the header.
    return message(NLMSG_DONE, Bytes(4, 0));
}

// An NLMSG_ERROR body: the error number (0 for an acknowledgement, else a negative errno), then
// the header of the request, here zeroed.
Bytes errorMessage(int err) {
    Bytes body;
    append(body, err);
    append(body, nlmsghdr{});
    return message(NLMSG_ERROR, body);
}

// A route body: rtmsg for the main table and unicast type, then table, optional destination and
// gateway of alen bytes, output interface and priority; alen lets a case give an address of the
// wrong size.
Bytes routeBody(std::uint8_t family, std::uint8_t dstLen, const void* dst, std::size_t alen, const void* gw,
                std::uint32_t oif, std::uint32_t prio) {
    Bytes b;
    rtmsg m{};
    m.rtm_family = family;
    m.rtm_dst_len = dstLen;
    m.rtm_table = RT_TABLE_MAIN;
    m.rtm_type = RTN_UNICAST;
    append(b, m);
    attr(b, RTA_TABLE, &m.rtm_table, 4);
    // A null pointer leaves the attribute out, as for the IPv6 route with no gateway.
    if (dst)
        attr(b, RTA_DST, dst, alen);
    if (gw)
        attr(b, RTA_GATEWAY, gw, alen);
    attr(b, RTA_OIF, &oif, 4);
    attr(b, RTA_PRIORITY, &prio, 4);
    return b;
}

// Two routes and NLMSG_DONE in one buffer: status Done comes from the final message; without it
// the parser reports More, as in the link and socket tests.
TEST(NetlinkParse, RouteDumpOfBothFamilies) {
    const std::uint8_t dst4[4] = {10, 88, 0, 0}, gw4[4] = {10, 77, 0, 2};
    in6_addr dst6{}, gw6{};
    ::inet_pton(AF_INET6, "fd88::", &dst6);
    ::inet_pton(AF_INET6, "fd77::2", &gw6);
    Bytes data = message(RTM_NEWROUTE, routeBody(AF_INET, 16, dst4, 4, gw4, 3, 7));
    const Bytes second = message(RTM_NEWROUTE, routeBody(AF_INET6, 48, &dst6, 16, nullptr, 4, 1024));
    data.insert(data.end(), second.begin(), second.end());
    const Bytes end = done();
    data.insert(data.end(), end.begin(), end.end());

    std::vector<netinfo::RouteEntry> r;
    const auto res = netinfo::parseRouteDump(data.data(), data.size(), r);
    ASSERT_EQ(res.status, netinfo::DumpStatus::Done) << res.error;
    ASSERT_EQ(r.size(), 2U);
    EXPECT_EQ(r[0].destination.toString(), "10.88.0.0");
    EXPECT_EQ(r[0].prefixLength, 16);
    EXPECT_EQ(r[0].gateway.toString(), "10.77.0.2");
    EXPECT_EQ(r[0].ifIndex, 3);
    EXPECT_EQ(r[0].priority, 7U);
    EXPECT_EQ(r[1].destination.toString(), "fd88::");
    // Without RTA_GATEWAY the gateway stays unspecified but still takes the route's family.
    EXPECT_TRUE(r[1].gateway.isUnspecified());
    EXPECT_EQ(r[1].gateway.family, AF_INET6);
    EXPECT_EQ(r[1].priority, 1024U);
}

// Replies whose lengths do not fit the buffer or the family end in an error.
TEST(NetlinkParse, MalformedRepliesAreRejected) {
    const std::uint8_t dst4[4] = {10, 0, 0, 0};
    const Bytes good = message(RTM_NEWROUTE, routeBody(AF_INET, 8, dst4, 4, nullptr, 1, 0));

    Bytes longHeader = good; // nlmsg_len beyond the datagram
    poke(longHeader, 0, static_cast<std::uint32_t>(good.size() + 64));

    Bytes shortHeader = good; // nlmsg_len smaller than the header itself
    poke(shortHeader, 0, std::uint32_t{8});

    Bytes longAttr = good; // the first attribute claims more than the message
    // The first attribute starts after nlmsghdr (16 bytes) and rtmsg (12 bytes), at offset 28,
    // with no padding between since both are multiples of 4.
    const std::size_t firstAttr = sizeof(nlmsghdr) + sizeof(rtmsg);
    // 0x4000 is 16384 bytes, far past the end of this message.
    poke(longAttr, firstAttr, std::uint16_t{0x4000});

    Bytes zeroAttr = good; // an attribute of length 0 would loop forever
    poke(zeroAttr, firstAttr, std::uint16_t{0});

    const std::uint8_t dst6[5] = {}; // a 5-byte address for IPv4
    const Bytes wrongSize = message(RTM_NEWROUTE, routeBody(AF_INET, 8, dst6, 5, nullptr, 1, 0));
    // 33 bits cannot fit a 32-bit IPv4 address.
    const Bytes prefixTooLong = message(RTM_NEWROUTE, routeBody(AF_INET, 33, dst4, 4, nullptr, 1, 0));
    // 5 bytes are fewer than the 12 of rtmsg.
    const Bytes shortBody = message(RTM_NEWROUTE, Bytes(5, 0));
    // The kernel reports errors as negative errno values; the expected text is the strerror text
    // for EPERM.
    const Bytes kernelError = errorMessage(-EPERM);
    // INT_MIN cannot be negated in an int; for it the parser is expected to report the text of
    // EIO.
    const Bytes minError = errorMessage(INT_MIN);

    struct Case {
        const char* name;
        const Bytes& data;
        const char* error;
    } const cases[] = {
        {"header longer than datagram", longHeader, "truncated netlink message in the route reply"},
        {"header shorter than itself", shortHeader, "truncated netlink message in the route reply"},
        {"attribute longer than message", longAttr, "malformed entry in the route reply"},
        {"attribute of length 0", zeroAttr, "malformed entry in the route reply"},
        {"address of the wrong size", wrongSize, "malformed entry in the route reply"},
        {"prefix longer than the address", prefixTooLong, "malformed entry in the route reply"},
        {"body shorter than rtmsg", shortBody, "malformed entry in the route reply"},
        {"kernel error", kernelError, "Operation not permitted"},
        {"error INT_MIN", minError, "Input/output error"},
    };
    // Every case must end with status Error and exactly the listed message.
    for (const auto& c : cases) {
        std::vector<netinfo::RouteEntry> r;
        const auto res = netinfo::parseRouteDump(c.data.data(), c.data.size(), r);
        EXPECT_EQ(res.status, netinfo::DumpStatus::Error) << c.name;
        EXPECT_EQ(res.error, c.error) << c.name;
    }
}

// The name attribute has no terminating NUL, so the parser must bound it by rta_len; the 32-byte
// stats attribute holds only the first four 64-bit counters of rtnl_link_stats64 (rx and tx
// packets, rx and tx bytes), so rx_errors, the fifth, lies outside it.
TEST(NetlinkParse, LinkWithShortStatsAndUnterminatedName) {
    Bytes body;
    ifinfomsg m{};
    m.ifi_index = 5;
    append(body, m);
    attr(body, IFLA_IFNAME, "eth9", 4); // no terminating NUL
    const std::uint8_t mac[6] = {0, 0x1b, 0x2c, 0x3d, 0x4e, 0x5f};
    attr(body, IFLA_ADDRESS, mac, 6);
    rtnl_link_stats64 st{};
    // Above 2^32, so the counter must be read as 64 bits.
    st.rx_bytes = 5'000'000'000ULL;
    st.tx_bytes = 7;
    st.rx_errors = 9;
    attr(body, IFLA_STATS64, &st, 32); // only the packet and byte counts
    const Bytes data = message(RTM_NEWLINK, body);

    std::vector<netinfo::LinkEntry> l;
    const auto res = netinfo::parseLinkDump(data.data(), data.size(), l);
    // No NLMSG_DONE follows, so the dump reports More.
    ASSERT_EQ(res.status, netinfo::DumpStatus::More) << res.error;
    ASSERT_EQ(l.size(), 1U);
    EXPECT_EQ(l[0].name, "eth9");
    EXPECT_EQ(l[0].hwAddress, Bytes(mac, mac + 6));
    EXPECT_EQ(l[0].counters.rxBytes, 5'000'000'000ULL);
    EXPECT_EQ(l[0].counters.txBytes, 7U);
    EXPECT_EQ(l[0].counters.rxErrors, 0U); // beyond the short structure
}

// Ports go in in network order and come out in host order; the SYN_SENT state maps to 3 in
// tcpStateNumber's numbering.
TEST(NetlinkParse, SocketDumpReadsPortsStateAndInode) {
    Bytes body;
    inet_diag_msg m{};
    m.idiag_family = AF_INET6;
    m.idiag_state = TCP_SYN_SENT;
    m.id.idiag_sport = htons(40000);
    m.id.idiag_dport = htons(443);
    ::inet_pton(AF_INET6, "fd77::1", m.id.idiag_src);
    ::inet_pton(AF_INET6, "fd77::2", m.id.idiag_dst);
    m.idiag_inode = 123456;
    m.idiag_uid = 1000;
    append(body, m);
    const Bytes data = message(SOCK_DIAG_BY_FAMILY, body);
    std::vector<netinfo::SocketEntry> s;
    ASSERT_EQ(netinfo::parseSocketDump(data.data(), data.size(), IPPROTO_TCP, s).status,
              netinfo::DumpStatus::More);
    ASSERT_EQ(s.size(), 1U);
    EXPECT_EQ(s[0].local.toString(), "fd77::1");
    EXPECT_EQ(s[0].remote.toString(), "fd77::2");
    EXPECT_EQ(s[0].localPort, 40000);
    EXPECT_EQ(s[0].remotePort, 443);
    EXPECT_EQ(netinfo::tcpStateNumber(s[0].linuxState), 3);
    EXPECT_EQ(s[0].inode, 123456U);

    // Dropping the last 8 bytes leaves nlmsg_len larger than the buffer, which must give Error.
    const Bytes truncated(data.begin(), data.end() - 8);
    std::vector<netinfo::SocketEntry> none;
    EXPECT_EQ(netinfo::parseSocketDump(truncated.data(), truncated.size(), IPPROTO_TCP, none).status,
              netinfo::DumpStatus::Error);
}

TEST(NetlinkParse, Acknowledgement) {
    const Bytes ok = errorMessage(0), refused = errorMessage(-EPERM);
    // The header plus 2 bytes cuts the 4-byte error number in half.
    const Bytes cut(ok.begin(), ok.begin() + sizeof(nlmsghdr) + 2);
    const Bytes other = done();
    // parseAck returns 0 for an acknowledgement, the positive errno for a refusal and -1 for a cut
    // message or one that is not NLMSG_ERROR.
    EXPECT_EQ(netinfo::parseAck(ok.data(), ok.size()), 0);
    EXPECT_EQ(netinfo::parseAck(refused.data(), refused.size()), EPERM);
    EXPECT_EQ(netinfo::parseAck(cut.data(), cut.size()), -1);
    EXPECT_EQ(netinfo::parseAck(other.data(), other.size()), -1);
}

TEST(NetinfoStates, TcpAndNeighbourStateNumbers) {
    // tcpStateNumber numbers the states 1 to 11 in this order, from CLOSE to TIME_WAIT.
    const std::pair<std::uint8_t, int> tcp[] = {{TCP_CLOSE, 1},     {TCP_LISTEN, 2},      {TCP_SYN_SENT, 3},
                                                {TCP_SYN_RECV, 4},  {TCP_ESTABLISHED, 5}, {TCP_FIN_WAIT1, 6},
                                                {TCP_FIN_WAIT2, 7}, {TCP_CLOSE_WAIT, 8},  {TCP_CLOSING, 9},
                                                {TCP_LAST_ACK, 10}, {TCP_TIME_WAIT, 11}};
    for (const auto& [linuxState, number] : tcp)
        EXPECT_EQ(netinfo::tcpStateNumber(linuxState), number) << int{linuxState};

    using S = netinfo::NeighState;
    // NUD_NOARP shows as Permanent too, NUD_FAILED as Unreachable and NUD_NONE as Unknown.
    const std::pair<std::uint16_t, S> nud[] = {
        {NUD_FAILED, S::Unreachable},  {NUD_INCOMPLETE, S::Incomplete}, {NUD_PROBE, S::Probe},
        {NUD_DELAY, S::Delay},         {NUD_STALE, S::Stale},           {NUD_REACHABLE, S::Reachable},
        {NUD_PERMANENT, S::Permanent}, {NUD_NOARP, S::Permanent},       {NUD_NONE, S::Unknown}};
    for (const auto& [state, expected] : nud)
        EXPECT_EQ(netinfo::neighStateFromNud(state), expected) << state;
}

TEST(ProcOwners, SocketInodeFromFdLink) {
    // Only "socket:[digits]" gives an inode; no digits, a letter among them, another link type or
    // a value above 4294967295, the uint32 limit, give nullopt.
    const std::pair<const char*, std::optional<std::uint32_t>> cases[] = {
        {"socket:[4026]", 4026U},
        {"socket:[]", std::nullopt},
        {"socket:[12a]", std::nullopt},
        {"pipe:[4026]", std::nullopt},
        {"socket:[99999999999]", std::nullopt},
        {"/dev/null", std::nullopt}};
    for (const auto& [link, inode] : cases)
        EXPECT_EQ(netinfo::socketInodeFromLink(link), inode) << link;
}

// The stamp that tells a reused pid (start time) and an exec (command name).
TEST(NetinfoProcStat, StartTimeAndName) {
    // The fields after the eighth; in proc(5) numbering, 70273 is field 22, the start time.
    constexpr const char* tail =
        " 4194304 101 0 0 0 0 0 0 0 20 0 1 0 70273 3133440 412 18446744073709551615 9479";
    struct Case {
        std::string text;
        std::optional<std::pair<std::string, std::uint64_t>> stamp;
    } const cases[] = {
        {std::string("20575 (cat) R 20567 20567 5479 0 -1") + tail, std::pair{"cat", 70273}},
        // The name may hold spaces and ")": it ends at the last ")".
        {std::string("7 (a) b (c)) S 1 7 7 0 -1") + tail, std::pair{"a) b (c)", 70273}},
        {std::string("7 () S 1 7 7 0 -1") + tail, std::pair{"", 70273}},
        {"20575 (cat) R 20567 20567", std::nullopt}, // cut short
        {std::string("20575 (cat) R 20567 20567 5479 0 -1 4194304 101 0 0 0 0 0 0 0 20 0 1 0 7x273 1"),
         std::nullopt},                                                          // no number
        {std::string("20575 cat R 20567 20567 5479 0 -1") + tail, std::nullopt}, // no parentheses
        {std::string("1 (") + std::string(100, 'x') + ") S" + tail, std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) {
        const auto stamp = netinfo::parseProcStat(c.text);
        ASSERT_EQ(stamp.has_value(), c.stamp.has_value()) << c.text;
        if (stamp) {
            EXPECT_EQ(stamp->comm, c.stamp->first) << c.text;
            EXPECT_EQ(stamp->startTime, c.stamp->second) << c.text;
        }
    }
    // The state character is the field right after the closing parenthesis.
    EXPECT_EQ(netinfo::parseProcStat(cases[0].text)->state, 'R');
}

// Laid out like /proc/net/snmp: each protocol has a line of names, then a line of values with the
// same prefix; MaxConn holds -1.
constexpr const char* kSnmp = "Ip: Forwarding DefaultTTL InReceives InHdrErrors\n"
                              "Ip: 2 64 12345678901 3\n"
                              "Icmp: InMsgs InErrors OutMsgs OutErrors\n"
                              "Icmp: 10 1 20 2\n"
                              "IcmpMsg: InType3 OutType0 InType8\n"
                              "IcmpMsg: 4 5 6\n"
                              "Tcp: RtoAlgorithm MaxConn ActiveOpens CurrEstab\n"
                              "Tcp: 1 -1 17 3\n"
                              "Udp: InDatagrams NoPorts InErrors OutDatagrams\n"
                              "Udp: 100 2 0 90\n";

// Laid out like /proc/net/snmp6: one name and one value per line.
constexpr const char* kSnmp6 = "Ip6InReceives                   42\n"
                               "Icmp6InMsgs                     8\n"
                               "Icmp6InType138                  1\n"
                               "Icmp6OutType143                 9\n"
                               "Udp6InDatagrams                 5\n";

TEST(SnmpStats, RowsFromProcText) {
    netinfo::SnmpCounters v4, v6;
    ASSERT_TRUE(netinfo::parseSnmp(kSnmp, v4));
    ASSERT_TRUE(netinfo::parseSnmp6(kSnmp6, v6));

    const auto ip = netinfo::ipRows(v4, v6);
    // 34 IP rows, the first 17 for IPv4 and the rest, from index 17, for IPv6; InReceives
    // 12345678901 exceeds 32 bits.
    ASSERT_EQ(ip.size(), 34U);
    EXPECT_EQ(ip[0].description, "Packets Received");
    EXPECT_EQ(ip[0].value, 12345678901ULL);
    EXPECT_EQ(ip[1].value, 3U);
    EXPECT_EQ(ip[17].caption, "IPv6");
    EXPECT_EQ(ip[17].value, 42U);

    // icmpRows pairs a received value with a sent one: Destination Unreachable from InType3 (4),
    // Echo Replies sent from OutType0 (5), and the last row, Router Renumberings, from
    // Icmp6InType138.
    const auto icmp = netinfo::icmpRows(v4, v6);
    ASSERT_EQ(icmp.size(), 32U);
    EXPECT_EQ(icmp[0].value, 10U);
    EXPECT_EQ(icmp[0].sent, 20U);
    EXPECT_EQ(icmp[2].description, "Destination Unreachable");
    EXPECT_EQ(icmp[2].value, 4U);
    EXPECT_EQ(icmp[8].description, "Echo Replies");
    EXPECT_EQ(icmp[8].sent, 5U);
    EXPECT_EQ(icmp.back().description, "Router Renumberings");
    EXPECT_EQ(icmp.back().value, 1U); // type 138, not 143
    EXPECT_EQ(icmp.back().sent, 0U);

    // tcpRows uses only the IPv4 counters: ActiveOpens 17 at index 0, CurrEstab 3 at index 4.
    const auto tcp = netinfo::tcpRows(v4);
    ASSERT_EQ(tcp.size(), 8U);
    EXPECT_EQ(tcp[0].value, 17U);
    EXPECT_EQ(tcp[4].value, 3U);

    // Four UDPv4 rows, then UDPv6 from index 4, where Udp6InDatagrams gives 5.
    const auto udp = netinfo::udpRows(v4, v6);
    ASSERT_EQ(udp.size(), 8U);
    EXPECT_EQ(udp[3].value, 90U);
    EXPECT_EQ(udp[4].caption, "UDPv6");
    EXPECT_EQ(udp[4].value, 5U);

    // Empty IPv6 counters give no UDPv6 rows.
    EXPECT_EQ(netinfo::udpRows(v4, {}).size(), 4U); // no IPv6 statistics
}

TEST(SnmpStats, MalformedTextIsRejected) {
    // A header with no value line, counts that differ, a value line of another protocol and a
    // value that is not a number.
    const char* const bad4[] = {"Ip: A B\n", "Ip: A B\nIp: 1\n", "Ip: A\nTcp: 1\n", "Ip: A\nIp: x\n"};
    for (const char* t : bad4) {
        netinfo::SnmpCounters c;
        EXPECT_FALSE(netinfo::parseSnmp(t, c)) << t;
    }
    // A name with no value, two values, and text after the digits.
    const char* const bad6[] = {"Ip6InReceives\n", "Ip6InReceives 1 2\n", "Ip6InReceives 1x\n"};
    for (const char* t : bad6) {
        netinfo::SnmpCounters c;
        EXPECT_FALSE(netinfo::parseSnmp6(t, c)) << t;
    }
}

} // namespace
