#include "client/servicectl/u_servicemanager.h"

#include "client/config/U_wait.h"
#include "client/servicectl/systemd_client.h"
#include "platform/process.h"
#include "platform/registry.h"
#include "platform/services.h"

#include <QDBusConnection>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QSysInfo>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <functional>
#include <unistd.h>

namespace {

std::atomic<int> g_pendingBoundMs{30000};
QString g_lastError; // main thread, like every operation here
constexpr int kPollMs = 100;

bool isLocalMachine(const QString& machineName) {
    QString m = machineName.trimmed();
    while (m.startsWith(QLatin1Char('\\')))
        m.remove(0, 1);
    return m.isEmpty() || m == QLatin1String(".") ||
           m.compare(QLatin1String("localhost"), Qt::CaseInsensitive) == 0 ||
           m.compare(QSysInfo::machineHostName(), Qt::CaseInsensitive) == 0;
}

// Asks the state until it is the target, the wait leaves the pending state or
// no progress is seen for the bound. finished() tells that the manager reported
// the end of the request; from then on only the target counts.
bool waitForState(const std::function<int()>& query, int target, int pending,
                  const std::function<bool()>& finished) {
    int state = query();
    QElapsedTimer sinceProgress;
    sinceProgress.start();
    bool seenPending = false;
    for (;;) {
        if (state == target)
            return true;
        if (state == svcUnknown)
            return false;
        seenPending = seenPending || state == pending;
        // Ended elsewhere: the request finished, or the pending phase is over.
        if (state != pending && (finished() || seenPending))
            return false;
        if (sinceProgress.elapsed() >= g_pendingBoundMs.load())
            return false;
        const bool wasFinished = finished();
        WaitUntil([&] { return !wasFinished && finished(); }, kPollMs);
        const int now = query();
        if (now != state) {
            state = now;
            sinceProgress.restart();
        }
    }
}

// ---- systemd ----------------------------------------------------------------

TSystemdClient& systemd() {
    // One client for the process: it keeps the JobRemoved subscription. It is
    // never destroyed, so nothing of it runs after the bus is gone at exit.
    static TSystemdClient* client = new TSystemdClient(QDBusConnection::systemBus());
    return *client;
}

int systemdStatus(const QString& unit) {
    return systemd().State(unit);
}

bool systemdRequest(const QString& unit, bool start) {
    TSystemdClient& sd = systemd();
    const int before = sd.State(unit);
    // Only a stopped service can be started and only a running one stopped.
    if (before != (start ? svcStopped : svcRunning))
        return false;
    const auto job = start ? sd.StartUnit(unit) : sd.StopUnit(unit);
    if (!job)
        return false;
    const QDBusObjectPath& jobPath = *job;
    return waitForState([&] { return sd.State(unit); }, start ? svcRunning : svcStopped,
                        start ? svcStartPending : svcStopPending, [&] { return sd.JobRemoved(jobPath); });
}

// ---- pidfiles ------------------------------------------------------------------

QString executableBaseName(const QString& service) {
    const auto image = platform::ServiceImagePath(service);
    return image ? QFileInfo(*image).fileName() : QString();
}

int pidfileStatus(const QString& service) {
    const QString exe = executableBaseName(service);
    if (exe.isEmpty())
        return svcUnknown;
    return platform::RunningPidFromPidFile(service, exe) != 0 ? svcRunning : svcStopped;
}

bool pidfileStart(const QString& service) {
    if (pidfileStatus(service) != svcStopped)
        return false;
    const auto argv = platform::ServiceExecStart(service);
    if (!argv)
        return false;
    // Without systemd nothing switches the account: the program would run as
    // the caller, keep the service's resources (its port) and block the real
    // service later. Only a caller who is that account (or root) may start it.
    const QString user = platform::ServiceUser(service).value_or(QStringLiteral("root"));
    if (!platform::MayRunServiceAs(::geteuid(), user)) {
        g_lastError = QStringLiteral("%1 runs as %2: starting it needs root rights").arg(service, user);
        qWarning("%s", qPrintable(g_lastError));
        return false;
    }
    const pid_t pid = platform::SpawnDetached(*argv);
    if (pid == 0)
        return false;
    const QString exe = QFileInfo(argv->first()).fileName();
    // Running once the pidfile names it; over when the started process ended
    // without one (a program that forks itself has written it by then).
    WaitUntil(
        [&] { return platform::RunningPidFromPidFile(service, exe) != 0 || !platform::ProcessAlive(pid); },
        g_pendingBoundMs.load());
    return platform::RunningPidFromPidFile(service, exe) != 0;
}

bool pidfileStop(const QString& service) {
    const QString exe = executableBaseName(service);
    if (exe.isEmpty())
        return false;
    const pid_t pid = platform::RunningPidFromPidFile(service, exe);
    if (pid == 0 || ::kill(pid, SIGTERM) != 0)
        return false;
    return WaitUntil([&] { return !platform::ProcessAlive(pid); }, g_pendingBoundMs.load());
}

} // namespace

int ServiceStateFromActiveState(const QString& activeState) {
    if (activeState == QLatin1String("active") || activeState == QLatin1String("reloading") ||
        activeState == QLatin1String("refreshing"))
        return svcRunning;
    if (activeState == QLatin1String("activating"))
        return svcStartPending;
    if (activeState == QLatin1String("deactivating"))
        return svcStopPending;
    if (activeState == QLatin1String("inactive") || activeState == QLatin1String("failed"))
        return svcStopped;
    return svcUnknown;
}

int ServiceGetStatus(const QString& machineName, const QString& serviceName) {
    const QString unit = platform::ServiceUnitName(serviceName);
    if (!isLocalMachine(machineName) || unit.isEmpty())
        return svcUnknown;
    if (systemd().Available())
        return systemdStatus(unit);
    return pidfileStatus(serviceName);
}

bool ServiceIsRunning(const QString& machineName, const QString& serviceName) {
    return ServiceGetStatus(machineName, serviceName) == svcRunning;
}

bool ServiceStartAndWait(const QString& machineName, const QString& serviceName) {
    g_lastError.clear();
    const QString unit = platform::ServiceUnitName(serviceName);
    if (!isLocalMachine(machineName) || unit.isEmpty())
        return false;
    if (systemd().Available())
        return systemdRequest(unit, true);
    return pidfileStart(serviceName);
}

bool ServiceStopAndWait(const QString& machineName, const QString& serviceName) {
    g_lastError.clear();
    const QString unit = platform::ServiceUnitName(serviceName);
    if (!isLocalMachine(machineName) || unit.isEmpty())
        return false;
    if (systemd().Available())
        return systemdRequest(unit, false);
    return pidfileStop(serviceName);
}

bool ServiceRestart(const QString& machineName, const QString& serviceName) {
    if (!ServiceStopAndWait(machineName, serviceName))
        return false;
    Delay(1000);
    return ServiceStartAndWait(machineName, serviceName);
}

QString ServiceLastError() {
    return g_lastError;
}

void SetServicePendingBound(int ms) {
    g_pendingBoundMs.store(ms > 0 ? ms : 1);
}

int ServicePendingBound() {
    return g_pendingBoundMs.load();
}
