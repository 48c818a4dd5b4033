#pragma once
// Names and pidfiles of the system services (Velnorserv, the OpenVPN launcher).

#include <QString>

#include <sys/types.h>

namespace platform {

// "Velnorserv" -> "Velnorserv.service";
// "OpenVPNServiceInteractive$Velnor" -> "OpenVPNServiceInteractive@Velnor.service".
QString ServiceUnitName(const QString& serviceName);
// Unit file of a service: /etc/systemd/system/<unit>, for a template instance
// the template's file ("OpenVPNServiceInteractive@.service").
QString ServiceUnitFile(const QString& serviceName);
// /run/<unit>.pid
QString ServicePidFile(const QString& serviceName);

// Pidfiles in the style of start-stop-daemon. Writing is atomic (temporary file
// and rename); removing only removes a file that names this process.
bool WritePidFile(const QString& serviceName);
void RemovePidFile(const QString& serviceName);
// The live process the pidfile names, when it runs the given executable
// (compared by the base name of /proc/<pid>/exe); 0 otherwise.
pid_t RunningPidFromPidFile(const QString& serviceName, const QString& executableBaseName);

} // namespace platform

namespace platform {
// The launcher's socket for an application name: /run/openvpn-<name>/service
// (SOCK_SEQPACKET, mode 0666).
QString LauncherSocketPath(const QString& applicationName);
} // namespace platform
