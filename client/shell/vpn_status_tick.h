#pragma once
// The VPN part of the one-second status tick: the engine's state record mapped
// onto the client's connection state (VPN_Connect_State), the tray picture, the
// first status panel, the connect panel and the status text. Pure: the main
// window carries out the returned actions.

#include "client/connection/main_state.h"
#include "client/vpn/ovpn_types.h"

#include <QDateTime>
#include <QString>
#include <optional>

struct TVpnTickInput {
    tOVPN engine;     // the engine's state record as it is now
    QString portText; // ServerPorts at the configured port index
    QString ConnectButtonName;
    QString serverVersion; // version of the selected server
    bool dont_show_connectpanel = false;
    QDateTime now;
};

enum class TPanelAction { Unchanged, Show, Hide };

struct TVpnTickResult {
    QString statusText;                 // third line of the connect panel
    std::optional<QString> panel0Text;  // first status panel
    std::optional<int> showTrayPicture; // a changed tray picture to show
    std::optional<int> reportVpnState;  // a changed VPN_Connect_State for the page
    TPanelAction connectPanel = TPanelAction::Unchanged;
    bool stopTimerVelnor = false;
    bool serverListEnabled = false; // server list and settings button
    // Connection reset handling (run after the status line, see the main window).
    std::optional<QString> errorMessage;
    bool clearConnect2VPN = false;
    bool setReloadPortalFlag = false;
    bool clearEngineLastError = false;
};

// "Resolve DNS for ..." and friends from the engine's last ">STATE" line;
// updates assignedIP when the line carries ASSIGN_IP.
QString OpenVPNResponseText(const QString& stateLastResp, const QString& connectButtonName,
                            QString& assignedIP);

// The tunnel address of an ASSIGN_IP state line: the 15 characters that start
// 11 characters after "ASSIGN_IP", up to the first comma; empty without it.
QString ExtractAssignedIP(const QString& stateLine);

// The engine states in which the tick drops the device connection (its flags
// and, for most, the active connection record): the tunnel is gone, so the
// main window deletes the device routes and stops the bridge first.
bool EngineStateDropsDevice(Tovpn_status state);

// One tick. Changes the connection and device fields of st; a connect attempt
// that runs (Connect2Start, Connecting2VPN_V2) leaves the engine's lasterror to
// the connect flow, which reports it itself.
TVpnTickResult VpnStatusTick(const TVpnTickInput& in, TMainState& st);
