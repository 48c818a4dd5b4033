#pragma once
// Control of the system services the client depends on (Velnorserv and the
// OpenVPN launcher instance "OpenVPNServiceInteractive$" + ApplicationName).
// Every operation takes a machine name (empty = this computer; other machines
// cannot be reached and give 0 / false) and the service name.
//
// With systemd, the operations go to its D-Bus API on the system bus
// (org.freedesktop.systemd1); the service name maps onto a unit as
// platform::ServiceUnitName says. When no org.freedesktop.systemd1 answers on the
// system bus, services are tracked by their pidfiles (/run/<unit>.pid): a
// service runs when its pidfile names a live process of its executable; start
// runs the ExecStart= program of its unit file in the background and waits for
// the pidfile, stop sends SIGTERM and waits for the process to end. Nothing
// switches accounts in that mode: a start is refused unless the caller is root
// or the unit's User= names the caller (a unit without User= runs as root).
//
// The waits keep the event loop running (WaitUntil). A wait ends when the
// service reaches the wanted state, when it leaves the pending state, or after
// the pending bound (30 s by default) without progress.

#include <QString>

// The Windows service states the results are given in.
enum TServiceState : int {
    svcUnknown = 0, // no manager, no such service, or the query failed
    svcStopped = 1,
    svcStartPending = 2,
    svcStopPending = 3,
    svcRunning = 4,
    svcContinuePending = 5,
    svcPausePending = 6,
    svcPaused = 7,
};

// systemd's ActiveState as a Windows state: active/reloading/refreshing 4,
// activating 2, deactivating 3, inactive/failed 1, anything else 0.
int ServiceStateFromActiveState(const QString& activeState);

int ServiceGetStatus(const QString& machineName, const QString& serviceName);
bool ServiceIsRunning(const QString& machineName, const QString& serviceName);
// True when the service runs at the end; a service that was not stopped when
// asked (already running or pending) gives false, as the start call fails.
bool ServiceStartAndWait(const QString& machineName, const QString& serviceName);
// True when the service is stopped at the end; a service that was not running
// gives false.
bool ServiceStopAndWait(const QString& machineName, const QString& serviceName);
// Stop; only when the stop succeeded, wait 1000 ms (processing events) and start.
bool ServiceRestart(const QString& machineName, const QString& serviceName);
// Why the last start or stop failed, when there is more to say than the
// result (e.g. "Velnorserv runs as root: starting it needs root rights", also
// written as a warning); empty otherwise.
QString ServiceLastError();

// How long a wait may see no progress before it gives up, in milliseconds.
void SetServicePendingBound(int ms);
int ServicePendingBound();
