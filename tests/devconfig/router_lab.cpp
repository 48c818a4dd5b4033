#include "tests/devconfig/router_lab.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QLocalSocket>
#include <QProcess>
#include <QThread>
#include <csignal>
#include <sched.h>
#include <unistd.h>

namespace {
// Chosen once at static initialisation: /usr/sbin/ip when it exists, otherwise /sbin/ip.
const QString kIp = QFile::exists(QStringLiteral("/usr/sbin/ip")) ? QStringLiteral("/usr/sbin/ip")
                                                                  : QStringLiteral("/sbin/ip");

// True only for exit code 0. A tool that cannot start or that crashes gives a negative code, which
// also counts as failure.
bool Ip(const QStringList& args) {
    return QProcess::execute(kIp, args) == 0;
}

QString SimScript() {
    return QStringLiteral(DV_SOURCE_DIR "/lab/sim/devconfig_routers.py");
}
} // namespace

bool TRouterLab::Up(QString& reason) {
    // Root is checked first so that a run without root gets a plain reason rather than an unshare
    // failure.
    if (::geteuid() != 0) {
        reason = QStringLiteral("needs root");
        return false;
    }
    if (::unshare(CLONE_NEWNET) != 0) {
        reason = QStringLiteral("unshare(CLONE_NEWNET) failed");
        return false;
    }
    // Names carry the pid so two runs on one machine use different namespaces and sockets. For
    // example, pid 4242 gives dvcfg-r4242 and <temp>/dvcfg-r4242.sock.
    const QString id = QString::number(::getpid());
    routerNs_ = QStringLiteral("dvcfg-r") + id;
    decoyNs_ = QStringLiteral("dvcfg-d") + id;
    routerCtl_ = QDir::tempPath() + QStringLiteral("/dvcfg-r") + id + QStringLiteral(".sock");
    decoyCtl_ = QDir::tempPath() + QStringLiteral("/dvcfg-d") + id + QStringLiteral(".sock");
    // The && chain stops at the first failing command. Both peers are named lan0, which works
    // because each sits in its own namespace. lo is brought up in this process's new namespace
    // first.
    const bool ok = Ip({"link", "set", "lo", "up"}) && Ip({"netns", "add", routerNs_}) &&
                    Ip({"netns", "add", decoyNs_}) &&
                    Ip({"link", "add", "c0", "type", "veth", "peer", "name", "lan0", "netns", routerNs_}) &&
                    Ip({"link", "add", "c1", "type", "veth", "peer", "name", "lan0", "netns", decoyNs_}) &&
                    Ip({"addr", "add", "10.91.0.1/24", "dev", "c0"}) && Ip({"link", "set", "c0", "up"}) &&
                    Ip({"addr", "add", "10.92.0.1/24", "dev", "c1"}) && Ip({"link", "set", "c1", "up"}) &&
                    Ip({"-n", routerNs_, "addr", "add", "10.91.0.2/24", "dev", "lan0"}) &&
                    Ip({"-n", routerNs_, "link", "set", "lan0", "up"}) &&
                    Ip({"-n", routerNs_, "link", "set", "lo", "up"}) &&
                    Ip({"-n", decoyNs_, "addr", "add", "10.92.0.2/24", "dev", "lan0"}) &&
                    Ip({"-n", decoyNs_, "link", "set", "lan0", "up"}) &&
                    StartSim(routerNs_, routerCtl_, routerPid_) && StartSim(decoyNs_, decoyCtl_, decoyPid_);
    if (!ok) {
        reason = QStringLiteral("could not build the namespaces");
        // The names are set before any command runs, so Down tries each namespace and socket
        // whatever step failed.
        Down();
    }
    return ok;
}

// Runs python3 through ip netns exec so the simulator lives in ns. It then waits up to 100 × 50 ms
// = 5 s for the control socket file and takes its existence as readiness.
bool TRouterLab::StartSim(const QString& ns, const QString& control, qint64& pid) const {
    QProcess p;
    p.setProgram(kIp);
    p.setArguments(
        {"netns", "exec", ns, "/usr/bin/python3", SimScript(), "--iface", "lan0", "--control", control});
    p.setStandardOutputFile(QProcess::nullDevice());
    if (!p.startDetached(&pid))
        return false;
    for (int i = 0; i < 100 && !QFile::exists(control); ++i)
        QThread::msleep(50);
    return QFile::exists(control);
}

// Each simulator gets SIGTERM, then up to 60 × 50 ms = 3 s until kill(pid, 0) fails. The pid is
// reset to 0, so a second Down sends no signal.
void TRouterLab::Down() {
    for (qint64* pid : {&routerPid_, &decoyPid_}) {
        if (*pid > 0) {
            ::kill(static_cast<pid_t>(*pid), SIGTERM);
            for (int i = 0; i < 60 && ::kill(static_cast<pid_t>(*pid), 0) == 0; ++i)
                QThread::msleep(50);
        }
        *pid = 0;
    }
    for (const QString& ns : {routerNs_, decoyNs_}) {
        if (!ns.isEmpty())
            Ip({"netns", "del", ns});
    }
    QFile::remove(routerCtl_);
    QFile::remove(decoyCtl_);
}

// Gives an error object when no connection is made within 2 s. Otherwise it reads until a newline
// arrives, waiting up to 3 s for each chunk. A timeout or an answer that is not JSON yields an
// empty object.
QJsonObject TRouterLab::Control(const QJsonObject& request, bool decoy) const {
    QLocalSocket s;
    s.connectToServer(decoy ? decoyCtl_ : routerCtl_);
    if (!s.waitForConnected(2000))
        return {{"error", "no control connection"}};
    s.write(QJsonDocument(request).toJson(QJsonDocument::Compact) + '\n');
    QByteArray line;
    while (!line.contains('\n') && s.waitForReadyRead(3000))
        line += s.readAll();
    return QJsonDocument::fromJson(line.trimmed()).object();
}

void TRouterLab::SetRouters(const QJsonArray& routers) const {
    Control({{"cmd", "routers"}, {"routers", routers}});
}

QJsonArray TRouterLab::Received(bool decoy) const {
    // since 0 asks for every datagram received so far.
    return Control({{"cmd", "received"}, {"since", 0}}, decoy).value(QStringLiteral("datagrams")).toArray();
}

QJsonObject Router(const QString& type, const QString& name, const QString& serial, const QString& ip,
                   const QString& firmware) {
    // Mask, MAC and reboot_seconds 2 are the same for every router; a test changes reboot_seconds
    // by inserting into the record.
    return {{"type", type},
            {"name", name},
            {"serial", serial},
            {"ip", ip},
            {"mask", "255.255.255.0"},
            {"mac", "00:1A:2B:3C:4D:5E"},
            {"firmware", firmware},
            {"reboot_seconds", 2}};
}
