/*
 * Drives the VPN connect and disconnect sequences for both server versions. It calls the engine
 * through IConnectEngine and the window through IConnectHost, and reads and writes the shared
 * TMainState and tGlobal. The one-second tick starts a V1 connect when Connect2VPN is newly set,
 * and a V1 disconnect when it is cleared after success; FlagConnect2VPN records which of these
 * already happened. After each blocking call, a cancel flag is checked before the result is used.
 * V2 goes through Connect2VPN_V2, which counts its own nesting so a disconnect can tell that a
 * connect is still on the stack.
 */
#include "client/connection/connect_flow.h"

#include "client/config/U_parameter.h"
#include "client/connection/connect_messages.h"

using namespace connectflow;

namespace {
// These are matched as substrings of the main frame URL: the first marks the browser's error page,
// and the other two mark the devices page reached after login.
constexpr char kChromeErrorPage[] = "data:text/html,chromewebdata";
constexpr char kDevicesPortal[] = "http://10.0.1.1/portal/index.php?option=com_kelboj&view=devices";
constexpr char kDevicesRoot[] = "http://10.0.1.1/index.php?option=com_kelboj&view=devices";

QString Bit(bool b) {
    return b ? QStringLiteral("1") : QStringLiteral("0");
}
} // namespace

TConnectStateMachine::TConnectStateMachine(IConnectEngine& engine, IConnectHost& host, TMainState& st,
                                           tGlobal& g)
    : engine_(engine), host_(host), st_(st), g_(g) {}

QString TConnectStateMachine::User() const {
    return st_.working_username;
}

// Two flags are set: v1Cancel_ is read by V1Cancelled between steps, while the engine flag reaches
// the call the engine is running now.
void TConnectStateMachine::CancelConnect() {
    v1Cancel_ = true;
    engine_.SetCancelConnection(true);
}

bool TConnectStateMachine::V1Cancelled(const char* step) {
    if (!v1Cancel_)
        return false;
    host_.Log(QStringLiteral("CONNECT: [Cancel], ") + QLatin1String(step));
    st_.StatusMessageConnecting.clear();
    return true;
}

// tunnelMayBeUp decides whether the engine is told to disconnect; either way, both V2 state flags
// end false.
bool TConnectStateMachine::V2Cancelled(const char* step, bool tunnelMayBeUp) {
    if (!CancelConnect2VPN)
        return false;
    host_.Log(QStringLiteral("CONNECT V2: [Cancel], ") + QLatin1String(step));
    if (tunnelMayBeUp)
        engine_.DisConnectOVPN();
    st_.StatusMessageConnecting.clear();
    st_.Connected2VPN_V2 = false;
    st_.Connecting2VPN_V2 = false;
    return true;
}

// Picture 1 goes through NewIconState, so the status tick knows it is shown
// and draws the engine's picture again once the connect is over.
void TConnectStateMachine::ShowConnectingPicture() {
    st_.NewIconState = 1;
    st_.OldIconState = 1;
    host_.SetTrayPicture(1);
}

// --- the one-second tick --------------------------------------------------------------

void TConnectStateMachine::StateMachineTick() {
    host_.RunDeferredBrowserActions();

    // This is a connect request not yet acted on. Connect2Start marks the attempt while it runs,
    // and v1Cancel_ is reset so a Cancel from an earlier attempt does not stop this one.
    if (st_.Connect2VPN && !st_.FlagConnect2VPN) {
        if (!host_.StartedSilent())
            host_.ShowProgressWindow();
        host_.SetBrowserPageEnabled(false);
        st_.Connect2Start = true;
        v1Cancel_ = false;
        if (ConnectStateMashine()) {
            st_.FlagConnect2VPN = true;
        } else {
            // On failure, whatever was built is torn down, a two-second wait runs with events
            // processed, and the portal page comes back.
            host_.StopTimerVelnor();
            host_.DeleteRoutes2Device();
            engine_.DisConnectOVPN();
            host_.Delay(2000);
            host_.HideProgressWindow();
            st_.FlagConnect2VPN = false;
            host_.LoadPortal();
        }
        // Connect2VPN follows the outcome, so a failed connect clears the request and the
        // disconnect branch below does not run on this tick.
        st_.Connect2VPN = st_.FlagConnect2VPN;
        st_.Connect2Start = false;
    }

    // The user cleared Connect2VPN after a successful connect; with Connect2VPN false,
    // ConnectStateMashine takes its disconnect path.
    if (!st_.Connect2VPN && st_.FlagConnect2VPN) {
        st_.FlagConnect2VPN = false;
        ConnectStateMashine();
    }
}

// --- shared steps -----------------------------------------------------------------------

bool TConnectStateMachine::CheckPorts(const char* tag) {
    if (g_.dont_portcheck)
        return true;
    int index = -1;
    // A failed test and an index outside ServerPorts both count as unreachable; only a valid index
    // is stored in g_.port.
    if (!host_.TestServerConnection(index) || index < 0 || index >= kServerPortCount)
        return false;
    g_.port = index;
    host_.Log(QString::fromLatin1(tag) + QStringLiteral(" [CheckPorts], Port success = ") +
              ServerPorts[index]);
    return true;
}

// The text is chosen by the engine's last error. Connect, time-out and proxy-auth errors reset the
// system, the other errors bring back the browser page, and errors without text show nothing.
void TConnectStateMachine::ReportLastError() {
    tOVPN& s = engine_.Status();
    const Tovpn_error e = s.lasterror;
    const QString text = LastErrorMessage(e, QLatin1String(kApplicationTitle), g_.ApplicationName);
    if (!text.isEmpty()) {
        host_.ErrorMessages(text);
        if (LastErrorResets(e)) {
            host_.SystemReset();
        } else {
            st_.StatusMessageConnecting.clear();
            host_.ShowBrowserPage();
        }
    }
    // The error is cleared in every case, so the next connect does not report it again.
    s.lasterror = teop_NONE;
}

void TConnectStateMachine::ReportNegative(int r, bool v2) {
    host_.ErrorMessages(NegativeResultMessage(r, v2, g_.ApplicationName, QLatin1String(kApplicationTitle),
                                              g_.vpnMgmtConsolePort, engine_.ERRMsgstr()));
    host_.Log(QStringLiteral("CONNECT ") + (v2 ? QStringLiteral("V2") : QStringLiteral("V1")) +
              QStringLiteral(": [ConnectOVPN], Result = ") + QString::number(r) + QStringLiteral(",PID = ") +
              engine_.PIDstr() + QStringLiteral(", ErrNum = ") + engine_.ERRNumstr() +
              QStringLiteral(", ErrMsg = ") + engine_.ERRMsgstr());
}

void TConnectStateMachine::TakeTunnelAddress() {
    const QString ip = TunnelAddressFromState(engine_.Status().State_LastResp);
    if (!ip.isEmpty())
        st_.AssignedIP = ip;
}

// --- V1 ---------------------------------------------------------------------------------

bool TConnectStateMachine::ConnectStateMashine() {
    // The disconnect path always returns true: the timer is stopped, routes are removed, the
    // tunnel is taken down, a two-second wait runs, and then the portal page loads.
    if (!st_.Connect2VPN) {
        host_.StopTimerVelnor();
        host_.DeleteRoutes2Device();
        engine_.DisConnectOVPN();
        host_.Delay(2000);
        host_.LoadPortal();
        return true;
    }

    // Without both credentials nothing starts.
    if (st_.working_username.isEmpty() || st_.working_password.isEmpty()) {
        host_.ErrorMessages(QString::fromLatin1(kMsgNoCredentials));
        return false;
    }

    // Start: the panel shows the port check; the last connect's OpenVPN texts go.
    host_.Log(QStringLiteral("CONNECT: [Start], Account = ") + User());
    st_.StatusMessageConnecting = QStringLiteral("Checking ports...");
    engine_.Status().State_LastResp.clear();
    st_.OpenVPNResponseStr.clear();
    host_.RefreshPanelInformation();

    // Reachability: without an answering server port the browser page comes back.
    const bool reachable = CheckPorts("CONNECT:");
    // The cancel check follows each blocking step and comes before its result is used, so a Cancel
    // during the port test ends the connect even if a port answered.
    if (V1Cancelled("CheckPorts"))
        return false;
    if (!reachable) {
        st_.StatusMessageConnecting.clear();
        host_.ShowBrowserPage();
        return false;
    }

    // Tunnel.
    st_.StatusMessageConnecting = QStringLiteral("Connecting... ");
    ShowConnectingPicture();
    host_.Log(QStringLiteral("CONNECT: [StartVPN], Before Connect"));
    const int r = engine_.ConnectOVPN(st_.working_username, st_.working_password, st_.working_proxy_username,
                                      st_.working_proxy_password);
    if (V1Cancelled("ConnectOVPN"))
        return false;
    // A result of 0 means the engine recorded a lasterror to report. Negative values are service
    // or process failures, each with its own text. Any positive value continues as a connected
    // tunnel.
    if (r == 0) {
        ReportLastError();
        return false;
    }
    if (r < 0) {
        ReportNegative(r, false);
        return false;
    }

    // Client information: user, system and client version go to the portal.
    TakeTunnelAddress();
    host_.Log(QStringLiteral("CONNECT: [ConnectedVPN], Connection established, IP: ") + st_.AssignedIP);
    QString reply;
    const int s = engine_.SetInfoVelnor(User(), host_.OSText(), QLatin1String(kLongVersion), reply);
    if (V1Cancelled("SetInfoPortal"))
        return false;
    // Only 1 counts as the portal taking the client information; -255 adds an extra hint to the
    // message.
    if (s != 1) {
        host_.Log(QStringLiteral("CONNECT: [SetInfoPortal], Error"));
        host_.ErrorMessages(SetInfoFailedMessage(s, QLatin1String(kApplicationTitle), g_.ApplicationName));
        return false;
    }
    host_.Log(QStringLiteral("CONNECT: [SetInfoPortal], Success"));
    if (!g_.DisablePolling)
        host_.StartTimerVelnor();
    st_.StatusMessageConnecting = QStringLiteral("Connection established. Login in progress...");
    return LoginIntoPortal();
}

bool TConnectStateMachine::LoginIntoPortal() {
    // Log the browser into the portal inside the tunnel.
    host_.StartTimerout(LoginWaitMs);
    host_.Login2PortalLocal();
    // The wait limit is one second longer than the Timerout, so the shared time-out normally ends
    // it and TimedOut() reflects that.
    host_.WaitUntil([this] { return !host_.BrowserLoadRuns() || host_.TimedOut() || v1Cancel_; },
                    LoginWaitMs + 1000);
    host_.Log(QStringLiteral("CONNECT: [Login1], Result = ") + Bit(host_.TimedOut()) +
              QStringLiteral(", Url = ") + host_.MainFrameUrl());

    // Wait until the devices page shows, retrying after the browser's error page.
    auto onDevices = [this] {
        const QString url = host_.MainFrameUrl();
        return url.contains(QLatin1String(kDevicesPortal)) || url.contains(QLatin1String(kDevicesRoot));
    };
    host_.StartTimerout(DevicesPageWaitMs);
    // The loop polls in 200 ms slices. On the error page, a running load is stopped first; on the
    // next pass, with no load running, the login is sent again. The loop ends on the devices page,
    // the DevicesPageWaitMs time-out, or a Cancel.
    while (!onDevices() && !host_.TimedOut() && !v1Cancel_) {
        const QString url = host_.MainFrameUrl();
        if (url.contains(QLatin1String(kChromeErrorPage))) {
            if (host_.BrowserLoadRuns()) {
                host_.StopBrowserLoad();
            } else {
                host_.Log(QStringLiteral("CONNECT: [LoginRetry], Url = ") + url);
                host_.Login2PortalLocal();
            }
        }
        host_.WaitUntil([&] { return onDevices() || host_.TimedOut() || v1Cancel_; }, 200);
    }
    if (V1Cancelled("Login")) {
        host_.StopTimerout();
        return false;
    }

    // Result: the devices page showed in time, or the time-out is told.
    const bool timedOut = host_.TimedOut() && !onDevices();
    host_.Log(QStringLiteral("CONNECT: [Login2], Result = ") + Bit(timedOut) + QStringLiteral(", Url = ") +
              host_.MainFrameUrl());
    host_.StopTimerout();
    if (!timedOut)
        return true;
    host_.ErrorMessages(QString::fromLatin1(kMsgPagesTimeout));
    return false;
}

// --- V2 ---------------------------------------------------------------------------------

bool TConnectStateMachine::Connect2VPN_V2(bool connect) {
    // The disconnect always returns true, and it sets CancelConnect2VPN so a V2 connect still
    // running stops at its next cancel check.
    if (!connect) {
        host_.StopTimerVelnor();
        host_.DeleteRoutes2Device();
        // A connect that has not returned (even one an earlier logout already
        // stopped) takes its tunnel down itself: the engine is not re-entrant.
        if (st_.Connecting2VPN_V2 || V2ConnectRunning())
            engine_.SetCancelConnection(true);
        else
            engine_.DisConnectOVPN();
        host_.Log(QStringLiteral("DISCONNECT V2: [LoadStartpage], Account = ") + User());
        host_.LoadPortal();
        st_.Connected2VPN_V2 = false;
        st_.Connecting2VPN_V2 = false;
        CancelConnect2VPN = true;
        return true;
    }

    // v2Depth_ stays raised for the whole connect, including its waits, and that is what
    // V2ConnectRunning reports.
    ++v2Depth_;
    const bool result = ConnectV2();
    --v2Depth_;
    return result;
}

bool TConnectStateMachine::ConnectV2() {
    // A logout or the program's end from here on stops this connect.
    CancelConnect2VPN = false;
    st_.Connected2VPN_V2 = false;
    st_.Connecting2VPN_V2 = true;
    if (st_.working_username.isEmpty() || st_.working_password.isEmpty()) {
        host_.ErrorMessages(QString::fromLatin1(kMsgNoCredentials));
        st_.Connecting2VPN_V2 = false;
        return false;
    }

    // Start and reachability, as for V1.
    host_.Log(QStringLiteral("CONNECT V2: [Start], Account = ") + User());
    st_.StatusMessageConnecting = QStringLiteral("Checking ports...");
    engine_.Status().State_LastResp.clear();
    st_.OpenVPNResponseStr.clear();
    host_.RefreshPanelInformation();
    const bool reachable = CheckPorts("CONNECT V2:");
    if (V2Cancelled("CheckPorts", false))
        return false;
    if (!reachable) {
        st_.StatusMessageConnecting.clear();
        host_.ShowBrowserPage();
        st_.Connected2VPN_V2 = false;
        st_.Connecting2VPN_V2 = false;
        return false;
    }
    st_.StatusMessageConnecting = QStringLiteral("Connecting... ");
    ShowConnectingPicture();
    host_.Log(QStringLiteral("CONNECT V2: [StartVPN], Before Connect"));

    // Up to five attempts. A logout or the program's end stops the connect:
    // nothing to report.
    int r = 0;
    // A result of 0 leads to a disconnect, a one-second wait and another attempt; any non-zero
    // result ends the loop. After five zeros, r is still 0 and the last error is reported.
    for (int attempt = 0; attempt < 5; ++attempt) {
        r = engine_.ConnectOVPN(st_.working_username, st_.working_password, st_.working_proxy_username,
                                st_.working_proxy_password);
        // Here the tunnel may be up, so a cancel also disconnects; after the explicit disconnect
        // below, the check is made with false.
        if (V2Cancelled("ConnectOVPN", true))
            return false;
        if (r != 0)
            break;
        engine_.DisConnectOVPN();
        host_.Delay(1000);
        if (V2Cancelled("ConnectOVPN", false))
            return false;
    }

    // No tunnel after the attempts: the engine's error is told.
    if (r == 0) {
        ReportLastError();
        st_.Connecting2VPN_V2 = false;
        return false;
    }
    if (r < 0) {
        ReportNegative(r, true);
        st_.Connecting2VPN_V2 = false;
        return false;
    }

    // Client information, retried at once while the portal does not answer.
    TakeTunnelAddress();
    host_.Log(QStringLiteral("CONNECT V2: [ConnectedVPN], Connection established, IP: ") + st_.AssignedIP);
    QString reply;
    int s = engine_.SetInfoVelnor(User(), host_.OSText(), QLatin1String(kLongVersion), reply);
    if (V2Cancelled("SetInfoPortal", true))
        return false;
    int retry = 0;
    // Only -255 is retried, at most four more times and with no pause, so SetInfoVelnor runs up to
    // five times. With three -255 results followed by a 1, the log shows Retries = 3.
    while (s == -255 && retry < 4) {
        host_.Log(QStringLiteral("CONNECT V2: [SetInfoPortal RETRY], Retries = ") + QString::number(retry));
        ++retry;
        s = engine_.SetInfoVelnor(User(), host_.OSText(), QLatin1String(kLongVersion), reply);
        if (V2Cancelled("SetInfoPortal", true))
            return false;
    }
    host_.Log(QStringLiteral("CONNECT V2: [SetInfoPortal], Retries = ") + QString::number(retry));

    // Connected only when the portal took the client information.
    bool result = false;
    if (s == 1) {
        st_.StatusMessageConnecting = QStringLiteral("Connection established.");
        result = true;
    } else {
        host_.ErrorMessages(SetInfoFailedMessage(s, QLatin1String(kApplicationTitle), g_.ApplicationName));
    }
    // Both outcomes end with Connecting2VPN_V2 false; Connected2VPN_V2 is true only when
    // SetInfoVelnor returned 1.
    st_.Connected2VPN_V2 = result;
    st_.Connecting2VPN_V2 = false;
    return result;
}
