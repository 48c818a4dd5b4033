#pragma once
// From a start-up message to what the launcher runs. All checks live here:
//  - the options against the allow-list (launcher_options.h);
//  - the working folder and the configuration file: below
//    <data folder>/ovpn/config of the requester, opened without following
//    links and with the requester's rights (safe_files.h);
//  - the configuration's directives (ovpn_config_check.h), referenced key files
//    read the same way and inlined;
//  - the log file: below the requester's data folder, opened (created when
//    missing, owned by the requester) without following links, or none;
//  - the stdin text (the management password): one non-empty line.
// The plan names the inherited descriptors as /dev/fd/<n>: OpenVPN reads the
// checked copy of the configuration from a memory file, the password from a
// pipe and appends to the log through the descriptor the launcher opened.

#include "platform/linux/launcher/protocol/launcher_message.h"

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <sys/types.h>

namespace launcher {

// Error numbers of the launcher's replies (line 1).
enum TLauncherError : quint32 {
    kErrMalformed = 0x20000001,     // not a start-up message or kill request
    kErrOptionRefused = 0x20000002, // an option outside the allow-list
    kErrPathRefused = 0x20000003,   // working folder or configuration file not in the user's folder
    kErrConfigRefused = 0x20000004, // a directive of the configuration file refused
    kErrLogRefused = 0x20000005,    // log file not in the user's data folder
    kErrBusy = 0x20000006,          // an OpenVPN started by this launcher still runs
    kErrStartFailed = 0x20000007,   // OpenVPN could not be started
    kErrKillRefused = 0x20000008,   // the process was not started through this connection
    kErrNoDataFolder = 0x20000009,  // the requester's data folder is unknown
    kErrNotPermitted = 0x2000000A,  // neither root nor a member of the VPN users group
};

// Descriptor numbers OpenVPN inherits.
inline constexpr int kConfigFd = 3;
inline constexpr int kPasswordFd = 4;
inline constexpr int kLogFd = 5;

struct TRequester {
    uid_t uid = 0;
    gid_t gid = 0;
    pid_t pid = 0;
};

struct TStartPlan {
    QStringList args;      // OpenVPN's arguments (without the program)
    QByteArray configText; // the checked copy
    int logFd = -1;        // owned by the plan's user: close after the start
    QByteArray password;   // wiped by the caller after use
    QStringList notes;     // dropped options and directives, for the log
};

struct TPlanError {
    quint32 code = 0;
    QString text;
};

// dataFolder: the requester's data folder; tapName: the launcher's TAP
// interface. Opens files as the requester.
bool PlanStart(const ovpn::TStartupMessage& msg, const TRequester& who, const QString& dataFolder,
               const QString& tapName, TStartPlan& plan, TPlanError& err);

// The OpenVPN configuration folder below a data folder.
QString ConfigFolderOf(const QString& dataFolder);

// The data folder a start works in. The start message's working folder is the
// configuration folder of the client's data folder (<data folder>/ovpn/config;
// the client's folder may lie below a custom XDG_DATA_HOME, which the launcher
// cannot know). That data folder is used when it is a folder owned by the
// requester and every component of it, from "/", opens with the requester's
// file-system identity without following a link. Otherwise: defaultFolder (the
// home-based folder of the installed mode). note tells the log why, when the
// message's folder was refused, or that it was taken.
QString ChooseDataFolder(const QString& workingFolder, const TRequester& who, const QString& defaultFolder,
                         QString* note);

} // namespace launcher
