/*
 * Turns the client's argument list into option flags and values, and separately reads the
 * debugging port. Both functions scan the whole list, so a repeated option keeps its last
 * occurrence.
 */
#include "client/shell/prg_commandline.h"

namespace {

bool hasPrefix(const QString& lowered, const char* prefix) {
    return lowered.startsWith(QLatin1String(prefix));
}

} // namespace

// A user adds 1 and a server adds 2, so both together give Tpst_userpwd_server (3).
Tprgstarttype PrgStartType(const QString& user, const QString& server) {
    if (!user.isEmpty() && !server.isEmpty())
        return Tpst_userpwd_server;
    if (!user.isEmpty())
        return Tpst_userpwd;
    if (!server.isEmpty())
        return Tpst_server;
    return Tpst_NONE;
}

TPrgCommandLine ParsePrgCommandLine(const QStringList& args) {
    TPrgCommandLine cmd;
    for (const QString& arg : args) {
        const QString lowered = arg.toLower();
        if (lowered == QLatin1String("s"))
            cmd.PRGCMD_StartSilent = true;
        else if (lowered == QLatin1String("c"))
            cmd.PRGCMD_Connect = true;
        else if (hasPrefix(lowered, "u:"))
            cmd.PRGCMD_User = arg.mid(2);
        else if (hasPrefix(lowered, "p:"))
            cmd.PRGCMD_password = arg.mid(2);
        else if (hasPrefix(lowered, "l:"))
            cmd.PRGCMD_server = arg.mid(2);
    }
    cmd.PRGCMD_starttype = PrgStartType(cmd.PRGCMD_User, cmd.PRGCMD_server);
    return cmd;
}

int ParseDebugPort(const QStringList& args) {
    int port = 0;
    for (const QString& arg : args) {
        if (!hasPrefix(arg.toLower(), "d:"))
            continue;
        bool ok = false;
        const int value = arg.mid(2).toInt(&ok);
        // Each d: argument overwrites the result, so an invalid later one turns the port off:
        // "d:9222 d:x" gives 0, while "d:x d:9222" gives 9222.
        port = (ok && value > 0 && value <= 65535) ? value : 0;
    }
    return port;
}
