// ovpn-launcher: starts OpenVPN as root on behalf of the client, one instance per
// application name (the Linux counterpart of the OpenVPN interactive service).
//
//   ovpn-launcher [--data-root <folder>] [--vpn-group <group>] <ApplicationName>
//
// Runs in the foreground (systemd unit "OpenVPNServiceInteractive@.service" or by
// hand), logs to stderr, writes its pidfile and creates the TAP interface of the
// application name. SIGTERM or SIGINT ends it cleanly.
//
// --data-root <folder>: for tests and the demo. Every requester's default data
// folder is taken to be <folder> instead of the folder of the installed mode.
// Only root can start the launcher, so only root can give it.
//
// --vpn-group <group>: the VPN users group whose members (besides root) may
// start OpenVPN; default "dravik", the group the package creates.
//
// The requester's data folder is the one the start message names when it is
// the requester's own (launcher_request.h, ChooseDataFolder); otherwise the
// default: the installation path comes from "application.inc"
// in the launcher's program folder (section SYSTEM, key Path, default
// "\Quenlar\Dravik"), the installed mode from the machine value "installed_mode"
// of "\SOFTWARE\<installation path>"; both are read again for every request, so
// a package that changes the mode needs no restart.

#include "platform/linux/launcher/launcher_daemon.h"
#include "platform/linux/launcher/tap_setup.h"
#include "platform/netif.h"
#include "platform/paths.h"
#include "platform/registry.h"
#include "platform/services.h"

#include <QCoreApplication>
#include <QFile>
#include <QTextStream>
#include <csignal>
#include <cstdio>
#include <unistd.h>

namespace {

const char kServiceBase[] = "OpenVPNServiceInteractive$";
const char kDefaultInstalledPath[] = "\\Quenlar\\Dravik";

bool validApplicationName(const QString& name) {
    if (name.isEmpty() || name.size() > 32)
        return false;
    for (const QChar c : name) {
        const char16_t u = c.unicode();
        if (!((u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || (u >= '0' && u <= '9') || u == '_' ||
              u == '-'))
            return false;
    }
    return true;
}

// "Path" of section "SYSTEM" in application.inc (read as plain text: the value
// holds backslashes, which an INI reader with escapes would change).
QString readInstalledPath() {
    QFile f(platform::ProgramFolder() + QStringLiteral("/application.inc"));
    if (!f.open(QIODevice::ReadOnly | QIODevice::Text))
        return QString::fromLatin1(kDefaultInstalledPath);
    QTextStream in(&f);
    bool inSystem = false;
    while (!in.atEnd()) {
        const QString line = in.readLine().trimmed();
        if (line.startsWith(QLatin1Char('['))) {
            inSystem = line.compare(QLatin1String("[SYSTEM]"), Qt::CaseInsensitive) == 0;
            continue;
        }
        const qsizetype eq = line.indexOf(QLatin1Char('='));
        if (inSystem && eq > 0 &&
            line.left(eq).trimmed().compare(QLatin1String("Path"), Qt::CaseInsensitive) == 0) {
            QString v = line.mid(eq + 1).trimmed();
            if (!v.isEmpty())
                return v;
        }
    }
    return QString::fromLatin1(kDefaultInstalledPath);
}

QString dataFolderOf(uid_t uid) {
    const QString installedPath = readInstalledPath();
    const QString mode = platform::ReadMachineValue(QStringLiteral("\\SOFTWARE\\") + installedPath,
                                                    QStringLiteral("installed_mode"))
                             .value_or(QString());
    return platform::DataFolderOfUser(uid, mode, platform::RelativeInstalledPath(installedPath));
}

int usage() {
    std::fputs("usage: ovpn-launcher [--data-root <folder>] [--vpn-group <group>] <ApplicationName>\n",
               stderr);
    return 2;
}

} // namespace

int main(int argc, char** argv) {
    // Signals go to the daemon's signalfd; block them before anything else runs.
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGCHLD);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGINT);
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigaction(SIGPIPE, &ignore, nullptr);

    QCoreApplication app(argc, argv);
    QString dataRoot;
    QString vpnGroup = QString::fromLatin1(launcher::kVpnUsersGroup);
    QString appName;
    const QStringList args = app.arguments().mid(1);
    for (qsizetype i = 0; i < args.size(); ++i) {
        if (args[i] == QLatin1String("--data-root") && i + 1 < args.size())
            dataRoot = args[++i];
        else if (args[i] == QLatin1String("--vpn-group") && i + 1 < args.size() && !args[i + 1].isEmpty())
            vpnGroup = args[++i];
        else if (args[i].startsWith(QLatin1Char('-')) || !appName.isEmpty())
            return usage();
        else
            appName = args[i];
    }
    if (!validApplicationName(appName)) {
        std::fputs("ovpn-launcher: the application name must be 1 to 32 letters, digits, '_' or '-'\n",
                   stderr);
        return usage();
    }
    if (::geteuid() != 0) {
        std::fputs("ovpn-launcher: must run as root\n", stderr);
        return 1;
    }
    if (!dataRoot.isEmpty() && !dataRoot.startsWith(QLatin1Char('/'))) {
        std::fputs("ovpn-launcher: --data-root needs an absolute folder\n", stderr);
        return 2;
    }

    const QString serviceName = QString::fromLatin1(kServiceBase) + appName;
    const pid_t other = platform::RunningPidFromPidFile(serviceName, QStringLiteral("ovpn-launcher"));
    if (other > 0 && other != ::getpid()) {
        std::fprintf(stderr, "ovpn-launcher: another instance for %s runs (pid %d)\n", qPrintable(appName),
                     static_cast<int>(other));
        return 1;
    }

    launcher::TDaemonSettings s;
    s.applicationName = appName;
    s.socketPath = platform::LauncherSocketPath(appName);
    s.tapName = platform::TapInterfaceName(appName);
    s.vpnGroup = vpnGroup;
    if (dataRoot.isEmpty())
        s.dataFolderOf = dataFolderOf;
    else
        s.dataFolderOf = [dataRoot](uid_t) { return dataRoot; };

    QString error;
    if (!launcher::EnsurePersistentTap(s.tapName, platform::TapAdapterAlias(appName), &error)) {
        std::fprintf(stderr, "ovpn-launcher: %s\n", qPrintable(error));
        return 1;
    }
    launcher::TLauncherDaemon daemon(s);
    if (!daemon.Listen(&error)) {
        std::fprintf(stderr, "ovpn-launcher: %s\n", qPrintable(error));
        return 1;
    }
    platform::WritePidFile(serviceName);
    const int rc = daemon.Run();
    platform::RemovePidFile(serviceName);
    return rc;
}
