#pragma once
// What the user is told when a connect fails: the texts for the VPN engine's
// reasons (lasterror) and for negative connect results.

#include "client/vpn/ovpn_types.h"

#include <QString>

namespace connectflow {

// The message for a connect that returned 0, by the engine's lasterror; empty
// for reasons without a message (none, a connection reset).
QString LastErrorMessage(Tovpn_error e, const QString& applicationTitle, const QString& applicationName);
// Whether that reason also resets the client (SystemReset) rather than showing
// the browser page again.
bool LastErrorResets(Tovpn_error e);

// The message for a negative connect result (starting or controlling OpenVPN
// failed). -6 has its own text only in the V2 flow.
QString NegativeResultMessage(int result, bool v2, const QString& applicationName,
                              const QString& applicationTitle, int mgmtConsolePort,
                              const QString& ovpnErrMsg);

// "<title> could not send the client information to the <name> server." + CR LF
// + the firewall hint when the portal did not answer (-255).
QString SetInfoFailedMessage(int result, const QString& applicationTitle, const QString& applicationName);

inline constexpr char kMsgNoCredentials[] = "You checked the option to start automatically after "
                                            "programstart, but you have not specified a user and/or "
                                            "password.\r\nPlease type in a valid username and password.";
inline constexpr char kMsgPagesTimeout[] =
    "The server pages could not be loaded in the expected time.\r\nPlease try again later!";

// The tunnel address: from an ASSIGN_IP state line, where OpenVPN first reports
// it, else the fourth field of a CONNECTED,SUCCESS line, which carries the same
// address.
QString TunnelAddressFromState(const QString& stateLine);

} // namespace connectflow
