#pragma once
// The OpenVPN configuration file a user asks the launcher to run is the user's
// own, but OpenVPN runs as root: every directive is checked against an
// allow-list and the file is rewritten into a private copy that OpenVPN reads
// instead of the user's file.
//
//  - Allowed: the directives of a client configuration that neither run
//    programs, load code, nor read or write files by name (see kAllowed in the
//    source). "management-hold" and "management-query-passwords" are allowed;
//    every other management directive, "config", "script-security", "up",
//    "down", "plugin", "*-verify", "client-connect", "learn-address",
//    "route-up", "ipchange", "setenv", "dev-node", "cd", "log", "status",
//    "engine", "providers", ... are not, nor any directive the launcher does not
//    know.
//  - Key and certificate files ("ca", "cert", "key", "tls-auth", "tls-crypt",
//    "tls-crypt-v2", "dh", "extra-certs", "crl-verify", "pkcs12") are read by the
//    launcher through a reader the caller supplies (which checks where the file
//    lies and reads it with the user's rights) and inlined, so OpenVPN opens no
//    file of the user's by name and a swap after the check cannot matter.
//  - Windows-only directives ("ip-win32", "route-method", "block-outside-dns",
//    ...) are dropped: OpenVPN on Linux would refuse to start with them.
//  - Lines longer than 255 bytes are refused (OpenVPN would cut them into two
//    directives), as are NUL characters and unclosed inline blocks.
// The copy holds every kept directive re-quoted with OpenVPN's rules, so OpenVPN
// reads exactly what was checked.

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <functional>
#include <optional>

namespace launcher {

inline constexpr int kMaxConfigBytes = 1 << 20;

// Reads a referenced file (path as written in the configuration); nullopt with a
// reason when it is refused or unreadable.
using TReferencedFileReader = std::function<std::optional<QByteArray>(const QString& path, QString* error)>;

struct TConfigCheckResult {
    bool ok = false;
    QByteArray text;     // the private copy (UTF-8)
    QString error;       // why the file was refused, with its line number
    QStringList dropped; // Windows-only directives left out
};

TConfigCheckResult CheckAndRewriteConfig(const QByteArray& content, const TReferencedFileReader& readFile);

} // namespace launcher
