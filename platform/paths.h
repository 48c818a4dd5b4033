#pragma once
// Program and data folders, and the fixed system locations of the Linux mapping.

#include <QString>
#include <sys/types.h>

namespace platform {

// Folder of the running executable, without trailing separator.
QString ProgramFolder();
// Base name of the running executable ("Dravik", "Velnorserv").
QString ProgramBaseName();

// The data folder: installed mode "all" -> /var/lib/<installedPath>, otherwise
// $XDG_DATA_HOME/<installedPath> (default ~/.local/share/<installedPath>).
// installedPath is the relative form, e.g. "Quenlar/Dravik"; the registry-style
// "\Quenlar\Dravik" is accepted and converted.
QString DataFolder(const QString& installedMode, const QString& installedPath);
// The same for another user (the launcher checks a requester's files): the
// per-user folder is below that user's home from the password database.
QString DataFolderOfUser(uid_t uid, const QString& installedMode, const QString& installedPath);

// "\Quenlar\Dravik" -> "Quenlar/Dravik" (separators turned, leading ones dropped).
// Empty, "." and ".." components are dropped, so the result never leaves the
// folder it is appended to.
QString RelativeInstalledPath(const QString& designed);

// Folder in which the virtual COM ports appear as COM<n> links: <data folder>/vcom.
QString VcomFolder(const QString& dataFolder);

} // namespace platform
