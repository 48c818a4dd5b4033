#pragma once
// The server list and its selection rules: which names the list shows, which
// entry a name selects, and what selecting an entry copies into the settings.

#include "client/config/U_parameter.h"

#include <QString>
#include <QStringList>

namespace serversel {

// The names of the used slots, in slot order (SetCBXWithServerlist).
QStringList ServerListNames(const tServerList& servers);

// The name that decides the selection: the server named on the command line
// while it is in force, else the last selected one.
QString SelectionName(bool commandLineServerInForce, const QString& prgcmdServer,
                      const QString& lastSelectedServer);

// The first slot 0..63 whose name equals name exactly (case-sensitive); -1 for
// an empty name or no match.
int FindServerSlot(const tServerList& servers, const QString& name);

// SetGlobalFromSelectedServer, the settings part: the entry's account, host,
// check address, certificates, cipher, web port and version copied into g.
void CopyServerToGlobal(tGlobal& g, const tServer& server);

struct TWorkingCredentials {
    QString username;
    QString password;
    QString proxyUsername;
    QString proxyPassword;
};
// The credentials part: without credentials on the command line the account of
// the selected server is used; configured proxy credentials replace the
// working ones when they are not empty.
void ApplySelectedCredentials(const tGlobal& g, bool credentialsFromCommandLine, TWorkingCredentials& w);

} // namespace serversel
