/*
 * Runs one status tick: it reads the engine snapshot in TVpnTickInput, updates the shared
 * TMainState and returns a TVpnTickResult of texts and actions for the caller to apply. The steps
 * run in a fixed order: progress text, status text, change reports, engine state switch, server
 * list, then error handling. The icon and connect state reports come before the switch, so a state
 * the switch sets is reported on the following tick. The caller therefore has to call this
 * repeatedly with the same TMainState.
 */
#include "client/shell/vpn_status_tick.h"

namespace {

const QString kCrLf = QStringLiteral("\r\n");

bool contains(const QString& text, const char* what) {
    return text.contains(QLatin1String(what), Qt::CaseSensitive);
}

} // namespace

QString ExtractAssignedIP(const QString& stateLine) {
    const qsizetype p = stateLine.indexOf(QLatin1String("ASSIGN_IP"));
    if (p < 0)
        return QString();
    const QString window = stateLine.mid(p + 11, 15);
    const qsizetype comma = window.indexOf(QLatin1Char(','));
    return comma < 0 ? window : window.left(comma);
}

// Every test runs and the last match wins. CONNECTED,ERROR therefore beats the earlier words, and
// RECONNECTING also matches CONNECTING. A line matching none of them, such as CONNECTED,SUCCESS
// alone, gives an empty text. assignedIP changes only on an ASSIGN_IP line.
QString OpenVPNResponseText(const QString& s, const QString& connectButtonName, QString& assignedIP) {
    QString text;
    if (contains(s, "RESOLVE"))
        text = QStringLiteral("Resolve DNS for ") + connectButtonName;
    if (contains(s, "WAIT"))
        text = QStringLiteral("wait for Server");
    if (contains(s, "AUTH"))
        text = QStringLiteral("Authentication");
    if (contains(s, "GET_CONFIG"))
        text = QStringLiteral("Configuration");
    if (contains(s, "ASSIGN_IP")) {
        text = QStringLiteral("Assign IP");
        assignedIP = ExtractAssignedIP(s);
    }
    if (contains(s, "ADD_ROUTES"))
        text = QStringLiteral("Add Routes");
    if (contains(s, "TCP_CONNECT"))
        text = QStringLiteral("establish Network");
    if (contains(s, "EXITING"))
        text = QStringLiteral("EXIT, Failure");
    if (contains(s, "CONNECTED,ERROR"))
        text = QStringLiteral("Failed!");
    if (contains(s, "CONNECTING"))
        text = QStringLiteral("in progress...");
    if (contains(s, "RECONNECTING"))
        text = QStringLiteral("in progress...");
    return text;
}

// Returns true only for the idle, authentication failure and connect failure states, and false for
// every other state.
bool EngineStateDropsDevice(Tovpn_status state) {
    switch (state) {
    case top_NIL:
    case top_HOLD_RELEASE:
    case top_AUTH_FAILED:
    case top_HTTP_AUTH_FAILED:
    case top_CONNECTERROR:
    case top_CONNECTTIMEOUT:
        return true;
    default:
        return false;
    }
}

TVpnTickResult VpnStatusTick(const TVpnTickInput& in, TMainState& st) {
    TVpnTickResult r;
    const tOVPN& e = in.engine;

    // Progress text from the last state line.
    st.OpenVPNResponseStr = OpenVPNResponseText(e.State_LastResp, in.ConnectButtonName, st.AssignedIP);

    // Status text; a tunnel with the device route is a device connection.
    const QString portLine = QStringLiteral("\r\nPort:") + in.portText;
    // This uses RouteAdded as the previous tick left it; the switch below can clear it only
    // afterwards.
    r.statusText = QStringLiteral("Connecting, ") + st.OpenVPNResponseStr;
    if (contains(e.State_LastResp, "CONNECTED,SUCCESS")) {
        if (st.RouteAdded) {
            r.statusText = QStringLiteral("Connection established") + portLine + kCrLf +
                           st.ActiveConnection.vpn_device_ip + QStringLiteral(" / ") +
                           st.ActiveConnection.vpn_device_network;
            // These are set before the change reports, so a device connection is reported in this
            // same tick, unlike the states set in the switch.
            st.NewIconState = 4;
            st.VPN_Connect_State = kVpnDeviceConnected;
        } else {
            r.statusText = QStringLiteral("Connection established") + portLine;
        }
    } else {
        r.statusText += portLine;
    }

    // Tray picture and the state the page knows.
    if (st.NewIconState != st.OldIconState) {
        r.showTrayPicture = st.NewIconState;
        st.OldIconState = st.NewIconState;
    }
    if (st.VPN_Connect_State != st.Old_VPN_Connect_State) {
        st.Old_VPN_Connect_State = st.VPN_Connect_State;
        r.reportVpnState = st.VPN_Connect_State;
    }

    // The engine state.
    switch (e.state) {
    case top_NIL:
    case top_HOLD_RELEASE:
        st.Connected2VPN_V2 = false;
        st.connected = false;
        st.NewIconState = 0;
        st.VPN_Connect_State = kVpnNotConnected;
        r.panel0Text = QStringLiteral("not connected");
        st.starttimer = 0;
        // This is refreshed on every idle tick, so the elapsed connect time counts from the last
        // tick before the engine left NIL or HOLD_RELEASE.
        st.ConnectStartTime = in.now;
        r.connectPanel = TPanelAction::Hide;
        r.stopTimerVelnor = true;
        st.ClearDeviceFlags();
        st.ResetInfoVelnor();
        break;
    case top_AUTH_REQ:
        st.connected = false;
        st.VPN_Connect_State = kVpnAuthRequested;
        st.NewIconState = 2;
        // Counts the ticks spent waiting; only the idle and failure cases reset it to 0.
        st.starttimer += 1;
        r.panel0Text = QStringLiteral("Connecting, ") + st.OpenVPNResponseStr;
        break;
    case top_AUTH_FAILED:
    case top_HTTP_AUTH_FAILED:
        st.connected = false;
        st.NewIconState = 0;
        st.VPN_Connect_State = kVpnAuthFailed;
        st.starttimer = 0;
        r.panel0Text = QStringLiteral("Authentification FAILED!");
        st.AssignedIP.clear();
        st.ClearDeviceFlags();
        st.ResetInfoVelnor();
        break;
    case top_CONNECTING:
        st.connected = false;
        st.starttimer += 1;
        st.VPN_Connect_State = kVpnConnecting;
        r.panel0Text = QStringLiteral("Connecting, ") + st.OpenVPNResponseStr;
        if (!in.dont_show_connectpanel)
            r.connectPanel = TPanelAction::Show;
        break;
    case top_CONNECTED:
        st.connected = true;
        // When the device route is set, icon 4 and the device state from the CONNECTED,SUCCESS
        // branch are kept; only a plain tunnel drops to icon 3.
        if (!st.RouteAdded) {
            st.NewIconState = 3;
            st.VPN_Connect_State = kVpnTunnelUp;
        }
        r.panel0Text = QStringLiteral("Connection established");
        break;
    case top_CONNECTERROR:
    case top_CONNECTTIMEOUT:
        st.connected = false;
        st.NewIconState = 0;
        st.VPN_Connect_State = kVpnConnectFailed;
        st.starttimer = 0;
        r.panel0Text = QStringLiteral("Connecting FAILED!");
        st.AssignedIP.clear();
        r.stopTimerVelnor = true;
        st.RouteAdded = false;
        st.VCOMLanConnected = false;
        st.VUSBoverIPPresent = false;
        break;
    default:
        break;
    }

    // Server selection is possible only while no tunnel is being built or up.
    switch (e.state) {
    case top_NIL:
    case top_HOLD_RELEASE:
    case top_AUTH_FAILED:
    case top_HTTP_AUTH_FAILED:
    case top_CONNECTTIMEOUT:
    case top_TLS_FAILED:
        // Any state not listed here, including CONNECTING, CONNECTED and CONNECTERROR, locks the
        // list.
        r.serverListEnabled = true;
        break;
    default:
        r.serverListEnabled = false;
        break;
    }

    // A reported failure: an interrupted tunnel is told (V1) or the portal
    // page reloaded (V2). A running connect attempt reports its own failure.
    const bool attemptRunning = st.Connect2Start || st.Connecting2VPN_V2;
    // While an attempt runs, the error is neither reported nor marked for clearing. Otherwise any
    // error is marked, but only CONN_RESET leads to a message or a reload.
    if (e.lasterror != teop_NONE && !attemptRunning) {
        if (e.lasterror == teop_CONN_RESET) {
            // Any server version other than "2", including an empty one, gets the V1 message.
            if (in.serverVersion != QLatin1String("2")) {
                r.errorMessage = QStringLiteral("The connection to the ") + in.ConnectButtonName +
                                 QStringLiteral(" server has been interrupted.") + kCrLf +
                                 QStringLiteral("Please try to reconnect in 1 minute!");
                r.clearConnect2VPN = true;
            } else {
                r.setReloadPortalFlag = true;
            }
        }
        r.clearEngineLastError = true;
    }
    return r;
}
