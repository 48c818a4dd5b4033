#pragma once
// The option string of a start-up message, parsed with OpenVPN's quoting rules
// into arguments and checked against an allow-list of exactly the options the
// client builds:
//   --config <file>                       required, once
//   --remote <host>                       required, once
//   --port <1..65535>                     required, once
//   --proto tcp-client|udp                required, once
//   --http-proxy <host> <port> auto       optional, once
//   --log-append <file or "">             optional, once ("" = no log)
//   --ip-win32 <method>                   optional, once; Windows-only, dropped
//   --tls-cipher <list>                   optional, once
//   --management 127.0.0.1 <port> stdin   required, once
// Anything else - an unknown option, a repeated one, a wrong number of values, a
// value that OpenVPN would read as an option ("--" prefix), a line break or a
// comment - refuses the whole request.

#include <QString>
#include <QStringList>
#include <optional>

namespace launcher {

struct TLaunchOptions {
    QString config; // as given: relative to the working folder, or absolute
    QString remote;
    QString port;
    QString proto;
    bool useProxy = false;
    QString proxyHost;
    QString proxyPort;
    QString logFile; // empty: no log
    QString tlsCipher;
    QString managementPort;
};

std::optional<TLaunchOptions> ParseLaunchOptions(const QString& options, QString* error = nullptr);

} // namespace launcher
