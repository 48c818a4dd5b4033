#pragma once
// The management console's line classifier and state rules, as a pure function
// over the engine state. The engine feeds every received line through it and
// carries out the returned action.

#include "client/vpn/ovpn_types.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

namespace ovpn {

// Engine flags the rules read and change.
struct TConsoleFlags {
    bool UserConnectInProgress = false; // ConnectOVPN runs
    bool VelnorConnected = false;       // ConnectOVPN reached "connected"
    bool HTTPAuthRequestNeeded = false; // OpenVPN asked for proxy credentials
};

struct TConsoleLineResult {
    // The line asks to stop OpenVPN (DoInterruptOVPN). Its effects on the state
    // (VelnorConnected cleared, state top_NIL) are already applied, so that the
    // rules after it see them; the engine stops the process.
    bool interrupt = false;
};

// One received line, trailing CR and LF already removed:
//   ReceiveConsole := line; classify by the message's prefix (first that applies):
//   ">HOLD:", "ERROR: the ", ">STATE:" (state rules in order, over the record's
//   state name and description), ">PASSWORD:" (the quoted credential type of
//   "Need '...'" / "Verification Failed: '...'"), "SUCCESS:", and the answer
//   line of "state" ("<time>,CONNECTED,SUCCESS,..."); then LastReturn := line.
// Text inside other messages (>ECHO:, >LOG:, >INFOMSG:, a failure reason, an
// auth token) comes from the server and never moves the state.
// A ">PASSWORD:Verification Failed" line that names 'HTTP Proxy' is a proxy
// failure (top_HTTP_AUTH_FAILED / teop_HTTP_AUTH_FAILURE during a connect), not a
// failed VPN login. After the eight state rules a ninth: "RECONNECTING,HTTP
// proxy error" during a connect in which OpenVPN asked for proxy credentials is
// the proxy refusing them (top_HTTP_AUTH_FAILED / teop_HTTP_AUTH_FAILURE).
TConsoleLineResult ApplyConsoleLine(tOVPN& st, TConsoleFlags& flags, const QString& line);

// The state effects of DoInterruptOVPN (DisConnectOVPN + StopOVPNService):
// VelnorConnected cleared, state top_NIL.
void ApplyInterruptEffects(tOVPN& st, TConsoleFlags& flags);

// Splits console bytes into lines. OpenVPN's "ENTER PASSWORD:" prompt comes
// without a line end; at the start of a line it is handed out as a line of its
// own at once (not joined to the next line). Backspace removes the preceding character of the line
// being received (line editing). A line longer than the limit without line end
// is dropped and counted.
class TLineSplitter {
public:
    explicit TLineSplitter(int lineLimit = 2048, bool passwordPrompt = false)
        : limit_(lineLimit), prompt_(passwordPrompt) {}
    // Appends bytes and returns the complete lines (UTF-8, CR and LF removed).
    QStringList Feed(const QByteArray& bytes);
    void Clear() {
        pending_.clear();
        discarding_ = false;
    }
    int DroppedLines() const { return dropped_; }

private:
    QByteArray pending_;
    int limit_;
    bool prompt_;
    int dropped_ = 0;
    bool discarding_ = false;
};

} // namespace ovpn
