// The reachability test's name resolution and connect time-out, and the proxy
// switch with the real gsettings. The program runs in a network namespace of
// its own (root): only its loopback exists, so a name that /etc/hosts does not
// know cannot be resolved and nothing leaves the machine.

#include "client/config/U_parameter.h"
#include "client/connection/internet_proxy.h"
#include "client/connection/reachability.h"
#include "client/connection/shared_timeout.h"

#include <QCoreApplication>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

bool g_ownNetns = false;

bool enterOwnNetworkNamespace() {
    if (::geteuid() != 0 || ::unshare(CLONE_NEWNET) != 0)
        return false;
    const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
    if (fd < 0)
        return false;
    ifreq ifr{};
    std::snprintf(ifr.ifr_name, IFNAMSIZ, "lo");
    bool ok = ::ioctl(fd, SIOCGIFFLAGS, &ifr) == 0;
    ifr.ifr_flags = static_cast<short>(ifr.ifr_flags | IFF_UP);
    ok = ok && ::ioctl(fd, SIOCSIFFLAGS, &ifr) == 0;
    ::close(fd);
    return ok;
}

// A listening socket on 127.0.0.1 whose accept queue is full: further connects
// get no answer at all, as behind a firewall that drops them.
class FullListener {
public:
    FullListener() {
        fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(1194);
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        const int one = 1;
        ::setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        ok_ = ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 && ::listen(fd_, 0) == 0;
        // Fill the queue: connections that are never accepted.
        for (int i = 0; ok_ && i < 2; ++i) {
            const int c = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
            ::connect(c, reinterpret_cast<sockaddr*>(&a), sizeof a);
            fillers_[i] = c;
        }
        ::usleep(100000);
    }
    ~FullListener() {
        for (int c : fillers_)
            if (c >= 0)
                ::close(c);
        ::close(fd_);
    }
    bool ok() const { return ok_; }

private:
    int fd_ = -1;
    int fillers_[2] = {-1, -1};
    bool ok_ = false;
};

class ReachabilityNetnsTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!g_ownNetns)
            GTEST_SKIP() << "needs root for a network namespace of its own";
        g.use_proxy = QStringLiteral("none");
        g.ConnectButtonName = QStringLiteral("Velnor");
        g.port_choice = 0;
        g.port = 0;
        g.RetryPortCheck = 3;
        timeout.SetInterval(600);
    }

    int CountLog(const QString& what) const {
        int n = 0;
        for (const QString& l : log)
            n += l.contains(what) ? 1 : 0;
        return n;
    }

    tGlobal g;
    TSharedTimeout timeout;
    QStringList messages;
    QStringList log;
    TReachability reach{timeout, [this](const QString& m) { messages << m; },
                        [this](const QString& l) { log << l; }};
};

TEST_F(ReachabilityNetnsTest, NamesAreResolvedThroughTheSystem) {
    EXPECT_TRUE(reach.ResolveName(QStringLiteral("localhost")));
    EXPECT_EQ(reach.DNSQuery, 1);
    EXPECT_FALSE(reach.ResolveName(QStringLiteral("vpn.velnor.example.invalid")));
    EXPECT_EQ(reach.DNSQuery, 0);
    EXPECT_FALSE(timeout.IsActive());
}

TEST_F(ReachabilityNetnsTest, UnresolvedServerNameIsTold) {
    g.vpnServerDNSIP = QStringLiteral("vpn.velnor.example.invalid");
    int index = -1;
    EXPECT_FALSE(reach.TestServerConnection(g, QString(), QString(), index));
    ASSERT_EQ(messages.size(), 1);
    EXPECT_EQ(messages[0], "The name for the Velnor.net server could not be resolved.\r\n"
                           "Please check your DNS network settings.");
    EXPECT_EQ(CountLog(QStringLiteral("TestOVPNTCP")), 0);
}

TEST_F(ReachabilityNetnsTest, ResolvedNameIsProbedAndSkippingTheCheckUsesTheCheckAddress) {
    // The name resolves; nothing listens on 1194 here, so the port is told.
    g.vpnServerDNSIP = QStringLiteral("localhost");
    int index = -1;
    EXPECT_FALSE(reach.TestServerConnection(g, QString(), QString(), index));
    EXPECT_EQ(CountLog(QStringLiteral("REACH: [DNS], localhost = 1")), 1);
    EXPECT_EQ(CountLog(QStringLiteral("localhost:1194 no connection")), 1);
    ASSERT_EQ(messages.size(), 1);
    EXPECT_TRUE(messages[0].startsWith("The selected port 1194 maybe blocked from your firewall."));

    // dont_dnscheck: no lookup, the check address is probed.
    log.clear();
    g.dont_dnscheck = true;
    g.vpnServerDNSIP = QStringLiteral("vpn.velnor.example.invalid");
    g.vpnServerCheckIP = QStringLiteral("127.0.0.1");
    EXPECT_FALSE(reach.TestServerConnection(g, QString(), QString(), index));
    EXPECT_EQ(CountLog(QStringLiteral("[DNS]")), 0);
    EXPECT_EQ(CountLog(QStringLiteral("127.0.0.1:1194 no connection")), 1);
}

TEST_F(ReachabilityNetnsTest, ConnectTimeOutEndsTheProbeAtOnce) {
    FullListener listener;
    ASSERT_TRUE(listener.ok());
    EXPECT_FALSE(reach.TestOVPNTCP(1194, QStringLiteral("127.0.0.1"), 3));
    // One attempt, ended by the shared time-out, no further attempts.
    EXPECT_EQ(CountLog(QStringLiteral("127.0.0.1:1194 no connection")), 1);
    EXPECT_EQ(CountLog(QStringLiteral("attempt")), 0);
    EXPECT_TRUE(timeout.TimedOut());
    EXPECT_FALSE(timeout.IsActive());
}

// The desktop's proxy mode through the real gsettings, with a settings file of
// the test's own (keyfile back end).
TEST(InternetProxyTest, AutomaticModeIsSwitchedOff) {
    const QString gsettings = QStandardPaths::findExecutable(QStringLiteral("gsettings"));
    if (gsettings.isEmpty())
        GTEST_SKIP() << "gsettings is not installed";
    QTemporaryDir config;
    qputenv("GSETTINGS_BACKEND", "keyfile");
    qputenv("XDG_CONFIG_HOME", config.path().toUtf8());
    auto mode = [&] {
        QProcess p;
        p.start(gsettings,
                {QStringLiteral("get"), QStringLiteral("org.gnome.system.proxy"), QStringLiteral("mode")});
        p.waitForFinished(5000);
        return QString::fromUtf8(p.readAllStandardOutput()).trimmed();
    };
    if (mode().isEmpty())
        GTEST_SKIP() << "the proxy settings schema is not installed";
    QProcess::execute(gsettings, {QStringLiteral("set"), QStringLiteral("org.gnome.system.proxy"),
                                  QStringLiteral("mode"), QStringLiteral("auto")});
    ASSERT_EQ(mode(), "'auto'");

    TInternetProxyResult r = SetInternetProxyOffOn();
    EXPECT_TRUE(r.opened);
    EXPECT_TRUE(r.changed);
    EXPECT_EQ(mode(), "'none'");
    // A mode other than "auto" stays as it is.
    QProcess::execute(gsettings, {QStringLiteral("set"), QStringLiteral("org.gnome.system.proxy"),
                                  QStringLiteral("mode"), QStringLiteral("manual")});
    r = SetInternetProxyOffOn();
    EXPECT_TRUE(r.opened);
    EXPECT_FALSE(r.changed);
    EXPECT_EQ(mode(), "'manual'");
    // Without gsettings nothing happens.
    r = SetInternetProxyOffOn(config.filePath(QStringLiteral("no-such-program")));
    EXPECT_FALSE(r.opened);
    EXPECT_FALSE(r.changed);
}

} // namespace

int main(int argc, char** argv) {
    g_ownNetns = enterOwnNetworkNamespace();
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
