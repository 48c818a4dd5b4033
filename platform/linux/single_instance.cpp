/*
 * Keeps one running copy per user through a QLockFile whose path is fixed at construction. The
 * folder is $XDG_RUNTIME_DIR when it is an absolute path to a directory of the effective user with
 * no group or other write bits; otherwise it is the per-uid fallback folder. TryAcquire creates
 * and checks the fallback folder only when the path lies in it, then tries the lock once without
 * waiting. Release and the destructor drop the lock. Error keeps the reason of the last failed
 * attempt and stays empty when another copy simply holds the lock.
 */
#include "platform/single_instance.h"

#include "platform/registry.h"

#include <QFileInfo>
#include <QLockFile>
#include <cerrno>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {

namespace {

// A folder of this user's that no one else can write into.
bool privateFolder(const struct stat& st) {
    // Only write bits are tested here, so a runtime folder that others may read still counts as
    // private; prepareFallback is stricter.
    return S_ISDIR(st.st_mode) && st.st_uid == ::geteuid() && (st.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

QString runtimeFolder() {
    const QByteArray runtime = qgetenv("XDG_RUNTIME_DIR");
    struct stat st {};
    // A relative or empty value, a path stat cannot reach, or a folder that fails privateFolder
    // all give an empty result, and lockFolder then uses the fallback. stat follows links, so a
    // link to a private folder of this user is accepted.
    if (runtime.startsWith('/') && ::stat(runtime.constData(), &st) == 0 && privateFolder(st))
        return QString::fromLocal8Bit(runtime);
    return QString();
}

QString lockFolder() {
    const QString runtime = runtimeFolder();
    return runtime.isEmpty() ? SingleInstanceLock::FallbackFolder(::geteuid()) : runtime;
}

// Creates the fallback folder when missing and checks that it is this user's
// own; empty when it is usable, else why not.
QString prepareFallback(const QString& folder) {
    const QByteArray path = folder.toLocal8Bit();
    // EEXIST is not an error, because the existing entry is checked below. The umask can only
    // remove bits from 0700, so a new folder stays private.
    if (::mkdir(path.constData(), 0700) != 0 && errno != EEXIST)
        return QStringLiteral("The folder %1 for the lock file cannot be created: %2")
            .arg(folder, qt_error_string(errno));
    struct stat st {};
    // lstat, not stat, so a link in the folder's place is seen as a link and refused instead of
    // followed.
    if (::lstat(path.constData(), &st) != 0)
        return QStringLiteral("The folder %1 for the lock file cannot be checked: %2")
            .arg(folder, qt_error_string(errno));
    if (!S_ISDIR(st.st_mode))
        return QStringLiteral("%1 is not a folder (a link or a file is in its place); "
                              "remove it or set XDG_RUNTIME_DIR")
            .arg(folder);
    if (st.st_uid != ::geteuid())
        return QStringLiteral("The folder %1 belongs to another user; remove it or set XDG_RUNTIME_DIR")
            .arg(folder);
    // Any group or other bit refuses the folder, even read or search. Example: mode 0755 appears
    // in the message as "0755", four octal digits padded with zeros.
    if ((st.st_mode & (S_IRWXG | S_IRWXO)) != 0)
        return QStringLiteral("The folder %1 is open to other users (mode %2); "
                              "make it 0700 or set XDG_RUNTIME_DIR")
            .arg(folder)
            .arg(st.st_mode & 07777, 4, 8, QLatin1Char('0'));
    return QString();
}

// The mutex name becomes one file name: separators are replaced.
QString fileNameFor(const QString& mutexName) {
    QString name = mutexName;
    // Replacing '/' and NUL keeps the name a single component inside the lock folder, so "a/b"
    // becomes "a_b.lock".
    name.replace(QLatin1Char('/'), QLatin1Char('_')).replace(QChar(0), QLatin1Char('_'));
    // ".." becomes "_..", so the final name "_...lock" cannot climb out of the folder.
    if (name.isEmpty() || name == QLatin1String(".") || name == QLatin1String(".."))
        name = QStringLiteral("_") + name;
    return name + QStringLiteral(".lock");
}

} // namespace

QString SingleInstanceLock::FallbackFolder(uid_t uid) {
    // lockFolder and TryAcquire both get this path through SystemPath, so the comparison in
    // TryAcquire matches the folder the path was built from.
    return SystemPath(QStringLiteral("/tmp/dravik-%1").arg(uid));
}

SingleInstanceLock::SingleInstanceLock(const QString& mutexName)
    : path_(lockFolder() + QLatin1Char('/') + fileNameFor(mutexName)) {}

SingleInstanceLock::~SingleInstanceLock() {
    Release();
}

bool SingleInstanceLock::TryAcquire() {
    // A repeated call while the lock is held succeeds without touching the file.
    if (lock_ && lock_->isLocked())
        return true;
    error_.clear();
    const QString folder = QFileInfo(path_).path();
    // Only the fallback folder is created and checked here; a runtime folder already passed
    // privateFolder when the path was built.
    if (folder == FallbackFolder(::geteuid())) {
        error_ = prepareFallback(folder);
        if (!error_.isEmpty())
            return false;
    }
    lock_ = std::make_unique<QLockFile>(path_);
    // A lock is stale only when its holder is gone, never because of its age.
    lock_->setStaleLockTime(0);
    if (lock_->tryLock(0))
        return true;
    // LockFailedError means another process holds the lock, and error_ stays empty so callers can
    // tell a running copy from a failure. Any other error, such as no permission, sets the
    // message.
    if (lock_->error() != QLockFile::LockFailedError)
        error_ = QStringLiteral("The lock file %1 cannot be created").arg(path_);
    return false;
}

void SingleInstanceLock::Release() {
    if (lock_)
        lock_->unlock();
    lock_.reset();
}

QString SingleInstanceLock::LockFilePath() const {
    return path_;
}

QString SingleInstanceLock::Error() const {
    return error_;
}

} // namespace platform
