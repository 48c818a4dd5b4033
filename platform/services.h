#pragma once
// Names and pidfiles of the system services (Velnorserv, the OpenVPN launcher).

#include <QString>
#include <QStringList>
#include <optional>
#include <sys/types.h>

namespace platform {

// A service name that maps onto a systemd unit: letters, digits and ":-_." with
// at most one "$" (the instance separator), not empty, not starting with "." and
// at most 200 characters. Names outside this set (a "/" above all) have no unit,
// no unit file and no pidfile: the functions below return empty texts for them.
bool IsValidServiceName(const QString& serviceName);

// "Velnorserv" -> "Velnorserv.service";
// "OpenVPNServiceInteractive$Velnor" -> "OpenVPNServiceInteractive@Velnor.service".
QString ServiceUnitName(const QString& serviceName);
// Unit file of a service: /etc/systemd/system/<unit>, for a template instance
// the template's file ("OpenVPNServiceInteractive@.service").
QString ServiceUnitFile(const QString& serviceName);
// /run/<unit>.pid
QString ServicePidFile(const QString& serviceName);

// The ExecStart= command of the service's unit file as an argument list (quotes
// removed, the systemd prefixes "-@:+!" dropped, "%i"/"%I" replaced by the
// instance name, "%%" by "%"); nullopt when the unit file or its ExecStart= is
// missing.
std::optional<QStringList> ServiceExecStart(const QString& serviceName);

// The account the service runs as: the unit's User= (a name or a numeric uid;
// the last assignment counts), "root" when it has none, as with systemd;
// nullopt when the unit file cannot be read.
std::optional<QString> ServiceUser(const QString& serviceName);
// Whether a process of uid caller may start a program that must run as user
// (a name or a numeric uid): root may, anyone else only for its own account.
bool MayRunServiceAs(uid_t caller, const QString& user);

// Pidfiles in the style of start-stop-daemon. Writing is atomic (temporary file
// and rename); removing only removes a file that names this process.
bool WritePidFile(const QString& serviceName);
void RemovePidFile(const QString& serviceName);
// The live process the pidfile names, when it runs the given executable
// (compared by the base name of /proc/<pid>/exe, or by the process name when the
// caller may not read that link, e.g. a user asking about a root process);
// 0 otherwise. A process that has ended but is not yet reaped does not count.
pid_t RunningPidFromPidFile(const QString& serviceName, const QString& executableBaseName);
// Whether the process exists and has not ended (a zombie counts as ended).
bool ProcessAlive(pid_t pid);

} // namespace platform

namespace platform {
// The launcher's socket for an application name: /run/openvpn-<name>/service
// (SOCK_SEQPACKET, mode 0666). Empty for a name that is not a single path
// component (empty, ".", ".." or containing "/").
QString LauncherSocketPath(const QString& applicationName);
} // namespace platform
