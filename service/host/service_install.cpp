/*
 * Builds the systemd unit text for the service and writes or removes the unit file and its
 * multi-user.target.wants link directly on disk, then asks systemd over the system bus to reload.
 * Install checks the name and path before touching anything, writes the unit atomically, then
 * creates the link. Uninstall removes the link first and the unit file second. A failed reload
 * never fails either operation: it only fills the result's warning, and an absent systemd gives no
 * warning at all.
 */
#include "service/host/service_install.h"

#include "platform/registry.h"
#include "platform/services.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusError>
#include <QDBusMessage>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <cerrno>
#include <cstring>
#include <unistd.h>

namespace svcinstall {

namespace {

// Upper bound for the blocking Reload call, so a hanging systemd stalls install or uninstall for
// at most this long.
constexpr int kDBusTimeoutMs = 10000;

// The enable link next to the unit: "/etc/systemd/system/foo.service" gives
// "/etc/systemd/system/multi-user.target.wants/foo.service".
QString wantsLink(const QString& unitFile) {
    const QFileInfo fi(unitFile);
    return fi.absolutePath() + QStringLiteral("/multi-user.target.wants/") + fi.fileName();
}

} // namespace

std::optional<QString> ExecStartValue(const QString& executablePath) {
    if (!executablePath.startsWith(QLatin1Char('/')))
        return std::nullopt;
    bool quote = false;
    QString out;
    for (const QChar c : executablePath) {
        const char16_t u = c.unicode();
        // Control characters and "$" are refused rather than escaped, since systemd would treat
        // "$" in ExecStart as a variable reference.
        if (u < 0x20 || u == 0x7F || u == '$')
            return std::nullopt;
        if (c.isSpace())
            quote = true;
        // Escaping example: /opt/a b/x%y becomes "/opt/a b/x%%y" in double quotes, since "%%" is
        // systemd's literal percent. A backslash is written as two backslashes.
        if (u == '\\' || u == '"')
            out += QLatin1Char('\\');
        else if (u == '%')
            out += QLatin1Char('%');
        out += c;
    }
    return quote ? QLatin1Char('"') + out + QLatin1Char('"') : out;
}

std::optional<QString> UnitFileText(const QString& serviceName, const QString& executablePath) {
    const std::optional<QString> exec = ExecStartValue(executablePath);
    if (!exec)
        return std::nullopt;
    return QStringLiteral("[Unit]\n"
                          "Description=%1\n"
                          "After=network.target\n"
                          "\n"
                          "[Service]\n"
                          "Type=simple\n"
                          "ExecStart=%2\n"
                          "Restart=on-failure\n"
                          "User=root\n"
                          "\n"
                          "[Install]\n"
                          "WantedBy=multi-user.target\n")
        .arg(serviceName, *exec);
}

ReloadResult ReloadSystemd(QString* error) {
    QDBusConnection bus = QDBusConnection::systemBus();
    if (!bus.isConnected())
        return ReloadResult::NoSystemd;
    const QString systemd = QStringLiteral("org.freedesktop.systemd1");
    // When the bus interface object is unavailable, the registration check is skipped and Reload
    // is still attempted.
    if (bus.interface() && !bus.interface()->isServiceRegistered(systemd).value())
        return ReloadResult::NoSystemd;
    QDBusMessage call = QDBusMessage::createMethodCall(systemd, QStringLiteral("/org/freedesktop/systemd1"),
                                                       QStringLiteral("org.freedesktop.systemd1.Manager"),
                                                       QStringLiteral("Reload"));
    const QDBusMessage reply = bus.call(call, QDBus::Block, kDBusTimeoutMs);
    if (reply.type() == QDBusMessage::ReplyMessage)
        return ReloadResult::Reloaded;
    // Any answer that is not a reply message, including a timeout error, counts as Failed; error
    // gets the D-Bus error name and its text.
    if (error)
        *error = reply.errorName() + QStringLiteral(": ") + reply.errorMessage();
    return ReloadResult::Failed;
}

namespace {

// Empty when systemd reloaded or is not on the bus; only a failed reload produces a warning.
QString reloadWarning() {
    QString why;
    if (ReloadSystemd(&why) == ReloadResult::Failed)
        return QStringLiteral("systemd did not reload its units (%1)").arg(why);
    return QString();
}

} // namespace

TInstallResult Install(const QString& serviceName, const QString& executablePath) {
    TInstallResult r;
    const QString unitFile = platform::ServiceUnitFile(serviceName);
    // An empty path from platform::ServiceUnitFile means the name was refused, and nothing is
    // created.
    if (unitFile.isEmpty()) {
        r.message = QStringLiteral("\"%1\" cannot be the name of a systemd service").arg(serviceName);
        return r;
    }
    const std::optional<QString> text = UnitFileText(serviceName, executablePath);
    if (!text) {
        r.message =
            QStringLiteral("the program path \"%1\" cannot be written into a unit file").arg(executablePath);
        return r;
    }
    const QString folder = QFileInfo(unitFile).absolutePath();
    if (!QDir().mkpath(folder)) {
        r.message = QStringLiteral("cannot create %1").arg(folder);
        return r;
    }
    QSaveFile f(unitFile);
    // QSaveFile writes a temporary file and renames it on commit. With the direct-write fallback
    // off, a folder where no temporary file can be made makes commit fail instead of the unit
    // being overwritten in place.
    f.setDirectWriteFallback(false);
    // Permissions 0644: the owner reads and writes, group and others only read.
    if (!f.open(QIODevice::WriteOnly) || f.write(text->toUtf8()) < 0 ||
        !f.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadGroup |
                          QFileDevice::ReadOther) ||
        !f.commit()) {
        r.message = QStringLiteral("cannot write %1: %2").arg(unitFile, f.errorString());
        return r;
    }
    // Automatic start: what enabling the unit does.
    const QString link = wantsLink(unitFile);
    QDir().mkpath(QFileInfo(link).absolutePath());
    // A link left by an earlier install is removed first, because symlink fails when the name
    // already exists.
    QFile::remove(link);
    if (::symlink(unitFile.toLocal8Bit().constData(), link.toLocal8Bit().constData()) != 0) {
        r.message = QStringLiteral("cannot create %1: %2").arg(link, qt_error_string(errno));
        return r;
    }
    // From here on the unit counts as installed; a failed reload only adds a warning and does not
    // change ok.
    r.ok = true;
    r.message = QStringLiteral("Service %1 installed (%2)").arg(serviceName, unitFile);
    r.warning = reloadWarning();
    return r;
}

TInstallResult Uninstall(const QString& serviceName) {
    TInstallResult r;
    const QString unitFile = platform::ServiceUnitFile(serviceName);
    if (unitFile.isEmpty() || !QFileInfo::exists(unitFile)) {
        r.message = QStringLiteral("Service %1 is not installed").arg(serviceName);
        return r;
    }
    const QString link = wantsLink(unitFile);
    const QFileInfo li(link);
    // isSymLink also catches a dangling link, which exists() would report as absent. A failure to
    // remove the link is not reported.
    if (li.isSymLink() || li.exists())
        QFile::remove(link);
    // Only the removal of the unit file decides success.
    if (!QFile::remove(unitFile)) {
        r.message = QStringLiteral("cannot remove %1").arg(unitFile);
        return r;
    }
    r.ok = true;
    r.message = QStringLiteral("Service %1 removed").arg(serviceName);
    r.warning = reloadWarning();
    return r;
}

} // namespace svcinstall
