// The connection state machine with a scripted VPN engine and a recording main
// window: V1 connect and disconnect, V2 attempts and retries, every failure
// message.

#include "client/config/U_parameter.h"
#include "client/connection/connect_flow.h"
#include "client/connection/connect_messages.h"
#include "tests/connection/connect_flow_fakes.h"

#include <QStringList>
#include <deque>
#include <functional>
#include <gtest/gtest.h>

namespace {

using namespace connectflow_test;

// --- V1 ------------------------------------------------------------------------------

TEST_F(ConnectFlow, V1ConnectsReportsTheClientAndLogsIntoThePortal) {
    engine.attempts = {{1, teop_NONE, kConnected}};
    st.Connect2VPN = true;
    // One tick runs the whole V1 connect in a single call: start, tunnel up, client information
    // sent, then the portal login. The expectations below check what each of those steps left
    // behind.
    sm.StateMachineTick();
    EXPECT_TRUE(st.FlagConnect2VPN);
    EXPECT_TRUE(st.Connect2VPN);
    EXPECT_FALSE(st.Connect2Start);
    EXPECT_EQ(st.AssignedIP, QStringLiteral("10.0.1.10"));
    // The engine receives exactly three strings in this order: the account, the operating system
    // description and the client version, all taken from the fixture's state.
    EXPECT_EQ(engine.setInfoArgs, (QStringList{QStringLiteral("labuser@labaccount"),
                                               QStringLiteral("Linux Debian GNU/Linux 12 (bookworm) 6.1.0"),
                                               QStringLiteral("V3.9 R0.10")}));
    // The log lines must appear in this order. Login1 and Login2 both report Result = 0 with the
    // devices page URL, so no LoginRetry entry is expected here.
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
    // Only the first three host calls are fixed (deferral, progress display, page off). Calls made
    // later in the connect are not compared.
    EXPECT_EQ(host.calls.mid(0, 3), (QStringList{QStringLiteral("Deferred"), QStringLiteral("ShowProgress"),
                                                 QStringLiteral("PageOff")}));
    EXPECT_FALSE(host.calls.contains(QStringLiteral("StartTimerVelnor"))); // DisablePolling by default
    EXPECT_TRUE(host.errors.isEmpty());
    EXPECT_EQ(st.StatusMessageConnecting, QStringLiteral("Connection established. Login in progress..."));

    // A second tick does nothing; clearing Connect2VPN disconnects.
    sm.StateMachineTick();
    // connects stays at 1: with FlagConnect2VPN already set, a repeated tick while Connect2VPN is
    // still true does not connect again.
    EXPECT_EQ(engine.connects, 1);
    st.Connect2VPN = false;
    // The earlier calls are cleared so that the disconnect sequence below can be compared as a
    // whole list.
    host.calls.clear();
    sm.StateMachineTick();
    EXPECT_FALSE(st.FlagConnect2VPN);
    EXPECT_EQ(engine.disconnects, 1);
    // The V1 disconnect waits exactly once, 2000 ms, through the host's delay hook.
    EXPECT_EQ(host.delays, QList<int>{2000});
    // V1 disconnect order: defer, stop the polling timer, delete the routes, reload the portal.
    EXPECT_EQ(host.calls, (QStringList{QStringLiteral("Deferred"), QStringLiteral("StopTimerVelnor"),
                                       QStringLiteral("DeleteRoutes"), QStringLiteral("LoadPortal")}));
}

TEST_F(ConnectFlow, V1WithoutCredentials) {
    // A cleared password alone triggers kMsgNoCredentials. The engine is never asked to connect,
    // and Connect2VPN is reset so that the next tick does not try again.
    st.working_password.clear();
    st.Connect2VPN = true;
    sm.StateMachineTick();
    EXPECT_EQ(host.errors, QStringList{QString::fromLatin1(connectflow::kMsgNoCredentials)});
    EXPECT_EQ(engine.connects, 0);
    EXPECT_FALSE(st.Connect2VPN);
    EXPECT_TRUE(host.calls.contains(QStringLiteral("LoadPortal")));
}

// Each row gives an engine error code, the expected start of the single error message, and whether
// the failure must end in SystemReset instead of ShowBrowserPage.
TEST_F(ConnectFlow, V1EngineReasons) {
    const struct {
        Tovpn_error e;
        const char* start;
        // The teop_NONE row has no message: a failed attempt without a reason reports nothing, and
        // neither SystemReset nor ShowBrowserPage is expected.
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
        // Host, disconnect count and both connect flags are reset for each row, so each row's
        // assertions see only its own failed attempt.
        host = RecordingHost{};
        // Result 0 is a failed attempt, and the row's error code is the reason the flow turns into
        // a message.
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
        // ShowBrowserPage is expected exactly when there is a message and no reset.
        EXPECT_EQ(host.calls.contains(QStringLiteral("ShowBrowserPage")), row.start && !row.reset) << row.e;
        // After reporting, the engine's last error must be back at teop_NONE, so a later attempt
        // cannot report a stale reason.
        EXPECT_EQ(engine.status.lasterror, teop_NONE);
        // The failed attempt: tunnel down, start page again.
        EXPECT_FALSE(st.Connect2VPN);
        EXPECT_FALSE(st.FlagConnect2VPN);
        EXPECT_EQ(engine.disconnects, 1);
        // Whatever the reason, the cleanup ends with these four host calls in this order.
        EXPECT_EQ(host.calls.mid(host.calls.size() - 4),
                  (QStringList{QStringLiteral("StopTimerVelnor"), QStringLiteral("DeleteRoutes"),
                               QStringLiteral("HideProgress"), QStringLiteral("LoadPortal")}));
    }
    // This checks the host of the last row, teop_NONE, which must report nothing.
    EXPECT_TRUE(host.errors.isEmpty());
}

// Every negative ConnectOVPN result from -1 to -7, in both V1 and V2, must give exactly one error
// equal to NegativeResultMessage. It must also log the result with the engine's PID 4711, error
// number 2 and error text.
TEST_F(ConnectFlow, NegativeResultsV1AndV2) {
    for (int r : {-1, -2, -3, -4, -5, -6, -7}) {
        for (bool v2 : {false, true}) {
            host = RecordingHost{};
            // Only the result is scripted. The PID, error number and error text in the expected
            // log line come from the fake engine's defaults.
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
    // -1 names the interactive service after the connection name a.
    EXPECT_EQ(NegativeResultMessage(-1, false, a, t, 3334, m),
              QStringLiteral(
                  "Failed to connect to the OpenVPNservice for Velnor.\r\nPlease restart the service OpenVPN "
                  "Interactive Service (Velnor) or reboot your computer!"));
    // -5 appends the OpenVPN error message m to the text.
    EXPECT_EQ(
        NegativeResultMessage(-5, false, a, t, 3334, m),
        QStringLiteral("Failed to retrieve the PID from OpenVPN for Velnor.\r\nOpenVPN Error Message: boom"));
    // -6 with v2 names port 3334 and the program name t.
    EXPECT_EQ(
        NegativeResultMessage(-6, true, a, t, 3334, m),
        QStringLiteral("Failed to start OpenVPN. There is already a openvpn.exe running that listens on port "
                       "3334.\r\nPlease stop this process and restart Dravik afterwards."));
    const QString local =
        QStringLiteral("Failed to connect to the local service Velnor.\r\nPlease restart that "
                       "service or reboot your computer!");
    // -6 without v2, and an unknown code such as -99 even with v2, share the local-service text,
    // so codes outside the handled ones fall back to it.
    EXPECT_EQ(NegativeResultMessage(-6, false, a, t, 3334, m), local);
    EXPECT_EQ(NegativeResultMessage(-99, true, a, t, 3334, m), local);
}

// Both -255 and 0 count as a refusal. -255 appends the firewall hint to the common head, while 0
// gives the head alone.
TEST_F(ConnectFlow, V1ClientInformationRefused) {
    for (int s : {-255, 0}) {
        host = RecordingHost{};
        engine.attempts = {{1, teop_NONE, kConnected}};
        // setInfo scripts the return values of successive client-information sends, one entry per
        // call.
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
        // After a refused client-information send, no portal login is attempted.
        EXPECT_EQ(host.logins, 0);
    }
}

TEST_F(ConnectFlow, V1DevicesPageNeverComes) {
    engine.attempts = {{1, teop_NONE, kConnected}};
    // The portal fails to load twice (the browser's error page), then hangs.
    host.loginUrls = {QStringLiteral("data:text/html,chromewebdata"),
                      QStringLiteral("data:text/html,chromewebdata"),
                      QStringLiteral("http://10.0.1.1/portal/index.php?option=com_kelboj&view=autologin")};
    // The host's page wait gives up after 5 polls, so the autologin URL never becomes the devices
    // page and the flow reports kMsgPagesTimeout.
    host.waitsUntilTimeout = 5;
    st.Connect2VPN = true;
    sm.StateMachineTick();
    EXPECT_EQ(host.errors, QStringList{QString::fromLatin1(connectflow::kMsgPagesTimeout)});
    // Each browser error page URL gives one LoginRetry entry: two error pages, two retries.
    EXPECT_EQ(
        host.log.filter(QStringLiteral("CONNECT: [LoginRetry], Url = data:text/html,chromewebdata")).size(),
        2);
    // The last log entry is Login2 with Result = 1, the wait that timed out.
    EXPECT_TRUE(host.log.last().startsWith(QLatin1String("CONNECT: [Login2], Result = 1, Url = ")));
    EXPECT_FALSE(st.Connect2VPN);
    EXPECT_EQ(engine.disconnects, 1);
    EXPECT_TRUE(host.calls.contains(QStringLiteral("LoadPortal")));
}

TEST_F(ConnectFlow, V1LoginRetrySucceeds) {
    engine.attempts = {{1, teop_NONE, kConnected}};
    // One error page, then a devices URL: one retry, two logins in all, and the connection stays
    // up without an error.
    host.loginUrls = {QStringLiteral("data:text/html,chromewebdata"),
                      QStringLiteral("http://10.0.1.1/index.php?option=com_kelboj&view=devices")};
    st.Connect2VPN = true;
    sm.StateMachineTick();
    EXPECT_TRUE(host.errors.isEmpty());
    EXPECT_TRUE(st.FlagConnect2VPN);
    EXPECT_EQ(host.logins, 2);
}

TEST_F(ConnectFlow, PortCheckWhenAsked) {
    // With dont_portcheck false, the V1 connect probes ports first. The scripted host reports
    // success on 443, which is stored as port index 2.
    g.dont_portcheck = false;
    engine.attempts = {{1, teop_NONE, kConnected}};
    st.Connect2VPN = true;
    sm.StateMachineTick();
    EXPECT_EQ(g.port, 2);
    EXPECT_TRUE(Logged(QStringLiteral("CONNECT: [CheckPorts], Port success = 443")));

    host = RecordingHost{};
    // In V2 a failing port check returns false before any connect, shows the browser page, and
    // leaves neither the connecting flag nor a status text behind.
    host.portCheckOk = false;
    EXPECT_FALSE(sm.Connect2VPN_V2(true));
    EXPECT_TRUE(host.calls.contains(QStringLiteral("ShowBrowserPage")));
    EXPECT_FALSE(st.Connecting2VPN_V2);
    EXPECT_TRUE(st.StatusMessageConnecting.isEmpty());
}

// --- V2 ---------------------------------------------------------------------------------

TEST_F(ConnectFlow, V2FifthAttemptConnects) {
    // Four failed attempts, then a success. Each failure is followed by one disconnect and one
    // 1000 ms delay, giving 5 connects, 4 disconnects and 4 delays.
    engine.attempts = {{0}, {0}, {0}, {0}, {1, teop_NONE, kConnected}};
    EXPECT_TRUE(sm.Connect2VPN_V2(true));
    EXPECT_EQ(engine.connects, 5);
    EXPECT_EQ(engine.disconnects, 4);
    EXPECT_EQ(host.delays, (QList<int>{1000, 1000, 1000, 1000}));
    EXPECT_TRUE(st.Connected2VPN_V2);
    EXPECT_FALSE(st.Connecting2VPN_V2);
    EXPECT_EQ(st.StatusMessageConnecting, QStringLiteral("Connection established."));
    EXPECT_TRUE(Logged(QStringLiteral("CONNECT V2: [ConnectedVPN], Connection established, IP: 10.0.1.10")));
    // Retries = 0 means the client information was accepted on its first send.
    EXPECT_TRUE(Logged(QStringLiteral("CONNECT V2: [SetInfoPortal], Retries = 0")));
    EXPECT_EQ(host.logins, 0); // V2 loads no page after connecting
}

TEST_F(ConnectFlow, V2FiveFailuresTellTheReason) {
    // Five failures use up the attempts. The sixth entry, a success, is never consumed, so
    // connects stays at 5.
    engine.attempts = {{0, teop_AUTH_FAILURE}, {0, teop_AUTH_FAILURE}, {0, teop_AUTH_FAILURE},
                       {0, teop_AUTH_FAILURE}, {0, teop_AUTH_FAILURE}, {1}};
    EXPECT_FALSE(sm.Connect2VPN_V2(true));
    EXPECT_EQ(engine.connects, 5);
    ASSERT_EQ(host.errors.size(), 1);
    // The reported message is the reason of the failed attempts, here the authentication failure.
    EXPECT_TRUE(host.errors[0].startsWith(QLatin1String("The Authentification failed.")));
    EXPECT_FALSE(st.Connected2VPN_V2);
    EXPECT_FALSE(st.Connecting2VPN_V2);
}

TEST_F(ConnectFlow, V2ClientInformationRetries) {
    engine.attempts = {{1, teop_NONE, kConnected}};
    // -255 is retried: four RETRY lines (Retries 0 to 3), then the fifth send fails and is logged
    // as Retries = 4 with the firewall error. The trailing 1 is never used.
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
    // Two refusals, then acceptance: three sends, and success is logged with Retries = 2.
    engine.setInfo = {-255, -255, 1};
    EXPECT_TRUE(sm.Connect2VPN_V2(true));
    EXPECT_EQ(engine.setInfoCalls, 3);
    EXPECT_TRUE(Logged(QStringLiteral("CONNECT V2: [SetInfoPortal], Retries = 2")));
    EXPECT_TRUE(st.Connected2VPN_V2);

    // Another failure is not retried.
    host = RecordingHost{};
    engine.setInfoCalls = 0;
    engine.attempts = {{1, teop_NONE, kConnected}};
    // A refusal code other than -255, such as -1, ends after the first send with no retry.
    engine.setInfo = {-1};
    EXPECT_FALSE(sm.Connect2VPN_V2(true));
    EXPECT_EQ(engine.setInfoCalls, 1);
    EXPECT_TRUE(Logged(QStringLiteral("CONNECT V2: [SetInfoPortal], Retries = 0")));
}

TEST_F(ConnectFlow, V2LogoutDuringConnectStopsQuietly) {
    engine.attempts = {{0}, {1, teop_NONE, kConnected}};
    // The hook runs inside the fake engine's connect. On the second attempt it simulates a logout
    // arriving while the connect is still waiting.
    engine.duringConnect = [&] {
        if (engine.connects == 2)
            sm.Connect2VPN_V2(false); // the portal's logout arrives inside the wait
    };
    // The interrupted connect returns false with no error message, and client information is never
    // sent.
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
    // Disconnecting an established V2 connection returns true and disconnects once. It sets the
    // global CancelConnect2VPN, not the engine's cancel flag.
    st.Connected2VPN_V2 = true;
    EXPECT_TRUE(sm.Connect2VPN_V2(false));
    EXPECT_EQ(engine.disconnects, 1);
    EXPECT_FALSE(engine.cancel);
    EXPECT_TRUE(CancelConnect2VPN);
    EXPECT_FALSE(st.Connected2VPN_V2);
    // Unlike the V1 disconnect, the V2 sequence has no Deferred call and no delay.
    EXPECT_EQ(host.calls, (QStringList{QStringLiteral("StopTimerVelnor"), QStringLiteral("DeleteRoutes"),
                                       QStringLiteral("LoadPortal")}));
}

TEST_F(ConnectFlow, ProgressCancelAsksTheEngine) {
    // Cancelling from the progress dialog reaches the engine directly through its cancel flag.
    sm.CancelConnect();
    EXPECT_TRUE(engine.cancel);
}

TEST(ConnectMessages, TunnelAddress) {
    using connectflow::TunnelAddressFromState;
    // The address is the fourth comma-separated field of the state line. Where that field is empty
    // or missing, as in the two lines below, the result is an empty string.
    EXPECT_EQ(TunnelAddressFromState(QStringLiteral(">STATE:1,ASSIGN_IP,,10.0.1.110,,,,")),
              QStringLiteral("10.0.1.110"));
    EXPECT_EQ(TunnelAddressFromState(kConnected), QStringLiteral("10.0.1.10"));
    EXPECT_EQ(TunnelAddressFromState(QStringLiteral(">STATE:1,CONNECTED,SUCCESS,")), QString());
    EXPECT_EQ(TunnelAddressFromState(QStringLiteral(">STATE:1,WAIT,,,,,,")), QString());
}

} // namespace
