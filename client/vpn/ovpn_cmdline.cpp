/*
 * Builds the OpenVPN option string from the launch settings and passes each value from the
 * configuration or a server entry through value(), which quotes it or records why it was refused.
 * BuildOvpnCommandLine stops at the first refusal, leaving ok false, cmdline empty and error
 * naming the field. OvpnLogFile supplies the log path, which is empty when extended logging is
 * off.
 */
#include "client/vpn/ovpn_cmdline.h"

#include "platform/linux/launcher/protocol/ovpn_quote.h"

#include <optional>

namespace ovpn {

namespace {

// A value quoted for the option string; refused when it cannot stay one
// argument or would read as an option.
std::optional<QString> value(const QString& name, const QString& v, bool alwaysQuote, bool noLeadingDash,
                             QString& error) {
    // A line break or NUL would split the value into several arguments or cut the option string
    // short, so it is refused before any quoting.
    if (HasLineBreakOrNul(v)) {
        error = name + QStringLiteral(" contains a line break or NUL character");
        return std::nullopt;
    }
    // With noLeadingDash, any leading '-' is refused (used for file, host and port values);
    // otherwise only a leading "--" is refused, so a value such as a cipher list may begin with a
    // single dash.
    if (noLeadingDash ? v.startsWith(QLatin1Char('-')) : v.startsWith(QLatin1String("--"))) {
        error = name + QStringLiteral(" begins with '-' and would read as an OpenVPN option");
        return std::nullopt;
    }
    // alwaysQuote forces quotes for the log path and the cipher list; the other values are quoted
    // only when they need it.
    return alwaysQuote ? QuoteArg(v) : QuoteArgIfNeeded(v);
}

} // namespace

QString OvpnLogFile(const TOvpnLaunchSettings& s) {
    if (!s.extended_logging)
        return QString();
    QString dir = s.ApplicationDataPath;
    // Trailing slashes are trimmed, but a lone "/" is kept: "/data//" gives "/data/openvpn.log",
    // while "/" gives "//openvpn.log".
    while (dir.endsWith(QLatin1Char('/')) && dir.size() > 1)
        dir.chop(1);
    return dir + QStringLiteral("/openvpn.log");
}

TCmdLineResult BuildOvpnCommandLine(const TOvpnLaunchSettings& s) {
    TCmdLineResult r;
    QString& err = r.error;

    const auto config = value(QStringLiteral("serverfile"), s.serverfile, false, true, err);
    if (!config)
        return r;
    QString cmd = QStringLiteral("--config ") + *config;

    // An empty vpnServerDNSIP falls back to defaultServerHost; the chosen host is checked by the
    // same rules either way.
    const QString host = s.vpnServerDNSIP.isEmpty() ? s.defaultServerHost : s.vpnServerDNSIP;
    const auto remote = value(QStringLiteral("vpnServerDNSIP"), host, false, true, err);
    if (!remote)
        return r;
    cmd += QStringLiteral(" --remote ") + *remote;

    // port is an index that must fit both lists. With the three default entries only 0 to 2 pass,
    // and port 1 yields "--port 80 --proto tcp-client"; any protocol other than exactly "UDP"
    // becomes tcp-client.
    if (s.port < 0 || s.port >= s.serverPorts.size() || s.port >= s.serverProtocols.size()) {
        err = QStringLiteral("port index %1 is outside the port list").arg(s.port);
        return r;
    }
    cmd += QStringLiteral(" --port ") + s.serverPorts.at(s.port);
    cmd += s.serverProtocols.at(s.port) == QLatin1String("UDP") ? QStringLiteral(" --proto udp")
                                                                : QStringLiteral(" --proto tcp-client");

    if (s.use_proxy == QLatin1String("static")) {
        const auto proxyHost = value(QStringLiteral("proxy_name"), s.proxy_name, false, true, err);
        if (!proxyHost)
            return r;
        const auto proxyPort = value(QStringLiteral("proxy_port"), s.proxy_port, false, true, err);
        if (!proxyPort)
            return r;
        cmd += QStringLiteral(" --http-proxy ") + *proxyHost + QLatin1Char(' ') + *proxyPort +
               QStringLiteral(" auto");
    }

    // The --log-append option is always emitted; with extended logging off, its value is built
    // from an empty path.
    const auto log = value(QStringLiteral("log file"), OvpnLogFile(s), true, false, err);
    if (!log)
        return r;
    cmd += QStringLiteral(" --log-append ") + *log;
    cmd += QStringLiteral(" --ip-win32 adaptive");

    const QString ciphers =
        s.used_tls_cipher.isEmpty() ? QString::fromLatin1(kDefaultTlsCipher) : s.used_tls_cipher;
    const auto cipher = value(QStringLiteral("tls_cipher"), ciphers, true, false, err);
    if (!cipher)
        return r;
    cmd += QStringLiteral(" --tls-cipher ") + *cipher;

    if (s.vpnMgmtConsolePort < 1 || s.vpnMgmtConsolePort > 65535) {
        err = QStringLiteral("management port %1 is not a TCP port").arg(s.vpnMgmtConsolePort);
        return r;
    }
    cmd += QStringLiteral(" --management 127.0.0.1 ") + QString::number(s.vpnMgmtConsolePort) +
           QStringLiteral(" stdin");

    r.ok = true;
    r.cmdline = cmd;
    return r;
}

} // namespace ovpn
