/*
 * Wraps the few systemd Manager calls this client needs, sent over the given QDBusConnection:
 * looking up units, reading unit properties, starting and stopping jobs, and collecting the
 * JobRemoved signal. The constructor hooks onJobRemoved and subscribes, so finished job paths
 * gather in removedJobs_. jobCall empties that set before each start or stop, so JobRemoved
 * answers only for jobs that ended since the latest request. State resolves the unit's path,
 * checks its LoadState and maps its ActiveState through ServiceStateFromActiveState.
 */
#include "client/servicectl/systemd_client.h"

#include "client/servicectl/u_servicemanager.h"

#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusReply>
#include <QDBusVariant>

namespace {

const QString kService = QStringLiteral("org.freedesktop.systemd1");
const QString kManagerPath = QStringLiteral("/org/freedesktop/systemd1");
const QString kManager = QStringLiteral("org.freedesktop.systemd1.Manager");
const QString kUnit = QStringLiteral("org.freedesktop.systemd1.Unit");
// Bound on every blocking bus_.call here; a call that times out gives an invalid reply, which each
// caller treats as failure.
constexpr int kCallTimeoutMs = 5000;

QDBusMessage managerCall(const QString& method) {
    return QDBusMessage::createMethodCall(kService, kManagerPath, kManager, method);
}

} // namespace

TSystemdClient::TSystemdClient(const QDBusConnection& bus) : bus_(bus) {
    qRegisterMetaType<QDBusObjectPath>();
    // On a disconnected bus no signal hook or subscription is set up, and State returns svcUnknown
    // at once.
    if (!bus_.isConnected())
        return;
    bus_.connect(kService, kManagerPath, kManager, QStringLiteral("JobRemoved"), this,
                 SLOT(onJobRemoved(uint, QDBusObjectPath, QString, QString)));
    // systemd sends its signals only to subscribed clients; a failure here only
    // means the waits rely on polling.
    bus_.call(managerCall(QStringLiteral("Subscribe")), QDBus::Block, kCallTimeoutMs);
}

bool TSystemdClient::Available() const {
    if (!bus_.isConnected() || !bus_.interface())
        return false;
    const QDBusReply<bool> reply = bus_.interface()->isServiceRegistered(kService);
    return reply.isValid() && reply.value();
}

std::optional<QDBusObjectPath> TSystemdClient::unitPath(const QString& unitName) {
    // GetUnit answers only for units systemd has loaded, so LoadUnit is tried next; the first
    // valid reply wins, and two failures give nullopt.
    for (const char* method : {"GetUnit", "LoadUnit"}) {
        QDBusMessage call = managerCall(QLatin1String(method));
        call << unitName;
        const QDBusReply<QDBusObjectPath> reply = bus_.call(call, QDBus::Block, kCallTimeoutMs);
        if (reply.isValid())
            return reply.value();
    }
    return std::nullopt;
}

QString TSystemdClient::unitProperty(const QDBusObjectPath& unit, const QString& name) {
    QDBusMessage call = QDBusMessage::createMethodCall(
        kService, unit.path(), QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"));
    // Properties.Get takes the interface and the property name; the variant in the reply is read
    // as a string, e.g. "inactive".
    call << kUnit << name;
    const QDBusReply<QDBusVariant> reply = bus_.call(call, QDBus::Block, kCallTimeoutMs);
    if (!reply.isValid())
        return QString();
    return reply.value().variant().toString();
}

int TSystemdClient::State(const QString& unitName) {
    if (unitName.isEmpty() || !bus_.isConnected())
        return svcUnknown;
    const auto path = unitPath(unitName);
    if (!path)
        return svcUnknown;
    // LoadUnit of an unknown name gives an object whose load state says so.
    const QString load = unitProperty(*path, QStringLiteral("LoadState"));
    // An empty string means the property read failed, and "not-found" marks a name that LoadUnit
    // could not resolve; both count as svcUnknown.
    if (load.isEmpty() || load == QLatin1String("not-found"))
        return svcUnknown;
    // Example: ActiveState "deactivating" maps to svcStopPending (3), and "failed" maps to
    // svcStopped (1).
    return ServiceStateFromActiveState(unitProperty(*path, QStringLiteral("ActiveState")));
}

std::optional<QDBusObjectPath> TSystemdClient::jobCall(const char* method, const QString& unitName) {
    // Job paths are numbered anew when systemd restarts; what was reported
    // before this request says nothing about its job. (The blocking call
    // delivers no signal, so the new job's end cannot be missed here.)
    removedJobs_.clear();
    QDBusMessage call = managerCall(QLatin1String(method));
    // The unit name and the job mode "replace" are the two arguments that StartUnit and StopUnit
    // take.
    call << unitName << QStringLiteral("replace");
    const QDBusReply<QDBusObjectPath> reply = bus_.call(call, QDBus::Block, kCallTimeoutMs);
    if (!reply.isValid())
        return std::nullopt;
    return reply.value();
}

std::optional<QDBusObjectPath> TSystemdClient::StartUnit(const QString& unitName) {
    return jobCall("StartUnit", unitName);
}

std::optional<QDBusObjectPath> TSystemdClient::StopUnit(const QString& unitName) {
    return jobCall("StopUnit", unitName);
}

bool TSystemdClient::JobRemoved(const QDBusObjectPath& job) const {
    return removedJobs_.contains(job.path());
}

void TSystemdClient::onJobRemoved(uint, const QDBusObjectPath& job, const QString&, const QString&) {
    // The id, unit and result are ignored; paths pile up in the set until the next jobCall clears
    // it.
    removedJobs_.insert(job.path());
}
