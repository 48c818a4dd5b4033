/*
 * Resolves where the program and its data live on Linux. The program folder and base name come
 * from the /proc/self/exe link. Data folders are built from an installed path reduced to a
 * relative one. In "all" mode that path goes under /var/lib through SystemPath, so a test root
 * applies; otherwise it goes under the user's XDG data directory.
 */
#include "platform/paths.h"

#include "platform/registry.h"

#include <QDir>
#include <QFileInfo>
#include <cerrno>
#include <pwd.h>
#include <unistd.h>
#include <vector>

namespace platform {

namespace {

QString executablePath() {
    // /proc/self/exe is right even before (or without) a QCoreApplication.
    return QFileInfo(QStringLiteral("/proc/self/exe")).symLinkTarget();
}

QString homeOf(uid_t uid) {
    long size = sysconf(_SC_GETPW_R_SIZE_MAX);
    // sysconf reports no limit as -1, so a fixed starting size is used instead.
    if (size <= 0)
        size = 16384;
    std::vector<char> buf(static_cast<size_t>(size));
    passwd pw{};
    passwd* result = nullptr;
    // On ERANGE the buffer doubles and the lookup retries, stopping at 1 MiB; any other error or a
    // missing entry leaves result null and yields an empty string.
    while (getpwuid_r(uid, &pw, buf.data(), buf.size(), &result) == ERANGE && buf.size() < (1u << 20))
        buf.resize(buf.size() * 2);
    if (!result || !result->pw_dir)
        return QString();
    return QString::fromLocal8Bit(result->pw_dir);
}

QString perUserFolder(const QString& home, const QString& xdgDataHome, const QString& relative) {
    QString base = xdgDataHome;
    // The XDG rules: a relative XDG_DATA_HOME is invalid and ignored.
    if (base.isEmpty() || !base.startsWith(QLatin1Char('/'))) {
        if (home.isEmpty())
            return QString();
        base = home + QStringLiteral("/.local/share");
    }
    // Example: home "/home/u", no XDG_DATA_HOME and "Vendor/App" give
    // "/home/u/.local/share/Vendor/App"; with no home and no usable XDG value the result is empty.
    return QDir::cleanPath(base + QLatin1Char('/') + relative);
}

} // namespace

QString ProgramFolder() {
    const QString exe = executablePath();
    // Without a readable link the current directory is used instead.
    return exe.isEmpty() ? QDir::currentPath() : QFileInfo(exe).absolutePath();
}

QString ProgramBaseName() {
    return QFileInfo(executablePath()).completeBaseName();
}

QString RelativeInstalledPath(const QString& designed) {
    // Example: "..\\Vendor\\.\\App" gives "Vendor/App"; backslashes count as separators, and
    // empty, "." and ".." parts are dropped, so the result never contains a ".." component.
    QStringList parts;
    const QStringList raw =
        QString(designed).replace(QLatin1Char('\\'), QLatin1Char('/')).split(QLatin1Char('/'));
    for (const QString& p : raw) {
        if (p.isEmpty() || p == QLatin1String(".") || p == QLatin1String(".."))
            continue;
        parts.append(p);
    }
    return parts.join(QLatin1Char('/'));
}

QString DataFolder(const QString& installedMode, const QString& installedPath) {
    const QString rel = RelativeInstalledPath(installedPath);
    // Only the exact lowercase "all" selects the machine-wide folder; any other mode is per-user.
    if (installedMode == QLatin1String("all"))
        return QDir::cleanPath(SystemPath(QStringLiteral("/var/lib/") + rel));
    QString home = qEnvironmentVariable("HOME");
    // HOME takes precedence over the password database for the current user.
    if (home.isEmpty())
        home = homeOf(getuid());
    return perUserFolder(home, qEnvironmentVariable("XDG_DATA_HOME"), rel);
}

QString DataFolderOfUser(uid_t uid, const QString& installedMode, const QString& installedPath) {
    const QString rel = RelativeInstalledPath(installedPath);
    if (installedMode == QLatin1String("all"))
        return QDir::cleanPath(SystemPath(QStringLiteral("/var/lib/") + rel));
    // Another user's environment is unknown: the default location below the home.
    return perUserFolder(homeOf(uid), QString(), rel);
}

QString VcomFolder(const QString& dataFolder) {
    return dataFolder + QStringLiteral("/vcom");
}

} // namespace platform
