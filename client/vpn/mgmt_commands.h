#pragma once
// Commands for the management console. Credential commands:  Values are quoted and escaped
// with OpenVPN's rules, so that a user name or password cannot end the command
// or add another one: username "Auth" "<value>" / password "Auth" "<value>".
// A value with CR, LF or NUL, or longer than OpenVPN takes (255 bytes), is
// refused.

#include <QString>
#include <optional>
#include <utility>

namespace ovpn {

inline constexpr int kMaxConsoleValueBytes = 255;

// type is "Auth" or "HTTP Proxy". Returns the username and the password line.
std::optional<std::pair<QString, QString>> BuildCredentialCommands(const QString& type, const QString& user,
                                                                   const QString& password,
                                                                   QString* error = nullptr);

// Whether a value can be sent as a credential (see above).
bool CredentialValueAcceptable(const QString& value, QString* error = nullptr);

// A command line for the service or the console must be one line: no CR, LF or
// NUL (a value from the portal could otherwise add a command).
bool IsSingleLineCommand(const QString& cmd);

} // namespace ovpn
