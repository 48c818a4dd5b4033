/*
 * Defines the V2 cancel flag, false at start, and the device-flag reset. Counters, temporary
 * addresses and ActiveConnection are left as they are.
 */
#include "client/connection/main_state.h"

bool CancelConnect2VPN = false;

void TMainState::ClearDeviceFlags() {
    RouteAdded = false;
    VPNNetworkRouteAdded = false;
    VCOMLanConnected = false;
    VUSBoverIPPresent = false;
    VBrixlaneactive = false;
    VBrixlaneState = 0;
}
