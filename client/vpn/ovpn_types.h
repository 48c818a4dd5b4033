#pragma once
// The VPN engine's state record, read by the connection state machine, the portal
// exchange and the status display.

#include <QString>
#include <cstdint>

enum Tovpn_status : uint8_t {
    top_NIL = 0,
    top_HOLD_RELEASE,
    top_AUTH_REQ,
    top_HTTP_AUTH_REQ,
    top_AUTH_FAILED,
    top_HTTP_AUTH_FAILED,
    top_CONNECTING,
    top_CONNECTED,
    top_CONNECTERROR,
    top_CONNECTTIMEOUT,
    top_TLS_FAILED,
    top_HTTPPROXY_RECONNECTING
};

enum Tovpn_error : uint8_t {
    teop_NONE = 0,
    teop_CONN_RESET,
    teop_CONNECTERROR,
    teop_AUTH_FAILURE,
    teop_HTTP_AUTH_FAILURE,
    teop_CONNECTTIMEOUT,
    teop_TLS_FAILURE
};

struct tOVPN {
    Tovpn_status state = top_NIL;
    Tovpn_error lasterror = teop_NONE;
    QString LastReturn;     // the last console line received
    QString CMD_Response;   // the last line with "SUCCESS" outside the other categories
    QString State_LastResp; // the last ">STATE" line
    QString ReceiveConsole; // the last line; cleared before each command
};

// "top_CONNECTED", "teop_AUTH_FAILURE", ... for log lines and test messages.
const char* OvpnStatusName(Tovpn_status s);
const char* OvpnErrorName(Tovpn_error e);
