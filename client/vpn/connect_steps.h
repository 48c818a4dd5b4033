#pragma once
// The step machine of ConnectOVPN: which step is current and what the engine has
// to do for it, given the engine state. Pure; the engine (or a unit test with a
// scripted console) performs the returned actions.

#include "client/vpn/ovpn_types.h"

#include <QList>

namespace ovpn {

enum class TConnectStep {
    FirstState,
    SendCredentials,
    AfterCredentials,
    Connecting,
    SendProxyCredentials,
    AfterProxyCredentials,
    Restart,
    Connected,
    Stop,
    Abort,
    Finished
};

enum class TConnectAction {
    None,          // wait for the state to change
    SendAuth,      // OMan_Auth(username, passwort)
    SendProxyAuth, // OMan_AuthHTTPProxy(http_user, http_password)
    Restart,       // DisConnectOVPN, wait 3000 ms, StartOVPNService, the four start commands
    Connected,     // VelnorConnected := true; finished with success
    Stop,          // finished, OpenVPN left running
    Abort          // DisConnectOVPN; finished
};

// The engine reports every state change the console causes (Observe); a pass
// (Perform) of a step that waits for a state looks at those changes oldest
// first, so a state that lasted only between two passes (CONNECTING followed at
// once by CONNECTED) is not missed. Without recorded changes the current state
// counts. Changes recorded before a step's action are dropped when the action
// is returned: they belong to the time before it.
class TConnectSteps {
public:
    void Observe(Tovpn_status state);
    // Performs the current step and moves on; a step whose conditions do not
    // hold stays current.
    TConnectAction Perform(Tovpn_status current);
    TConnectStep Current() const { return step_; }
    bool Finished() const { return step_ == TConnectStep::Finished; }
    bool Succeeded() const { return succeeded_; }

private:
    TConnectAction performOne(Tovpn_status state);
    bool waitsForState() const;

    QList<Tovpn_status> seen_;
    TConnectStep step_ = TConnectStep::FirstState;
    bool succeeded_ = false;
};

const char* ConnectStepName(TConnectStep s);

} // namespace ovpn
