#pragma once
// File access of the launcher on behalf of a requester. Two rules together:
//  - where: a path must lie below a given folder, written without ".", ".." or
//    empty components, and is opened one component at a time with O_NOFOLLOW,
//    so no symbolic link below that folder is followed;
//  - whose rights: while the launcher opens a requester's files it takes on the
//    requester's file-system identity (fsuid, fsgid, supplementary groups), so
//    the kernel refuses what the requester could not open.

#include <QByteArray>
#include <QString>
#include <optional>
#include <sys/types.h>
#include <vector>

namespace launcher {

// Takes on a user's file-system identity until destroyed. The launcher is
// single-threaded, which makes the process-wide group switch safe.
class TActAsUser {
public:
    TActAsUser(uid_t uid, gid_t gid);
    ~TActAsUser();
    TActAsUser(const TActAsUser&) = delete;
    TActAsUser& operator=(const TActAsUser&) = delete;
    bool ok() const { return ok_; }

private:
    bool switched_ = false;
    bool ok_ = false;
    std::vector<gid_t> savedGroups_;
};

// "/a/b" + "c/d" -> "/a/b/c/d"; an absolute path stays as it is.
QString JoinPath(const QString& folder, const QString& path);

// True when path is absolute, has no ".", ".." or empty components and lies
// below base (or is base itself when allowEqual).
bool IsPathBelow(const QString& base, const QString& path, bool allowEqual);

// Opens path (which must satisfy IsPathBelow(base, path, ...)) with the given
// flags; base itself is opened normally, every component after it with
// O_NOFOLLOW. Intermediate components must be directories. With O_CREAT a
// missing final file is created with the mode. Returns the descriptor
// (close-on-exec) or -1 with a reason.
int OpenBelow(const QString& base, const QString& path, int flags, mode_t mode, QString* error);

// Opens a regular file below base for reading and returns at most maxBytes of
// it; nullopt with a reason for anything else (link, directory, FIFO, device,
// too large).
std::optional<QByteArray> ReadFileBelow(const QString& base, const QString& path, qint64 maxBytes,
                                        QString* error);

} // namespace launcher
