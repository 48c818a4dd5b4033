/*
 * Turns a connection status or an error code into its enumerator's name for logs and diagnostics;
 * an unlisted value gets a placeholder name.
 */
#include "client/vpn/ovpn_types.h"

// Returns a string literal, so the pointer stays valid for the whole program and must not be
// freed.
const char* OvpnStatusName(Tovpn_status s) {
    switch (s) {
    case top_NIL:
        return "top_NIL";
    case top_HOLD_RELEASE:
        return "top_HOLD_RELEASE";
    case top_AUTH_REQ:
        return "top_AUTH_REQ";
    case top_HTTP_AUTH_REQ:
        return "top_HTTP_AUTH_REQ";
    case top_AUTH_FAILED:
        return "top_AUTH_FAILED";
    case top_HTTP_AUTH_FAILED:
        return "top_HTTP_AUTH_FAILED";
    case top_CONNECTING:
        return "top_CONNECTING";
    case top_CONNECTED:
        return "top_CONNECTED";
    case top_CONNECTERROR:
        return "top_CONNECTERROR";
    case top_CONNECTTIMEOUT:
        return "top_CONNECTTIMEOUT";
    case top_TLS_FAILED:
        return "top_TLS_FAILED";
    case top_HTTPPROXY_RECONNECTING:
        return "top_HTTPPROXY_RECONNECTING";
    }
    // Reached only for a value outside the listed enumerators, such as one cast from an integer.
    return "top_?";
}

const char* OvpnErrorName(Tovpn_error e) {
    switch (e) {
    case teop_NONE:
        return "teop_NONE";
    case teop_CONN_RESET:
        return "teop_CONN_RESET";
    case teop_CONNECTERROR:
        return "teop_CONNECTERROR";
    case teop_AUTH_FAILURE:
        return "teop_AUTH_FAILURE";
    case teop_HTTP_AUTH_FAILURE:
        return "teop_HTTP_AUTH_FAILURE";
    case teop_CONNECTTIMEOUT:
        return "teop_CONNECTTIMEOUT";
    case teop_TLS_FAILURE:
        return "teop_TLS_FAILURE";
    }
    // The same fallback for an unlisted error code.
    return "teop_?";
}
