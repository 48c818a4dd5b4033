// The connection state machine with a scripted VPN engine and a recording main
// window: V1 connect and disconnect, V2 attempts and retries, every failure
// message.

#include "U_parameter.h"
#include "connect_flow.h"
#include "connect_messages.h"
#include "vpn_status_tick.h"

#include <QStringList>
#include <deque>
#include <functional>
#include <gtest/gtest.h>

namespace {

struct ScriptedEngine : IConnectEngine {
    struct Attempt {
        Attempt(int r, Tovpn_error e = teop_NONE, QString line = QString())
            : result(r), error(e), stateLine(std::move(line)) {}
        int result;
        Tovpn_error error;
        QString stateLine;
    };
    std::deque<Attempt> attempts;
    std::deque<int> setInfo;
    // Run inside the waits of ConnectOVPN and SetInfoVelnor (events arrive there).
    std::function<void()> duringConnect, duringSetInfo;
    tOVPN status;
    int connects = 0, disconnects = 0, setInfoCalls = 0;
    bool cancel = false;
    bool up = false; // a tunnel is up
    bool inConnect = false;
    int disconnectsInsideConnect = 0; // the engine is not re-entrant
    QStringList setInfoArgs;

    // Like the real engine: the cancel flag is cleared when a connect starts, and
    // a cancel inside it stops OpenVPN and returns 0 without a reason.
    int ConnectOVPN(const QString&, const QString&, const QString&, const QString&) override {
        ++connects;
        cancel = false;
        inConnect = true;
        if (duringConnect)
            duringConnect();
        inConnect = false;
        const Attempt a = attempts.empty() ? Attempt{0} : attempts.front();
        if (!attempts.empty())
            attempts.pop_front();
        if (cancel) {
            status.lasterror = teop_NONE;
            up = false;
            return 0;
        }
        status.lasterror = a.error;
        status.State_LastResp = a.stateLine;
        up = a.result > 0;
        return a.result;
    }
    bool DisConnectOVPN() override {
        ++disconnects;
        if (inConnect)
            ++disconnectsInsideConnect;
        up = false;
        return true;
    }
    void SetCancelConnection(bool on) override { cancel = on; }
    int SetInfoVelnor(const QString& user, const QString& os, const QString& version, QString&) override {
        ++setInfoCalls;
        setInfoArgs = {user, os, version};
        if (duringSetInfo)
            duringSetInfo();
        const int r = setInfo.empty() ? 1 : setInfo.front();
        if (!setInfo.empty())
            setInfo.pop_front();
        return r;
    }
    tOVPN& Status() override { return status; }
    QString PIDstr() const override { return QStringLiteral("4711"); }
    QString ERRNumstr() const override { return QStringLiteral("2"); }
    QString ERRMsgstr() const override { return QStringLiteral("no such file"); }
};

struct RecordingHost : IConnectHost {
    QStringList errors, log, calls;
    QList<int> delays;
    bool silent = false;
    bool portCheckOk = true;
    int portIndex = 2;
    // Browser: what the address is after each Login2PortalLocal.
    QStringList loginUrls{QStringLiteral("http://10.0.1.1/portal/index.php?option=com_kelboj&view=devices")};
    QString url;
    bool loadRuns = false;
    int logins = 0;
    // Time-out: after this many waits TimedOut turns true.
    int waitsUntilTimeout = 50;
    int waitsLeft = 0;
    bool timedOut = false;
    // Run inside the reachability test, the portal login and the waits.
    std::function<void()> duringPortTest, duringLogin, duringDelay;

    void ErrorMessages(const QString& t) override { errors.append(t); }
    void Log(const QString& l) override { log.append(l); }
    void SystemReset() override { calls.append(QStringLiteral("SystemReset")); }
    void Delay(int ms) override {
        delays.append(ms);
        if (duringDelay)
            duringDelay();
    }
    bool WaitUntil(const std::function<bool()>& done, int) override {
        if (!done() && --waitsLeft <= 0)
            timedOut = true;
        return done();
    }
    void StartTimerout(int) override {
        timedOut = false;
        waitsLeft = waitsUntilTimeout;
    }
    void StopTimerout() override {}
    bool TimedOut() const override { return timedOut; }
    bool StartedSilent() const override { return silent; }
    void ShowProgressWindow() override { calls.append(QStringLiteral("ShowProgress")); }
    void HideProgressWindow() override { calls.append(QStringLiteral("HideProgress")); }
    void SetBrowserPageEnabled(bool e) override {
        calls.append(e ? QStringLiteral("PageOn") : QStringLiteral("PageOff"));
    }
    void ShowBrowserPage() override { calls.append(QStringLiteral("ShowBrowserPage")); }
    void RefreshPanelInformation() override {}
    void SetTrayPicture(int i) override { calls.append(QStringLiteral("Tray%1").arg(i)); }
    void StartTimerVelnor() override { calls.append(QStringLiteral("StartTimerVelnor")); }
    void StopTimerVelnor() override { calls.append(QStringLiteral("StopTimerVelnor")); }
    void DeleteRoutes2Device() override { calls.append(QStringLiteral("DeleteRoutes")); }
    bool TestServerConnection(int& index) override {
        calls.append(QStringLiteral("TestServerConnection"));
        if (duringPortTest)
            duringPortTest();
        index = portIndex;
        return portCheckOk;
    }
    void RunDeferredBrowserActions() override { calls.append(QStringLiteral("Deferred")); }
    void LoadPortal() override { calls.append(QStringLiteral("LoadPortal")); }
    void Login2PortalLocal() override {
        url = loginUrls.value(logins, loginUrls.last());
        ++logins;
        if (duringLogin)
            duringLogin();
    }
    QString MainFrameUrl() const override { return url; }
    bool BrowserLoadRuns() const override { return loadRuns; }
    void StopBrowserLoad() override { calls.append(QStringLiteral("StopLoad")); }
    QString OSText() const override { return QStringLiteral("Linux Debian GNU/Linux 12 (bookworm) 6.1.0"); }
};

const QString kConnected = QStringLiteral(">STATE:1700000000,CONNECTED,SUCCESS,10.0.1.10,172.30.0.2,443,,,");

class ConnectFlow : public ::testing::Test {
protected:
    void SetUp() override {
        CancelConnect2VPN = false;
        st.working_username = QStringLiteral("labuser@labaccount");
        st.working_password = QStringLiteral("Lab-Pass.1");
        g.dont_portcheck = true;
    }
    bool Logged(const QString& line) const { return host.log.contains(line); }

    ScriptedEngine engine;
    RecordingHost host;
    TMainState st;
    tGlobal g;
    TConnectStateMachine sm{engine, host, st, g};
};

// --- V1 ------------------------------------------------------------------------------

TEST_F(ConnectFlow, V1ConnectsReportsTheClientAndLogsIntoThePortal) {
    engine.attempts = {{1, teop_NONE, kConnected}};
    st.Connect2VPN = true;
    sm.StateMachineTick();
    EXPECT_TRUE(st.FlagConnect2VPN);
    EXPECT_TRUE(st.Connect2VPN);
    EXPECT_FALSE(st.Connect2Start);
    EXPECT_EQ(st.AssignedIP, QStringLiteral("10.0.1.10"));
    EXPECT_EQ(engine.setInfoArgs, (QStringList{QStringLiteral("labuser@labaccount"),
                                               QStringLiteral("Linux Debian GNU/Linux 12 (bookworm) 6.1.0"),
                                               QStringLiteral("V3.9 R0.10")}));
    EXPECT_EQ(host.log,
              (QStringList{
                  QStringLiteral("CONNECT: [Start], Account = labuser@labaccount"),
                  QStringLiteral("CONNECT: [StartVPN], Before Connect"),
                  QStringLiteral("CONNECT: [ConnectedVPN], Connection established, IP: 10.0.1.10"),
                  QStringLiteral("CONNECT: [SetInfoPortal], Success"),
                  QStringLiteral("CONNECT: [Login1], Result = 0, Url = http://10.0.1.1/portal/index.php?"
                                 "option=com_kelboj&view=devices"),
                  QStringLiteral("CONNECT: [Login2], Result = 0, Url = http://10.0.1.1/portal/index.php?"
                                 "option=com_kelboj&view=devices"),
              }));
    EXPECT_EQ(host.calls.mid(0, 3), (QStringList{QStringLiteral("Deferred"), QStringLiteral("ShowProgress"),
                                                 QStringLiteral("PageOff")}));
    EXPECT_FALSE(host.calls.contains(QStringLiteral("StartTimerVelnor"))); // DisablePolling by default
    EXPECT_TRUE(host.errors.isEmpty());
    EXPECT_EQ(st.StatusMessageConnecting, QStringLiteral("Connection established. Login in progress..."));

    // A second tick does nothing; clearing Connect2VPN disconnects.
    sm.StateMachineTick();
    EXPECT_EQ(engine.connects, 1);
    st.Connect2VPN = false;
    host.calls.clear();
    sm.StateMachineTick();
    EXPECT_FALSE(st.FlagConnect2VPN);
    EXPECT_EQ(engine.disconnects, 1);
    EXPECT_EQ(host.delays, QList<int>{2000});
    EXPECT_EQ(host.calls, (QStringList{QStringLiteral("Deferred"), QStringLiteral("StopTimerVelnor"),
                                       QStringLiteral("DeleteRoutes"), QStringLiteral("LoadPortal")}));
}

TEST_F(ConnectFlow, V1WithoutCredentials) {
    st.working_password.clear();
    st.Connect2VPN = true;
    sm.StateMachineTick();
    EXPECT_EQ(host.errors, QStringList{QString::fromLatin1(connectflow::kMsgNoCredentials)});
    EXPECT_EQ(engine.connects, 0);
    EXPECT_FALSE(st.Connect2VPN);
    EXPECT_TRUE(host.calls.contains(QStringLiteral("LoadPortal")));
}

TEST_F(ConnectFlow, V1EngineReasons) {
    const struct {
        Tovpn_error e;
        const char* start;
        bool reset;
    } rows[] = {
        {teop_AUTH_FAILURE, "The Authentification failed.", false},
        {teop_TLS_FAILURE, "The TLS negotation failed.", false},
        {teop_CONNECTERROR, "An connection error occured.", true},
        {teop_CONNECTTIMEOUT, "The connection to the Velnor could not be established", true},
        {teop_HTTP_AUTH_FAILURE, "The HTTP Proxy Authentification failed.", true},
        {teop_NONE, nullptr, false},
    };
    for (const auto& row : rows) {
        host = RecordingHost{};
        engine.attempts = {{0, row.e, QString()}};
        engine.disconnects = 0;
        st.Connect2VPN = true;
        st.FlagConnect2VPN = false;
        sm.StateMachineTick();
        if (row.start) {
            ASSERT_EQ(host.errors.size(), 1) << row.e;
            EXPECT_TRUE(host.errors[0].startsWith(QLatin1String(row.start))) << host.errors[0].toStdString();
        } else {
            EXPECT_TRUE(host.errors.isEmpty());
        }
        EXPECT_EQ(host.calls.contains(QStringLiteral("SystemReset")), row.reset) << row.e;
        EXPECT_EQ(host.calls.contains(QStringLiteral("ShowBrowserPage")), row.start && !row.reset) << row.e;
        EXPECT_EQ(engine.status.lasterror, teop_NONE);
        // The failed attempt: tunnel down, start page again.
        EXPECT_FALSE(st.Connect2VPN);
        EXPECT_FALSE(st.FlagConnect2VPN);
        EXPECT_EQ(engine.disconnects, 1);
        EXPECT_EQ(host.calls.mid(host.calls.size() - 4),
                  (QStringList{QStringLiteral("StopTimerVelnor"), QStringLiteral("DeleteRoutes"),
                               QStringLiteral("HideProgress"), QStringLiteral("LoadPortal")}));
    }
    EXPECT_TRUE(host.errors.isEmpty());
}

TEST_F(ConnectFlow, NegativeResultsV1AndV2) {
    for (int r : {-1, -2, -3, -4, -5, -6, -7}) {
        for (bool v2 : {false, true}) {
            host = RecordingHost{};
            engine.attempts = {{r}};
            if (v2) {
                sm.Connect2VPN_V2(true);
            } else {
                st.Connect2VPN = true;
                st.FlagConnect2VPN = false;
                sm.StateMachineTick();
            }
            ASSERT_EQ(host.errors.size(), 1);
            const QString expected =
                connectflow::NegativeResultMessage(r, v2, QStringLiteral("Velnor"), QStringLiteral("Dravik"),
                                                   3334, QStringLiteral("no such file"));
            EXPECT_EQ(host.errors[0], expected);
            EXPECT_TRUE(host.log.contains(
                QStringLiteral("CONNECT %1: [ConnectOVPN], Result = %2,PID = 4711, ErrNum = "
                               "2, ErrMsg = no such file")
                    .arg(v2 ? QStringLiteral("V2") : QStringLiteral("V1"))
                    .arg(r)));
        }
    }
}

TEST_F(ConnectFlow, NegativeResultTexts) {
    using connectflow::NegativeResultMessage;
    const QString a = QStringLiteral("Velnor"), t = QStringLiteral("Dravik"), m = QStringLiteral("boom");
    EXPECT_EQ(NegativeResultMessage(-1, false, a, t, 3334, m),
              QStringLiteral(
                  "Failed to connect to the OpenVPNservice for Velnor.\r\nPlease restart the service OpenVPN "
                  "Interactive Service (Velnor) or reboot your computer!"));
    EXPECT_EQ(
        NegativeResultMessage(-5, false, a, t, 3334, m),
        QStringLiteral("Failed to retrieve the PID from OpenVPN for Velnor.\r\nOpenVPN Error Message: boom"));
    EXPECT_EQ(
        NegativeResultMessage(-6, true, a, t, 3334, m),
        QStringLiteral("Failed to start OpenVPN. There is already a openvpn.exe running that listens on port "
                       "3334.\r\nPlease stop this process and restart Dravik afterwards."));
    const QString local =
        QStringLiteral("Failed to connect to the local service Velnor.\r\nPlease restart that "
                       "service or reboot your computer!");
    EXPECT_EQ(NegativeResultMessage(-6, false, a, t, 3334, m), local);
    EXPECT_EQ(NegativeResultMessage(-99, true, a, t, 3334, m), local);
}

TEST_F(ConnectFlow, V1ClientInformationRefused) {
    for (int s : {-255, 0}) {
        host = RecordingHost{};
        engine.attempts = {{1, teop_NONE, kConnected}};
        engine.setInfo = {s};
        st.Connect2VPN = true;
        st.FlagConnect2VPN = false;
        sm.StateMachineTick();
        EXPECT_TRUE(host.log.contains(QStringLiteral("CONNECT: [SetInfoPortal], Error")));
        ASSERT_EQ(host.errors.size(), 1);
        const QString head =
            QStringLiteral("Dravik could not send the client information to the Velnor server.\r\n");
        EXPECT_EQ(host.errors[0],
                  s == -255 ? head + QStringLiteral("The vpn connection to the server is not established. "
                                                    "Please check your firewall settings on your "
                                                    "computer and your internet connection.")
                            : head);
        EXPECT_FALSE(st.Connect2VPN);
        EXPECT_EQ(host.logins, 0);
    }
}

TEST_F(ConnectFlow, V1DevicesPageNeverComes) {
    engine.attempts = {{1, teop_NONE, kConnected}};
    // The portal fails to load twice (the browser's error page), then hangs.
    host.loginUrls = {QStringLiteral("data:text/html,chromewebdata"),
                      QStringLiteral("data:text/html,chromewebdata"),
                      QStringLiteral("http://10.0.1.1/portal/index.php?option=com_kelboj&view=autologin")};
    host.waitsUntilTimeout = 5;
    st.Connect2VPN = true;
    sm.StateMachineTick();
    EXPECT_EQ(host.errors, QStringList{QString::fromLatin1(connectflow::kMsgPagesTimeout)});
    EXPECT_EQ(
        host.log.filter(QStringLiteral("CONNECT: [LoginRetry], Url = data:text/html,chromewebdata")).size(),
        2);
    EXPECT_TRUE(host.log.last().startsWith(QLatin1String("CONNECT: [Login2], Result = 1, Url = ")));
    EXPECT_FALSE(st.Connect2VPN);
    EXPECT_EQ(engine.disconnects, 1);
    EXPECT_TRUE(host.calls.contains(QStringLiteral("LoadPortal")));
}

TEST_F(ConnectFlow, V1LoginRetrySucceeds) {
    engine.attempts = {{1, teop_NONE, kConnected}};
    host.loginUrls = {QStringLiteral("data:text/html,chromewebdata"),
                      QStringLiteral("http://10.0.1.1/index.php?option=com_kelboj&view=devices")};
    st.Connect2VPN = true;
    sm.StateMachineTick();
    EXPECT_TRUE(host.errors.isEmpty());
    EXPECT_TRUE(st.FlagConnect2VPN);
    EXPECT_EQ(host.logins, 2);
}

TEST_F(ConnectFlow, PortCheckWhenAsked) {
    g.dont_portcheck = false;
    engine.attempts = {{1, teop_NONE, kConnected}};
    st.Connect2VPN = true;
    sm.StateMachineTick();
    EXPECT_EQ(g.port, 2);
    EXPECT_TRUE(Logged(QStringLiteral("CONNECT: [CheckPorts], Port success = 443")));

    host = RecordingHost{};
    host.portCheckOk = false;
    EXPECT_FALSE(sm.Connect2VPN_V2(true));
    EXPECT_TRUE(host.calls.contains(QStringLiteral("ShowBrowserPage")));
    EXPECT_FALSE(st.Connecting2VPN_V2);
    EXPECT_TRUE(st.StatusMessageConnecting.isEmpty());
}

// --- V2 ---------------------------------------------------------------------------------

TEST_F(ConnectFlow, V2FifthAttemptConnects) {
    engine.attempts = {{0}, {0}, {0}, {0}, {1, teop_NONE, kConnected}};
    EXPECT_TRUE(sm.Connect2VPN_V2(true));
    EXPECT_EQ(engine.connects, 5);
    EXPECT_EQ(engine.disconnects, 4);
    EXPECT_EQ(host.delays, (QList<int>{1000, 1000, 1000, 1000}));
    EXPECT_TRUE(st.Connected2VPN_V2);
    EXPECT_FALSE(st.Connecting2VPN_V2);
    EXPECT_EQ(st.StatusMessageConnecting, QStringLiteral("Connection established."));
    EXPECT_TRUE(Logged(QStringLiteral("CONNECT V2: [ConnectedVPN], Connection established, IP: 10.0.1.10")));
    EXPECT_TRUE(Logged(QStringLiteral("CONNECT V2: [SetInfoPortal], Retries = 0")));
    EXPECT_EQ(host.logins, 0); // V2 loads no page after connecting
}

TEST_F(ConnectFlow, V2FiveFailuresTellTheReason) {
    engine.attempts = {{0, teop_AUTH_FAILURE}, {0, teop_AUTH_FAILURE}, {0, teop_AUTH_FAILURE},
                       {0, teop_AUTH_FAILURE}, {0, teop_AUTH_FAILURE}, {1}};
    EXPECT_FALSE(sm.Connect2VPN_V2(true));
    EXPECT_EQ(engine.connects, 5);
    ASSERT_EQ(host.errors.size(), 1);
    EXPECT_TRUE(host.errors[0].startsWith(QLatin1String("The Authentification failed.")));
    EXPECT_FALSE(st.Connected2VPN_V2);
    EXPECT_FALSE(st.Connecting2VPN_V2);
}

TEST_F(ConnectFlow, V2ClientInformationRetries) {
    engine.attempts = {{1, teop_NONE, kConnected}};
    engine.setInfo = {-255, -255, -255, -255, -255, 1};
    EXPECT_FALSE(sm.Connect2VPN_V2(true));
    EXPECT_EQ(engine.setInfoCalls, 5);
    EXPECT_EQ(host.log.filter(QStringLiteral("[SetInfoPortal RETRY]")),
              (QStringList{QStringLiteral("CONNECT V2: [SetInfoPortal RETRY], Retries = 0"),
                           QStringLiteral("CONNECT V2: [SetInfoPortal RETRY], Retries = 1"),
                           QStringLiteral("CONNECT V2: [SetInfoPortal RETRY], Retries = 2"),
                           QStringLiteral("CONNECT V2: [SetInfoPortal RETRY], Retries = 3")}));
    EXPECT_TRUE(Logged(QStringLiteral("CONNECT V2: [SetInfoPortal], Retries = 4")));
    ASSERT_EQ(host.errors.size(), 1);
    EXPECT_TRUE(host.errors[0].endsWith(QLatin1String("your internet connection.")));

    host = RecordingHost{};
    engine.setInfoCalls = 0;
    engine.attempts = {{1, teop_NONE, kConnected}};
    engine.setInfo = {-255, -255, 1};
    EXPECT_TRUE(sm.Connect2VPN_V2(true));
    EXPECT_EQ(engine.setInfoCalls, 3);
    EXPECT_TRUE(Logged(QStringLiteral("CONNECT V2: [SetInfoPortal], Retries = 2")));
    EXPECT_TRUE(st.Connected2VPN_V2);

    // Another failure is not retried.
    host = RecordingHost{};
    engine.setInfoCalls = 0;
    engine.attempts = {{1, teop_NONE, kConnected}};
    engine.setInfo = {-1};
    EXPECT_FALSE(sm.Connect2VPN_V2(true));
    EXPECT_EQ(engine.setInfoCalls, 1);
    EXPECT_TRUE(Logged(QStringLiteral("CONNECT V2: [SetInfoPortal], Retries = 0")));
}

TEST_F(ConnectFlow, V2LogoutDuringConnectStopsQuietly) {
    engine.attempts = {{0}, {1, teop_NONE, kConnected}};
    engine.duringConnect = [&] {
        if (engine.connects == 2)
            sm.Connect2VPN_V2(false); // the portal's logout arrives inside the wait
    };
    EXPECT_FALSE(sm.Connect2VPN_V2(true));
    EXPECT_TRUE(engine.cancel); // the running ConnectOVPN was asked to give up
    EXPECT_EQ(engine.connects, 2);
    EXPECT_TRUE(host.errors.isEmpty());
    EXPECT_EQ(engine.setInfoCalls, 0);
    EXPECT_FALSE(st.Connected2VPN_V2);
    EXPECT_FALSE(st.Connecting2VPN_V2);
    EXPECT_TRUE(Logged(QStringLiteral("DISCONNECT V2: [LoadStartpage], Account = labuser@labaccount")));
}

TEST_F(ConnectFlow, V2Disconnect) {
    st.Connected2VPN_V2 = true;
    EXPECT_TRUE(sm.Connect2VPN_V2(false));
    EXPECT_EQ(engine.disconnects, 1);
    EXPECT_FALSE(engine.cancel);
    EXPECT_TRUE(CancelConnect2VPN);
    EXPECT_FALSE(st.Connected2VPN_V2);
    EXPECT_EQ(host.calls, (QStringList{QStringLiteral("StopTimerVelnor"), QStringLiteral("DeleteRoutes"),
                                       QStringLiteral("LoadPortal")}));
}

TEST_F(ConnectFlow, ProgressCancelAsksTheEngine) {
    sm.CancelConnect();
    EXPECT_TRUE(engine.cancel);
}

// --- the tray picture ----------------------------------------------------------------------

// The picture the tray shows: the connect flow's own drawing, then what the
// status tick draws while the engine reports no tunnel.
int TrayAfterTicks(const RecordingHost& host, TMainState& st, int ticks) {
    int shown = 0;
    for (const QString& call : host.calls)
        if (call.startsWith(QLatin1String("Tray")))
            shown = call.mid(4).toInt();
    for (int i = 0; i < ticks; ++i) {
        TVpnTickInput in;
        in.engine.state = top_NIL;
        in.now = QDateTime::currentDateTime();
        if (const auto p = VpnStatusTick(in, st).showTrayPicture)
            shown = *p;
    }
    return shown;
}

TEST_F(ConnectFlow, TrayShowsNotConnectedAgainAfterAFailedConnect) {
    const struct {
        const char* name;
        bool v2;
        std::deque<ScriptedEngine::Attempt> attempts;
        std::deque<int> setInfo;
        bool cancel;
    } rows[] = {
        {"V1 refused", false, {{0, teop_AUTH_FAILURE}}, {}, false},
        {"V1 launch failed", false, {{-4}}, {}, false},
        {"V1 client information refused", false, {{1, teop_NONE, kConnected}}, {0}, false},
        {"V1 cancelled", false, {{1, teop_NONE, kConnected}}, {}, true},
        {"V2 five refusals", true, {{0}, {0}, {0}, {0}, {0, teop_TLS_FAILURE}}, {}, false},
        {"V2 logout", true, {{1, teop_NONE, kConnected}}, {}, true},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        st = TMainState{};
        st.working_username = QStringLiteral("labuser@labaccount");
        st.working_password = QStringLiteral("Lab-Pass.1");
        host = RecordingHost{};
        engine = ScriptedEngine{};
        engine.attempts = row.attempts;
        engine.setInfo = row.setInfo;
        if (row.cancel)
            engine.duringConnect = [&, v2 = row.v2] {
                v2 ? (void)sm.Connect2VPN_V2(false) : sm.CancelConnect();
            };
        if (row.v2) {
            EXPECT_FALSE(sm.Connect2VPN_V2(true));
        } else {
            st.Connect2VPN = true;
            sm.StateMachineTick();
            EXPECT_FALSE(st.FlagConnect2VPN);
        }
        EXPECT_TRUE(host.calls.contains(QStringLiteral("Tray1"))); // shown while connecting
        EXPECT_EQ(TrayAfterTicks(host, st, 2), 0);
    }
}

// --- cancel and logout at every step ----------------------------------------------------

// Where a cancel (V1: the progress window's Cancel; V2: the portal's logout)
// arrives while the connect waits.
enum class Step { PortTest, Connect, ClientInfo, PortalLogin };

const char* StepName(Step s) {
    switch (s) {
    case Step::PortTest:
        return "reachability test";
    case Step::Connect:
        return "ConnectOVPN";
    case Step::ClientInfo:
        return "client information";
    case Step::PortalLogin:
        return "portal login";
    }
    return "";
}

void At(Step step, ScriptedEngine& engine, RecordingHost& host, const std::function<void()>& what) {
    switch (step) {
    case Step::PortTest:
        host.duringPortTest = what;
        break;
    case Step::Connect:
        engine.duringConnect = what;
        break;
    case Step::ClientInfo:
        engine.duringSetInfo = [&engine, what] {
            if (engine.setInfoCalls == 1)
                what();
        };
        break;
    case Step::PortalLogin:
        host.duringLogin = what;
        // The devices page does not come before the cancel.
        host.loginUrls = {
            QStringLiteral("http://10.0.1.1/portal/index.php?option=com_kelboj&view=autologin")};
        break;
    }
}

TEST_F(ConnectFlow, V1CancelAtAnyStepEndsTheConnect) {
    g.dont_portcheck = false;
    for (Step step : {Step::PortTest, Step::Connect, Step::ClientInfo, Step::PortalLogin}) {
        SCOPED_TRACE(StepName(step));
        host = RecordingHost{};
        engine = ScriptedEngine{};
        engine.attempts = {{1, teop_NONE, kConnected}, {1, teop_NONE, kConnected}};
        At(step, engine, host, [&] { sm.CancelConnect(); });
        host.duringDelay = [&] { sm.CancelConnect(); }; // pressed again while the cancel runs
        st.Connect2VPN = true;
        st.FlagConnect2VPN = false;
        sm.StateMachineTick();

        EXPECT_FALSE(engine.up);
        EXPECT_EQ(engine.connects, step == Step::PortTest ? 0 : 1);
        EXPECT_EQ(engine.setInfoCalls, step >= Step::ClientInfo ? 1 : 0);
        EXPECT_TRUE(host.errors.isEmpty());
        EXPECT_FALSE(st.Connect2VPN);
        EXPECT_FALSE(st.FlagConnect2VPN);
        EXPECT_EQ(host.calls.count(QStringLiteral("LoadPortal")), 1);
        EXPECT_EQ(host.calls.mid(host.calls.size() - 2),
                  (QStringList{QStringLiteral("HideProgress"), QStringLiteral("LoadPortal")}));

        // The cancel belongs to that connect: the next login connects.
        host = RecordingHost{};
        engine.duringConnect = engine.duringSetInfo = nullptr;
        st.Connect2VPN = true;
        sm.StateMachineTick();
        EXPECT_TRUE(st.FlagConnect2VPN);
        EXPECT_TRUE(engine.up);
    }
}

TEST_F(ConnectFlow, V2LogoutAtAnyStepTakesTheTunnelDown) {
    g.dont_portcheck = false;
    for (Step step : {Step::PortTest, Step::Connect, Step::ClientInfo}) {
        SCOPED_TRACE(StepName(step));
        host = RecordingHost{};
        engine = ScriptedEngine{};
        engine.attempts = {{1, teop_NONE, kConnected}, {1, teop_NONE, kConnected}};
        engine.setInfo = {-255, -255, 1}; // the retries would reach the portal
        // The logout, and a second one (or the program's end) before the connect returned.
        At(step, engine, host, [&] {
            sm.Connect2VPN_V2(false);
            sm.Connect2VPN_V2(false);
        });
        EXPECT_FALSE(sm.Connect2VPN_V2(true));

        EXPECT_FALSE(engine.up);
        EXPECT_EQ(engine.disconnectsInsideConnect, 0);
        EXPECT_EQ(engine.connects, step == Step::PortTest ? 0 : 1);
        EXPECT_EQ(engine.setInfoCalls, step == Step::ClientInfo ? 1 : 0);
        EXPECT_TRUE(host.errors.isEmpty());
        EXPECT_FALSE(st.Connected2VPN_V2);
        EXPECT_FALSE(st.Connecting2VPN_V2);

        // The portal's next VELNOR_CONNECT connects again.
        host = RecordingHost{};
        engine.duringConnect = engine.duringSetInfo = nullptr;
        engine.setInfo = {1};
        EXPECT_TRUE(sm.Connect2VPN_V2(true));
        EXPECT_TRUE(st.Connected2VPN_V2);
        EXPECT_TRUE(engine.up);
    }
}

TEST(ConnectMessages, TunnelAddress) {
    using connectflow::TunnelAddressFromState;
    EXPECT_EQ(TunnelAddressFromState(QStringLiteral(">STATE:1,ASSIGN_IP,,10.0.1.110,,,,")),
              QStringLiteral("10.0.1.110"));
    EXPECT_EQ(TunnelAddressFromState(kConnected), QStringLiteral("10.0.1.10"));
    EXPECT_EQ(TunnelAddressFromState(QStringLiteral(">STATE:1,CONNECTED,SUCCESS,")), QString());
    EXPECT_EQ(TunnelAddressFromState(QStringLiteral(">STATE:1,WAIT,,,,,,")), QString());
}

} // namespace
