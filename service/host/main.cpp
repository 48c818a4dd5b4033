// Velnorserv: the privileged local service of the Dravik client.
//
//   Velnorserv                       run the service in the foreground (as systemd starts it)
//   Velnorserv --install|/install    register it as a systemd service (optionally /silent)
//   Velnorserv --uninstall|/uninstall
//
// SIGTERM and SIGINT run the stop handler on the main thread and end the process.

#include "platform/paths.h"
#include "platform/services.h"
#include "service/bridge/l2ovl3.h"
#include "service/host/service_install.h"
#include "service/host/signal_notifier.h"
#include "service/host/velnorservice.h"

#include <QCoreApplication>
#include <QStringList>
#include <csignal>
#include <cstdio>
#include <sys/resource.h>

namespace {

enum class Mode { Run, Install, Uninstall, Usage };

struct Options {
    Mode mode = Mode::Run;
    bool silent = false;
};

Options parse(const QStringList& args) {
    Options o;
    for (const QString& a : args) {
        const QString s = a.toLower();
        if (s == QLatin1String("--install") || s == QLatin1String("/install"))
            o.mode = o.mode == Mode::Run ? Mode::Install : Mode::Usage;
        else if (s == QLatin1String("--uninstall") || s == QLatin1String("/uninstall"))
            o.mode = o.mode == Mode::Run ? Mode::Uninstall : Mode::Usage;
        else if (s == QLatin1String("--silent") || s == QLatin1String("/silent"))
            o.silent = true;
        else
            return {Mode::Usage, false};
    }
    if (o.silent && o.mode == Mode::Run)
        o.mode = Mode::Usage;
    return o;
}

void print(std::FILE* to, const QString& text) {
    std::fprintf(to, "%s\n", text.toLocal8Bit().constData());
}

int usage() {
    print(stderr, QStringLiteral("usage: %1 [--install|--uninstall|/install|/uninstall [/silent]]")
                      .arg(platform::ProgramBaseName()));
    return 2;
}

// Many clients at once: use every file descriptor the system allows us.
void raiseDescriptorLimit() {
    rlimit rl{};
    if (::getrlimit(RLIMIT_NOFILE, &rl) == 0 && rl.rlim_cur < rl.rlim_max) {
        rl.rlim_cur = rl.rlim_max;
        ::setrlimit(RLIMIT_NOFILE, &rl);
    }
}

int installOrUninstall(const Options& o) {
    const QString name = platform::ProgramBaseName();
    svcinstall::TInstallResult r;
    if (o.mode == Mode::Install) {
        r = svcinstall::Install(name, QCoreApplication::applicationFilePath());
    } else {
        // The stop handler runs before the registration goes, so a running
        // bridge stops and the logs are closed first.
        TForm_L2ovL3 bridge;
        TVelnorservice service(bridge);
        service.ServiceBeforeUninstall();
        r = svcinstall::Uninstall(name);
    }
    if (!r.warning.isEmpty())
        print(stderr, QStringLiteral("warning: ") + r.warning);
    if (!r.ok) {
        print(stderr, r.message);
        return 1;
    }
    if (!o.silent)
        print(stdout, r.message);
    return 0;
}

} // namespace

int main(int argc, char* argv[]) {
    QCoreApplication app(argc, argv);
    const Options opts = parse(app.arguments().mid(1));
    if (opts.mode == Mode::Usage)
        return usage();
    if (opts.mode != Mode::Run)
        return installOrUninstall(opts);

    std::signal(SIGPIPE, SIG_IGN);
    raiseDescriptorLimit();

    TForm_L2ovL3 bridge;
    TVelnorservice service(bridge);
    TSignalNotifier stopSignals({SIGTERM, SIGINT});
    QObject::connect(&stopSignals, &TSignalNotifier::received, &app, [&service, &app](int) {
        static bool stopping = false;
        if (stopping)
            return;
        stopping = true;
        service.ServiceStop();
        app.quit();
    });

    QString error;
    if (!service.ServiceStart(&error)) {
        print(stderr, QStringLiteral("%1: %2").arg(service.Servicename, error));
        service.ServiceStop();
        return 1;
    }
    if (!platform::WritePidFile(service.Servicename))
        print(stderr, QStringLiteral("%1: cannot write the pidfile %2")
                          .arg(service.Servicename, platform::ServicePidFile(service.Servicename)));
    const int rc = app.exec();
    platform::RemovePidFile(service.Servicename);
    return rc;
}
