// The connection state machine when the user leaves while it waits: the
// progress window's Cancel (V1) and the portal's logout (V2) at every step,
// and the tray picture after a connect that did not succeed.

#include "client/shell/vpn_status_tick.h"
#include "tests/connection/connect_flow_fakes.h"

namespace {

using namespace connectflow_test;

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

} // namespace
