// End to end against the network lab: the real engine, the real launcher, the
// real OpenVPN and the real Velnorserv. Every connect runs with the full fixed
// console pauses (about 3.5 s per connect).
#include "client/config/U_parameter.h"
#include "client/config/U_wait.h"
#include "client/vpn/ovpn_connector.h"
#include "tests/vpn/lab_fixture.h"
#include "tests/vpn/test_app.h"

#include <QCoreApplication>
#include <QFile>
#include <QJsonArray>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>
#include <gtest/gtest.h>
#include <unistd.h>

#ifndef DV_LAUNCHER_PATH
#error "DV_LAUNCHER_PATH must name ovpn-launcher"
#endif
#ifndef DV_VELNORSERV_PATH
#error "DV_VELNORSERV_PATH must name Velnorserv"
#endif

using labtest::LabCtl;

namespace {

using vpntest::EnsureCoreApp;
using vpntest::FreePort;

// Walks lab["accounts"][key][field]. A missing level gives an empty object and finally an empty
// string, so an absent account shows up as an empty user or password, not as a crash.
QString account(const QJsonObject& lab, const char* key, const char* field) {
    return lab[QStringLiteral("accounts")]
        .toObject()[QLatin1String(key)]
        .toObject()[QLatin1String(field)]
        .toString();
}

// Each call reads the lab's records as they stand now, so counts such as "exactly one setinfo"
// rely on the reset that SetUp and TearDown do.
QJsonArray records(const QString& kind) {
    return labtest::LabRecords(kind);
}

// One LabEnvironment is shared by the whole suite and started once in SetUpTestSuite. Each test
// gets a fresh tGlobal and TOvpnConnector in SetUp, and a lab reset before and after it.
class LabVpnTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // Without root nothing is started and env_ stays null. SetUp then skips every test, so no
        // test body touches env_.
        if (::geteuid() != 0)
            return;
        EnsureCoreApp();
        env_ = new labtest::LabEnvironment;
        // A start failure is stored rather than asserted. SetUp reports startError_ in each test,
        // so every test fails with the reason instead of crashing on a half-started lab.
        if (!env_->Start(QStringLiteral(DV_LAUNCHER_PATH), QStringLiteral(DV_VELNORSERV_PATH))) {
            startError_ = env_->Error();
            return;
        }
        const QJsonObject paths = env_->Lab()[QStringLiteral("paths")].toObject();
        // lab.ovpn is the default serverfile set in SetUp, and bad-ca.ovpn is picked by the TLS
        // failure test. Either import failing leaves one shared error message.
        if (!env_->ImportConfig(paths[QStringLiteral("ovpn")].toString(), QStringLiteral("lab.ovpn")) ||
            !env_->ImportConfig(paths[QStringLiteral("ovpn_bad_ca")].toString(),
                                QStringLiteral("bad-ca.ovpn")))
            startError_ = QStringLiteral("cannot import the lab's client configurations");
    }

    static void TearDownTestSuite() {
        // env_ is null when the suite ran without root, so Stop is only called on a started
        // environment.
        if (env_)
            env_->Stop();
        delete env_;
        env_ = nullptr;
    }

    void SetUp() override {
        if (::geteuid() != 0)
            GTEST_SKIP() << "needs root and the network lab";
        // When this assertion fails, the test body does not run. TearDown still runs, but engine_
        // is still null, so it returns at once.
        ASSERT_TRUE(startError_.isEmpty()) << startError_.toStdString();
        // Resetting before each test means the records hold only what this test caused. For
        // example, the setinfo list has size 1 after one SetInfoVelnor.
        LabCtl({QStringLiteral("reset")});
        const QJsonObject& lab = env_->Lab();
        g_.ApplicationName = env_->ApplicationName();
        g_.ApplicationDataPath = env_->DataFolder();
        g_.config_path = env_->ConfigFolder();
        g_.serverfile = QStringLiteral("lab.ovpn");
        g_.vpnServerDNSIP = lab[QStringLiteral("server")].toString();
        g_.port = 0;
        // Each test gets its own free management console port. StartFailuresStartNothing occupies
        // exactly this port to force a start failure.
        g_.vpnMgmtConsolePort = FreePort();
        g_.used_tls_cipher.clear();
        g_.portalurl = lab[QStringLiteral("portal_path")].toString();
        // Tests that change g_ (serverfile, proxy fields) do so after this line and before calling
        // ConnectOVPN.
        engine_ = std::make_unique<TOvpnConnector>(g_);
        // Diagnostic lines are kept for two uses: TearDown prints them when a test failed, and the
        // first test looks in them for the Velnorserv reply line.
        QObject::connect(engine_.get(), &TOvpnConnector::Diagnostic,
                         [this](const QString& l) { diag_ << l; });
        user_ = account(lab, "valid", "user");
        password_ = account(lab, "valid", "vpn_password");
    }

    void TearDown() override {
        // engine_ is null when SetUp skipped or stopped early, and then there is nothing to take
        // down.
        if (!engine_)
            return;
        // The order is: tunnel down, then the Velnorserv link, then the engine destroyed, then up
        // to 8 s for the launcher to have no OpenVPN children. A process still left after that
        // fails the test.
        engine_->DisConnectOVPN();
        engine_->DisconnectFromVelnorServ();
        engine_.reset();
        WaitUntil([] { return labtest::ChildrenOf(env_->LauncherPid()).isEmpty(); }, 8000);
        EXPECT_TRUE(labtest::ChildrenOf(env_->LauncherPid()).isEmpty()) << "an OpenVPN was left running";
        // Resetting afterwards as well undoes lab changes made by a test, such as closing port
        // 1194, before the next test starts.
        LabCtl({QStringLiteral("reset")});
        if (HasFailure())
            for (const QString& l : diag_)
                std::fprintf(stderr, "  diag: %s\n", qPrintable(l));
    }

    // Idle means the launcher has no OpenVPN child process left.
    bool launcherIdle() const { return labtest::ChildrenOf(env_->LauncherPid()).isEmpty(); }

    // The tunnel address of the CONNECTED state line.
    QString tunnelAddress() const {
        const QStringList f = engine_->ovpn_status.State_LastResp.split(QLatin1Char(','));
        return f.size() > 3 ? f[3] : QString();
    }

    // These are static because the environment and its start error live for the whole suite, not
    // per test.
    static labtest::LabEnvironment* env_;
    static QString startError_;
    tGlobal g_;
    std::unique_ptr<TOvpnConnector> engine_;
    QStringList diag_;
    QString user_, password_;
};

labtest::LabEnvironment* LabVpnTest::env_ = nullptr;
QString LabVpnTest::startError_;

// The whole way: tunnel, portal inside it, routes through Velnorserv, down again.
TEST_F(LabVpnTest, ConnectsReachesThePortalAddsRoutesAndDisconnects) {
    // 1 means connected. ASSERT stops the test here, because every later step needs the tunnel.
    ASSERT_EQ(engine_->ConnectOVPN(user_, password_, QString(), QString()), 1);
    EXPECT_EQ(engine_->ovpn_status.state, top_CONNECTED);
    EXPECT_TRUE(engine_->VelnorConnected);
    const QString ip = tunnelAddress();
    ASSERT_TRUE(ip.startsWith(QLatin1String("10.0.1."))) << engine_->ovpn_status.State_LastResp.toStdString();
    EXPECT_TRUE(labtest::InterfaceAddresses(env_->TapName()).join(' ').contains(ip + QLatin1Char('/')));
    // Because of the reset in SetUp, the last vpn_auth record comes from this connect.
    const QJsonArray auth = records(QStringLiteral("vpn_auth"));
    ASSERT_FALSE(auth.isEmpty());
    EXPECT_EQ(auth.last().toObject()[QStringLiteral("user")].toString(), user_);

    // setinfo inside the tunnel: the portal recorded what the client sent.
    QString ret;
    EXPECT_EQ(engine_->SetInfoVelnor(user_, QStringLiteral("Linux Debian GNU/Linux 12 (bookworm) 6.1"),
                                     QStringLiteral("3.9.10"), ret),
              1);
    const QJsonArray set = records(QStringLiteral("setinfo"));
    ASSERT_EQ(set.size(), 1);
    const QJsonObject rec = set.first().toObject();
    EXPECT_EQ(rec[QStringLiteral("user")].toString(), user_);
    EXPECT_EQ(rec[QStringLiteral("version")].toString(), QStringLiteral("3.9.10"));
    EXPECT_EQ(rec[QStringLiteral("os")].toString(),
              QStringLiteral("Linux Debian GNU/Linux 12 (bookworm) 6.1"));

    // Puts the lab into its "connected" scenario. The getinfo answer then starts with the client's
    // tunnel address followed by a comma.
    LabCtl({QStringLiteral("scenario"), QStringLiteral("connected")});
    EXPECT_EQ(engine_->GetInfoVelnor(user_, ret), 1);
    EXPECT_TRUE(ret.startsWith(ip + QLatin1Char(','))) << ret.toStdString();

    // Routes through Velnorserv: the device network answers through the tunnel.
    ASSERT_TRUE(engine_->ConnectToVelnorServ());
    // Waits up to 2 s for Velnorserv's first message before sending a route command.
    WaitUntil([this] { return !engine_->VelnorServReceiveStr.isEmpty(); }, 2000);
    // The test expects 33 from RouteExecute for both the add and the later delete.
    EXPECT_EQ(engine_->RouteExecute(QStringLiteral("route add 10.77.0.0 mask 255.255.255.0 10.0.1.1")), 33);
    // The first reply line is "OK, "; the route's output lines follow it.
    EXPECT_TRUE(diag_.contains(QStringLiteral("RCV-VelnorServ: OK, ")));
    // The route is checked in this namespace's routing table, not just taken from Velnorserv's
    // reply.
    EXPECT_TRUE(labtest::RouteTo(QStringLiteral("10.77.0.0/24")).contains(QLatin1String("via 10.0.1.1")));
    QTcpSocket echo;
    echo.connectToHost(QStringLiteral("10.77.0.1"), 7);
    ASSERT_TRUE(WaitUntil([&] { return echo.state() == QAbstractSocket::ConnectedState; }, 5000));
    echo.write("through the tunnel\n");
    // 19 is the length of "through the tunnel\n", so the whole echo has arrived.
    EXPECT_TRUE(WaitUntil([&] { return echo.bytesAvailable() >= 19; }, 5000));
    EXPECT_EQ(echo.readAll(), QByteArray("through the tunnel\n"));
    echo.abort();
    EXPECT_EQ(engine_->RouteExecute(QStringLiteral("route delete 10.77.0.0 mask 255.255.255.0 10.0.1.1")),
              33);
    EXPECT_FALSE(labtest::RouteTo(QStringLiteral("10.77.0.0/24")).contains(QLatin1String("via 10.0.1.1")));
    // A bridge on the TAP adapter: the service answers with its result code.
    const int bridge =
        engine_->L2ovL3_Start(QStringLiteral("10.0.2.2"), QStringLiteral("7801"), QStringLiteral("10.0.1.1"),
                              QStringLiteral("0"), QString(), QStringLiteral("0"));
    // Any result code counts as an answer, except -255. When the check fails, the received text is
    // printed.
    EXPECT_NE(bridge, -255) << engine_->VelnorServReceiveStr.toStdString();
    EXPECT_EQ(engine_->L2ovL3_Stop(), 1);

    // A full disconnect resets the state to NIL, clears the OpenVPN PID, lets the launcher go idle
    // and leaves the TAP with no IPv4 address.
    EXPECT_TRUE(engine_->DisConnectOVPN());
    EXPECT_EQ(engine_->ovpn_status.state, top_NIL);
    EXPECT_TRUE(engine_->ovpnPIDstr.isEmpty());
    EXPECT_TRUE(WaitUntil([this] { return launcherIdle(); }, 5000));
    EXPECT_TRUE(labtest::InterfaceAddresses(env_->TapName()).isEmpty());
}

TEST_F(LabVpnTest, WrongPasswordFailsAndEndsOpenVpn) {
    // The valid user with the invalid account's password.
    const QString pw = account(env_->Lab(), "invalid", "password");
    EXPECT_EQ(engine_->ConnectOVPN(user_, pw, QString(), QString()), 0);
    EXPECT_EQ(engine_->ovpn_status.state, top_AUTH_FAILED);
    EXPECT_EQ(engine_->ovpn_status.lasterror, teop_AUTH_FAILURE);
    EXPECT_TRUE(WaitUntil([this] { return launcherIdle(); }, 5000));
}

TEST_F(LabVpnTest, UntrustedServerIsATlsFailure) {
    // Chosen after the engine exists but before connecting, so this connect uses the configuration
    // whose CA does not match the server.
    g_.serverfile = QStringLiteral("bad-ca.ovpn");
    EXPECT_EQ(engine_->ConnectOVPN(user_, password_, QString(), QString()), 0);
    EXPECT_EQ(engine_->ovpn_status.state, top_TLS_FAILED);
    EXPECT_EQ(engine_->ovpn_status.lasterror, teop_TLS_FAILURE);
    EXPECT_TRUE(WaitUntil([this] { return launcherIdle(); }, 5000));
}

TEST_F(LabVpnTest, StartFailuresStartNothing) {
    {
        // While this server holds the management port, the connect is expected to return -6
        // without starting OpenVPN. The port is freed at the end of the block.
        QTcpServer taken;
        ASSERT_TRUE(taken.listen(QHostAddress::LocalHost, static_cast<quint16>(g_.vpnMgmtConsolePort)));
        EXPECT_EQ(engine_->ConnectOVPN(user_, password_, QString(), QString()), -6);
        EXPECT_TRUE(launcherIdle());
    }
    // A socket path that does not exist gives -1. It is cleared again before the next connect.
    engine_->LauncherSocketPath = env_->DataFolder() + QStringLiteral("/no-launcher");
    EXPECT_EQ(engine_->ConnectOVPN(user_, password_, QString(), QString()), -1);
    engine_->LauncherSocketPath.clear();
    // A configuration value that tries to add an option reaches OpenVPN as a file name.
    g_.serverfile = QStringLiteral("lab.ovpn --up /bin/touch");
    // -5 with an error text, no vpn_auth record and an idle launcher shows the extra text never
    // became an OpenVPN option that reached the server.
    EXPECT_EQ(engine_->ConnectOVPN(user_, password_, QString(), QString()), -5);
    EXPECT_FALSE(engine_->ovpnERRMsgstr.isEmpty());
    EXPECT_TRUE(records(QStringLiteral("vpn_auth")).isEmpty());
    EXPECT_TRUE(launcherIdle());
}

TEST_F(LabVpnTest, ServerKilledWhileConnectedIsAConnectionReset) {
    ASSERT_EQ(engine_->ConnectOVPN(user_, password_, QString(), QString()), 1);
    // Closing the lab's port 1194 mid-session must end up as CONN_RESET within 10 s, with state
    // NIL and the Velnorserv link gone.
    LabCtl({QStringLiteral("port"), QStringLiteral("1194"), QStringLiteral("closed")});
    ASSERT_TRUE(WaitUntil([this] { return engine_->ovpn_status.lasterror == teop_CONN_RESET; }, 10000));
    EXPECT_EQ(engine_->ovpn_status.state, top_NIL);
    EXPECT_FALSE(engine_->VelnorConnected);
    EXPECT_TRUE(WaitUntil([this] { return launcherIdle(); }, 8000));
}

TEST_F(LabVpnTest, ThroughTheAuthenticatingProxy) {
    const QJsonObject proxy = env_->Lab()[QStringLiteral("proxy")].toObject();
    g_.use_proxy = QStringLiteral("static");
    g_.proxy_name = proxy[QStringLiteral("address")].toString();
    // auth_port is the proxy port that asks for credentials. The proxy user and password are
    // ConnectOVPN's third and fourth arguments.
    g_.proxy_port = QString::number(proxy[QStringLiteral("auth_port")].toInt());
    ASSERT_EQ(engine_->ConnectOVPN(user_, password_, proxy[QStringLiteral("user")].toString(),
                                   proxy[QStringLiteral("password")].toString()),
              1);
    EXPECT_EQ(engine_->ovpn_status.state, top_CONNECTED);
    EXPECT_TRUE(engine_->HTTPAuthRequestNeeded);
    bool authed = false;
    // Any proxy record with auth "ok" is enough, since a connect can produce more than one proxy
    // record.
    for (const QJsonValue& r : records(QStringLiteral("proxy")))
        authed = authed || r.toObject()[QStringLiteral("auth")].toString() == QLatin1String("ok");
    EXPECT_TRUE(authed);
}

// OpenVPN 2.6 retries refused proxy credentials without telling the console;
// whatever ends the connect, it is no failed VPN login.
TEST_F(LabVpnTest, RefusedProxyCredentialsAreNoLoginFailure) {
    const QJsonObject proxy = env_->Lab()[QStringLiteral("proxy")].toObject();
    g_.use_proxy = QStringLiteral("static");
    g_.proxy_name = proxy[QStringLiteral("address")].toString();
    g_.proxy_port = QString::number(proxy[QStringLiteral("auth_port")].toInt());
    // A 15 s limit bounds OpenVPN's silent retries, which is why a connect timeout is accepted as
    // well as HTTP_AUTH_FAILURE.
    engine_->ConnectTimeoutMs = 15000;
    EXPECT_EQ(engine_->ConnectOVPN(user_, password_, proxy[QStringLiteral("user")].toString(),
                                   QStringLiteral("not-the-password")),
              0);
    EXPECT_TRUE(engine_->ovpn_status.lasterror == teop_HTTP_AUTH_FAILURE ||
                engine_->ovpn_status.lasterror == teop_CONNECTTIMEOUT)
        << OvpnErrorName(engine_->ovpn_status.lasterror);
    bool refused = false;
    for (const QJsonValue& r : records(QStringLiteral("proxy")))
        refused = refused || r.toObject()[QStringLiteral("auth")].toString() == QLatin1String("bad");
    EXPECT_TRUE(refused);
}

TEST_F(LabVpnTest, CancelDuringTheConnect) {
    // The timer fires at 2.5 s, inside the roughly 3.5 s of fixed pauses. It can only fire if
    // ConnectOVPN processes events while it waits.
    QTimer::singleShot(2500, [this] { engine_->CancelConnection = true; });
    EXPECT_EQ(engine_->ConnectOVPN(user_, password_, QString(), QString()), 0);
    EXPECT_EQ(engine_->ovpn_status.state, top_NIL);
    // A cancel returns 0, leaves state NIL and records no error, unlike the failure tests.
    EXPECT_EQ(engine_->ovpn_status.lasterror, teop_NONE);
    EXPECT_TRUE(WaitUntil([this] { return launcherIdle(); }, 5000));
}

// Quotes, backslashes and blanks in the account reach the server unchanged.
TEST_F(LabVpnTest, SpecialCharactersInTheAccount) {
    const QString user = account(env_->Lab(), "special", "user");
    const QString pass = account(env_->Lab(), "special", "vpn_password");
    ASSERT_EQ(engine_->ConnectOVPN(user, pass, QString(), QString()), 1);
    const QJsonArray auth = records(QStringLiteral("vpn_auth"));
    ASSERT_FALSE(auth.isEmpty());
    EXPECT_EQ(auth.last().toObject()[QStringLiteral("user")].toString(), user);
    EXPECT_EQ(auth.last().toObject()[QStringLiteral("password")].toString(), pass);
    QString ret;
    // '&', '=' and '#' in os and version must arrive unchanged, just as in the account.
    EXPECT_EQ(engine_->SetInfoVelnor(user, QStringLiteral("os & more=1"), QStringLiteral("1#2"), ret), 1);
    const QJsonArray set = records(QStringLiteral("setinfo"));
    ASSERT_EQ(set.size(), 1);
    EXPECT_EQ(set.first().toObject()[QStringLiteral("user")].toString(), user);
    EXPECT_EQ(set.first().toObject()[QStringLiteral("os")].toString(), QStringLiteral("os & more=1"));
    EXPECT_EQ(set.first().toObject()[QStringLiteral("version")].toString(), QStringLiteral("1#2"));
}

} // namespace
