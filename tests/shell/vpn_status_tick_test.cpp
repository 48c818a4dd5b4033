/*
 * Tests VpnStatusTick, which takes one snapshot of the VPN engine plus window inputs and updates
 * the TMainState passed by reference. It returns a TVpnTickResult of actions for the caller: panel
 * texts, panel visibility, server list enabling, error handling and one-shot notifications. Ticks
 * repeat, and several tests run the same input two or three times: the state changes at once,
 * while the report of a new VPN state can arrive on a later tick and only once. The text helpers
 * OpenVPNResponseText and ExtractAssignedIP are covered too, along with EngineStateDropsDevice
 * agreeing with the tick.
 */
#include "client/shell/vpn_status_tick.h"

#include <gtest/gtest.h>

namespace {

// A full line with CONNECTED,SUCCESS. The tick needs this text as well as RouteAdded before it
// gives state 4.
const QString kConnectedLine =
    QStringLiteral(">STATE:1700000001,CONNECTED,SUCCESS,10.0.1.10,172.30.0.2,1194,,");

// Fixes port, button name, server version "1" and the clock, so status texts and ConnectStartTime
// are predictable. Tests change single fields afterwards.
TVpnTickInput input(Tovpn_status state, const QString& lastResp = QString(), Tovpn_error err = teop_NONE) {
    TVpnTickInput in;
    in.engine.state = state;
    in.engine.lasterror = err;
    in.engine.State_LastResp = lastResp;
    in.portText = QStringLiteral("1194");
    in.ConnectButtonName = QStringLiteral("Velnor");
    in.serverVersion = QStringLiteral("1");
    in.now = QDateTime(QDate(2026, 12, 11), QTime(9, 53, 10));
    return in;
}

// Every device, bridge and route flag is set, with state 4 and icon 4 on both current and old
// copies, so any flag a tick clears shows up in the checks.
TMainState deviceConnectedState() {
    TMainState st;
    st.RouteAdded = true;
    st.VPNNetworkRouteAdded = true;
    st.VCOMLanConnected = true;
    st.VUSBoverIPPresent = true;
    st.VBrixlaneactive = true;
    st.VBrixlaneState = 1;
    st.ActiveConnection.vpn_device_ip = QStringLiteral("10.1.0.2");
    st.ActiveConnection.vpn_device_network = QStringLiteral("192.168.1.0");
    st.VPN_Connect_State = st.Old_VPN_Connect_State = kVpnDeviceConnected;
    st.NewIconState = st.OldIconState = 4;
    st.connected = true;
    return st;
}

// vpnState is the expected VPN_Connect_State, where 77 means the row leaves the start value
// unchanged. A null panel0 means the result carries no panel text.
struct MapCase {
    const char* name;
    Tovpn_status state;
    const char* lastResp;
    bool route;
    int vpnState;
    int newIcon;
    const char* panel0; // nullptr: unchanged
    TPanelAction panel;
    bool serverList;
};

void PrintTo(const MapCase& c, std::ostream* os) {
    *os << c.name;
}

class VpnMappingTest : public ::testing::TestWithParam<MapCase> {};

TEST_P(VpnMappingTest, MapsEngineState) {
    const MapCase& c = GetParam();
    TMainState st;
    // Set on both copies so that rules which do not touch the state still read 77 after the tick.
    st.VPN_Connect_State = st.Old_VPN_Connect_State = 77; // something no rule sets
    st.RouteAdded = c.route;
    const TVpnTickResult r = VpnStatusTick(input(c.state, QString::fromLatin1(c.lastResp)), st);
    EXPECT_EQ(st.VPN_Connect_State, c.vpnState);
    EXPECT_EQ(st.NewIconState, c.newIcon);
    if (c.panel0)
        EXPECT_EQ(r.panel0Text.value_or("<unchanged>"), QString::fromLatin1(c.panel0));
    else
        EXPECT_FALSE(r.panel0Text);
    EXPECT_EQ(r.connectPanel, c.panel);
    EXPECT_EQ(r.serverListEnabled, c.serverList);
}

// Mapping from the rows: nil and hold-release give 0, connecting 1, auth request 2, and connected
// 3, or 4 with a route and a success line. Connect errors give 254 and auth failures 255. TLS
// failure, HTTP auth request and proxy reconnecting leave both the state and the panel text alone.
// Only connecting shows the panel, and only the first two rows hide it.
const MapCase kMapCases[] = {
    {"nil", top_NIL, "", false, 0, 0, "not connected", TPanelAction::Hide, true},
    {"hold_release", top_HOLD_RELEASE, "", false, 0, 0, "not connected", TPanelAction::Hide, true},
    {"auth_req", top_AUTH_REQ, ">STATE:1,AUTH,,,,,,", false, 2, 2, "Connecting, Authentication",
     TPanelAction::Unchanged, false},
    {"auth_failed", top_AUTH_FAILED, "", false, 255, 0, "Authentification FAILED!", TPanelAction::Unchanged,
     true},
    {"http_auth_failed", top_HTTP_AUTH_FAILED, "", false, 255, 0, "Authentification FAILED!",
     TPanelAction::Unchanged, true},
    {"connecting", top_CONNECTING, ">STATE:1,TCP_CONNECT,,,,,,", false, 1, 0, "Connecting, establish Network",
     TPanelAction::Show, false},
    {"connected_no_route", top_CONNECTED, ">STATE:1,CONNECTED,SUCCESS,10.0.1.10,,,,", false, 3, 3,
     "Connection established", TPanelAction::Unchanged, false},
    {"connected_with_route", top_CONNECTED, ">STATE:1,CONNECTED,SUCCESS,10.0.1.10,,,,", true, 4, 4,
     "Connection established", TPanelAction::Unchanged, false},
    // The route alone is no device connection: the state line must say CONNECTED,SUCCESS.
    {"connected_route_without_success_line", top_CONNECTED, ">STATE:1,ADD_ROUTES,,,,,,", true, 77, 0,
     "Connection established", TPanelAction::Unchanged, false},
    {"connect_error", top_CONNECTERROR, ">STATE:1,CONNECTED,ERROR,,,,,", false, 254, 0, "Connecting FAILED!",
     TPanelAction::Unchanged, false},
    {"connect_timeout", top_CONNECTTIMEOUT, "", false, 254, 0, "Connecting FAILED!", TPanelAction::Unchanged,
     true},
    {"tls_failed", top_TLS_FAILED, "", false, 77, 0, nullptr, TPanelAction::Unchanged, true},
    {"http_auth_req", top_HTTP_AUTH_REQ, "", false, 77, 0, nullptr, TPanelAction::Unchanged, false},
    {"proxy_reconnecting", top_HTTPPROXY_RECONNECTING, "", false, 77, 0, nullptr, TPanelAction::Unchanged,
     false},
};

INSTANTIATE_TEST_SUITE_P(Table, VpnMappingTest, ::testing::ValuesIn(kMapCases),
                         [](const auto& p) { return std::string(p.param.name); });

TEST(VpnStatusTick, DeviceConnectionNeedsSuccessLineAndRoute) {
    TMainState st;
    st.ActiveConnection.vpn_device_ip = QStringLiteral("10.1.0.2");
    st.ActiveConnection.vpn_device_network = QStringLiteral("192.168.1.0");

    // Tunnel up without the device route: state 3, reported once.
    TVpnTickResult r = VpnStatusTick(input(top_CONNECTED, kConnectedLine), st);
    EXPECT_EQ(st.VPN_Connect_State, 3);
    EXPECT_EQ(r.statusText, "Connection established\r\nPort:1194");
    EXPECT_FALSE(r.reportVpnState); // reported on the next tick (after the mapping)
    r = VpnStatusTick(input(top_CONNECTED, kConnectedLine), st);
    EXPECT_EQ(r.reportVpnState.value_or(-1), 3);
    EXPECT_EQ(r.showTrayPicture.value_or(-1), 3);
    r = VpnStatusTick(input(top_CONNECTED, kConnectedLine), st);
    EXPECT_FALSE(r.reportVpnState);
    EXPECT_FALSE(r.showTrayPicture);

    // The portal exchange set the device route: state 4 at once.
    st.RouteAdded = true;
    r = VpnStatusTick(input(top_CONNECTED, kConnectedLine), st);
    EXPECT_EQ(st.VPN_Connect_State, 4);
    EXPECT_EQ(r.reportVpnState.value_or(-1), 4);
    EXPECT_EQ(r.showTrayPicture.value_or(-1), 4);
    EXPECT_EQ(r.statusText, "Connection established\r\nPort:1194\r\n10.1.0.2 / 192.168.1.0");
}

TEST(VpnStatusTick, DropsToZeroWhenTheEngineGoesBackToNil) {
    TMainState st = deviceConnectedState();
    // The last state line still says CONNECTED,SUCCESS after OpenVPN stopped.
    TVpnTickResult r = VpnStatusTick(input(top_NIL, kConnectedLine), st);
    EXPECT_EQ(st.VPN_Connect_State, 0);
    EXPECT_FALSE(st.connected);
    EXPECT_FALSE(st.RouteAdded);
    EXPECT_FALSE(st.VPNNetworkRouteAdded);
    EXPECT_FALSE(st.VCOMLanConnected);
    EXPECT_FALSE(st.VUSBoverIPPresent);
    EXPECT_FALSE(st.VBrixlaneactive);
    EXPECT_EQ(st.VBrixlaneState, 0);
    EXPECT_TRUE(st.ActiveConnection.vpn_device_ip.isEmpty());
    EXPECT_TRUE(r.stopTimerVelnor);
    EXPECT_EQ(r.connectPanel, TPanelAction::Hide);
    EXPECT_EQ(st.ConnectStartTime, input(top_NIL).now);

    r = VpnStatusTick(input(top_NIL, kConnectedLine), st);
    EXPECT_EQ(st.VPN_Connect_State, 0);
    EXPECT_EQ(r.reportVpnState.value_or(-1), 0);
    EXPECT_EQ(r.showTrayPicture.value_or(-1), 0);
}

TEST(VpnStatusTick, FailuresClearTheirFlags) {
    TMainState st = deviceConnectedState();
    st.AssignedIP = QStringLiteral("10.0.1.10");
    // A connect error clears the assigned address, the main route and the COM and USB flags. An
    // auth failure also clears the extended routes, the bridge and the active connection. Neither
    // stops the timer.
    VpnStatusTick(input(top_CONNECTERROR), st);
    EXPECT_EQ(st.VPN_Connect_State, 254);
    EXPECT_TRUE(st.AssignedIP.isEmpty());
    EXPECT_FALSE(st.RouteAdded);
    EXPECT_FALSE(st.VCOMLanConnected);
    EXPECT_FALSE(st.VUSBoverIPPresent);
    // Not cleared by a connect error: extended routes, bridge, active connection.
    EXPECT_TRUE(st.VPNNetworkRouteAdded);
    EXPECT_TRUE(st.VBrixlaneactive);
    EXPECT_EQ(st.ActiveConnection.vpn_device_ip, "10.1.0.2");

    st = deviceConnectedState();
    st.AssignedIP = QStringLiteral("10.0.1.10");
    const TVpnTickResult r = VpnStatusTick(input(top_AUTH_FAILED), st);
    EXPECT_EQ(st.VPN_Connect_State, 255);
    EXPECT_TRUE(st.AssignedIP.isEmpty());
    EXPECT_FALSE(st.VPNNetworkRouteAdded);
    EXPECT_FALSE(st.VBrixlaneactive);
    EXPECT_TRUE(st.ActiveConnection.vpn_device_ip.isEmpty());
    EXPECT_FALSE(r.stopTimerVelnor);
}

TEST(VpnStatusTick, ConnectingCountsTicksAndShowsThePanel) {
    TMainState st;
    TVpnTickInput in = input(top_CONNECTING, QStringLiteral(">STATE:1,WAIT,,,,,,"));
    // starttimer counts consecutive connecting ticks (two here) and returns to 0 at nil. The WAIT
    // line supplies "wait for Server", and dont_show_connectpanel turns Show into Unchanged.
    VpnStatusTick(in, st);
    const TVpnTickResult r = VpnStatusTick(in, st);
    EXPECT_EQ(st.starttimer, 2);
    EXPECT_EQ(r.statusText, "Connecting, wait for Server\r\nPort:1194");
    EXPECT_EQ(r.connectPanel, TPanelAction::Show);
    in.dont_show_connectpanel = true;
    EXPECT_EQ(VpnStatusTick(in, st).connectPanel, TPanelAction::Unchanged);
    VpnStatusTick(input(top_NIL), st);
    EXPECT_EQ(st.starttimer, 0);
}

struct ResetCase {
    const char* name;
    Tovpn_error error;
    const char* version;
    bool attemptRunning;
    bool message;
    bool clearConnect;
    bool reloadPortal;
    bool clearError;
};

TEST(VpnStatusTick, ConnectionResetHandling) {
    // A connection reset depends on serverVersion. "1" shows the interrupt message and clears the
    // connect request, while "2" sets the portal reload flag instead. Other errors are only
    // cleared, and no error does nothing. While Connect2Start is set, the error is left for the
    // running connect.
    const ResetCase cases[] = {
        {"reset_v1", teop_CONN_RESET, "1", false, true, true, false, true},
        {"reset_v2", teop_CONN_RESET, "2", false, false, false, true, true},
        {"other_error_only_cleared", teop_AUTH_FAILURE, "1", false, false, false, false, true},
        {"no_error", teop_NONE, "1", false, false, false, false, false},
        {"left_to_running_connect", teop_AUTH_FAILURE, "1", true, false, false, false, false},
    };
    for (const ResetCase& c : cases) {
        TMainState st;
        st.Connect2Start = c.attemptRunning;
        TVpnTickInput in = input(top_NIL, QString(), c.error);
        in.serverVersion = QString::fromLatin1(c.version);
        const TVpnTickResult r = VpnStatusTick(in, st);
        EXPECT_EQ(r.errorMessage.has_value(), c.message) << c.name;
        EXPECT_EQ(r.clearConnect2VPN, c.clearConnect) << c.name;
        EXPECT_EQ(r.setReloadPortalFlag, c.reloadPortal) << c.name;
        EXPECT_EQ(r.clearEngineLastError, c.clearError) << c.name;
        if (c.message) {
            EXPECT_EQ(*r.errorMessage, "The connection to the Velnor server has been interrupted.\r\n"
                                       "Please try to reconnect in 1 minute!");
        }
    }
}

struct RespCase {
    const char* line;
    const char* text;
};

TEST(VpnStatusTick, ResponseTexts) {
    // Each state word picks a text, and RESOLVE takes the button name. A success line gives an
    // empty text. The checks run in order and the last match wins, so an auth-failure line reads
    // "in progress..." when reconnecting but "EXIT, Failure" when exiting.
    const RespCase cases[] = {
        {"", ""},
        {">STATE:1,RESOLVE,,,,,,", "Resolve DNS for Velnor"},
        {">STATE:1,WAIT,,,,,,", "wait for Server"},
        {">STATE:1,AUTH,,,,,,", "Authentication"},
        {">STATE:1,GET_CONFIG,,,,,,", "Configuration"},
        {">STATE:1,ASSIGN_IP,,10.0.1.10,,,,", "Assign IP"},
        {">STATE:1,ADD_ROUTES,,,,,,", "Add Routes"},
        {">STATE:1,TCP_CONNECT,,,,,,", "establish Network"},
        {">STATE:1,EXITING,SIGTERM,,,,,", "EXIT, Failure"},
        {">STATE:1,CONNECTED,ERROR,10.0.1.10,,,,", "Failed!"},
        {">STATE:1,CONNECTED,SUCCESS,10.0.1.10,,,,", ""},
        // Later tests overwrite earlier ones.
        {">STATE:1,RECONNECTING,auth-failure,,,,,", "in progress..."},
        {">STATE:1,EXITING,auth-failure,,,,,", "EXIT, Failure"},
    };
    for (const RespCase& c : cases) {
        QString ip;
        EXPECT_EQ(OpenVPNResponseText(QString::fromLatin1(c.line), "Velnor", ip), QString::fromLatin1(c.text))
            << c.line;
    }
}

TEST(VpnStatusTick, AssignedIP) {
    // The address is the field after the empty one that follows ASSIGN_IP, cut at a comma or after
    // 15 characters, the length of 192.168.100.200. A line missing that field, or from another
    // state, gives an empty string.
    EXPECT_EQ(ExtractAssignedIP(">STATE:1700000000,ASSIGN_IP,,10.0.1.10,,,,"), "10.0.1.10");
    EXPECT_EQ(ExtractAssignedIP(">STATE:1,ASSIGN_IP,,192.168.100.200,,,,"), "192.168.100.200");
    // At most 15 characters are looked at.
    EXPECT_EQ(ExtractAssignedIP(">STATE:1,ASSIGN_IP,,1234567890123456789"), "123456789012345");
    EXPECT_EQ(ExtractAssignedIP(">STATE:1,ASSIGN_IP,,10.0.1.7"), "10.0.1.7");
    EXPECT_EQ(ExtractAssignedIP(">STATE:1,ASSIGN_IP"), "");
    EXPECT_EQ(ExtractAssignedIP(">STATE:1,CONNECTED,SUCCESS"), "");

    TMainState st;
    // Through the tick, an ASSIGN_IP line stores the address, and later lines of other kinds keep
    // it.
    VpnStatusTick(input(top_CONNECTING, QStringLiteral(">STATE:1,ASSIGN_IP,,10.0.1.61,,,,")), st);
    EXPECT_EQ(st.AssignedIP, "10.0.1.61");
    // Other lines keep the address.
    VpnStatusTick(input(top_CONNECTED, kConnectedLine), st);
    EXPECT_EQ(st.AssignedIP, "10.0.1.61");
}

} // namespace

namespace {

// The main window deletes the device routes and stops the bridge before the
// tick in exactly the states where the tick drops the main route flag: any
// other state would leave routes in the kernel's table with nobody knowing.
TEST(VpnStatusTick, DeviceDroppedExactlyWhereTheRoutesAreDeleted) {
    // Steps through every state from top_NIL to top_HTTPPROXY_RECONNECTING, which relies on the
    // enum values being contiguous. EngineStateDropsDevice must be true exactly where a tick from
    // a connected state clears RouteAdded.
    for (int s = top_NIL; s <= top_HTTPPROXY_RECONNECTING; ++s) {
        const auto state = static_cast<Tovpn_status>(s);
        TMainState st = deviceConnectedState();
        VpnStatusTick(input(state, kConnectedLine), st);
        EXPECT_EQ(EngineStateDropsDevice(state), !st.RouteAdded) << s;
    }
}

} // namespace
