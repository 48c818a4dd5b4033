// A stand-in for systemd's manager on a private bus, for the service control
// tests. It owns org.freedesktop.systemd1 and answers the calls service control
// makes, with systemd's names, errors and signals.
//
//   fake_systemd NAME=STATE[,start=MODE][,stop=MODE][,unloaded] ...
//     STATE  inactive | active | failed | activating | deactivating
//     MODE   normal (two steps of the pending state, then the end state),
//            stuck (stays pending, the job never ends), fail (one pending step,
//            then "failed")
//     unloaded: GetUnit answers NoSuchUnit until LoadUnit is called
// Units not named are unknown: GetUnit fails, LoadUnit gives a "not-found" unit.
// Prints "ready" once the name is owned.
#include <QCoreApplication>
#include <QDBusAbstractAdaptor>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusContext>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QMap>
#include <QTimer>
#include <cstdio>
#include <memory>

namespace {
// Interval of one job step. A normal job shows its pending state at the first tick and ends at the
// third, about 300 ms after the call.
constexpr int kStepMs = 100;
const QString kPath = QStringLiteral("/org/freedesktop/systemd1");

// Letters and digits are kept. Every other character becomes "_" plus two hex digits of its low
// byte, so "Velnorserv.service" becomes /org/freedesktop/systemd1/unit/Velnorserv_2eservice.
QString escapePath(const QString& name) {
    QString out;
    for (const QChar c : name) {
        const ushort u = c.unicode();
        if ((u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || (u >= '0' && u <= '9'))
            out += c;
        else
            out += QStringLiteral("_%1").arg(u & 0xff, 2, 16, QLatin1Char('0'));
    }
    return kPath + QStringLiteral("/unit/") + out;
}
} // namespace

// Holds one unit's state. The job timers change activeState, and the adaptor reads it back live.
class Unit : public QObject {
    Q_OBJECT
public:
    QString name;
    QString activeState = QStringLiteral("inactive");
    // Set to "not-found" only for units that LoadUnit creates. job refuses any unit whose
    // loadState is not "loaded".
    QString loadState = QStringLiteral("loaded");
    QString startMode = QStringLiteral("normal");
    QString stopMode = QStringLiteral("normal");
    // False only for units given the "unloaded" option. GetUnit then reports NoSuchUnit until
    // LoadUnit sets it back to true.
    bool loaded = true;
    QString path() const { return escapePath(name); }
};

// Exposes three read-only properties on the unit's object path. Each read goes straight to the
// Unit, so a state change made by a running job is visible on the next property read.
class UnitAdaptor : public QDBusAbstractAdaptor {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.systemd1.Unit")
    Q_PROPERTY(QString ActiveState READ activeState)
    Q_PROPERTY(QString LoadState READ loadState)
    Q_PROPERTY(QString Id READ id)
public:
    explicit UnitAdaptor(Unit* unit) : QDBusAbstractAdaptor(unit), unit_(unit) {}
    QString activeState() const { return unit_->activeState; }
    QString loadState() const { return unit_->loadState; }
    QString id() const { return unit_->name; }

private:
    Unit* unit_;
};

class Manager : public QObject, protected QDBusContext {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.systemd1.Manager")
public:
    explicit Manager(const QDBusConnection& bus) : bus_(bus) {}

    // The Unit is owned by the manager through its parent, and the adaptor by the Unit.
    // registerObject publishes the adaptor's interface at the escaped path.
    Unit* addUnit(const QString& name) {
        auto* u = new Unit;
        u->setParent(this);
        u->name = name;
        new UnitAdaptor(u);
        units_.insert(name, u);
        bus_.registerObject(u->path(), u);
        return u;
    }
    QMap<QString, Unit*> units_;

public Q_SLOTS:
    // Unknown or unloaded units get a NoSuchUnit error reply. Because an error reply was sent
    // through QDBusContext, the empty return value is not sent to the caller.
    QDBusObjectPath GetUnit(const QString& name) {
        Unit* u = units_.value(name);
        if (!u || !u->loaded) {
            sendErrorReply(QStringLiteral("org.freedesktop.systemd1.NoSuchUnit"),
                           QStringLiteral("Unit %1 not loaded.").arg(name));
            return {};
        }
        return QDBusObjectPath(u->path());
    }
    // Never fails. An unknown name creates a "not-found" unit, so a later start or stop of it gets
    // NoSuchUnit. A known unloaded unit becomes visible to GetUnit.
    QDBusObjectPath LoadUnit(const QString& name) {
        Unit* u = units_.value(name);
        if (!u) {
            u = addUnit(name);
            u->loadState = QStringLiteral("not-found");
        }
        u->loaded = true;
        return QDBusObjectPath(u->path());
    }
    QDBusObjectPath StartUnit(const QString& name, const QString& mode) { return job(name, mode, true); }
    QDBusObjectPath StopUnit(const QString& name, const QString& mode) { return job(name, mode, false); }
    // Does nothing, because JobRemoved is exported and emitted whether or not a client has
    // subscribed.
    void Subscribe() {}

Q_SIGNALS:
    void JobRemoved(uint id, const QDBusObjectPath& job, const QString& unit, const QString& result);

private:
    // Checks the mode first, then the unit. Only "replace" is accepted, and only loaded units can
    // run a job. The reply is the job path, and the unit only changes state later, on timer ticks.
    QDBusObjectPath job(const QString& name, const QString& mode, bool start) {
        Unit* u = units_.value(name);
        if (mode != QLatin1String("replace")) {
            sendErrorReply(QDBusError::InvalidArgs, QStringLiteral("Job mode %1 invalid.").arg(mode));
            return {};
        }
        if (!u || u->loadState != QLatin1String("loaded")) {
            sendErrorReply(QStringLiteral("org.freedesktop.systemd1.NoSuchUnit"),
                           QStringLiteral("Unit %1 not found.").arg(name));
            return {};
        }
        // Job ids start at 1 and only grow, so the first job's path ends in /job/1.
        const uint id = ++lastJob_;
        const QDBusObjectPath jobPath(kPath + QStringLiteral("/job/") + QString::number(id));
        const QString pending = start ? QStringLiteral("activating") : QStringLiteral("deactivating");
        const QString done = start ? QStringLiteral("active") : QStringLiteral("inactive");
        const QString modeOfUnit = start ? u->startMode : u->stopMode;
        // Worked out once, when the job is created. A unit already in the end state finishes
        // "done" on the first tick without passing through the pending state.
        const bool already = u->activeState == done;
        // The job runs after the reply, in steps.
        auto steps = std::make_shared<int>(0);
        auto* timer = new QTimer(this);
        timer->setInterval(kStepMs);
        // Per tick: step 1 sets the pending state. From step 2 on, stuck returns forever, and fail
        // sets "failed" and ends at about 200 ms. Normal does nothing at step 2 and reaches the
        // end state at step 3.
        connect(timer, &QTimer::timeout, this, [=, this] {
            ++*steps;
            QString result;
            if (already) {
                result = QStringLiteral("done");
            } else if (*steps == 1) {
                u->activeState = pending;
            } else if (modeOfUnit == QLatin1String("stuck")) {
                return;
            } else if (modeOfUnit == QLatin1String("fail")) {
                u->activeState = QStringLiteral("failed");
                result = QStringLiteral("failed");
            } else if (*steps == 3) {
                u->activeState = done;
                result = QStringLiteral("done");
            }
            // A job ends only once it has a result. Then its timer stops, is deleted later, and
            // JobRemoved carries the job id, path, unit name and "done" or "failed".
            if (!result.isEmpty()) {
                timer->stop();
                timer->deleteLater();
                Q_EMIT JobRemoved(id, jobPath, name, result);
            }
        });
        // The first tick comes 100 ms later, after this slot has returned and its reply has been
        // sent, so the caller always has the job path before JobRemoved arrives.
        timer->start();
        return jobPath;
    }

    QDBusConnection bus_;
    uint lastJob_ = 0;
};

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    qRegisterMetaType<QDBusObjectPath>();
    // The address comes from DBUS_SYSTEM_BUS_ADDRESS, which the test process sets to its private
    // daemon.
    QDBusConnection bus = QDBusConnection::systemBus();
    if (!bus.isConnected()) {
        std::fprintf(stderr, "fake_systemd: no system bus: %s\n", qPrintable(bus.lastError().message()));
        return 1;
    }
    Manager manager(bus);
    // Each argument is NAME=STATE with options after commas. For example,
    // "Bad.service=inactive,start=fail" gives the unit Bad.service, state inactive, and a failing
    // start. Arguments with no '=' or an empty name are skipped, and unknown options are ignored.
    for (const QString& arg : app.arguments().mid(1)) {
        const qsizetype eq = arg.indexOf(QLatin1Char('='));
        if (eq <= 0)
            continue;
        Unit* u = manager.addUnit(arg.left(eq));
        const QStringList parts = arg.mid(eq + 1).split(QLatin1Char(','));
        // The state text is taken as given. An empty state text gives an empty ActiveState.
        u->activeState = parts.value(0);
        for (const QString& p : parts.mid(1)) {
            if (p.startsWith(QLatin1String("start=")))
                u->startMode = p.mid(6);
            else if (p.startsWith(QLatin1String("stop=")))
                u->stopMode = p.mid(5);
            else if (p == QLatin1String("unloaded"))
                u->loaded = false;
        }
    }
    // The manager object is registered before the name is claimed, so the object already answers
    // by the time the name appears on the bus.
    if (!bus.registerObject(kPath, QStringLiteral("org.freedesktop.systemd1.Manager"), &manager,
                            QDBusConnection::ExportAllSlots | QDBusConnection::ExportAllSignals) ||
        !bus.registerService(QStringLiteral("org.freedesktop.systemd1"))) {
        std::fprintf(stderr, "fake_systemd: cannot register: %s\n", qPrintable(bus.lastError().message()));
        return 1;
    }
    // The test reads this one line to know the name is owned. The flush is needed because stdout
    // is a pipe and would otherwise hold the line back.
    std::printf("ready\n");
    std::fflush(stdout);
    return app.exec();
}

#include "fake_systemd.moc"
