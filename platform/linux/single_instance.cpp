#include "single_instance.h"

#include <QDir>
#include <QLockFile>

namespace platform {

namespace {

QString lockFolder() {
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (!runtime.isEmpty() && QDir(runtime).exists())
        return runtime;
    return QStringLiteral("/tmp");
}

// The mutex name becomes one file name: separators are replaced.
QString fileNameFor(const QString& mutexName) {
    QString name = mutexName;
    name.replace(QLatin1Char('/'), QLatin1Char('_')).replace(QChar(0), QLatin1Char('_'));
    if (name.isEmpty() || name == QLatin1String(".") || name == QLatin1String(".."))
        name = QStringLiteral("_") + name;
    return name + QStringLiteral(".lock");
}

} // namespace

SingleInstanceLock::SingleInstanceLock(const QString& mutexName)
    : path_(lockFolder() + QLatin1Char('/') + fileNameFor(mutexName)) {}

SingleInstanceLock::~SingleInstanceLock() {
    Release();
}

bool SingleInstanceLock::TryAcquire() {
    if (lock_ && lock_->isLocked())
        return true;
    lock_ = std::make_unique<QLockFile>(path_);
    // A lock is stale only when its holder is gone, never because of its age.
    lock_->setStaleLockTime(0);
    return lock_->tryLock(0);
}

void SingleInstanceLock::Release() {
    if (lock_)
        lock_->unlock();
    lock_.reset();
}

QString SingleInstanceLock::LockFilePath() const {
    return path_;
}

} // namespace platform
