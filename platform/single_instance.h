#pragma once
// The single-instance rule, per user: a lock file named after the mutex GUID in
// a folder that only this user can write to. That is $XDG_RUNTIME_DIR when it is
// a folder of this user's that others cannot write to; otherwise
// /tmp/dravik-<uid>, created with mode 0700. An existing /tmp/dravik-<uid> that
// is a link, belongs to someone else or is open to others is not used: the lock
// is refused with a message that says why. So one user never blocks another.
// A killed holder's stale lock is taken over.

#include <QString>
#include <memory>
#include <sys/types.h>

class QLockFile;

namespace platform {

class SingleInstanceLock {
public:
    explicit SingleInstanceLock(const QString& mutexName);
    ~SingleInstanceLock();
    // True when this process now holds the lock; false when another copy of
    // this user runs (Error() is then empty) or the lock cannot be made
    // (Error() says why).
    bool TryAcquire();
    void Release();
    QString LockFilePath() const;
    QString Error() const;

    // The folder used when $XDG_RUNTIME_DIR is not usable: /tmp/dravik-<uid>.
    static QString FallbackFolder(uid_t uid);

private:
    std::unique_ptr<QLockFile> lock_;
    QString path_;
    QString error_;
};

} // namespace platform
