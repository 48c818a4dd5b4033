#pragma once
// Registry values the system reads, mapped onto files:
//  - machine values of HKLM\SOFTWARE\A\B live in /etc/a/b/registry.ini, section
//    [values] (every path component lower-cased); a key exists when that
//    directory exists;
//  - a service registration's "ImagePath" is the ExecStart= program of its
//    systemd unit file, quotes removed.

#include <QString>
#include <optional>

namespace platform {

// keyPath in registry form, e.g. "\SOFTWARE\Quenlar\Dravik" (leading separators
// and the "SOFTWARE" component are handled: "\SOFTWARE\Quenlar\Dravik" and
// "\Software\Quenlar\Dravik" both map to /etc/quenlar/dravik).
QString MachineKeyFolder(const QString& keyPath);
bool MachineKeyExists(const QString& keyPath);
std::optional<QString> ReadMachineValue(const QString& keyPath, const QString& valueName);

// "ImagePath" of the service's registration, or nullopt when it is not registered.
std::optional<QString> ServiceImagePath(const QString& serviceName);

// Root under which /etc, /run and /var/lib are looked up; "/" normally. Tests of
// in-process code may point it at a temporary folder. Programs never change it.
void SetSystemRootForTesting(const QString& root);
QString SystemPath(const QString& absolutePath);

} // namespace platform
