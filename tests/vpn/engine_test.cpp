// The engine TOvpnConnector on real sockets against scripted partners: the
// launcher, the management console (with the console lines OpenVPN really
// sends), the service channel and the portal.
#include "client/config/U_parameter.h"
#include "client/config/U_wait.h"
#include "client/vpn/ovpn_connector.h"
#include "shared/U_log.h"
#include "tests/vpn/scripted_peers.h"
#include "tests/vpn/test_app.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QSet>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTimer>
#include <functional>
#include <gtest/gtest.h>
#include <memory>
#include <unistd.h>

using testpeers::ForeignListener;
using testpeers::HttpResponse;
using testpeers::ScriptedConsole;
using testpeers::ScriptedHttp;
using testpeers::ScriptedLauncher;
using testpeers::ScriptedService;

namespace {

using vpntest::EnsureCoreApp;
using vpntest::FreePort;

// The state lines OpenVPN sends from the TCP connect to a successful connection; used as the reply
// to the password and, in the proxy test, sent after the second proxy password.
const QStringList kConnectedLines = {
    QStringLiteral(">STATE:1797112418,TCP_CONNECT,,,,,,"), QStringLiteral(">STATE:1797112418,WAIT,,,,,,"),
    QStringLiteral(">STATE:1797112418,AUTH,,,,,,"),
    QStringLiteral(">STATE:1797112418,ASSIGN_IP,,10.8.0.2,,,,"),
    QStringLiteral(">STATE:1797112418,CONNECTED,SUCCESS,10.8.0.2,10.199.0.2,1194,10.199.0.1,36070")};

// A bridge start and a route command as the portal exchange sends them.
const QString kBridgeCmd = QStringLiteral("l2ovl3_start tap,10.0.2.2,7801,10.0.1.1,0,,0");
const QString kRouteCmd = QStringLiteral("route add 10.77.0.0 mask 255.255.255.0 10.0.1.1");

// Each test gets a temporary data folder, a console port free at setup, a scripted launcher on a
// socket file inside that folder, and a console script that takes a plain connect through to
// CONNECTED.
class EngineTest : public ::testing::Test {
protected:
    void SetUp() override {
        EnsureCoreApp();
        // Every path below lives in the temporary folder, so nothing can run without it.
        ASSERT_TRUE(tmp_.isValid());
        g_.ApplicationName = QStringLiteral("Velnor");
        g_.ApplicationDataPath = tmp_.path();
        g_.config_path = tmp_.path() + QStringLiteral("/ovpn/config");
        g_.serverfile = QStringLiteral("lab.ovpn");
        g_.vpnServerDNSIP = QStringLiteral("172.30.0.2");
        g_.used_tls_cipher.clear();
        // FreePort only finds a port that is free now. The scripted console does not listen on it
        // until the launcher reports a start, so the engine's own port check still finds it free.
        g_.vpnMgmtConsolePort = FreePort();
        launcherPath_ = tmp_.path() + QStringLiteral("/launcher.sock");
        launcher_ = std::make_unique<ScriptedLauncher>(launcherPath_);
        ASSERT_TRUE(launcher_->Listen());
        // Like OpenVPN: the console opens when the process starts and closes when it ends.
        launcher_->onStarted = [this] { console_.Listen(static_cast<quint16>(g_.vpnMgmtConsolePort)); };
        launcher_->onKill = [this] { console_.Close(); };
        // Each entry pairs a command with the lines the console answers. "state on" stands before
        // "state", and tests prepend the longer "password \"…\"" keys ahead of "password", so keep
        // longer keys first when adding entries. The reply to "hold release" carries the 'Auth'
        // credential request that starts the login.
        console_.script = {
            {QStringLiteral("state on"), {QStringLiteral("SUCCESS: real-time state notification set to ON")}},
            {QStringLiteral("state"), {QStringLiteral("1797112417,CONNECTING,,,,,,"), QStringLiteral("END")}},
            {QStringLiteral("hold off"), {QStringLiteral("SUCCESS: hold flag set to OFF")}},
            {QStringLiteral("hold release"),
             {QStringLiteral("SUCCESS: hold release succeeded"),
              QStringLiteral(">PASSWORD:Need 'Auth' username/password")}},
            {QStringLiteral("username"),
             {QStringLiteral("SUCCESS: 'Auth' username entered, but not yet verified")}},
            {QStringLiteral("password"),
             QStringList{QStringLiteral("SUCCESS: 'Auth' password entered, but not yet "
                                        "verified")} +
                 kConnectedLines},
            {QStringLiteral("signal SIGTERM"),
             {QStringLiteral("SUCCESS: signal SIGTERM thrown"),
              QStringLiteral(">STATE:1797112421,EXITING,SIGTERM,,,,,")}},
        };
        // The engine is built from g_ but reads it at connect time: tests that change g_
        // afterwards, such as the server address or the proxy settings, change what ConnectOVPN
        // does.
        engine_ = std::make_unique<TOvpnConnector>(g_);
        engine_->LauncherSocketPath = launcherPath_;
        // The pauses and the restart delay are set to zero to keep the runs short; their timing is
        // not what these tests check.
        engine_->StatePauseMs = 0;
        engine_->AuthPauseMs = 0;
        engine_->AuthBetweenMs = 0;
        engine_->RestartDelayMs = 0;
        // Every diagnostic line is collected, so tests can check what the window would show and
        // that no password appears in it.
        QObject::connect(engine_.get(), &TOvpnConnector::Diagnostic,
                         [this](const QString& l) { diag_ << l; });
    }

    void TearDown() override {
        // The engine goes first, while the launcher and the console it talks to still exist.
        engine_.reset();
        launcher_.reset();
        console_.Close();
    }

    // Sends kBridgeCmd.
    int startBridge() {
        return engine_->L2ovL3_Start(QStringLiteral("10.0.2.2"), QStringLiteral("7801"),
                                     QStringLiteral("10.0.1.1"), QStringLiteral("0"), QString(),
                                     QStringLiteral("0"));
    }

    // Replaces the reply lines of the entry whose key equals prefix exactly; a key not in the
    // script adds nothing.
    void replace(const QString& prefix, const QStringList& lines) {
        for (auto& entry : console_.script)
            if (entry.first == prefix)
                entry.second = lines;
    }

    QTemporaryDir tmp_;
    tGlobal g_;
    QString launcherPath_;
    std::unique_ptr<ScriptedLauncher> launcher_;
    ScriptedConsole console_;
    // Declared after g_, so even without TearDown it is destroyed before the tGlobal it was built
    // from.
    std::unique_ptr<TOvpnConnector> engine_;
    QStringList diag_;
};

TEST_F(EngineTest, ConnectsAndSendsEverythingQuoted) {
    // The user name carries an apostrophe, an at sign and spaces, and the password a double quote,
    // a backslash, a space and URL characters; each must still arrive as one quoted argument.
    const QString user = QStringLiteral("o'brien smith@lab account");
    const QString pass = QStringLiteral("p\"a\\ss w0rd:%&+");
    EXPECT_EQ(engine_->ConnectOVPN(user, pass, QString(), QString()), 1);
    EXPECT_EQ(engine_->ovpn_status.state, top_CONNECTED);
    EXPECT_EQ(engine_->ovpn_status.lasterror, teop_NONE);
    EXPECT_TRUE(engine_->VelnorConnected);
    EXPECT_FALSE(engine_->UserConnectInProgress);
    // The PID is the scripted launcher's default reply, and the same number receives the kill
    // later on.
    EXPECT_EQ(engine_->ovpnPIDstr, QStringLiteral("4242"));
    EXPECT_TRUE(engine_->ovpn_status.State_LastResp.contains(QLatin1String("CONNECTED,SUCCESS,10.8.0.2")));

    ASSERT_EQ(launcher_->starts.size(), 1);
    const ovpn::TStartupMessage& m = launcher_->starts.first();
    EXPECT_EQ(m.workingFolder, g_.config_path);
    // The options passed to the launcher: the config file, the DNS server address as --remote, the
    // management console on the local address at the test's port, and stdin at the end so the
    // management password is read from standard input.
    EXPECT_EQ(m.options,
              QStringLiteral("--config lab.ovpn --remote 172.30.0.2 --port 1194 --proto tcp-client "
                             "--log-append \"\" --ip-win32 adaptive --tls-cipher \"DEFAULT:@SECLEVEL=0\" "
                             "--management 127.0.0.1 %1 stdin")
                  .arg(g_.vpnMgmtConsolePort));
    // The cipher used is stored back into g_, which SetUp cleared beforehand.
    EXPECT_EQ(g_.used_tls_cipher, QStringLiteral("DEFAULT:@SECLEVEL=0"));
    // The management password: 12 characters, the one the console received.
    EXPECT_EQ(m.stdinText.size(), 12);
    EXPECT_EQ(console_.passwordReceived, m.stdinText);
    // Each value goes out in double quotes, with a double quote or backslash inside it escaped by
    // a backslash; the apostrophe, the spaces and the other characters pass unchanged.
    EXPECT_EQ(console_.received,
              (QStringList{QStringLiteral("state on"), QStringLiteral("state"), QStringLiteral("hold off"),
                           QStringLiteral("hold release"),
                           QStringLiteral("username \"Auth\" \"o'brien smith@lab account\""),
                           QStringLiteral("password \"Auth\" \"p\\\"a\\\\ss w0rd:%&+\"")}));
    // Neither password shows in the diagnostic window.
    for (const QString& l : diag_) {
        EXPECT_FALSE(l.contains(m.stdinText)) << l.toStdString();
        EXPECT_FALSE(l.contains(QLatin1String("w0rd"))) << l.toStdString();
    }
    EXPECT_TRUE(diag_.contains(QStringLiteral("SND-MgmCon: hold release")));
    // The prompt itself is shown in the diagnostics; the password sent after it is not.
    EXPECT_TRUE(diag_.contains(QStringLiteral("RCV-MgmCon: ENTER PASSWORD:")));

    // A second start gets a new password.
    EXPECT_TRUE(engine_->DisConnectOVPN());
    EXPECT_EQ(engine_->ovpn_status.state, top_NIL);
    EXPECT_EQ(launcher_->kills, QList<qint64>{4242});
    EXPECT_TRUE(console_.received.contains(QStringLiteral("signal SIGTERM")));
    EXPECT_EQ(engine_->ConnectOVPN(QStringLiteral("u"), QStringLiteral("p"), QString(), QString()), 1);
    ASSERT_EQ(launcher_->starts.size(), 2);
    // Each start generates a fresh management password.
    EXPECT_NE(launcher_->starts[0].stdinText, launcher_->starts[1].stdinText);
}

TEST_F(EngineTest, WrongPasswordStopsOpenVpnAndKeepsTheFailure) {
    replace(QStringLiteral("password"),
            {QStringLiteral("SUCCESS: 'Auth' password entered, but not yet verified"),
             QStringLiteral(">STATE:1797112421,TCP_CONNECT,,,,,,"),
             QStringLiteral(">STATE:1797112421,WAIT,,,,,,"), QStringLiteral(">STATE:1797112421,AUTH,,,,,,"),
             QStringLiteral(">PASSWORD:Verification Failed: 'Auth'"),
             QStringLiteral(">STATE:1797112421,EXITING,auth-failure,,,,,")});
    // 0 means failed. State and error keep the failure after OpenVPN is stopped, so the caller can
    // still read why, while the PID is cleared.
    EXPECT_EQ(engine_->ConnectOVPN(QStringLiteral("u"), QStringLiteral("wrong"), QString(), QString()), 0);
    EXPECT_EQ(engine_->ovpn_status.state, top_AUTH_FAILED);
    EXPECT_EQ(engine_->ovpn_status.lasterror, teop_AUTH_FAILURE);
    EXPECT_EQ(launcher_->kills, QList<qint64>{4242});
    EXPECT_TRUE(engine_->ovpnPIDstr.isEmpty());
    EXPECT_FALSE(engine_->VelnorConnected);
}

TEST_F(EngineTest, StartFailuresGiveTheirCodes) {
    // Management port already taken: -6, nothing sent to the launcher.
    {
        QTcpServer taken;
        ASSERT_TRUE(taken.listen(QHostAddress::LocalHost, static_cast<quint16>(g_.vpnMgmtConsolePort)));
        // The port check comes before the launcher: the port held by taken yields -6 and no start
        // request.
        EXPECT_EQ(engine_->ConnectOVPN(QStringLiteral("u"), QStringLiteral("p"), QString(), QString()), -6);
        EXPECT_TRUE(launcher_->starts.isEmpty());
    }
    // The launcher answers with an error: -5 with its number and text.
    launcher_->startReply = ovpn::EncodeReply(0x20000004, QStringLiteral("directive 'up' is not allowed"),
                                              QStringLiteral("start refused"));
    // The launcher's error reply gives -5 and is kept: its number in decimal (0x20000004 is
    // 536870916) and its text.
    EXPECT_EQ(engine_->ConnectOVPN(QStringLiteral("u"), QStringLiteral("p"), QString(), QString()), -5);
    EXPECT_EQ(engine_->ovpnERRNumstr, QStringLiteral("536870916"));
    EXPECT_EQ(engine_->ovpnERRMsgstr, QStringLiteral("directive 'up' is not allowed"));
    EXPECT_TRUE(engine_->ovpnPIDstr.isEmpty());
    // PID in 0x notation, console never opens: -4 and the process is stopped.
    launcher_->startReply = ovpn::EncodeReply(0, QStringLiteral("0x1A"), QStringLiteral("OpenVPN started"));
    // The reply's PID "0x1A" is read as hexadecimal, so the kill after the failed console connect
    // goes to 26.
    EXPECT_EQ(engine_->ConnectOVPN(QStringLiteral("u"), QStringLiteral("p"), QString(), QString()), -4);
    EXPECT_EQ(launcher_->kills, QList<qint64>{26});
    // No launcher at all: -1.
    launcher_.reset();
    // With the launcher gone, starting fails with -1.
    EXPECT_EQ(engine_->ConnectOVPN(QStringLiteral("u"), QStringLiteral("p"), QString(), QString()), -1);
    // A value that cannot be sent safely: nothing starts.
    EXPECT_EQ(engine_->ConnectOVPN(QStringLiteral("u\r\nsignal SIGTERM"), QStringLiteral("p"), QString(),
                                   QString()),
              0);
    // The launcher is already gone here, yet the result is 0 rather than -1: the line break in the
    // user name is refused before the launcher is contacted, and it is reported as an auth
    // failure.
    EXPECT_EQ(engine_->ovpn_status.lasterror, teop_AUTH_FAILURE);
}

TEST_F(EngineTest, UnquotableConfigurationValueStartsNothing) {
    g_.vpnServerDNSIP = QStringLiteral("host\n--up /bin/sh");
    // A line break in a value that goes onto the OpenVPN command line yields -2, and it is caught
    // before any connection to the launcher is opened.
    EXPECT_EQ(engine_->ConnectOVPN(QStringLiteral("u"), QStringLiteral("p"), QString(), QString()), -2);
    EXPECT_TRUE(launcher_->starts.isEmpty());
    EXPECT_EQ(launcher_->openConnections(), 0);
}

TEST_F(EngineTest, CancelStopsTheConnect) {
    replace(QStringLiteral("password"),
            {QStringLiteral("SUCCESS: 'Auth' password entered, but not yet verified"),
             QStringLiteral(">STATE:1797112418,TCP_CONNECT,,,,,,")});
    // The cancel flag is set 50 ms after the password goes out. The timer can fire because
    // ConnectOVPN runs the event loop while the console stays at TCP_CONNECT.
    console_.onCommand = [this](const QString& cmd) {
        if (cmd.startsWith(QLatin1String("password")))
            QTimer::singleShot(50, [this] { engine_->CancelConnection = true; });
    };
    // A cancel is no error: the state returns to NIL with NONE, and the started process is still
    // killed.
    EXPECT_EQ(engine_->ConnectOVPN(QStringLiteral("u"), QStringLiteral("p"), QString(), QString()), 0);
    EXPECT_EQ(engine_->ovpn_status.state, top_NIL);
    EXPECT_EQ(engine_->ovpn_status.lasterror, teop_NONE);
    EXPECT_EQ(launcher_->kills, QList<qint64>{4242});
}

TEST_F(EngineTest, TimeoutEndsTheConnect) {
    // The reply never gets past TCP_CONNECT, so the 800 ms limit is reached.
    engine_->ConnectTimeoutMs = 800;
    replace(QStringLiteral("password"), {QStringLiteral(">STATE:1797112418,TCP_CONNECT,,,,,,")});
    EXPECT_EQ(engine_->ConnectOVPN(QStringLiteral("u"), QStringLiteral("p"), QString(), QString()), 0);
    EXPECT_EQ(engine_->ovpn_status.state, top_CONNECTTIMEOUT);
    EXPECT_EQ(engine_->ovpn_status.lasterror, teop_CONNECTTIMEOUT);
    // Exactly one kill for the one start.
    EXPECT_EQ(launcher_->kills.size(), 1);
}

TEST_F(EngineTest, ResetOfAnEstablishedTunnelStopsOpenVpn) {
    ASSERT_EQ(engine_->ConnectOVPN(QStringLiteral("u"), QStringLiteral("p"), QString(), QString()), 1);
    // The reset arrives after ConnectOVPN has returned, so the engine handles it from the event
    // loop; the wait keeps that loop running until the kill request shows up.
    console_.Send({QStringLiteral(">STATE:1797112456,RECONNECTING,connection-reset,,,,,")});
    ASSERT_TRUE(WaitUntil([this] { return !launcher_->kills.isEmpty(); }, 5000));
    EXPECT_EQ(engine_->ovpn_status.state, top_NIL);
    EXPECT_EQ(engine_->ovpn_status.lasterror, teop_CONN_RESET);
    // As in the line rules, the stop clears VelnorConnected and records CONN_RESET.
    EXPECT_FALSE(engine_->VelnorConnected);
    EXPECT_TRUE(engine_->ovpnPIDstr.isEmpty());
}

// A proxy that asks for credentials and resets: OpenVPN is restarted and both
// credential sets go out again; a rejection of the proxy credentials is a proxy
// failure, not a failed login.
TEST_F(EngineTest, ProxyCredentialsRestartAndRejection) {
    // Counts proxy password commands: the first is answered by a reset, the second by the
    // connected lines.
    int attempt = 0;
    replace(QStringLiteral("password \"Auth\""),
            {QStringLiteral(">STATE:1,TCP_CONNECT,,,,,,"),
             QStringLiteral(">PASSWORD:Need 'HTTP Proxy' username/password")});
    // Prepended so both stand ahead of the plain "password" entry; the proxy entry has no reply
    // lines because onCommand sends its answers.
    console_.script.prepend({QStringLiteral("password \"HTTP Proxy\""), {}});
    console_.script.prepend({QStringLiteral("password \"Auth\""),
                             {QStringLiteral(">STATE:1,TCP_CONNECT,,,,,,"),
                              QStringLiteral(">PASSWORD:Need 'HTTP Proxy' username/password")}});
    console_.onCommand = [this, &attempt](const QString& cmd) {
        if (!cmd.startsWith(QLatin1String("password \"HTTP Proxy\"")))
            return;
        if (++attempt == 1)
            console_.Send({QStringLiteral(">STATE:1,RECONNECTING,connection-reset,,,,,")});
        else
            console_.Send(kConnectedLines);
    };
    // A static proxy: its name and port go into the options as --http-proxy with "auto".
    g_.use_proxy = QStringLiteral("static");
    g_.proxy_name = QStringLiteral("172.30.0.2");
    g_.proxy_port = QStringLiteral("3129");
    EXPECT_EQ(engine_->ConnectOVPN(QStringLiteral("u"), QStringLiteral("p"), QStringLiteral("proxyuser"),
                                   QStringLiteral("proxy pass")),
              1);
    // The reset restarted OpenVPN once: there are two starts, and the proxy user name went out
    // once per start.
    EXPECT_EQ(launcher_->starts.size(), 2);
    EXPECT_TRUE(launcher_->starts[0].options.contains(QLatin1String("--http-proxy 172.30.0.2 3129 auto")));
    EXPECT_EQ(console_.received.filter(QStringLiteral("username \"HTTP Proxy\" \"proxyuser\"")).size(), 2);
    EXPECT_TRUE(console_.received.contains(QStringLiteral("password \"HTTP Proxy\" \"proxy pass\"")));

    EXPECT_TRUE(engine_->DisConnectOVPN());
    console_.onCommand = [this](const QString& cmd) {
        if (cmd.startsWith(QLatin1String("password \"HTTP Proxy\"")))
            console_.Send(
                {QStringLiteral(">PASSWORD:Verification Failed: 'HTTP Proxy' ['previous auth credentials "
                                "failed']"),
                 QStringLiteral(">PASSWORD:Need 'HTTP Proxy' username/password")});
    };
    // The rejected proxy password is answered with a failure and a new request. The connect ends
    // with 0 and a proxy failure, not a login failure.
    EXPECT_EQ(engine_->ConnectOVPN(QStringLiteral("u"), QStringLiteral("p"), QStringLiteral("proxyuser"),
                                   QStringLiteral("bad")),
              0);
    EXPECT_EQ(engine_->ovpn_status.lasterror, teop_HTTP_AUTH_FAILURE);
}

TEST_F(EngineTest, ServiceChannel) {
    ScriptedService service;
    ASSERT_TRUE(service.Listen());
    // Replies are keyed by the whole command line, so the last field of the bridge start (1 or 0)
    // and the empty or "a b" field pick different answers.
    service.replies[QStringLiteral("l2ovl3_start tap,10.0.2.2,7801,10.0.1.1,0,,1")] = {
        QStringLiteral("FAIL,-252")};
    service.replies[QStringLiteral("l2ovl3_start tap,10.0.2.2,7801,10.0.1.1,0,a b,0")] = {
        QStringLiteral("OK")};
    service.replies[QStringLiteral("l2ovl3_stop")] = {QStringLiteral("OK")};
    service.replies[QStringLiteral("route add 10.77.0.0 mask 255.255.255.0 10.0.1.1")] = {
        QStringLiteral("FAIL")};
    engine_->VelnorServPort = service.Port();
    // Before the channel is connected, a command is not sent and returns 0.
    EXPECT_EQ(engine_->SendCommandVelnorServ(QStringLiteral("version")), 0); // not connected yet
    ASSERT_TRUE(engine_->ConnectToVelnorServ());
    // The banner comes first (a command sent at once would take it as its reply).
    EXPECT_TRUE(WaitUntil([this] { return !engine_->VelnorServReceiveStr.isEmpty(); }, 2000));
    EXPECT_EQ(engine_->VelnorServReceiveStr, QStringLiteral("Welcome to Velnor server"));
    // "FAIL,-252" makes the bridge start return the number after FAIL.
    EXPECT_EQ(engine_->L2ovL3_Start(QStringLiteral("10.0.2.2"), QStringLiteral("7801"),
                                    QStringLiteral("10.0.1.1"), QStringLiteral("0"), QString(),
                                    QStringLiteral("1")),
              -252);
    EXPECT_EQ(engine_->L2ovL3_Start(QStringLiteral("10.0.2.2"), QStringLiteral("7801"),
                                    QStringLiteral("10.0.1.1"), QStringLiteral("0"), QStringLiteral("a b"),
                                    QStringLiteral("0")),
              1);
    // RouteExecute returns 33 whenever the service answered, here with FAIL; the answer's text is
    // left in VelnorServReceiveStr for the caller to judge.
    EXPECT_EQ(engine_->RouteExecute(QStringLiteral("route add 10.77.0.0 mask 255.255.255.0 10.0.1.1")), 33);
    EXPECT_EQ(engine_->VelnorServReceiveStr, QStringLiteral("FAIL"));
    EXPECT_EQ(engine_->L2ovL3_Stop(), 1);
    // A portal value with a line break cannot add a command.
    EXPECT_EQ(engine_->SendCommandVelnorServ(
                  QStringLiteral("route add 1.2.3.0 mask 255.255.255.0 10.0.1.1\r\nexit")),
              0);
    // A line break in a bridge field gives -255 and nothing is sent, so "exit" never reaches the
    // service.
    EXPECT_EQ(engine_->L2ovL3_Start(QStringLiteral("10.0.2.2\r\nexit"), QStringLiteral("7801"),
                                    QStringLiteral("10.0.1.1"), QStringLiteral("0"), QString(),
                                    QStringLiteral("0")),
              -255);
    EXPECT_FALSE(service.received.contains(QStringLiteral("exit")));
    EXPECT_TRUE(engine_->DisconnectFromVelnorServ());
    // After disconnecting, commands return 0 again.
    EXPECT_EQ(engine_->SendCommandVelnorServ(QStringLiteral("version")), 0);
    EXPECT_TRUE(diag_.contains(QStringLiteral("SND-VelnorServ: l2ovl3_stop")));
    EXPECT_TRUE(diag_.contains(QStringLiteral("RCV-VelnorServ: Welcome to Velnor server")));

    // Nobody listening: false at once, not after 12 s.
    engine_->VelnorServPort = FreePort();
    QElapsedTimer t;
    t.start();
    // With nothing listening, the refused connection is reported at once.
    EXPECT_FALSE(engine_->ConnectToVelnorServ());
    EXPECT_LT(t.elapsed(), 2000);
}

// Timers run inside a command's wait; one that would send a command of its own
// can see that the channel is taken until the command has its reply.
TEST_F(EngineTest, ServiceCommandRunningCoversTheWait) {
    ScriptedService service;
    ASSERT_TRUE(service.Listen());
    service.replies[kRouteCmd] = {QStringLiteral("OK, ")};
    engine_->VelnorServPort = service.Port();
    ASSERT_TRUE(engine_->ConnectToVelnorServ());
    ASSERT_TRUE(WaitUntil([this] { return !engine_->VelnorServReceiveStr.isEmpty(); }, 2000));
    bool runningInside = false;
    // A zero-delay timer fires during RouteExecute's wait, because that wait runs the event loop.
    // It must see the channel as busy, while before and after the command it is free.
    QTimer::singleShot(0, [&] { runningInside = engine_->ServiceCommandRunning(); });
    EXPECT_FALSE(engine_->ServiceCommandRunning());
    EXPECT_EQ(engine_->RouteExecute(kRouteCmd), 33);
    EXPECT_TRUE(runningInside);
    EXPECT_FALSE(engine_->ServiceCommandRunning());
}

// A command that was not sent, or not answered, must not read the reply of the
// command before it: both wrappers report -255 and the lost route request is
// logged. Each case first gets a good reply, then loses the service another way.
TEST_F(EngineTest, ServiceLostReportsFailureNotTheLastReply) {
    struct Case {
        const char* name;
        std::function<void(ScriptedService&, TOvpnConnector&)> lose;
        const char* logged;
    };
    // The first two cases lose the channel itself, so the route is never sent. The third keeps the
    // channel open but the service stays silent, so the engine waits and then gives up.
    const Case cases[] = {
        {"service closed the channel", [](ScriptedService& s, TOvpnConnector&) { s.Stop(); },
         "route request not sent, no service channel"},
        {"client closed the channel",
         [](ScriptedService&, TOvpnConnector& e) { e.DisconnectFromVelnorServ(); },
         "route request not sent, no service channel"},
        {"service stopped answering", [](ScriptedService& s, TOvpnConnector&) { s.answer = false; },
         "route request got no answer from the service"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ulog::TLog log(ulog::Flavor::Client);
        // One log file per case, named after it, so each case checks only its own log lines.
        const QString logFile = tmp_.path() + QStringLiteral("/") + QString::fromLatin1(c.name) + ".log";
        log.LogOpen(logFile);
        engine_->SetLog(&log);
        ScriptedService service;
        ASSERT_TRUE(service.Listen());
        service.replies[kBridgeCmd] = {QStringLiteral("OK")};
        // Like Velnorserv: "OK, " and then the route's (empty) output.
        service.replies[kRouteCmd] = {QStringLiteral("OK, "), QString()};
        engine_->VelnorServPort = service.Port();
        ASSERT_TRUE(engine_->ConnectToVelnorServ());
        ASSERT_TRUE(WaitUntil([this] { return !engine_->VelnorServReceiveStr.isEmpty(); }, 2000)); // banner
        EXPECT_EQ(startBridge(), 1);
        EXPECT_EQ(engine_->RouteExecute(kRouteCmd), 33);

        c.lose(service, *engine_);
        // Runs the event loop for 100 ms with a condition that never holds, only to let the close
        // be processed.
        WaitUntil([] { return false; }, 100); // the close reaches the engine's socket
        // Both wrappers give -255 instead of the reply to the command before, and the stored reply
        // is emptied.
        EXPECT_EQ(startBridge(), -255);
        EXPECT_EQ(engine_->RouteExecute(kRouteCmd), -255);
        EXPECT_TRUE(engine_->VelnorServReceiveStr.isEmpty());
        engine_->SetLog(nullptr);
        QFile f(logFile);
        ASSERT_TRUE(f.open(QIODevice::ReadOnly));
        const QByteArray written = f.readAll();
        // The log line is the reason followed by ": " and the command.
        EXPECT_TRUE(written.contains(QByteArray(c.logged) + ": " + kRouteCmd.toUtf8()))
            << written.constData();
        // Leaves no channel open for the next case, which starts its own service.
        engine_->DisconnectFromVelnorServ();
    }
}

// Answers on the service channel are told apart by their order only. The
// greeting that comes before any answer, and an answer that comes after the
// engine stopped waiting, must never be read as the answer to a later command:
// a bridge start the service refused would count as started.
TEST_F(EngineTest, ServiceAnswersBelongToTheirCommands) {
    struct Case {
        const char* name;
        int greetingDelayMs;
        int routeDelayMs; // -1: no route command before the bridge start
        int routeResult;
    };
    // A greeting delay of 300 ms lets the bridge start go out before the greeting. A route delay
    // of 2500 ms makes RouteExecute give up (-255) so its answer lands in the bridge start's wait,
    // while 100 ms lets it arrive in time (33). routeResult is unused when no route command is
    // sent.
    const Case cases[] = {
        {"first command at once, greeting already sent", 0, -1, 0},
        {"first command before the greeting", 300, -1, 0},
        {"answer to the command before came late", 0, 2500, -255},
        {"answer to the command before came in time", 0, 100, 33},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedService service;
        ASSERT_TRUE(service.Listen());
        service.greetingDelayMs = c.greetingDelayMs;
        service.replies[kBridgeCmd] = {QStringLiteral("FAIL,-252")};
        service.replies[kRouteCmd] = {QStringLiteral("OK, "), QString()};
        if (c.routeDelayMs >= 0)
            service.replyDelayMs[kRouteCmd] = c.routeDelayMs;
        engine_->VelnorServPort = service.Port();
        ASSERT_TRUE(engine_->ConnectToVelnorServ());
        if (c.routeDelayMs >= 0) {
            EXPECT_EQ(engine_->RouteExecute(kRouteCmd), c.routeResult);
        }
        // In every case the bridge start must get its own FAIL,-252, never the greeting or a late
        // route answer.
        EXPECT_EQ(startBridge(), -252);
        EXPECT_EQ(engine_->ServiceReply(), QStringLiteral("FAIL,-252"));
        engine_->DisconnectFromVelnorServ();
    }
}

// A timer that runs inside a command's wait sends a command of its own (the
// portal exchange adds a route while a USB command waits). Each gets its own
// reply; the second goes out once the first has its reply, or once the first
// is given up and the channel started afresh.
TEST_F(EngineTest, ServiceCommandFromInsideAnotherOnesWait) {
    struct Case {
        const char* name;
        int bridgeDelayMs;
        int bridgeResult;
    };
    const Case cases[] = {
        {"first reply comes while the second waits", 300, -252},
        {"first reply never comes in time", 4000, -255},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedService service;
        ASSERT_TRUE(service.Listen());
        service.replies[kBridgeCmd] = {QStringLiteral("FAIL,-252")};
        service.replyDelayMs[kBridgeCmd] = c.bridgeDelayMs;
        service.replies[kRouteCmd] = {QStringLiteral("FAIL")};
        engine_->VelnorServPort = service.Port();
        ASSERT_TRUE(engine_->ConnectToVelnorServ());
        int routeResult = 0;
        QString routeReply;
        bool runningInside = false;
        // The timer has the engine as context, so it cannot run after the engine is gone. It fires
        // 50 ms into the bridge start's wait and sends the route command from there.
        QTimer::singleShot(50, engine_.get(), [&] {
            runningInside = engine_->ServiceCommandRunning();
            routeResult = engine_->RouteExecute(kRouteCmd);
            routeReply = engine_->ServiceReply();
        });
        // With a 300 ms delay the bridge gets its FAIL,-252 and the route waits for it. With 4000
        // ms the bridge start gives up with -255, and the channel is started afresh before the
        // route goes out.
        EXPECT_EQ(startBridge(), c.bridgeResult);
        EXPECT_TRUE(runningInside);
        EXPECT_EQ(routeResult, 33);
        // The route reads its own FAIL, not the bridge's FAIL,-252.
        EXPECT_EQ(routeReply, QStringLiteral("FAIL"));
        EXPECT_FALSE(engine_->ServiceCommandRunning());
        engine_->DisconnectFromVelnorServ();
    }
}

// The service is restarted while the client runs: the channel shows as lost,
// and the next command connects again instead of failing until a restart of
// the client. A channel the client closed itself stays closed.
TEST_F(EngineTest, ServiceRestartConnectsTheChannelAgain) {
    auto service = std::make_unique<ScriptedService>();
    ASSERT_TRUE(service->Listen());
    const quint16 port = service->Port();
    service->replies[kRouteCmd] = {QStringLiteral("OK, "), QString()};
    engine_->VelnorServPort = port;
    ASSERT_TRUE(engine_->ConnectToVelnorServ());
    EXPECT_EQ(engine_->RouteExecute(kRouteCmd), 33);

    service->Stop();
    service.reset();
    // The engine notices the closed channel by itself, without any command being sent.
    EXPECT_TRUE(WaitUntil([this] { return !engine_->VelnorServConnected; }, 2000));
    // Nobody listens on the port, so the command cannot be sent.
    EXPECT_EQ(engine_->RouteExecute(kRouteCmd), -255); // nobody listens: not sent

    service = std::make_unique<ScriptedService>();
    // A new service on the same port; the next command reconnects without any call to
    // ConnectToVelnorServ.
    ASSERT_TRUE(service->Listen(port));
    service->replies[kRouteCmd] = {QStringLiteral("FAIL")};
    EXPECT_EQ(engine_->RouteExecute(kRouteCmd), 33);
    EXPECT_EQ(engine_->ServiceReply(), QStringLiteral("FAIL"));
    EXPECT_TRUE(engine_->VelnorServConnected);

    engine_->DisconnectFromVelnorServ();
    // After the client's own disconnect no reconnect happens: the result is -255, and the new
    // service received only the one route command.
    EXPECT_EQ(engine_->RouteExecute(kRouteCmd), -255);
    EXPECT_EQ(service->received, QStringList{kRouteCmd});
}

// Another local user binds the console port after the engine's port check,
// while the launcher starts OpenVPN: the engine must find out before it sends
// the management password or a credential, fail like an unreachable console
// and stop OpenVPN again.
TEST_F(EngineTest, ConsoleOfAnotherUserGetsNothing) {
    // ForeignListener listens as another uid, which needs root.
    if (::geteuid() != 0)
        GTEST_SKIP() << "running a listener as another user needs root";
    ulog::TLog log(ulog::Flavor::Client);
    const QString logFile = tmp_.path() + QStringLiteral("/client.log");
    log.LogOpen(logFile);
    engine_->SetLog(&log);
    ForeignListener impostor;
    bool listening = false;
    // Replaces the fixture's console: when the launcher reports a start, a listener of uid 65534
    // takes the console port instead of the scripted console.
    launcher_->onStarted = [&] {
        listening = impostor.Start(static_cast<quint16>(g_.vpnMgmtConsolePort), 65534);
    };

    // The result is -4, as for a console that never opens, and PID 4242 is killed.
    EXPECT_EQ(engine_->ConnectOVPN(QStringLiteral("labuser"), QStringLiteral("labpass"),
                                   QStringLiteral("proxyuser"), QStringLiteral("proxypass")),
              -4);
    ASSERT_TRUE(listening);
    EXPECT_EQ(launcher_->kills, QList<qint64>{4242});
    EXPECT_FALSE(engine_->MgmConOvpnConnected);
    const QByteArray received = impostor.Finish();
    ASSERT_EQ(launcher_->starts.size(), 1);
    // Nothing at all reached the foreign listener: neither the management password given on stdin
    // nor the credentials.
    EXPECT_TRUE(received.isEmpty()) << received.constData();
    EXPECT_FALSE(received.contains(launcher_->starts.first().stdinText.toLatin1()));
    EXPECT_FALSE(received.contains("labpass"));
    engine_->SetLog(nullptr);
    QFile f(logFile);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const QByteArray written = f.readAll();
    // The log names the console port and the uid found listening on it.
    EXPECT_TRUE(written.contains("management console port " + QByteArray::number(g_.vpnMgmtConsolePort) +
                                 " belongs to uid 65534"))
        << written.constData();
}

TEST_F(EngineTest, PortalRequests) {
    ScriptedHttp http;
    ASSERT_TRUE(http.Listen());
    engine_->PortalBaseAddress = QStringLiteral("http://127.0.0.1:%1").arg(http.Port());
    // A 500 ms limit; the slow answer's 1500 ms delay exceeds it.
    engine_->PortalTimeoutMs = 500;
    int hops = 0;
    // The answer is chosen by a word in the request target, and that word comes from the value
    // passed to each request below.
    http.respond = [&](const QByteArray& target) {
        HttpResponse r;
        if (target.contains("json"))
            r = HttpResponse{200, "application/json", "1:{}\r\n", {}, 0};
        else if (target.contains("missing"))
            r = HttpResponse{404, "text/html", "not found", {}, 0};
        else if (target.contains("auth"))
            r = HttpResponse{401, "text/plain", "2:login first\r\n", {}, 0};
        else if (target.contains("slow"))
            r = HttpResponse{200, "text/plain", "1:late\r\n", {}, 1500};
        else if (target.contains("hop")) {
            ++hops;
            r = HttpResponse{302, "text/plain", {}, "/portal/hop" + QByteArray::number(hops) + ".php", 0};
        } else if (target.contains("moved"))
            r = HttpResponse{302, "text/plain", {}, "/portal/getinfo.php?user=x", 0};
        else
            r = HttpResponse{200, "text/plain; charset=utf-8", "1:hello\r\n", {}, 0};
        return r;
    };
    QString ret;
    EXPECT_EQ(engine_->SetInfoVelnor(QStringLiteral("max mustermann@acme"), QStringLiteral("Linux Debian 12"),
                                     QStringLiteral("3.9.10"), ret),
              1);
    // The leading "1:" becomes the return value and the text after it is returned in ret. The
    // carriage return is still attached, since only the line feed is cut.
    EXPECT_EQ(ret, QStringLiteral("hello\r"));
    ASSERT_EQ(http.requests.size(), 1);
    const QByteArray head = http.requests.first();
    // Spaces are encoded as %20 while the at sign stays as it is; the parameters come in the order
    // user, version, os.
    EXPECT_TRUE(head.startsWith("GET /portal/setinfo.php?user=max%20mustermann@acme&version=3.9.10&"
                                "os=Linux%20Debian%2012 HTTP/1.1\r\n"))
        << head.constData();
    EXPECT_TRUE(head.contains("\r\nAccept-Language: en, de")) << head.constData();
    EXPECT_TRUE(head.contains("\r\nUser-Agent: Mozilla/4.0 (compatible; ICS)"));
    EXPECT_TRUE(head.contains("\r\nAccept: image/gif, image/x-xbitmap, image/jpeg, image/pjpeg, */*"));
    EXPECT_TRUE(head.contains("\r\nConnection: Keep-Alive"));
    // DocFileName holds the script name of the last request.
    EXPECT_EQ(engine_->DocFileName, QStringLiteral("setinfo.php"));

    // A user name cannot add a parameter.
    EXPECT_EQ(engine_->GetInfoVelnor(QStringLiteral("a&extrainfo=0#x"), ret), 1);
    // The &, = and # in the value are percent-encoded, so the only extrainfo parameter is the one
    // GetInfoVelnor appends itself.
    EXPECT_TRUE(
        http.requests.last().startsWith("GET /portal/getinfo.php?user=a%26extrainfo%3D0%23x&extrainfo=1 "));

    // A 200 answer with a JSON content type is refused (-255) although its body has the usual
    // form. A 404 with an HTML page is refused too and logs the exception line.
    EXPECT_EQ(engine_->GetDeviceInfoVelnor(QStringLiteral("json"), ret), -255);
    EXPECT_EQ(engine_->GetLANRoutesInfoVelnor(QStringLiteral("missing"), ret), -255);
    EXPECT_TRUE(diag_.contains(QStringLiteral("Velnor Command Exception")));
    // The status alone does not decide: the text body's leading 2 becomes the result.
    EXPECT_EQ(engine_->GetDeviceUSBInfoVelnor(QStringLiteral("auth"), ret), 2); // 401 with a text answer
    EXPECT_EQ(engine_->GetInfoVelnor(QStringLiteral("slow"), ret), -255);       // inactivity limit
    EXPECT_EQ(engine_->GetInfoVelnor(QStringLiteral("moved"), ret), 1);         // a redirect is followed
    // Resets the counter so the redirects are numbered hop1, hop2 and so on from this request.
    hops = 0;
    const qsizetype before = http.requests.size();
    EXPECT_EQ(engine_->GetInfoVelnor(QStringLiteral("hop"), ret), -255); // more than 5 redirects
    QSet<QByteArray> followed;
    for (qsizetype i = before; i < http.requests.size(); ++i)
        if (http.requests[i].startsWith("GET /portal/hop"))
            followed.insert(http.requests[i].split(' ').value(1));
    // The first request targets getinfo.php and is redirected to hop1. hop1 to hop5 are followed,
    // and the redirect that hop5 answers with is not, so exactly five hop requests go out and the
    // call fails.
    EXPECT_EQ(followed.size(), 5);

    // Nothing listening.
    engine_->PortalBaseAddress = QStringLiteral("http://127.0.0.1:%1").arg(FreePort());
    // Nothing listens: -255, and ret stays empty.
    EXPECT_EQ(engine_->GetInfoVelnor(QStringLiteral("u"), ret), -255);
    EXPECT_TRUE(ret.isEmpty());
}

} // namespace
