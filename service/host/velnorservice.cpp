/*
 * Implements the service object's lifecycle. The constructor names the service after the program's
 * file and folder. ServiceStart opens the service, data and L2 logs in that folder and reads the
 * configuration key path from application.ini. Only when that machine key exists does it build the
 * USB attach handler and a command server bound to the loopback address. The bridge timer is armed
 * only after a successful listen; its first tick stops it and initializes the bridge. ServiceStop
 * stops a live bridge before the three logs are closed.
 */
#include "service/host/velnorservice.h"

#include "platform/paths.h"
#include "platform/registry.h"
#include "service/bridge/l2ovl3.h"
#include "service/host/ini_value.h"
#include "service/host/route_command.h"
#include "shared/UOSInfo.h"

#include <QFileInfo>
#include <QHostAddress>

// bridgePort_ wraps the same bridge object for the command interface, and the route runner is
// given the fixed system path from route::kSystemPath.
TVelnorservice::TVelnorservice(TForm_L2ovL3& bridge, quint16 commandPort, QObject* parent)
    : QObject(parent), bridge_(bridge), bridgePort_(bridge),
      routeRunner_(QString::fromLatin1(route::kSystemPath)), commandPort_(commandPort) {
    TimerAfterStart.setInterval(kTimerAfterStartMs);
    // Left repeating on purpose: TimerAfterStartTimer stops it on its first tick, so Init runs
    // once for each successful start.
    TimerAfterStart.setSingleShot(false);
    connect(&TimerAfterStart, &QTimer::timeout, this, &TVelnorservice::TimerAfterStartTimer);
    ServiceCreate();
}

TVelnorservice::~TVelnorservice() = default;

void TVelnorservice::ServiceCreate() {
    Servicename = platform::ProgramBaseName();
    ServicePrgPath = platform::ProgramFolder();
    setObjectName(Servicename);
}

bool TVelnorservice::ServiceStart(QString* error) {
    // The logs are opened before the settings are read so that the registry and ini lookups below
    // can already log what they find.
    log_.LogOpen(ServicePrgPath + QStringLiteral("/vpnservicelog.txt"));
    bridge_.LogDOpen(ServicePrgPath + QStringLiteral("/l2ovl3data.txt"));
    bridge_.LogLOpen(ServicePrgPath + QStringLiteral("/l2ovl3_l2.txt"));

    // With no configuration key the timer is never started, so the bridge is not initialized in
    // this run either.
    if (!GetProgramSettings())
        return true; // running, without command interface and bridge

    log(QStringLiteral("open commando interface"));
    // A repeated start closes the earlier server before a new one replaces it.
    if (cmdIf_)
        cmdIf_->Close();
    TCommandEnv env;
    env.log = [this](const QString& s) { log(s); };
    env.now = [] { return QDateTime::currentDateTime(); };
    env.osText = [] { return TOSInfo::OSText(TOSGeneration::Service); };
    env.routeRunner = &routeRunner_;
    env.bridge = &bridgePort_;
    // The vhci_hcd folder is a machine setting of the installation (value
    // "VhciRoot" of the client's key) so that tests can point it at a stand-in.
    const QString vhciRoot = platform::ReadMachineValue(ServiceRegPath, QStringLiteral("VhciRoot"))
                                 .value_or(QString::fromLatin1(usbcmd::kDefaultVhciRoot));
    // The handler is owned by usb_; env.usb only borrows the raw pointer for the server built
    // next.
    usb_ = std::make_unique<usbcmd::TUsbAttach>([this](const QString& s) { log(s); }, vhciRoot);
    env.usb = usb_.get();
    cmdIf_ = std::make_unique<TCommandServer>(env);

    log(QStringLiteral("goto listen mode"));
    // Binding only the loopback address keeps the command port reachable from this machine alone.
    if (!cmdIf_->Listen(QHostAddress(QStringLiteral("127.0.0.1")), commandPort_)) {
        const QString why = QStringLiteral("could not listen on 127.0.0.1:%1 (%2)")
                                .arg(commandPort_)
                                .arg(cmdIf_->ErrorString());
        log(QStringLiteral("FAIL: [ServiceStart], ") + why);
        if (error)
            *error = why;
        return false;
    }
    log(QStringLiteral("service started (") + ServicePrgPath + QLatin1Char(')'));
    TimerAfterStart.start();
    return true;
}

void TVelnorservice::ServiceStop() {
    log(QStringLiteral("service stopping"));
    // The bridge's capture and UDP threads write the traffic logs: they end
    // (joined by Stop, which logs "Capture Stopped") before the closing markers.
    if (bridge_.MonLive())
        bridge_.Stop();
    log(QStringLiteral("service stopped"));
    log_.LogClose();
    bridge_.LogDClose();
    bridge_.LogLClose();
}

void TVelnorservice::ServiceBeforeUninstall() {
    ServiceStop();
}

// Stopping first keeps the repeating timer from calling Init again; the signal is emitted after
// Init returns.
void TVelnorservice::TimerAfterStartTimer() {
    TimerAfterStart.stop();
    bridge_.Init();
    emit bridgeInitialized();
}

bool TVelnorservice::GetProgramSettings() {
    ServiceRegPath = GetServiceRegistryPath();
    return GetRegistryInfo(ServiceRegPath);
}

QString TVelnorservice::GetServiceRegistryPath() {
    // An empty folder means the service image path could not be read.
    const QString folder = GetServiceProgrammPath();
    // Without a registration the file is looked up relative to the current folder.
    const QString iniFile =
        folder.isEmpty() ? QStringLiteral("application.ini") : folder + QStringLiteral("/application.ini");
    if (QFileInfo::exists(iniFile))
        log(QStringLiteral("[GetServiceRegistryPath], application.ini exists"));
    else
        log(QStringLiteral("[GetServiceRegistryPath], application.ini does not exists"));
    // Falls back to DefaultRegPath when the file or its GENERAL/RegPath value gives nothing.
    QString value =
        ini::ReadFileString(iniFile, QStringLiteral("GENERAL"), QStringLiteral("RegPath"), DefaultRegPath());
    log(QStringLiteral("[GetServiceRegistryPath], Read from application.ini: ") + value);
    return value;
}

QString TVelnorservice::GetServiceProgrammPath() {
    const std::optional<QString> image = platform::ServiceImagePath(Servicename);
    if (!image) {
        log(QStringLiteral("FAIL: [GetServiceProgrammPath], Could not open the Registry HKEY_LOCAL_MACHINE"));
        return QString();
    }
    QString path = *image;
    // Registered image paths may be quoted; with the quotes gone QFileInfo::path drops the file
    // name, e.g. /opt/app/service gives /opt/app.
    path.remove(QLatin1Char('"'));
    QString folder = QFileInfo(path).path();
    // The size check keeps a lone root "/" from being chopped to an empty string.
    while (folder.size() > 1 && folder.endsWith(QLatin1Char('/')))
        folder.chop(1);
    log(QStringLiteral("[GetServiceProgrammPath], ") + folder);
    return folder;
}

// Only checks that the machine key exists; nothing is read from it here.
bool TVelnorservice::GetRegistryInfo(const QString& _regpath) {
    if (platform::MachineKeyExists(_regpath))
        return true;
    log(QStringLiteral("FAIL: [GetRegistryInfo], Could not open the Registry HKEY_LOCAL_MACHINE"));
    return false;
}
