// Closing a TCP connection through SOCK_DESTROY, in a network namespace of the
// test's own (root): the kernel ends an established TCPv4 connection (the
// peer's socket sees the abort, the table no longer lists it); a caller
// without CAP_NET_ADMIN and a connection that does not exist get the
// system's error text.

#include "client/netinfo/collectors.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sched.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

bool g_ready = false;

bool enterNamespace() {
    return ::geteuid() == 0 && ::unshare(CLONE_NEWNET) == 0 && std::system("ip link set lo up") == 0;
}

struct Connection {
    int listener = -1, client = -1, server = -1;
    std::uint16_t port = 0;
    ~Connection() {
        for (int fd : {listener, client, server})
            if (fd >= 0)
                ::close(fd);
    }
};

void connectPair(Connection& c, std::uint16_t port) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    c.port = port;
    c.listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_EQ(::bind(c.listener, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    ASSERT_EQ(::listen(c.listener, 1), 0);
    c.client = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_EQ(::connect(c.client, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    c.server = ::accept(c.listener, nullptr, nullptr);
    ASSERT_GE(c.server, 0);
}

// The established client side of the connection to `port`, as the viewer lists it.
std::optional<netinfo::SocketEntry> clientEntry(std::uint16_t port) {
    netinfo::OwnerIndex owners;
    std::vector<netinfo::SocketEntry> s;
    if (!netinfo::collectEndpoints(owners, false, s).empty())
        return std::nullopt;
    const auto it = std::find_if(s.begin(), s.end(), [&](const auto& e) {
        return e.local.family == AF_INET && e.remotePort == port && e.linuxState == TCP_ESTABLISHED;
    });
    if (it == s.end())
        return std::nullopt;
    return *it;
}

class CloseConnectionTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!g_ready)
            GTEST_SKIP() << "needs root and a network namespace of its own";
    }
};

TEST_F(CloseConnectionTest, EstablishedTcpv4ConnectionEndsInTheKernel) {
    Connection c;
    ASSERT_NO_FATAL_FAILURE(connectPair(c, 41001));
    const auto entry = clientEntry(c.port);
    ASSERT_TRUE(entry.has_value());

    EXPECT_EQ(netinfo::closeConnection(*entry), "");

    // The kernel aborted the socket: its owner sees the error at once.
    int err = 0;
    socklen_t len = sizeof err;
    ASSERT_EQ(::getsockopt(c.client, SOL_SOCKET, SO_ERROR, &err, &len), 0);
    EXPECT_EQ(err, ECONNABORTED);
    EXPECT_FALSE(clientEntry(c.port).has_value());
    // Closing it again: the kernel no longer knows it.
    EXPECT_EQ(netinfo::closeConnection(*entry), "No such file or directory");
}

TEST_F(CloseConnectionTest, WithoutTheRightTheSystemsErrorTextIsGiven) {
    Connection c;
    ASSERT_NO_FATAL_FAILURE(connectPair(c, 41002));
    const auto entry = clientEntry(c.port);
    ASSERT_TRUE(entry.has_value());

    // A child as an ordinary user (no CAP_NET_ADMIN) asks for the same close.
    int pipeFds[2];
    ASSERT_EQ(::pipe(pipeFds), 0);
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        ::close(pipeFds[0]);
        std::string text = "setresuid failed";
        if (::setresgid(65534, 65534, 65534) == 0 && ::setresuid(65534, 65534, 65534) == 0)
            text = netinfo::closeConnection(*entry);
        (void)!::write(pipeFds[1], text.data(), text.size());
        ::_exit(0);
    }
    ::close(pipeFds[1]);
    char buf[256];
    const ssize_t n = ::read(pipeFds[0], buf, sizeof buf);
    ::close(pipeFds[0]);
    ::waitpid(pid, nullptr, 0);
    EXPECT_EQ(std::string(buf, n > 0 ? static_cast<std::size_t>(n) : 0), "Operation not permitted");
    // The connection is untouched.
    EXPECT_TRUE(clientEntry(c.port).has_value());
}

} // namespace

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    // Before any thread exists: unshare() applies to the calling thread only.
    g_ready = enterNamespace();
    return RUN_ALL_TESTS();
}
