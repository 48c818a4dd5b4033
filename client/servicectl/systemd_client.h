#pragma once
// The few calls of systemd's D-Bus API that service control needs
// (org.freedesktop.systemd1.Manager on the system bus) and its JobRemoved signal.

#include <QDBusConnection>
#include <QDBusObjectPath>
#include <QObject>
#include <QSet>
#include <QString>
#include <optional>

class TSystemdClient : public QObject {
    Q_OBJECT
public:
    explicit TSystemdClient(const QDBusConnection& bus);

    // Whether org.freedesktop.systemd1 has an owner on the bus.
    bool Available() const;
    // The Windows state of a unit; 0 when the unit does not exist or a query fails.
    int State(const QString& unitName);
    // Starts or stops a unit (mode "replace"); the job's object path, or nullopt
    // when the call failed.
    std::optional<QDBusObjectPath> StartUnit(const QString& unitName);
    std::optional<QDBusObjectPath> StopUnit(const QString& unitName);
    // Whether the job has been reported as finished since the client was created.
    bool JobRemoved(const QDBusObjectPath& job) const;

private Q_SLOTS:
    void onJobRemoved(uint id, const QDBusObjectPath& job, const QString& unit, const QString& result);

private:
    std::optional<QDBusObjectPath> unitPath(const QString& unitName);
    QString unitProperty(const QDBusObjectPath& unit, const QString& name);
    std::optional<QDBusObjectPath> jobCall(const char* method, const QString& unitName);

    QDBusConnection bus_;
    QSet<QString> removedJobs_;
};
