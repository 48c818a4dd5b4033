#pragma once
// The parts of an end-to-end run against the network lab (root, root network
// namespace, as the lab expects the client): the lab itself (under the lab lock
// from Start to Stop; brought up when it is not running, brought down again at
// the end in that case), a launcher
// instance of its own (name, socket, TAP, private data folder), and Velnorserv
// in a private mount namespace (its /etc/quenlar and /run are temporary
// folders; the host's are never touched).

#include "tests/lablock/lab_lock.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <memory>

namespace labtest {

// lab/ctl with arguments; its JSON output (empty object when none).
QJsonObject LabCtl(const QStringList& args, int* exitCode = nullptr);
// The lab's records of a kind (lab/ctl records prints one JSON object a line).
QJsonArray LabRecords(const QString& kind);

class LabEnvironment {
public:
    // Brings everything up (Velnorserv only when a path is given); Error() says
    // what failed.
    bool Start(const QString& launcherPath, const QString& velnorservPath);
    void Stop();
    QString Error() const { return error_; }

    const QJsonObject& Lab() const { return lab_; }
    QString ApplicationName() const { return appName_; }
    QString TapName() const { return appName_.toLower() + QStringLiteral("-tap0"); }
    QString DataFolder() const { return data_; }
    QString ConfigFolder() const { return data_ + QStringLiteral("/ovpn/config"); }
    QString LauncherSocket() const;
    qint64 LauncherPid() const { return launcher_ ? launcher_->processId() : 0; }
    bool ServiceRunning() const { return service_ && service_->state() == QProcess::Running; }
    QString ServiceLogFolder() const { return tmp_->path() + QStringLiteral("/prog"); }

    // Copies a lab client configuration into the config folder under name; a
    // "ca <absolute path>" line is turned into a file next to it.
    bool ImportConfig(const QString& labPath, const QString& name);

private:
    bool startLauncher(const QString& path);
    bool startService(const QString& path);

    LabLock lock_;
    std::unique_ptr<QTemporaryDir> tmp_;
    QJsonObject lab_;
    bool labStartedHere_ = false;
    QString appName_;
    QString data_;
    std::unique_ptr<QProcess> launcher_;
    std::unique_ptr<QProcess> service_;
    QString error_;
};

// OpenVPN processes the launcher runs.
QList<qint64> ChildrenOf(qint64 pid);
bool ProcessAlive(qint64 pid);
// IPv4 addresses of an interface ("10.0.1.12/24").
QStringList InterfaceAddresses(const QString& ifname);
// "ip route show <dest>" in this namespace.
QString RouteTo(const QString& dest);

} // namespace labtest
