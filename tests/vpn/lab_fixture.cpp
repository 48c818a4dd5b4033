/*
 * Sets up and tears down a local lab for VPN tests. LabEnvironment::Start takes a lock and runs
 * lab/up when `ctl status` reports the lab down. It then reads run/lab.json, resets the lab, makes
 * a temporary folder and starts ovpn-launcher, plus Velnorserv when a path is given. Stop ends
 * those processes in reverse order, deletes the tap link, runs lab/down only if Start ran lab/up,
 * and releases the lock. The free helpers turn lab/ctl output, /proc entries and `ip` output into
 * values for test assertions.
 */
#include "tests/vpn/lab_fixture.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QRegularExpression>
#include <QTcpSocket>
#include <QThread>
#include <csignal>
#include <cstdio>
#include <sys/stat.h>
#include <unistd.h>

#ifndef DV_SOURCE_DIR
#error "DV_SOURCE_DIR must name the source tree"
#endif

namespace labtest {

namespace {

// Built from DV_SOURCE_DIR at compile time, so the lab scripts are found in the source tree
// whatever the working directory is.
const QString kLabDir = QStringLiteral(DV_SOURCE_DIR "/lab");

// Velnorserv's private mounts: /etc gets a throw-away overlay holding the
// client's key folder, /etc/systemd/system and /run are temporary folders.
const char kServiceMounts[] = R"(set -e
T=$1; shift
mount -t tmpfs tmpfs "$T/ovl"
mkdir "$T/ovl/upper" "$T/ovl/work"
mount -t overlay overlay -o "lowerdir=/etc,upperdir=$T/ovl/upper,workdir=$T/ovl/work" /etc
mkdir -p /etc/quenlar/dravik /etc/systemd/system
mount --bind "$T/units" /etc/systemd/system
mount --bind "$T/run" /run
exec "$@"
)";

// Checks done() first and then every 20 ms. Returns false once ms has passed; with ms=5000 that is
// at most 251 checks. The time done() itself takes is not counted, so real waiting can exceed ms.
bool waitFor(const std::function<bool()>& done, int ms) {
    for (int waited = 0; !done(); waited += 20) {
        if (waited >= ms)
            return false;
        QThread::msleep(20);
    }
    return true;
}

bool portAnswers(quint16 port, QByteArray* firstLine = nullptr) {
    QTcpSocket s;
    s.connectToHost(QStringLiteral("127.0.0.1"), port);
    if (!s.waitForConnected(500))
        return false;
    if (firstLine) {
        if (!s.canReadLine())
            s.waitForReadyRead(1000);
        *firstLine = s.readLine();
    }
    return true;
}

} // namespace

// Waits up to 30 s for lab/ctl. Its stdout must be a single JSON object; anything else yields an
// empty object.
QJsonObject LabCtl(const QStringList& args, int* exitCode) {
    QProcess p;
    p.start(kLabDir + QStringLiteral("/ctl"), args);
    p.waitForFinished(30000);
    if (exitCode)
        *exitCode = p.exitCode();
    return QJsonDocument::fromJson(p.readAllStandardOutput()).object();
}

// Reads `ctl records` output as one JSON object per line. Blank lines are skipped; a line that
// fails to parse still adds an empty object, so the count equals the number of non-blank lines.
QJsonArray LabRecords(const QString& kind) {
    QProcess p;
    p.start(kLabDir + QStringLiteral("/ctl"), {QStringLiteral("records"), QStringLiteral("--kind"), kind});
    p.waitForFinished(30000);
    QJsonArray out;
    for (const QByteArray& line : p.readAllStandardOutput().split('\n'))
        if (!line.trimmed().isEmpty())
            out.append(QJsonDocument::fromJson(line).object());
    return out;
}

bool LabEnvironment::Start(const QString& launcherPath, const QString& velnorservPath) {
    // No lab or process is touched until the lock is held. On failure error_ carries the lock's
    // message.
    if (!lock_.Acquire()) {
        error_ = QString::fromStdString(lock_.Error());
        return false;
    }
    int status = 1;
    LabCtl({QStringLiteral("status")}, &status);
    // A nonzero `ctl status` means the lab is not up. lab/up then gets up to 2 minutes, and
    // labStartedHere_ makes Stop run lab/down later.
    if (status != 0) {
        QProcess up;
        up.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        up.start(kLabDir + QStringLiteral("/up"), {});
        if (!up.waitForFinished(120000) || up.exitCode() != 0) {
            error_ = QStringLiteral("lab/up failed");
            return false;
        }
        labStartedHere_ = true;
    }
    QFile json(kLabDir + QStringLiteral("/run/lab.json"));
    if (!json.open(QIODevice::ReadOnly)) {
        error_ = QStringLiteral("no lab.json");
        return false;
    }
    lab_ = QJsonDocument::fromJson(json.readAll()).object();
    // Resets lab state after lab.json is read; the reset's outcome is not checked.
    LabCtl({QStringLiteral("reset")});

    // chmod 0755 lets other users read and enter the temporary folder.
    tmp_ = std::make_unique<QTemporaryDir>(QDir::tempPath() + QStringLiteral("/dvt-vpn-XXXXXX"));
    ::chmod(qPrintable(tmp_->path()), 0755);
    data_ = tmp_->path() + QStringLiteral("/data");
    QDir().mkpath(ConfigFolder());
    // The pid modulo 1000000 keeps the name short; pid 4123456 gives "dvt123456e". The same name
    // picks the launcher's socket folder.
    appName_ = QStringLiteral("dvt%1e").arg(::getpid() % 1000000);
    return startLauncher(launcherPath) && (velnorservPath.isEmpty() || startService(velnorservPath));
}

QString LabEnvironment::LauncherSocket() const {
    return QStringLiteral("/run/openvpn-%1/service").arg(appName_);
}

bool LabEnvironment::startLauncher(const QString& path) {
    launcher_ = std::make_unique<QProcess>();
    launcher_->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    launcher_->start(path, {QStringLiteral("--data-root"), data_, appName_});
    // Start succeeds only if the process starts within 5 s and its socket file appears within
    // another 5 s.
    if (!launcher_->waitForStarted(5000) ||
        !waitFor([this] { return QFile::exists(LauncherSocket()); }, 5000)) {
        error_ = QStringLiteral("ovpn-launcher did not start");
        return false;
    }
    return true;
}

bool LabEnvironment::startService(const QString& path) {
    QByteArray banner;
    // Port 7800 is checked before anything is copied or mounted.
    if (portAnswers(7800, &banner)) {
        // A Velnorserv runs already (the demo, another run): the client talks to
        // whatever service listens there, so this one serves the test too.
        if (banner.startsWith("Welcome to Velnor server")) {
            std::fprintf(stderr, "note: using the Velnorserv that already listens on 127.0.0.1:7800\n");
            return true;
        }
        error_ = QStringLiteral("127.0.0.1:7800 is taken by a process that is not Velnorserv");
        return false;
    }
    // prog holds a copy of the binary and units a unit whose ExecStart names that copy. run and
    // ovl are the mount points kServiceMounts expects. The copy and the unit write are not
    // checked.
    const QString t = tmp_->path();
    for (const char* d : {"prog", "units", "run", "ovl"})
        QDir().mkpath(t + QLatin1Char('/') + QLatin1String(d));
    const QString exe = t + QStringLiteral("/prog/Velnorserv");
    QFile::copy(path, exe);
    QFile unit(t + QStringLiteral("/units/Velnorserv.service"));
    if (unit.open(QIODevice::WriteOnly))
        unit.write("[Service]\nExecStart=" + exe.toUtf8() + "\n");
    unit.close();
    service_ = std::make_unique<QProcess>();
    service_->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    // In the script "sh" becomes $0 and t becomes $1. The script shifts t off and execs exe, so
    // its mounts exist only in the new private mount namespace seen by Velnorserv.
    service_->start(QStringLiteral("/usr/bin/unshare"),
                    {QStringLiteral("--mount"), QStringLiteral("--propagation"), QStringLiteral("private"),
                     QStringLiteral("/bin/sh"), QStringLiteral("-c"), QString::fromLatin1(kServiceMounts),
                     QStringLiteral("sh"), t, exe});
    if (!service_->waitForStarted(5000) ||
        !waitFor([&] { return portAnswers(7800, &banner) && banner.startsWith("Welcome"); }, 10000)) {
        error_ = QStringLiteral("Velnorserv did not start");
        return false;
    }
    return true;
}

void LabEnvironment::Stop() {
    // The service stops before the launcher. Each gets SIGTERM and 10 s to exit before
    // QProcess::kill. Null pointers left by a failed Start are skipped.
    for (std::unique_ptr<QProcess>* p : {&service_, &launcher_}) {
        if (*p && (*p)->state() != QProcess::NotRunning) {
            ::kill(static_cast<pid_t>((*p)->processId()), SIGTERM);
            if (!(*p)->waitForFinished(10000))
                (*p)->kill();
        }
        p->reset();
    }
    // Exit status is ignored, so a missing tap link does no harm.
    QProcess::execute(QStringLiteral("/usr/sbin/ip"),
                      {QStringLiteral("link"), QStringLiteral("del"), TapName()});
    if (labStartedHere_) {
        QProcess down;
        down.start(kLabDir + QStringLiteral("/down"), {});
        down.waitForFinished(60000);
    }
    lock_.Release();
}

// Copies a config into ConfigFolder, replacing absolute ca/cert/key paths with local copies
// prefixed by name. With name "lab1", "ca /srv/pki/ca.crt" becomes a copy named lab1-ca.crt and
// the line "ca lab1-ca.crt".
bool LabEnvironment::ImportConfig(const QString& labPath, const QString& name) {
    QFile in(labPath);
    if (!in.open(QIODevice::ReadOnly))
        return false;
    QStringList out;
    static const QRegularExpression caLine(QStringLiteral("^(ca|cert|key)\\s+(/\\S+)\\s*$"));
    for (const QString& line : QString::fromUtf8(in.readAll()).split(QLatin1Char('\n'))) {
        const QRegularExpressionMatch m = caLine.match(line);
        if (m.hasMatch()) {
            const QString file = name + QLatin1Char('-') + QFileInfo(m.captured(2)).fileName();
            // QFile::copy does not overwrite, so an older copy is removed first. A failed copy
            // returns false before the config file is written.
            QFile::remove(ConfigFolder() + QLatin1Char('/') + file);
            if (!QFile::copy(m.captured(2), ConfigFolder() + QLatin1Char('/') + file))
                return false;
            out << m.captured(1) + QLatin1Char(' ') + file;
        } else {
            out << line;
        }
    }
    QFile f(ConfigFolder() + QLatin1Char('/') + name);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    f.write(out.join(QLatin1Char('\n')).toUtf8());
    return true;
}

// Gathers direct children from each thread's children file; a pid with no /proc entry gives an
// empty list.
QList<qint64> ChildrenOf(qint64 pid) {
    QList<qint64> out;
    const QDir task(QStringLiteral("/proc/%1/task").arg(pid));
    for (const QString& t : task.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile f(task.filePath(t) + QStringLiteral("/children"));
        if (f.open(QIODevice::ReadOnly))
            for (const QByteArray& p : f.readAll().split(' '))
                if (!p.trimmed().isEmpty())
                    out.append(p.trimmed().toLongLong());
    }
    return out;
}

bool ProcessAlive(qint64 pid) {
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return false;
    const QByteArray t = stat.readAll();
    const qsizetype close = t.lastIndexOf(')');
    // The command name in parentheses may contain spaces or ')', so the state is read two bytes
    // after the last ')'. A zombie or an unreadable stat counts as not alive.
    return close > 0 && close + 2 < t.size() && t.at(close + 2) != 'Z';
}

QStringList InterfaceAddresses(const QString& ifname) {
    QProcess p;
    p.start(QStringLiteral("/usr/sbin/ip"),
            {QStringLiteral("-4"), QStringLiteral("-o"), QStringLiteral("addr"), QStringLiteral("show"),
             QStringLiteral("dev"), ifname});
    p.waitForFinished(5000);
    QStringList out;
    for (const QString& line : QString::fromUtf8(p.readAllStandardOutput()).split(QLatin1Char('\n'))) {
        const QStringList w = line.simplified().split(QLatin1Char(' '));
        const qsizetype i = w.indexOf(QStringLiteral("inet"));
        if (i >= 0 && i + 1 < w.size())
            out << w[i + 1];
    }
    return out;
}

QString RouteTo(const QString& dest) {
    QProcess p;
    p.start(QStringLiteral("/usr/sbin/ip"), {QStringLiteral("route"), QStringLiteral("show"), dest});
    p.waitForFinished(5000);
    // Returns the raw route text, which is empty when ip prints nothing.
    return QString::fromUtf8(p.readAllStandardOutput()).trimmed();
}

} // namespace labtest
