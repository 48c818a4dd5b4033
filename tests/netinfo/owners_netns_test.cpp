// The connections view between refreshes, in a network namespace of the
// test's own (root): rows of unchanged sockets are reused, a changed state
// rebuilds only its row, and the owners follow what real processes do (a
// socket passed over a Unix socket, a holder that exits, an exec).

#include "client/netinfo/connection_rows.h"
#include "client/netinfo/netinfo_model.h"
#include "client/netinfo/netinfo_views.h"

#include <algorithm>
#include <arpa/inet.h>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sched.h>
#include <string>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace {

using netinfo::ConnectionRows;
using netinfo::Row;

bool g_ready = false;

sockaddr_in loopback(std::uint16_t port) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return a;
}

int boundUdp(std::uint16_t port, bool cloexec = true) {
    const int fd = ::socket(AF_INET, SOCK_DGRAM | (cloexec ? SOCK_CLOEXEC : 0), 0);
    const sockaddr_in a = loopback(port);
    if (fd < 0 || ::bind(fd, reinterpret_cast<const sockaddr*>(&a), sizeof a) != 0)
        std::abort();
    return fd;
}

std::string linkOf(const std::string& path) {
    char buf[4096];
    const ssize_t n = ::readlink(path.c_str(), buf, sizeof buf);
    return n > 0 ? std::string(buf, static_cast<std::size_t>(n)) : std::string();
}

// The rows whose key starts with `prefix`.
std::vector<Row> rowsOf(const std::vector<Row>& rows, const QString& prefix) {
    std::vector<Row> out;
    std::copy_if(rows.begin(), rows.end(), std::back_inserter(out),
                 [&](const Row& r) { return r.key.startsWith(prefix); });
    return out;
}

QString processCell(const std::vector<Row>& rows, const QString& prefix) {
    const auto found = rowsOf(rows, prefix);
    return found.size() == 1 ? found[0].cells.at(4) : QStringLiteral("<%1 rows>").arg(found.size());
}

QString ownProcessCell(pid_t pid) {
    return QString::fromStdString(linkOf("/proc/" + std::to_string(pid) + "/exe")) + ':' +
           QString::number(pid);
}

// Polls a condition a process of this test brings about (no events involved).
template <typename F> bool eventually(F done) {
    for (int i = 0; i < 500; ++i) {
        if (done())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

// Ends a process this test started; one that is not this test's child is
// waited for until it has exited.
void stop(pid_t pid) {
    ::kill(pid, SIGKILL);
    if (::waitpid(pid, nullptr, 0) == pid)
        return;
    const std::string stat = "/proc/" + std::to_string(pid) + "/stat";
    eventually([&] {
        std::ifstream f(stat);
        std::string text;
        return !std::getline(f, text) || text.find(") Z ") != std::string::npos;
    });
}

void abortiveClose(int fd) {
    const linger l{1, 0}; // no TIME_WAIT left for the next test
    ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &l, sizeof l);
    ::close(fd);
}

class OwnersNetnsTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!g_ready)
            GTEST_SKIP() << "needs root and a network namespace of its own";
    }
};

// A refresh with nothing changed builds no row; a connection whose state
// changes (same socket, same inode) gets its row rebuilt and keeps its place.
TEST_F(OwnersNetnsTest, ChangedStateRebuildsOnlyItsRow) {
    const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const sockaddr_in a = loopback(40301);
    ASSERT_EQ(::bind(listener, reinterpret_cast<const sockaddr*>(&a), sizeof a), 0);
    ASSERT_EQ(::listen(listener, 16), 0);
    std::vector<int> clients, servers;
    for (int i = 0; i < 5; ++i) {
        clients.push_back(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
        ASSERT_EQ(::connect(clients.back(), reinterpret_cast<const sockaddr*>(&a), sizeof a), 0);
        servers.push_back(::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC));
        ASSERT_GE(servers.back(), 0);
    }
    ConnectionRows connections;
    netinfo::NetinfoModel model;
    std::vector<Row> rows;
    ASSERT_EQ(connections.collect(false, rows), "");
    ASSERT_EQ(rows.size(), 10U);
    EXPECT_EQ(connections.rowsBuilt(), 10U);
    const QString self = ownProcessCell(::getpid());
    for (const auto& r : rows)
        EXPECT_EQ(r.cells.at(4), self) << r.key.toStdString();
    model.apply(netinfo::stConnections, rows);

    ASSERT_EQ(connections.collect(false, rows), "");
    EXPECT_EQ(connections.rowsBuilt(), 0U);

    // The first client closes its side: FIN_WAIT_2 here, CLOSE_WAIT there.
    ASSERT_EQ(::shutdown(clients[0], SHUT_WR), 0);
    ASSERT_TRUE(eventually([&] {
        tcp_info info{};
        socklen_t len = sizeof info;
        return ::getsockopt(clients[0], IPPROTO_TCP, TCP_INFO, &info, &len) == 0 &&
               info.tcpi_state == TCP_FIN_WAIT2;
    }));
    std::vector<QString> keys;
    for (int i = 0; i < model.rowCount(); ++i)
        keys.push_back(model.row(i).key);
    ASSERT_EQ(connections.collect(false, rows), "");
    EXPECT_EQ(connections.rowsBuilt(), 2U);
    EXPECT_EQ(model.apply(netinfo::stConnections, rows), -1); // nothing added
    std::vector<QString> states;
    for (int i = 0; i < model.rowCount(); ++i) {
        EXPECT_EQ(model.row(i).key, keys.at(static_cast<std::size_t>(i)));
        states.push_back(model.row(i).cells.at(3));
    }
    EXPECT_EQ(std::count(states.begin(), states.end(), "FIN_WAIT_2"), 1);
    EXPECT_EQ(std::count(states.begin(), states.end(), "CLOSE_WAIT"), 1);
    EXPECT_EQ(std::count(states.begin(), states.end(), "ESTABLISHED"), 8);

    for (const int fd : clients)
        abortiveClose(fd);
    for (const int fd : servers)
        abortiveClose(fd);
    ::close(listener);
}

// A socket in flight over a Unix socket has no owner; once a process
// receives it, the next refresh shows that process.
TEST_F(OwnersNetnsTest, OwnerAppearsWhenTheSocketIsReceived) {
    int pair[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
    const int udp = boundUdp(40201);
    char byte = 'x';
    iovec iov{&byte, 1};
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
    msghdr msg{};
    msg.msg_iov = &iov;
    msg.msg_iovlen = 1;
    msg.msg_control = control;
    msg.msg_controllen = sizeof control;
    cmsghdr* c = CMSG_FIRSTHDR(&msg);
    c->cmsg_level = SOL_SOCKET;
    c->cmsg_type = SCM_RIGHTS;
    c->cmsg_len = CMSG_LEN(sizeof(int));
    std::memcpy(CMSG_DATA(c), &udp, sizeof udp);
    ASSERT_EQ(::sendmsg(pair[0], &msg, 0), 1);
    ::close(udp);

    ConnectionRows connections;
    std::vector<Row> rows;
    ASSERT_EQ(connections.collect(true, rows), "");
    EXPECT_EQ(processCell(rows, "UDPv4|127.0.0.1:40201|"), "?:0");

    ASSERT_EQ(::recvmsg(pair[1], &msg, MSG_CMSG_CLOEXEC), 1);
    int received = -1;
    std::memcpy(&received, CMSG_DATA(CMSG_FIRSTHDR(&msg)), sizeof received);
    ASSERT_EQ(connections.collect(true, rows), "");
    EXPECT_EQ(processCell(rows, "UDPv4|127.0.0.1:40201|"), ownProcessCell(::getpid()));

    ::close(received);
    ::close(pair[0]);
    ::close(pair[1]);
}

// Two processes hold one socket: when the one shown exits, the other is shown;
// when both are gone, so is the row.
TEST_F(OwnersNetnsTest, HolderExitsAndTheOtherIsShown) {
    int ready[2];
    ASSERT_EQ(::pipe2(ready, O_CLOEXEC), 0);
    const pid_t parent = ::fork();
    ASSERT_GE(parent, 0);
    if (parent == 0) {
        boundUdp(40401);
        ::fork(); // both hold the socket
        const pid_t me = ::getpid();
        if (::write(ready[1], &me, sizeof me) != sizeof me)
            ::_exit(1);
        ::pause();
        ::_exit(0);
    }
    pid_t holders[2] = {};
    for (auto& h : holders)
        ASSERT_EQ(::read(ready[0], &h, sizeof h), static_cast<ssize_t>(sizeof h));
    ::close(ready[0]);
    ::close(ready[1]);

    ConnectionRows connections;
    std::vector<Row> rows;
    ASSERT_EQ(connections.collect(true, rows), "");
    const QString before = processCell(rows, "UDPv4|127.0.0.1:40401|");
    const pid_t shown = before == ownProcessCell(holders[0]) ? holders[0] : holders[1];
    const pid_t other = shown == holders[0] ? holders[1] : holders[0];
    ASSERT_EQ(before, ownProcessCell(shown));
    const QString otherCell = ownProcessCell(other);

    stop(shown); // the other one is this test's child now (subreaper) or was already
    ASSERT_EQ(connections.collect(true, rows), "");
    EXPECT_EQ(processCell(rows, "UDPv4|127.0.0.1:40401|"), otherCell);

    stop(other);
    ASSERT_EQ(connections.collect(true, rows), "");
    EXPECT_TRUE(rowsOf(rows, "UDPv4|127.0.0.1:40401|").empty());
    while (::waitpid(-1, nullptr, WNOHANG) > 0) {
    }
}

// A server hands a new socket to a child and closes its own copy: the refresh
// after the one that found the server shows the child.
TEST_F(OwnersNetnsTest, SocketHandedToAChild) {
    const int udp = boundUdp(40601);
    ConnectionRows connections;
    std::vector<Row> rows;
    ASSERT_EQ(connections.collect(true, rows), "");
    EXPECT_EQ(processCell(rows, "UDPv4|127.0.0.1:40601|"), ownProcessCell(::getpid()));

    int ready[2];
    ASSERT_EQ(::pipe2(ready, O_CLOEXEC), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        char b = 1;
        if (::write(ready[1], &b, 1) != 1)
            ::_exit(1);
        ::pause();
        ::_exit(0);
    }
    char b = 0;
    ASSERT_EQ(::read(ready[0], &b, 1), 1);
    ::close(udp);
    ASSERT_EQ(connections.collect(true, rows), "");
    EXPECT_EQ(processCell(rows, "UDPv4|127.0.0.1:40601|"), ownProcessCell(child));

    stop(child);
    ::close(ready[0]);
    ::close(ready[1]);
}

// A process that runs another program (exec) keeps pid and socket; the row
// shows the new program.
TEST_F(OwnersNetnsTest, ExecShowsTheNewProgram) {
    int ready[2], go[2];
    ASSERT_EQ(::pipe2(ready, O_CLOEXEC), 0);
    ASSERT_EQ(::pipe2(go, O_CLOEXEC), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        boundUdp(40501, false); // survives the exec
        char b = 1;
        if (::write(ready[1], &b, 1) != 1 || ::read(go[0], &b, 1) != 1)
            ::_exit(1);
        ::execl("/bin/sleep", "sleep", "30", static_cast<char*>(nullptr));
        ::_exit(127);
    }
    char b = 0;
    ASSERT_EQ(::read(ready[0], &b, 1), 1);
    ConnectionRows connections;
    std::vector<Row> rows;
    ASSERT_EQ(connections.collect(true, rows), "");
    const QString before = processCell(rows, "UDPv4|127.0.0.1:40501|");
    EXPECT_EQ(before, ownProcessCell(child));
    EXPECT_EQ(before.section(':', 0, 0), ownProcessCell(::getpid()).section(':', 0, 0)); // this program

    ASSERT_EQ(::write(go[1], &b, 1), 1);
    const std::string comm = "/proc/" + std::to_string(child) + "/comm";
    ASSERT_TRUE(eventually([&] {
        std::ifstream f(comm);
        std::string name;
        return std::getline(f, name) && name == "sleep";
    }));
    ASSERT_EQ(connections.collect(true, rows), "");
    const QString cell = processCell(rows, "UDPv4|127.0.0.1:40501|");
    EXPECT_EQ(cell, ownProcessCell(child));
    EXPECT_TRUE(cell.contains("sleep:")) << cell.toStdString();
    EXPECT_EQ(connections.rowsBuilt(), 1U);

    stop(child);
    for (const int fd : {ready[0], ready[1], go[0], go[1]})
        ::close(fd);
}

} // namespace

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    // Before any thread exists: unshare() applies to the calling thread only.
    g_ready = ::geteuid() == 0 && ::unshare(CLONE_NEWNET) == 0 && std::system("ip link set lo up") == 0;
    // Grandchildren whose parent exits become this process's children.
    ::prctl(PR_SET_CHILD_SUBREAPER, 1);
    return RUN_ALL_TESTS();
}
