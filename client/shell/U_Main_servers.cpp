// The server list: filling it, selecting an entry, copying the entry into the
// settings; the reachability test and the proxy switch of the start-up.

#include "client/config/U_parameter.h"
#include "client/connection/internet_proxy.h"
#include "client/connection/reachability.h"
#include "client/connection/server_selection.h"
#include "client/shell/U_Main.h"

#include <QComboBox>
#include <QToolButton>

namespace {

// Only these two start types carry a user and password. Tpst_userpwd_server also names a server,
// so it passes serverFromCommandLine as well.
bool credentialsFromCommandLine(Tprgstarttype t) {
    return t == Tpst_userpwd || t == Tpst_userpwd_server;
}

bool serverFromCommandLine(Tprgstarttype t) {
    return t == Tpst_server || t == Tpst_userpwd_server;
}

} // namespace

// The combo is filled from the list's names and left with no row selected (-1). Nothing is chosen
// until SetSelectedServerIndex runs.
void TForm_Main::SetCBXWithServerlist() {
    Cbx_Serverlist->clear();
    Cbx_Serverlist->addItems(serversel::ServerListNames(Serverlist));
    Cbx_Serverlist->setCurrentIndex(-1);
}

int TForm_Main::GetSelectedServerIndex() const {
    // A server named on the command line counts only until the user picks one in the list. After
    // that, the last selected server's name is looked up. A negative slot means no server is
    // selected.
    const bool cmdServer = serverFromCommandLine(cmd_.PRGCMD_starttype) && !st_.ServerChosenInList;
    return serversel::FindServerSlot(
        Serverlist, serversel::SelectionName(cmdServer, cmd_.PRGCMD_server, Global.lastSelectedServer));
}

void TForm_Main::SetSelectedServerIndex() {
    const int slot = GetSelectedServerIndex();
    if (slot < 0) {
        LogAdd(QStringLiteral("START: [SetSelectedServerIndex], no server selected"));
        return;
    }
    // The slot indexes Serverlist, not the combo. The combo row is found again by exact,
    // case-sensitive name. If no row matches, the index becomes -1 and Cbx_ServerlistChange
    // returns on the empty text.
    const QString name = Serverlist[static_cast<size_t>(slot)].name;
    Cbx_Serverlist->setCurrentIndex(
        Cbx_Serverlist->findText(name, Qt::MatchExactly | Qt::MatchCaseSensitive));
    // This is called directly, so the new selection is copied into Global, saved and the portal
    // loaded from here.
    Cbx_ServerlistChange();
}

void TForm_Main::Cbx_ServerlistChange() {
    const QString name = Cbx_Serverlist->currentText();
    if (name.isEmpty())
        return;
    Global.lastSelectedServer = name;
    SetGlobalFromSelectedServer();
    // A failed save is only logged. The switch to the new server still goes on.
    if (!SaveConfiguration())
        LogAdd(QStringLiteral("START: [Cbx_ServerlistChange], the configuration could not be saved"));
    LogAdd(QStringLiteral("START: [Cbx_ServerlistChange], server = ") + name +
           QStringLiteral(", version = ") + Global.version);
    LoadPortal();
}

void TForm_Main::SetGlobalFromSelectedServer() {
    const int slot = GetSelectedServerIndex();
    if (slot < 0)
        return;
    // The server's values are copied first, so that the credentials are applied on top of them.
    // The working credentials go in and out through w and are written back, because
    // ApplySelectedCredentials may change them.
    serversel::CopyServerToGlobal(Global, Serverlist[static_cast<size_t>(slot)]);
    BtnConnectV2_->hide();
    BtnLogoutDummy_->hide();
    serversel::TWorkingCredentials w{st_.working_username, st_.working_password, st_.working_proxy_username,
                                     st_.working_proxy_password};
    serversel::ApplySelectedCredentials(Global, credentialsFromCommandLine(cmd_.PRGCMD_starttype), w);
    st_.working_username = w.username;
    st_.working_password = w.password;
    st_.working_proxy_username = w.proxyUsername;
    st_.working_proxy_password = w.proxyPassword;
    // The browser's proxy is set last so that it follows the server that was just copied.
    SetWebProxy();
}

void TForm_Main::SetWebProxy() {
    // The browser's proxy: direct for V1 servers and for "none"; the configured
    // proxy for V2 servers with "static". The proxy credentials are given when
    // the proxy asks (the portal browser counts the answers).
    if (browser_)
        browser_->SetWebProxy();
}

bool TForm_Main::TestServerConnection(int& portIndex) {
    // portIndex is only an output here. SystemStartup stores it in Global.port when the test
    // succeeds.
    return reach_->TestServerConnection(Global, st_.working_proxy_username, st_.working_proxy_password,
                                        portIndex);
}

void TForm_Main::SetInternetProxyOffOn() {
    // This calls the free function, not this member, and only logs its result.
    const TInternetProxyResult r = ::SetInternetProxyOffOn();
    LogAdd(QStringLiteral("PROXY: [SetInternetProxyOffOn], ") + r.detail);
}
