// The collectors against a network namespace of the test's own (root): a veth
// pair with known addresses, neighbours and routes, and listeners and
// connections of this process on both families. Each table must report them
// with the right values.

#include "client/netinfo/collectors.h"
#include "client/netinfo/netlink_query.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cstdlib>
#include <gtest/gtest.h>
#include <linux/neighbour.h>
#include <linux/rtnetlink.h>
#include <net/if.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sched.h>
#include <string>
#include <sys/socket.h>
#include <unistd.h>

namespace {

bool g_ready = false;

// Output of each command is discarded, and success means system() returned 0, which for a
// completed shell means exit status zero.
bool run(const std::string& cmd) {
    return std::system((cmd + " >/dev/null 2>&1").c_str()) == 0;
}

// A namespace of this process only: the child processes of `ip` share it, and
// it disappears with the process.
bool setUpNamespace() {
    // Only an effective root can unshare; afterwards this thread sits in a fresh namespace with
    // just a down loopback, and every `ip` started by run() inherits it as a child process.
    if (::geteuid() != 0 || ::unshare(CLONE_NEWNET) != 0)
        return false;
    const char* const cmds[] = {
        "ip link set lo up",
        "ip link add nia type veth peer name nib",
        "ip link set nia address 02:00:00:00:0a:01",
        "ip link set nia up",
        "ip link set nib up",
        "ip addr add 10.77.0.1/24 dev nia",
        "ip -6 addr add fd77::1/64 dev nia nodad",
        "ip neigh replace 10.77.0.2 lladdr 02:00:00:00:0a:02 dev nia nud permanent",
        "ip -6 neigh replace fd77::2 lladdr 02:00:00:00:0a:02 dev nia nud stale",
        "ip route add 10.88.0.0/16 via 10.77.0.2 dev nia metric 7",
        "ip -6 route add fd88::/48 via fd77::2 dev nia metric 9",
        "ip route add 10.99.0.0/24 dev nia metric 3",
    };
    // The first failing command stops setup, so g_ready stays false and every test skips rather
    // than running against a half-built namespace.
    for (const char* c : cmds)
        if (!run(c))
            return false;
    return true;
}

// Owns one descriptor, which may be -1 if socket() failed. Copying is deleted so that only one
// object closes it, and with no move either, instances are held through unique_ptr.
class Socket {
public:
    Socket(int family, int type) : fd_(::socket(family, type | SOCK_CLOEXEC, 0)) {}
    ~Socket() {
        if (fd_ >= 0)
            ::close(fd_);
    }
    Socket(const Socket&) = delete;
    Socket& operator=(const Socket&) = delete;
    int fd() const { return fd_; }
    // Closes the descriptor held so far before adopting the new one, so a placeholder socket does
    // not leak.
    void reset(int fd) {
        if (fd_ >= 0)
            ::close(fd_);
        fd_ = fd;
    }

private:
    int fd_;
};

// sockaddr_storage is large enough for either family, and len is set to the size of the real
// structure for bind, connect and sendto. The port is stored in network order, so 40001 (0x9C41)
// becomes the bytes 0x9C 0x41.
sockaddr_storage address(int family, const char* text, std::uint16_t port, socklen_t& len) {
    sockaddr_storage ss{};
    if (family == AF_INET) {
        auto* a = reinterpret_cast<sockaddr_in*>(&ss);
        a->sin_family = AF_INET;
        a->sin_port = htons(port);
        ::inet_pton(AF_INET, text, &a->sin_addr);
        len = sizeof(sockaddr_in);
    } else {
        auto* a = reinterpret_cast<sockaddr_in6*>(&ss);
        a->sin6_family = AF_INET6;
        a->sin6_port = htons(port);
        ::inet_pton(AF_INET6, text, &a->sin6_addr);
        len = sizeof(sockaddr_in6);
    }
    return ss;
}

std::string selfExe() {
    char buf[4096];
    // readlink does not add a terminating NUL, so the string is built from the returned length;
    // any failure yields an empty string.
    const ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf);
    return n > 0 ? std::string(buf, static_cast<std::size_t>(n)) : std::string();
}

class CollectorsNetnsTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!g_ready)
            GTEST_SKIP() << "needs root and a network namespace of its own";
    }
};

// Three 100-byte datagrams go to an address on nia's subnet. With no neighbour entry for it, they
// leave nia as ARP requests, so nia's transmit counters rise.
TEST_F(CollectorsNetnsTest, LinksCarryNameMacAndCounters) {
    // Traffic on the veth so that its counters move.
    Socket u(AF_INET, SOCK_DGRAM);
    socklen_t len = 0;
    const auto to = address(AF_INET, "10.77.0.9", 9, len);
    const char payload[100] = {};
    for (int i = 0; i < 3; ++i)
        ::sendto(u.fd(), payload, sizeof payload, 0, reinterpret_cast<const sockaddr*>(&to), len);

    std::vector<netinfo::LinkEntry> links;
    ASSERT_EQ(netinfo::collectLinks(links), "");
    const auto it = std::find_if(links.begin(), links.end(), [](const auto& l) { return l.name == "nia"; });
    ASSERT_NE(it, links.end());
    EXPECT_EQ(it->index, static_cast<int>(::if_nametoindex("nia")));
    EXPECT_EQ(it->hwAddress, (std::vector<std::uint8_t>{0x02, 0, 0, 0, 0x0a, 0x01}));
    EXPECT_TRUE(it->hasCounters);
    EXPECT_EQ(it->speedBitsPerSecond, 10'000'000'000ULL); // veth reports 10 Gbit/s

    const auto lo = std::find_if(links.begin(), links.end(), [](const auto& l) { return l.name == "lo"; });
    ASSERT_NE(lo, links.end());
    // Loopback has no real hardware address, so either none or six zero bytes is accepted.
    EXPECT_TRUE(lo->hwAddress.empty() || lo->hwAddress == std::vector<std::uint8_t>(6, 0));

    // 10.77.0.9 is not resolved: the sends become ARP requests, counted as sent.
    const auto rows = netinfo::interfaceRows(links, it->index);
    // interfaceRows yields six rows for nia: row 0 is Bytes, whose sent value must equal txBytes,
    // and row 5 carries no sent value.
    ASSERT_EQ(rows.size(), 6U);
    EXPECT_EQ(rows[0].description, "Bytes");
    EXPECT_EQ(rows[0].sent.value_or(0), it->counters.txBytes);
    EXPECT_FALSE(rows[5].sent.has_value());
}

// Both entries were installed by setUpNamespace with the same link address on nia, one as a
// permanent IPv4 neighbour and one as a stale IPv6 neighbour.
TEST_F(CollectorsNetnsTest, NeighboursOfBothFamiliesWithTheirStates) {
    std::vector<netinfo::NeighEntry> n;
    ASSERT_EQ(netinfo::collectNeighbours(n), "");
    const int nia = static_cast<int>(::if_nametoindex("nia"));
    struct Case {
        const char* address;
        netinfo::NeighState state;
    } const cases[] = {{"10.77.0.2", netinfo::NeighState::Permanent},
                       {"fd77::2", netinfo::NeighState::Stale}};
    for (const auto& c : cases) {
        const auto it = std::find_if(n.begin(), n.end(),
                                     [&](const auto& e) { return e.address.toString() == c.address; });
        ASSERT_NE(it, n.end()) << c.address;
        EXPECT_EQ(it->ifIndex, nia) << c.address;
        EXPECT_EQ(it->state, c.state) << c.address;
        EXPECT_EQ(it->hwAddress, (std::vector<std::uint8_t>{0x02, 0, 0, 0, 0x0a, 0x02})) << c.address;
    }
}

TEST_F(CollectorsNetnsTest, AddressesWithPrefixAndScopeId) {
    std::vector<netinfo::AddrEntry> a;
    ASSERT_EQ(netinfo::collectAddresses(a), "");
    const std::uint32_t nia = ::if_nametoindex("nia");
    auto find = [&](const std::string& text) {
        return std::find_if(a.begin(), a.end(), [&](const auto& e) {
            return e.address.toString() == text && e.ifIndex == static_cast<int>(nia);
        });
    };
    const auto v4 = find("10.77.0.1");
    ASSERT_NE(v4, a.end());
    // Prefix lengths come from the /24 and /64 given to `ip addr add`; these global addresses
    // carry no scope id.
    EXPECT_EQ(v4->prefixLength, 24);
    EXPECT_EQ(v4->scopeId, 0U);
    const auto v6 = find("fd77::1");
    ASSERT_NE(v6, a.end());
    EXPECT_EQ(v6->prefixLength, 64);
    EXPECT_EQ(v6->scopeId, 0U);
    // The kernel gives the veth a link-local address; its scope id is the interface.
    const auto ll = std::find_if(a.begin(), a.end(), [&](const auto& e) {
        // The first byte 0xfe picks out the fe80:: address the kernel adds. The check runs only if
        // that address is present.
        return e.address.family == AF_INET6 && e.address.bytes[0] == 0xfe &&
               e.ifIndex == static_cast<int>(nia);
    });
    if (ll != a.end()) {
        EXPECT_EQ(ll->scopeId, nia);
    }
}

TEST_F(CollectorsNetnsTest, RoutesWithGatewayOnLinkAndMetric) {
    std::vector<netinfo::RouteEntry> r;
    ASSERT_EQ(netinfo::collectRoutes(r), "");
    const int nia = static_cast<int>(::if_nametoindex("nia"));
    struct Case {
        const char* destination;
        int prefix;
        const char* gateway; // "" = on-link
        std::uint32_t metric;
    } const cases[] = {
        {"10.88.0.0", 16, "10.77.0.2", 7},
        {"fd88::", 48, "fd77::2", 9},
        {"10.99.0.0", 24, "", 3},
        {"10.77.0.0", 24, "", 0},
    };
    for (const auto& c : cases) {
        const auto it = std::find_if(r.begin(), r.end(), [&](const auto& e) {
            return e.destination.toString() == c.destination && e.prefixLength == c.prefix &&
                   e.table == RT_TABLE_MAIN;
        });
        ASSERT_NE(it, r.end()) << c.destination;
        EXPECT_EQ(it->ifIndex, nia) << c.destination;
        if (*c.gateway) {
            EXPECT_EQ(it->gateway.toString(), c.gateway) << c.destination;
        } else {
            EXPECT_TRUE(it->gateway.isUnspecified()) << c.destination;
        }
        EXPECT_EQ(netinfo::routeMetric(*it), c.metric) << c.destination;
    }
}

// Each family gets a listener, a connecting client, the accepted socket and a UDP socket on the
// same address and port; TCP and UDP ports are separate, so the UDP bind succeeds.
TEST_F(CollectorsNetnsTest, EndpointsOfBothFamiliesWithTheirOwner) {
    struct Case {
        int family;
        const char* host;
        std::uint16_t port;
    } const cases[] = {{AF_INET, "127.0.0.1", 40001}, {AF_INET6, "::1", 40002}};
    // Keeps every socket open until the endpoint tables have been read.
    std::vector<std::unique_ptr<Socket>> keep;
    for (const auto& c : cases) {
        socklen_t len = 0;
        const auto sa = address(c.family, c.host, c.port, len);
        auto listener = std::make_unique<Socket>(c.family, SOCK_STREAM);
        ASSERT_EQ(::bind(listener->fd(), reinterpret_cast<const sockaddr*>(&sa), len), 0);
        ASSERT_EQ(::listen(listener->fd(), 4), 0);
        auto client = std::make_unique<Socket>(c.family, SOCK_STREAM);
        ASSERT_EQ(::connect(client->fd(), reinterpret_cast<const sockaddr*>(&sa), len), 0);
        auto accepted = std::make_unique<Socket>(c.family, SOCK_STREAM);
        // The placeholder socket is closed by reset and replaced by the accepted connection.
        accepted->reset(::accept(listener->fd(), nullptr, nullptr));
        auto udp = std::make_unique<Socket>(c.family, SOCK_DGRAM);
        ASSERT_EQ(::bind(udp->fd(), reinterpret_cast<const sockaddr*>(&sa), len), 0);
        keep.push_back(std::move(listener));
        keep.push_back(std::move(client));
        keep.push_back(std::move(accepted));
        keep.push_back(std::move(udp));
    }

    netinfo::OwnerIndex owners;
    std::vector<netinfo::SocketEntry> s;
    ASSERT_EQ(netinfo::collectEndpoints(owners, true, s), "");
    const std::string exe = selfExe();
    // The name is the text after the last '/'; "/usr/bin/t" gives "t", and a path without '/' is
    // kept whole, since npos + 1 wraps to 0.
    const std::string exeName = exe.substr(exe.rfind('/') + 1);
    for (const auto& c : cases) {
        // Server-side entries match on the local port (listener, accepted, UDP); the client side
        // matches on the remote port because its own port is ephemeral. A tcpState of 0 disables
        // the state filter; 2 and 5 are listening and established, as the messages below state.
        auto count = [&](int protocol, int tcpState, bool serverSide) {
            return std::count_if(s.begin(), s.end(), [&](const auto& e) {
                const bool match = e.protocol == protocol && e.local.family == c.family &&
                                   e.local.toString() == c.host &&
                                   (serverSide ? e.localPort == c.port : e.remotePort == c.port) &&
                                   (tcpState == 0 || netinfo::tcpStateNumber(e.linuxState) == tcpState);
                // Every matching entry must belong to this process, with both its path and its
                // name.
                if (match) {
                    EXPECT_EQ(e.pid, ::getpid());
                    EXPECT_EQ(e.exePath, exe);
                    EXPECT_EQ(e.exeName, exeName);
                }
                return match;
            });
        };
        EXPECT_EQ(count(IPPROTO_TCP, 2, true), 1) << c.host << " listening";
        EXPECT_EQ(count(IPPROTO_TCP, 5, true), 1) << c.host << " accepted, established";
        EXPECT_EQ(count(IPPROTO_TCP, 5, false), 1) << c.host << " connecting side, established";
        EXPECT_EQ(count(IPPROTO_UDP, 0, true), 1) << c.host << " udp";
    }
    // TCP over IPv4 first, then over IPv6, then UDP.
    const auto firstUdp =
        std::find_if(s.begin(), s.end(), [](const auto& e) { return e.protocol == IPPROTO_UDP; });
    // Checks that UDP entries form one tail after the first one; if there were none, all_of over
    // the empty range holds.
    EXPECT_TRUE(std::all_of(firstUdp, s.end(), [](const auto& e) { return e.protocol == IPPROTO_UDP; }));

    std::vector<netinfo::SocketEntry> tcpOnly;
    // With the flag false the table holds no UDP entries at all.
    ASSERT_EQ(netinfo::collectEndpoints(owners, false, tcpOnly), "");
    EXPECT_TRUE(std::none_of(tcpOnly.begin(), tcpOnly.end(),
                             [](const auto& e) { return e.protocol == IPPROTO_UDP; }));
}

// The owner index remembers descriptors between refreshes: a socket that takes
// the number of a closed one is still found, and only new descriptors are read.
TEST_F(CollectorsNetnsTest, OwnersFollowReusedDescriptors) {
    // One index is shared by both refreshes below, so the second sees what the first remembered.
    netinfo::OwnerIndex owners;
    // Each call refreshes the table and finds the UDP entry by the port getsockname reports; -1
    // means no entry matched.
    auto ownerOf = [&](int fd) {
        std::vector<netinfo::SocketEntry> s;
        EXPECT_EQ(netinfo::collectEndpoints(owners, true, s), "");
        sockaddr_in a{};
        socklen_t len = sizeof a;
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
        for (const auto& e : s)
            if (e.protocol == IPPROTO_UDP && e.localPort == ntohs(a.sin_port))
                return e.pid;
        return -1;
    };
    auto bound = [](std::uint16_t port) {
        const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        socklen_t len = 0;
        const auto sa = address(AF_INET, "127.0.0.1", port, len);
        EXPECT_EQ(::bind(fd, reinterpret_cast<const sockaddr*>(&sa), len), 0);
        return fd;
    };
    const int first = bound(40101);
    EXPECT_EQ(ownerOf(first), ::getpid());
    // The descriptor links read during the first full scan, the upper bound for the second
    // refresh.
    const std::size_t fullRead = owners.linksRead();
    ::close(first);
    const int second = bound(40102);
    // The lowest free descriptor number is handed out, so closing first and opening a socket at
    // once reuses its number.
    ASSERT_EQ(second, first); // the same descriptor number, another socket
    EXPECT_EQ(ownerOf(second), ::getpid());
    // The second refresh reads fewer links than the full scan but at least one, the reused
    // descriptor.
    EXPECT_LT(owners.linksRead(), fullRead);
    EXPECT_GE(owners.linksRead(), 1U);
    ::close(second);
}

// The counters belong to this namespace only, so no outside traffic disturbs them.
TEST_F(CollectorsNetnsTest, StatisticsOfTheNamespace) {
    netinfo::SnmpCounters v4, v6;
    ASSERT_EQ(netinfo::readSnmpCounters(v4, v6), "");
    const auto before = v4["Udp.OutDatagrams"];
    Socket u(AF_INET, SOCK_DGRAM);
    socklen_t len = 0;
    const auto to = address(AF_INET, "127.0.0.1", 9, len);
    for (int i = 0; i < 5; ++i)
        ::sendto(u.fd(), "x", 1, 0, reinterpret_cast<const sockaddr*>(&to), len);
    netinfo::SnmpCounters after4, after6;
    ASSERT_EQ(netinfo::readSnmpCounters(after4, after6), "");
    const auto rows = netinfo::udpRows(after4, after6);
    ASSERT_EQ(rows.size(), 8U);
    EXPECT_EQ(rows[3].caption, "UDPv4");
    EXPECT_EQ(rows[3].description, "Datagrams Sent");
    EXPECT_EQ(rows[3].value, before + 5);
    EXPECT_EQ(rows[1].description, "No Ports");
    EXPECT_GE(rows[1].value, 5U); // nobody listens on port 9 here
    // Row counts are fixed: 34 IP rows, and ICMP rows of 15 plus 17.
    EXPECT_EQ(netinfo::ipRows(after4, after6).size(), 34U);
    EXPECT_EQ(netinfo::icmpRows(after4, after6).size(), 15U + 17U);
}

} // namespace

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    // Before any thread exists: unshare() applies to the calling thread only.
    g_ready = setUpNamespace();
    // If setup failed, tests skip in SetUp instead of failing.
    return RUN_ALL_TESTS();
}
