#pragma once
// The OpenVPN command line the client asks the launcher to run, built piece by
// piece in a fixed order:
//   --config <serverfile> --remote <host> --port <port> --proto tcp-client|udp
//   [--http-proxy <host> <port> auto] --log-append "<log>" --ip-win32 adaptive
//   --tls-cipher "<ciphers>" --management 127.0.0.1 <port> stdin
// Every value taken from the configuration or a server entry is quoted with
// OpenVPN's rules, so that it stays one argument; a value that cannot be carried
// that way (line break, NUL) or that OpenVPN would read as an option of its own
// (a leading "-") is refused.

#include <QString>
#include <QStringList>

namespace ovpn {

inline constexpr char kDefaultTlsCipher[] = "DEFAULT:@SECLEVEL=0";

struct TOvpnLaunchSettings {
    QString serverfile;        // configuration file name inside config_path
    QString vpnServerDNSIP;    // VPN server host
    QString defaultServerHost; // used when vpnServerDNSIP is empty
    int port = 0;              // index into serverPorts / serverProtocols
    QStringList serverPorts{QStringLiteral("1194"), QStringLiteral("80"), QStringLiteral("443")};
    QStringList serverProtocols{QStringLiteral("TCP"), QStringLiteral("TCP"), QStringLiteral("TCP")};
    QString use_proxy; // "static" adds --http-proxy
    QString proxy_name;
    QString proxy_port;
    bool extended_logging = false;
    QString ApplicationDataPath; // the log is <ApplicationDataPath>/openvpn.log
    QString used_tls_cipher;     // empty reads as kDefaultTlsCipher
    int vpnMgmtConsolePort = 3334;
};

struct TCmdLineResult {
    bool ok = false;
    QString cmdline;
    QString error; // why a value was refused
};

TCmdLineResult BuildOvpnCommandLine(const TOvpnLaunchSettings& s);

// The log file the command line names: <ApplicationDataPath>/openvpn.log when
// extended logging is on, else empty.
QString OvpnLogFile(const TOvpnLaunchSettings& s);

} // namespace ovpn
