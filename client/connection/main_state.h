#pragma once
// The main window's state as plain data: lifecycle flags, the connection state
// of the client, and the device connection flags of the portal exchange. The
// main window owns one TMainState; the status tick, the connection state
// machine and the portal exchange read and change it. The browser's own flags
// live in TBrowserState (client/browser).

#include <QDateTime>
#include <QString>
#include <QStringList>

// What the portal says about the active device connection.
struct tActiveConnection {
    QString vpn_client_ip;
    QString vpn_device_ip;
    QString vpn_device_network;
    QString vpn_device_netmask;
    QString vpn_device_address;
    QString vpn_server_ip;
    bool l2overl3_enabled = false;
    int l2overl3_partnerport = 0;
    int l2overl3_filtertyp = 0;
    QString l2overl3_filtertxt;
    int extendedroutes_num = 0;
    QString main_routenet_cmd;
    QString main_routekelbo_cmd;
    QStringList extendedroutes_list;
    QStringList extendedroutes_list_cmdadd;
    QStringList extendedroutes_list_cmddel;
};

// VPN_Connect_State values.
enum : int {
    kVpnNotConnected = 0,
    kVpnConnecting = 1,
    kVpnAuthRequested = 2,
    kVpnTunnelUp = 3,
    kVpnDeviceConnected = 4,
    kVpnConnectFailed = 254,
    kVpnAuthFailed = 255
};

struct TMainState {
    // ---- lifecycle ----------------------------------------------------------
    bool FCanClose = false;       // the window may really close (the browser is gone)
    bool FClosing = false;        // the browser close has been requested
    bool Closeinprogress = false; // the shutdown sequence has started
    bool SystemStarted = false;   // the first show has been handled
    QString working_username;
    QString working_password;
    QString working_proxy_username;
    QString working_proxy_password;
    QString CertDir;
    // The user picked a server in the list: from then on the list's selection
    // decides, not the server named on the command line.
    bool ServerChosenInList = false;

    // ---- connection -----------------------------------------------------------
    bool Connect2VPN = false;       // V1: the user wants the tunnel
    bool FlagConnect2VPN = false;   // V1: the tunnel has been built for Connect2VPN
    bool Connect2Start = false;     // V1: a connect attempt runs
    bool Connecting2VPN_V2 = false; // V2: a connect attempt runs
    bool Connected2VPN_V2 = false;  // V2: the tunnel is up and the portal knows the client
    bool connected = false;         // the engine reports top_CONNECTED
    int VPN_Connect_State = kVpnNotConnected;
    int Old_VPN_Connect_State = kVpnNotConnected; // last value reported to the page
    int NewIconState = 0;                         // tray picture wanted
    int OldIconState = 0;                         // tray picture shown
    QString AssignedIP;
    QString OpenVPNResponseStr;
    QString StatusMessageConnecting;
    QDateTime ConnectStartTime;
    int starttimer = 0;

    // ---- device connection (portal exchange) ------------------------------------
    bool RouteAdded = false;
    bool VPNNetworkRouteAdded = false;
    bool VCOMLanConnected = false;
    bool VUSBoverIPPresent = false;
    bool VBrixlaneactive = false;
    int VBrixlaneState = 0;
    int VelnorConnectErrorCount = 0;
    QString VUSBoverIP_TMP_IP;
    QString VUSBoverIP_TMP_PORT;
    QString VRS_COM_TMP_LAN_IP;
    QString VRS_COM_TMP_ACTIVE;
    int VSERVICES_CONNECT = 1;
    bool FlagConnectUoIP = false;
    bool FlagConnectVCOMLan = false;
    tActiveConnection ActiveConnection;

    // Clears the route, virtual COM, USB-over-IP and bridge flags.
    void ClearDeviceFlags();
    // ResetInfoVelnor: the active connection record emptied.
    void ResetInfoVelnor() { ActiveConnection = tActiveConnection{}; }
};

// Asks a running V2 connect loop to stop.
extern bool CancelConnect2VPN;
