// The "Networkinfo" window (offscreen) in a network namespace of the test's
// own (root): the connections view with and without "All Endpoints", closing
// the selected connection, "By Name" on an IPv6 address, and "Save"
// appending to its file.

#include "client/config/U_wait.h"
#include "client/netinfo/gui/TForm_Networkinfo.h"

#include <QAction>
#include <QApplication>
#include <QFile>
#include <QSettings>
#include <QTableView>
#include <QTemporaryDir>
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

bool g_ready = false;
QTemporaryDir* g_config = nullptr;

struct Pair {
    int listener = -1, client = -1, server = -1, udp = -1;
    ~Pair() {
        for (int fd : {listener, client, server, udp})
            if (fd >= 0)
                ::close(fd);
    }
};

void open(Pair& p, std::uint16_t port) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    p.listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_EQ(::bind(p.listener, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    ASSERT_EQ(::listen(p.listener, 1), 0);
    p.client = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_EQ(::connect(p.client, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    p.server = ::accept(p.listener, nullptr, nullptr);
    p.udp = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    ASSERT_EQ(::bind(p.udp, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
}

// Caption and state of the rows of connections to or from `port` (earlier
// tests leave TIME_WAIT rows of their own ports behind).
QStringList states(TForm_Networkinfo& f, std::uint16_t port) {
    const QString p = QStringLiteral(":%1").arg(port);
    QStringList s;
    for (int i = 0; i < f.Model().rowCount(); ++i) {
        const netinfo::Row& r = f.Model().row(i);
        const QStringList parts = r.key.split(QLatin1Char('|'));
        if (parts.size() >= 3 && (parts.at(1).endsWith(p) || parts.at(2).endsWith(p)))
            s << r.cells.at(0) + QLatin1Char(' ') + r.cells.at(3);
    }
    return s;
}

class NetworkinfoWindowTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!g_ready)
            GTEST_SKIP() << "needs root and a network namespace of its own";
        QSettings(QSettings::UserScope, QStringLiteral("RuzEzazo"), QStringLiteral("netinfo-test")).clear();
    }
};

TEST_F(NetworkinfoWindowTest, AllEndpointsAddsAndRemovesEndpointRowsAtOnce) {
    Pair p;
    ASSERT_NO_FATAL_FAILURE(open(p, 42001));
    TForm_Networkinfo f(QStringLiteral("netinfo-test"));
    EXPECT_EQ(f.windowTitle(), "Networkinfo");
    EXPECT_EQ(f.StatType(), 3); // opens with the route table
    f.ViewAction(4)->trigger();
    ASSERT_EQ(f.StatType(), 4);
    EXPECT_EQ(states(f, 42001), (QStringList{"TCPv4 ESTABLISHED", "TCPv4 ESTABLISHED"}));

    f.AllEndpointsAction()->trigger();
    const QStringList all = states(f, 42001);
    EXPECT_EQ(all.size(), 4);
    EXPECT_TRUE(all.contains("TCPv4 LISTENING"));
    EXPECT_TRUE(all.contains("UDPv4 "));
    // The established rows keep their place at the top; new rows come after.
    EXPECT_EQ(all.mid(0, 2), (QStringList{"TCPv4 ESTABLISHED", "TCPv4 ESTABLISHED"}));

    f.AllEndpointsAction()->trigger();
    EXPECT_EQ(states(f, 42001), (QStringList{"TCPv4 ESTABLISHED", "TCPv4 ESTABLISHED"}));
    for (int i = 0; i < f.Model().rowCount(); ++i)
        EXPECT_FALSE(netinfo::isEndpointOnlyRow(f.Model().row(i))) << f.Model().row(i).key.toStdString();
}

TEST_F(NetworkinfoWindowTest, CloseConnectionEndsTheSelectedTcpv4Connection) {
    Pair p;
    ASSERT_NO_FATAL_FAILURE(open(p, 42002));
    TForm_Networkinfo f(QStringLiteral("netinfo-test"));
    f.ViewAction(4)->trigger();
    // The client's side: remote port 42002 (earlier tests may leave TIME_WAIT rows).
    int row = -1;
    for (int i = 0; i < f.Model().rowCount(); ++i)
        if (f.Model().row(i).cells.at(2) == "127.0.0.1:42002")
            row = i;
    ASSERT_GE(row, 0);
    f.List()->setCurrentIndex(f.Model().index(row, 0));
    EXPECT_TRUE(f.CloseConnectionAction()->isEnabled());
    EXPECT_EQ(f.CloseSelectedConnection(), "");
    int err = 0;
    socklen_t len = sizeof err;
    ::getsockopt(p.client, SOL_SOCKET, SO_ERROR, &err, &len);
    EXPECT_EQ(err, ECONNABORTED);
    for (int i = 0; i < f.Model().rowCount(); ++i)
        EXPECT_NE(f.Model().row(i).cells.at(2), "127.0.0.1:42002");
}

TEST_F(NetworkinfoWindowTest, SaveAppendsWithAppendStatistics) {
    QSettings(QSettings::UserScope, QStringLiteral("RuzEzazo"), QStringLiteral("netinfo-test"))
        .setValue(QStringLiteral("AppendStatistics"), true);
    TForm_Networkinfo f(QStringLiteral("netinfo-test"));
    f.ViewAction(8)->trigger(); // TCP statistics
    QTemporaryDir dir;
    const QString path = dir.filePath("stats.txt");
    ASSERT_TRUE(f.SaveTo(path)) << f.LastError().toStdString();
    ASSERT_TRUE(f.SaveTo(path));
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray text = file.readAll();
    EXPECT_EQ(text.count("*** TCP Statistics ("), 2);
    EXPECT_EQ(text.count("\r\nTCPv4    Active Opens"), 2);
    EXPECT_TRUE(text.startsWith("\r\n*** TCP Statistics ("));
}

// "By Name": the remote IPv6 address becomes its name from a look-up thread;
// the cell keeps its port (the hosts file of the test's mount namespace names ::1).
TEST_F(NetworkinfoWindowTest, ByNameKeepsThePortOfAnIpv6Address) {
    sockaddr_in6 a{};
    a.sin6_family = AF_INET6;
    a.sin6_port = htons(42003);
    a.sin6_addr = in6addr_loopback;
    const int l = ::socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_EQ(::bind(l, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    ASSERT_EQ(::listen(l, 1), 0);
    const int c = ::socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_EQ(::connect(c, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    const int s = ::accept(l, nullptr, nullptr);

    TForm_Networkinfo f(QStringLiteral("netinfo-test"));
    f.ViewAction(4)->trigger();
    auto remoteOfClient = [&] {
        for (int i = 0; i < f.Model().rowCount(); ++i)
            if (f.Model().row(i).key.startsWith(QLatin1String("TCPv6|")) &&
                f.Model().row(i).key.split(QLatin1Char('|')).at(2) == QLatin1String("[::1]:42003"))
                return f.Model().row(i).cells.at(2);
        return QString();
    };
    EXPECT_EQ(remoteOfClient(), "[::1]:42003");
    f.ByNameAction()->trigger();
    EXPECT_TRUE(WaitUntil([&] { return remoteOfClient() == QLatin1String("peer6.test:42003"); }, 5000))
        << remoteOfClient().toStdString();
    // Off again: numeric at once.
    f.ByNameAction()->trigger();
    EXPECT_EQ(remoteOfClient(), "[::1]:42003");
    ::close(s);
    ::close(c);
    ::close(l);
}

// A mount namespace of the test's own whose /etc/hosts names ::1.
bool privateHostsFile(const QString& dir) {
    const QString path = dir + QStringLiteral("/hosts");
    QFile hosts(path);
    if (!hosts.open(QIODevice::WriteOnly) || hosts.write("::1 peer6.test\n127.0.0.1 localhost\n") < 0)
        return false;
    hosts.close();
    return ::unshare(CLONE_NEWNS) == 0 && ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
           ::mount(path.toLocal8Bit().constData(), "/etc/hosts", nullptr, MS_BIND, nullptr) == 0;
}

} // namespace

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    // Before any thread exists: unshare() applies to the calling thread only.
    QTemporaryDir config;
    g_ready = ::geteuid() == 0 && ::unshare(CLONE_NEWNET) == 0 && std::system("ip link set lo up") == 0 &&
              privateHostsFile(config.path());
    qputenv("XDG_CONFIG_HOME", config.path().toLocal8Bit());
    qputenv("QT_QPA_PLATFORM", "offscreen");
    g_config = &config;
    QApplication app(argc, argv);
    return RUN_ALL_TESTS();
}
