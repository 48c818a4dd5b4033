// Program entry of the client Dravik: the browser runtime's settings, the
// single-instance rule, every window and controller created once in order, the
// splash screen, and the message loop.

#include "client/browser/gui/TFormProgress.h"
#include "client/browser/gui/TForm_UntrustedMSG.h"
#include "client/config/U_parameter.h"
#include "client/devconfig/U_Communication.h"
#include "client/devconfig/gui/TForm_Config_Unit.h"
#include "client/devconfig/gui/TFrm_Communication.h"
#include "client/netinfo/gui/TForm_Networkinfo.h"
#include "client/settings/gui/U_settings.h"
#include "client/shell/U_Info.h"
#include "client/shell/U_Main.h"
#include "client/shell/U_Main_devconfig.h"
#include "client/shell/U_Main_portal.h"
#include "client/shell/U_Main_usb.h"
#include "client/shell/U_Message.h"
#include "client/shell/U_Tray.h"
#include "client/shell/U_Windows.h"
#include "client/shell/prg_commandline.h"
#include "client/update/gui/u_dlg_new_version.h"
#include "client/update/gui/u_download.h"
#include "client/update/u_version_control.h"
#include "client/usb/gui/TForm_USBoverIP.h"
#include "client/vcom/gui/TForm_VCOM.h"
#include "client/vpn/ovpn_connector.h"
#include "client/vpn/ui/u_ovpn_connector.h"
#include "platform/paths.h"
#include "platform/single_instance.h"

#include <QApplication>
#include <QMessageBox>
#include <QSocketNotifier>
#include <QWebEngineProfile>
#include <csignal>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// SIGTERM, SIGINT and SIGHUP (the session ending, a service manager stopping
// the program, Ctrl+C) request the main window's orderly close, as a system
// shutdown does.
int g_signalPipe[2] = {-1, -1};

void onTerminationSignal(int) {
    const char c = 1;
    [[maybe_unused]] const ssize_t n = ::write(g_signalPipe[0], &c, 1);
}

void watchTerminationSignals(TForm_Main& main) {
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, g_signalPipe) != 0)
        return;
    auto* notifier = new QSocketNotifier(g_signalPipe[1], QSocketNotifier::Read, &main);
    QObject::connect(notifier, &QSocketNotifier::activated, &main, [&main] {
        char buf[16];
        [[maybe_unused]] const ssize_t n = ::read(g_signalPipe[1], buf, sizeof buf);
        main.CloseOnSignal();
    });
    struct sigaction sa {};
    sa.sa_handler = onTerminationSignal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    for (int sig : {SIGTERM, SIGINT, SIGHUP})
        ::sigaction(sig, &sa, nullptr);
}

QStringList programArguments(int argc, char** argv) {
    QStringList args;
    for (int i = 1; i < argc; ++i)
        args << QString::fromLocal8Bit(argv[i]);
    return args;
}

// A password given as "p:..." is visible to every local user in the process
// list; once read, its characters are overwritten in the process's own
// argument area (which the process list shows).
void hidePasswordArguments(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        char* a = argv[i];
        if ((a[0] == 'p' || a[0] == 'P') && a[1] == ':')
            for (char* c = a + 2; *c; ++c)
                *c = '*';
    }
}

} // namespace

int main(int argc, char** argv) {
    const QStringList args = programArguments(argc, argv);
    hidePasswordArguments(argc, argv);

    // Remote debugging of the browser only on request, on the loopback address.
    const int debugPort = ParseDebugPort(args);
    if (debugPort > 0)
        qputenv("QTWEBENGINE_REMOTE_DEBUGGING", "127.0.0.1:" + QByteArray::number(debugPort));
    else
        qunsetenv("QTWEBENGINE_REMOTE_DEBUGGING");
    // No GPU.
    QByteArray flags = qgetenv("QTWEBENGINE_CHROMIUM_FLAGS");
    if (!flags.contains("--disable-gpu"))
        flags = (flags.trimmed() + " --disable-gpu").trimmed();
    qputenv("QTWEBENGINE_CHROMIUM_FLAGS", flags);
    // The browser's sandbox cannot run as root.
    if (::geteuid() == 0)
        qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");

    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    QApplication app(argc, argv);
    app.setQuitOnLastWindowClosed(false);
    QApplication::setApplicationName(QLatin1String(kApplicationTitle));

    // Single instance.
    platform::SingleInstanceLock lock{QString::fromLatin1(kMutexName)};
    if (!lock.TryAcquire()) {
        const QString title = QLatin1String(kApplicationTitle);
        // Another copy of this user runs, or the lock cannot be made (the text says why).
        const QString text = lock.Error().isEmpty()
                                 ? title +
                                       QStringLiteral(" is currently running. Check your Taskbar for the ") +
                                       title + QStringLiteral(" icon")
                                 : lock.Error();
        QMessageBox box(QMessageBox::Critical, title, text, QMessageBox::Ok);
        box.setObjectName(QStringLiteral("SingleInstanceBox"));
        box.exec();
        return 0;
    }

    // The browser runtime: its user agent.
    QWebEngineProfile::defaultProfile()->setHttpUserAgent(QLatin1String(kUserAgentPrefix) +
                                                          QLatin1String(kShortVersion));

    // Every window and controller, once, in this order.
    auto* main = new TForm_Main(args);
    TClientForms f;
    auto* deviceProtocol = new TCommunication(main);
    f.Frm_Communication = new TFrm_Communication(*deviceProtocol, main);
    f.Form_Message = new TForm_Message(platform::ProgramFolder() + QStringLiteral("/images"), main);
    f.ovpn = new TOvpnConnector(Global, main);
    f.ovpn->SetLog(&main->Log());
    f.Form_ovpn_connector = new TForm_ovpn_connector(f.ovpn);
    f.Form_settings = new TForm_settings(Global, Serverlist, main->SettingsMessages(), main);
    f.Form_Tray = new TForm_Tray();
    f.Form_Tray->SetApplicationColor(Global.ApplicationColor);
    f.Form_Info = new TForm_Info(main);
    f.Form_Networkinfo = new TForm_Networkinfo(platform::ProgramBaseName(), main);
    f.FormProgress = new TFormProgress(main);
    TConfigUnitHost configUnitHost(*main);
    f.Form_Config_Unit =
        new TForm_Config_Unit(*deviceProtocol, Global, configUnitHost, f.Frm_Communication, main);
    f.Form_VCOM = new TForm_VCOM(*main->VcomLan(), main);
    const QString programName =
        platform::ProgramBaseName() + QStringLiteral(", ") + QLatin1String(kLongVersion);
    f.Form_Splashscreen =
        new TForm_Splashscreen(programName, platform::ProgramFolder() + QStringLiteral("/images/logo.png"));
    f.Form_USBoverIP = new TForm_USBoverIP(main->UsbOverIp().Core(), main->UsbWindowHost(), main);
    f.Form_UntrustedMSG = new TForm_UntrustedMSG(main);
    f.Frm_version_control = new TFrm_version_control(main);
    f.Frm_Download = new TFrm_Download(f.Frm_version_control->Network(), main);
    f.frm_dlg_new_version = new Tfrm_dlg_new_version(main);
    main->AttachForms(f);
    // The portal browser and the connection state machine.
    auto* connections = new TMainConnections(*main, f);
    configUnitHost.SetConnections(connections);
    main->SetBrowserIntegration(connections);
    main->SetConnectionFlow(connections);
    if (!main->CommandLine().PRGCMD_StartSilent) {
        f.Form_Splashscreen->show();
        f.Form_Splashscreen->raise();
    }
    QObject::connect(main, &TForm_Main::Finished, &app, &QCoreApplication::quit, Qt::QueuedConnection);
    watchTerminationSignals(*main);
    main->show();

    // The message loop until the main window has closed.
    const int rc = app.exec();
    lock.Release();

    // Windows and controllers end with the program.
    delete f.Form_Splashscreen;
    delete f.Form_Tray;
    delete f.Form_ovpn_connector;
    delete main;
    return rc;
}
