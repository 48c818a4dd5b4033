#pragma once
// The client's command line: "s" (start silent), "c" (connect once the start
// page is loaded), "u:" user, "p:" password, "l:" server entry, and "d:" the
// browser's remote debugging port (read by the program entry before any window).

#include <QString>
#include <QStringList>

enum Tprgstarttype { Tpst_NONE = 0, Tpst_userpwd = 1, Tpst_server = 2, Tpst_userpwd_server = 3 };

struct TPrgCommandLine {
    bool PRGCMD_StartSilent = false;
    bool PRGCMD_Connect = false;
    QString PRGCMD_User;
    QString PRGCMD_password;
    QString PRGCMD_server;
    Tprgstarttype PRGCMD_starttype = Tpst_NONE;
};

// args: the arguments after the program name. Each argument is tested in lower
// case against "s", "c", "u:", "p:", "l:" in this order and the first match
// decides; values are taken from the argument as written, from its third
// character on. A prefix only counts at the start of the argument, so a value
// that happens to contain another prefix ("p:abu:1") stays with its own.
TPrgCommandLine ParsePrgCommandLine(const QStringList& args);

// The start type for a user name and a server name (a password alone does not
// change it).
Tprgstarttype PrgStartType(const QString& user, const QString& server);

// The remote debugging port of the browser: the number after the last "d:"
// argument; 0 (off) when there is none or it is not a port number.
int ParseDebugPort(const QStringList& args);
