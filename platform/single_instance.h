#pragma once
// The single-instance rule: a lock file named after the mutex GUID in
// $XDG_RUNTIME_DIR (else /tmp). A killed holder's stale lock is taken over.

#include <QString>
#include <memory>

class QLockFile;

namespace platform {

class SingleInstanceLock {
public:
    explicit SingleInstanceLock(const QString& mutexName);
    ~SingleInstanceLock();
    // True when this process now holds the lock; false when another copy runs
    // or the lock cannot be created.
    bool TryAcquire();
    void Release();
    QString LockFilePath() const;

private:
    std::unique_ptr<QLockFile> lock_;
    QString path_;
};

} // namespace platform
