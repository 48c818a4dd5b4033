/*
 * Helpers over the fixed server table: list the names for display, find a slot by name, and copy a
 * chosen entry into the settings and the working credentials. ApplySelectedCredentials reads
 * login_username and login_password from g, so it sees a newly chosen account only after
 * CopyServerToGlobal has run.
 */
#include "client/connection/server_selection.h"

namespace serversel {

QStringList ServerListNames(const tServerList& servers) {
    QStringList names;
    for (const tServer& s : servers)
        if (!s.IsFree())
            names << s.name;
    return names;
}

QString SelectionName(bool commandLineServerInForce, const QString& prgcmdServer,
                      const QString& lastSelectedServer) {
    return commandLineServerInForce ? prgcmdServer : lastSelectedServer;
}

int FindServerSlot(const tServerList& servers, const QString& name) {
    if (name.isEmpty())
        return -1;
    // For duplicate names the lowest slot wins.
    for (int i = 0; i < kServerSlots; ++i)
        if (servers[static_cast<size_t>(i)].name == name)
            return i;
    return -1;
}

void CopyServerToGlobal(tGlobal& g, const tServer& s) {
    g.serverfile = s.serverfile;
    g.login_username = s.username;
    g.login_password = s.password;
    g.vpnServerDNSIP = s.servername;
    g.vpnServerCheckIP = s.checkip;
    g.vpnServercertificate = s.certificate;
    g.vpnServerca_cert = s.ca_cert;
    g.used_tls_cipher = s.tls_cipher;
    g.webport = s.webport;
    g.version = s.version;
}

void ApplySelectedCredentials(const tGlobal& g, bool credentialsFromCommandLine, TWorkingCredentials& w) {
    // With command-line credentials nothing changes here, not even the proxy credentials.
    if (credentialsFromCommandLine)
        return;
    w.username = g.login_username;
    w.password = g.login_password;
    // An empty configured proxy value keeps the previous working value instead of clearing it.
    if (!g.proxy_username.isEmpty())
        w.proxyUsername = g.proxy_username;
    if (!g.proxy_password.isEmpty())
        w.proxyPassword = g.proxy_password;
}

} // namespace serversel
