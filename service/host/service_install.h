#pragma once
// Registering the service with systemd: the unit file
// /etc/systemd/system/<name>.service (own process, automatic start through
// multi-user.target, runs as root, restarted when it fails) and the
// multi-user.target.wants link that makes it start automatically. systemd is
// asked over D-Bus to reload its units when it answers on the system bus;
// without systemd only the files are written or removed.

#include <QString>
#include <optional>

namespace svcinstall {

// The ExecStart= value for an executable path: enclosed in double quotes when
// it contains a blank; backslash, double quote and "%" escaped. nullopt for a
// path systemd cannot take literally (not absolute, "$" or control characters).
std::optional<QString> ExecStartValue(const QString& executablePath);

// The unit file text; nullopt when ExecStartValue refuses the path.
std::optional<QString> UnitFileText(const QString& serviceName, const QString& executablePath);

enum class ReloadResult { Reloaded, NoSystemd, Failed };
// org.freedesktop.systemd1.Manager.Reload on the system bus.
ReloadResult ReloadSystemd(QString* error = nullptr);

struct TInstallResult {
    bool ok = false;
    QString message; // for the user (success text or the reason of the failure)
    QString warning; // e.g. systemd did not reload
};

TInstallResult Install(const QString& serviceName, const QString& executablePath);
TInstallResult Uninstall(const QString& serviceName);

} // namespace svcinstall
