/*
 * Advances a connect step machine from OpenVPN engine states. Observe queues each distinct state
 * change, and Perform runs the current step once and returns the action the engine must carry out.
 * Waiting steps replay queued states oldest first and stop at the first one that moves the step.
 * Action steps act in one pass and clear the queue when they return an action. Observe must see
 * every state change between passes so that short-lived states are not lost.
 */
#include "client/vpn/connect_steps.h"

namespace ovpn {

void TConnectSteps::Observe(Tovpn_status state) {
    // Only consecutive duplicates are collapsed: CONNECTING, CONNECTING, CONNECTED records two
    // entries, while a state repeated after another is kept.
    if (seen_.isEmpty() || seen_.last() != state)
        seen_.append(state);
}

// Only the four steps that decide on an engine state wait; the others act without looking at it.
bool TConnectSteps::waitsForState() const {
    switch (step_) {
    case TConnectStep::FirstState:
    case TConnectStep::AfterCredentials:
    case TConnectStep::Connecting:
    case TConnectStep::AfterProxyCredentials:
        return true;
    default:
        return false;
    }
}

TConnectAction TConnectSteps::Perform(Tovpn_status current) {
    if (waitsForState()) {
        const TConnectStep before = step_;
        // Each replayed state is removed even if it did not move the step. Once one does, the pass
        // ends with no action and the rest stay queued for the next pass.
        while (!seen_.isEmpty()) {
            performOne(seen_.takeFirst());
            if (step_ != before)
                return TConnectAction::None;
        }
        // When the queue is exhausted without a move, or was empty, the current state gets its
        // turn.
        return performOne(current);
    }
    const TConnectAction a = performOne(current);
    if (a != TConnectAction::None)
        seen_.clear();
    return a;
}

TConnectAction TConnectSteps::performOne(Tovpn_status state) {
    switch (step_) {
    case TConnectStep::FirstState:
        if (state == top_AUTH_REQ)
            step_ = TConnectStep::SendCredentials;
        else if (state == top_CONNECTING)
            step_ = TConnectStep::Connecting;
        else if (state == top_CONNECTED)
            step_ = TConnectStep::Connected;
        return TConnectAction::None;
    // Example: FirstState sees AUTH_REQ and moves here, and the next Perform returns SendAuth
    // while entering AfterCredentials.
    case TConnectStep::SendCredentials:
        step_ = TConnectStep::AfterCredentials;
        return TConnectAction::SendAuth;
    case TConnectStep::AfterCredentials:
        if (state == top_CONNECTING)
            step_ = TConnectStep::Connecting;
        else if (state == top_HTTP_AUTH_REQ)
            step_ = TConnectStep::SendProxyCredentials;
        else if (state == top_AUTH_FAILED || state == top_TLS_FAILED)
            step_ = TConnectStep::Abort;
        return TConnectAction::None;
    case TConnectStep::Connecting:
        if (state == top_HTTPPROXY_RECONNECTING)
            step_ = TConnectStep::Restart;
        else if (state == top_HTTP_AUTH_REQ)
            step_ = TConnectStep::SendProxyCredentials;
        else if (state == top_CONNECTED)
            step_ = TConnectStep::Connected;
        else if (state == top_AUTH_FAILED || state == top_CONNECTERROR || state == top_TLS_FAILED)
            step_ = TConnectStep::Abort;
        else if (state == top_HTTP_AUTH_FAILED)
            step_ = TConnectStep::Stop; // as after proxy credentials
        return TConnectAction::None;
    case TConnectStep::SendProxyCredentials:
        step_ = TConnectStep::AfterProxyCredentials;
        return TConnectAction::SendProxyAuth;
    case TConnectStep::AfterProxyCredentials:
        if (state == top_HTTPPROXY_RECONNECTING)
            step_ = TConnectStep::Restart;
        else if (state == top_CONNECTING)
            step_ = TConnectStep::Connecting;
        else if (state == top_CONNECTED)
            step_ = TConnectStep::Connected;
        else if (state == top_HTTP_AUTH_FAILED)
            step_ = TConnectStep::Stop;
        else if (state == top_AUTH_FAILED)
            step_ = TConnectStep::Abort;
        return TConnectAction::None;
    // After a restart the credentials are sent again, rather than waiting for a first state.
    case TConnectStep::Restart:
        step_ = TConnectStep::SendCredentials;
        return TConnectAction::Restart;
    case TConnectStep::Connected:
        step_ = TConnectStep::Finished;
        // succeeded_ is set only on this path; Stop and Abort also end in Finished without it.
        succeeded_ = true;
        return TConnectAction::Connected;
    case TConnectStep::Stop:
        step_ = TConnectStep::Finished;
        return TConnectAction::Stop;
    case TConnectStep::Abort:
        step_ = TConnectStep::Finished;
        return TConnectAction::Abort;
    // Finished ignores every state and returns None on every later pass.
    case TConnectStep::Finished:
        break;
    }
    return TConnectAction::None;
}

const char* ConnectStepName(TConnectStep s) {
    switch (s) {
    case TConnectStep::FirstState:
        return "first state";
    case TConnectStep::SendCredentials:
        return "send credentials";
    case TConnectStep::AfterCredentials:
        return "after credentials";
    case TConnectStep::Connecting:
        return "connecting";
    case TConnectStep::SendProxyCredentials:
        return "send proxy credentials";
    case TConnectStep::AfterProxyCredentials:
        return "after proxy credentials";
    case TConnectStep::Restart:
        return "restart";
    case TConnectStep::Connected:
        return "connected";
    case TConnectStep::Stop:
        return "stop";
    case TConnectStep::Abort:
        return "abort";
    case TConnectStep::Finished:
        return "finished";
    }
    return "?";
}

} // namespace ovpn
