#pragma once
// Test runs only: when the environment names a file (DRAVIK_TEST_ENGINE_STATE_FILE),
// the status tick reads the engine's state from that file instead of the engine,
// so that a GUI test can put the client into a state that needs a remote device
// (a device connection) without one. The file holds key=value lines:
//   state=<Tovpn_status number>
//   line=<the last ">STATE" line>
//   route=<device tunnel address>,<device network>   (the device route is set)
// A missing or unreadable file leaves the real engine state in force.

#include "client/connection/main_state.h"
#include "client/vpn/ovpn_types.h"

#include <QString>

struct TTestEngineState {
    tOVPN engine;
    bool route = false;
    QString deviceIp;
    QString deviceNetwork;
};

// Parses the file's text; false when it holds no valid "state".
bool ParseTestEngineState(const QString& text, TTestEngineState& out);
