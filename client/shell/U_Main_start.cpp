// Start-up of the main window: FormCreate, FormShow, the browser, the start-up
// timer with SystemStartup, SystemReset, and the start page.

#include "client/browser/gui/TFormProgress.h"
#include "client/config/U_parameter.h"
#include "client/connection/reachability.h"
#include "client/servicectl/u_servicemanager.h"
#include "client/shell/U_Main.h"
#include "client/shell/U_Message.h"
#include "client/shell/U_StatusBar.h"
#include "client/shell/U_Tray.h"
#include "client/shell/U_Windows.h"
#include "client/vpn/ovpn_connector.h"
#include "platform/netif.h"
#include "platform/paths.h"

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QLabel>
#include <QLayout>
#include <QMessageBox>
#include <QShowEvent>
#include <QStackedWidget>
#include <QSystemTrayIcon>
#include <QUrl>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineSettings>
#include <QWebEngineView>

namespace {
const QString kCrLf = QStringLiteral("\r\n");
}

void TForm_Main::FormCreate(const QStringList& args) {
    // Flags (TMainState starts cleared), command line state.
    cmd_ = TPrgCommandLine{};
    bs_->FlagAutoStart = false;

    // Folders and titles.
    programFolder_ = platform::ProgramFolder();
    programBaseName_ = platform::ProgramBaseName();
    imagesFolder_ = programFolder_ + QStringLiteral("/images");
    QApplication::setApplicationName(programBaseName_);
    setWindowTitle(programBaseName_ + QLatin1Char(' ') + QLatin1String(kLongVersion));

    // Not started yet: the browser page in front, no device connection flagged.
    st_.SystemStarted = false;
    PageControl_->setCurrentWidget(PageBrowser_);
    st_.FlagConnectUoIP = false;
    st_.FlagConnectVCOMLan = false;
    bs_->_displayErrorText.clear();

    // Installation, data folder and configuration.
    QString registryError;
    InitInstallation(Global, programFolder_, &registryError);
    if (!registryError.isEmpty())
        ErrorMessages(registryError);
    QDir().mkpath(Global.ApplicationDataPath);
    if (!LoadConfiguration())
        ErrorMessages(Global.ConfigurationLoadError);

    ActCheckUpdates_->setVisible(Global.CheckForUpdates);

    // Certificates and updates folders.
    st_.CertDir = Global.ApplicationDataPath;
    updatesFolder_ = Global.ApplicationDataPath + QStringLiteral("/updates");
    if (!QDir(updatesFolder_).exists() && !QDir().mkpath(updatesFolder_))
        QMessageBox::warning(nullptr, programBaseName_,
                             QStringLiteral("Failed to create Directory : ") + updatesFolder_);

    // The client log.
    log_.LogOpen(Global.ApplicationDataPath + QLatin1Char('/') + programBaseName_ + QStringLiteral(".log"));
    LogAdd(QStringLiteral("START: [FormCreate], ") + programBaseName_ + QStringLiteral(", ") +
           QLatin1String(kLongVersion) + QStringLiteral(", data folder = ") + Global.ApplicationDataPath);

    // Command line.
    cmd_ = ParsePrgCommandLine(args);
    LogAdd(QStringLiteral("START: [CommandLine], starttype = ") + QString::number(cmd_.PRGCMD_starttype) +
           QStringLiteral(", silent = ") + QString::number(cmd_.PRGCMD_StartSilent ? 1 : 0) +
           QStringLiteral(", connect = ") + QString::number(cmd_.PRGCMD_Connect ? 1 : 0));

    // Tray texts.
    TrayIcon_->setToolTip(Global.ApplicationName);

    // Pictures.
    const QPixmap logo(imagesFolder_ + QStringLiteral("/logo.png"));
    if (!logo.isNull())
        ImgLogo_->setPixmap(logo);
    QIcon appIcon(imagesFolder_ + QStringLiteral("/appl.ico"));
    if (appIcon.isNull())
        appIcon = QIcon(imagesFolder_ + QStringLiteral("/appl.png"));
    QApplication::setWindowIcon(appIcon);
    setWindowIcon(appIcon);
    const QPixmap secure(imagesFolder_ + QStringLiteral("/padlock_secure.png"));
    const QPixmap unsecure(imagesFolder_ + QStringLiteral("/padlock_unsecure.png"));
    ImgSecure_->setPixmap(secure);
    ImgUnsecure_->setPixmap(unsecure);

    // Working credentials: the command line's, else the configured ones.
    st_.working_username = cmd_.PRGCMD_User.isEmpty() ? Global.login_username : cmd_.PRGCMD_User;
    st_.working_password = cmd_.PRGCMD_password.isEmpty() ? Global.login_password : cmd_.PRGCMD_password;
    st_.working_proxy_username = Global.proxy_username;
    st_.working_proxy_password = Global.proxy_password;

    // Server list.
    SetCBXWithServerlist();

    // Tray icon from start to end.
    SetTrayPicture(0);
    TrayIcon_->show();
    st_.Old_VPN_Connect_State = 0;

    // Values for the browser runtime's Google services, only when configured.
    const std::pair<const char*, QString> google[] = {
        {"GOOGLE_API_KEY", Global.GoogleApiKey},
        {"GOOGLE_DEFAULT_CLIENT_ID", Global.GoogleDefaultClientId},
        {"GOOGLE_DEFAULT_CLIENT_SECRET", Global.GoogleDefaultClientSecret},
    };
    for (const auto& [name, value] : google)
        if (!value.isEmpty())
            qputenv(name, value.toUtf8());
}

void TForm_Main::showEvent(QShowEvent* event) {
    QMainWindow::showEvent(event);
    if (!event->spontaneous() && !firstShowDone_) {
        firstShowDone_ = true;
        FormShow();
    }
}

void TForm_Main::FormShow() {
    // Enabled again by the start-up timer. The window's content is disabled,
    // not the window: the message window must stay usable meanwhile.
    centralWidget()->setEnabled(false);
    // A silent start shows no splash screen and starts minimised.
    if (cmd_.PRGCMD_StartSilent) {
        if (forms_.Form_Splashscreen && forms_.Form_Splashscreen->isVisible())
            forms_.Form_Splashscreen->close();
        showMinimized();
    }
    // The browser, then the start-up timer.
    SetTrayPicture(0);
    if (!CreateBrowser())
        TimerInitChromium.start();
    TimerStart.start();
    st_.SystemStarted = true;
    if (!st_.Closeinprogress)
        TimerConnectStateMachine.start();
    // Once the window is on the screen, so that a message comes up in front of it.
    QMetaObject::invokeMethod(this, &TForm_Main::CheckTapAdapter, Qt::QueuedConnection);
}

void TForm_Main::CheckTapAdapter() {
    tNetworkInterfaceList adapters;
    const bool listed = GetNetworkInterfaceList(adapters);
    const tNetworkInterface* tap = listed ? FindTapAdapter(adapters) : nullptr;
    if (tap) {
        LogAdd(QStringLiteral("START: [FormShow], VPN network adapter = ") + tap->IfName +
               QStringLiteral(" (") + tap->Adaptername + QLatin1Char(')'));
        return;
    }
    ErrorMessages(
        QStringLiteral("No VPN Network Adapter was found on your computer. Typically there should be a "
                       "Network Adapter called \"TAP-Windows Adapter V9\" showing in your "
                       "Networksettings. Please reinstall this software!"));
}

bool TForm_Main::CreateBrowser() {
    if (chrBrowser_)
        return true;
    if (!browser_)
        return false;
    auto* view = new QWebEngineView(PageBrowser_);
    view->setObjectName(QStringLiteral("chrBrowser"));
    browser_->Attach(view);
    if (!view->page()) {
        delete view;
        return false;
    }
    // WebRTC: no non-proxied UDP, no multiple routes.
    view->page()->settings()->setAttribute(QWebEngineSettings::WebRTCPublicInterfacesOnly, true);
    PageBrowser_->layout()->addWidget(view);
    chrBrowser_ = view;
    LogAdd(QStringLiteral("BROWSER: [Create], user agent = ") + view->page()->profile()->httpUserAgent());
    return true;
}

void TForm_Main::TimerInitChromiumTimer() {
    TimerInitChromium.stop();
    if (!CreateBrowser() && !st_.Closeinprogress)
        TimerInitChromium.start();
}

void TForm_Main::TimerStartTimer() {
    TimerStart.stop();
    if (!SystemStartup())
        return; // the window is closing; the start-up ends here
    SetSelectedServerIndex();
    if (!cmd_.PRGCMD_StartSilent && forms_.Form_Splashscreen)
        forms_.Form_Splashscreen->close();
    centralWidget()->setEnabled(true);
    OpenVCOM_Port();
    LogAdd(QStringLiteral("START: [TimerStart], started"));
}

void TForm_Main::ShowInformation(const QString& text) {
    QString shown = text;
    shown.replace(kCrLf, QStringLiteral("\n"));
    PnlInformation_->setText(shown);
    PnlInformation_->repaint();
}

bool TForm_Main::SystemStartup() {
    TOvpnConnector* engine = forms_.ovpn;
    // A clean slate: no portal polling, no device, no reload retries.
    StopTimerVelnor();
    st_.ClearDeviceFlags();
    bs_->ReloadRetryCnt = 0;
    ResetInfoVelnor();
    ShowInformation(QStringLiteral("The ") + Global.ApplicationName +
                    QStringLiteral(" Service is starting..."));
    // Reachability only when the settings asked for it.
    if (!Global.dont_portcheck) {
        int found = 0;
        if (TestServerConnection(found))
            Global.port = found;
    }
    // The information text goes and the status display starts.
    ShowInformation(QString());
    TimerStatus.start();

    // The two services; each one missing is told, then the window closes.
    bool servicesOk = true;
    if (LocalServiceRunning()) {
        const bool channel = engine->ConnectToVelnorServ();
        LogAdd(QStringLiteral("START: [SystemStartup], ") + Global.ServiceName +
               QStringLiteral(" running, channel connected = ") + QString::number(channel ? 1 : 0));
        CheckUsbOverIpService(channel);
    } else {
        LogAdd(QStringLiteral("START: [SystemStartup], ") + Global.ServiceName +
               QStringLiteral(" not running"));
        ErrorMessages(QStringLiteral("The ") + Global.ApplicationName +
                      QStringLiteral(" service ist not running.") + kCrLf +
                      QStringLiteral("Please restart that service or reboot your computer!"));
        CheckUsbOverIpService(false);
        servicesOk = false;
    }
    const QString ovpnService = QLatin1String(kOpenVPNServiceBaseName) + Global.ApplicationName;
    if (!ServiceIsRunning(QString(), ovpnService)) {
        LogAdd(QStringLiteral("START: [SystemStartup], ") + ovpnService + QStringLiteral(" not running"));
        ErrorMessages(QStringLiteral("The ") + ovpnService + QStringLiteral(" service ist not running.") +
                      kCrLf + QStringLiteral("Please restart that service or reboot your computer!"));
        servicesOk = false;
    } else {
        LogAdd(QStringLiteral("START: [SystemStartup], ") + ovpnService + QStringLiteral(" running"));
    }
    if (!servicesOk || st_.Closeinprogress) {
        startupFailed_ = true;
        close();
        return false;
    }
    // An OpenVPN left over from an earlier run.
    engine->StopOVPNService();
    // Virtual COM settings.
    VCOMLanSettings();
    if (Global.OverrideIEProxy)
        SetInternetProxyOffOn();
    return true;
}

void TForm_Main::SystemReset() {
    TOvpnConnector* engine = forms_.ovpn;
    // Timers, device state and the progress window back to the start.
    TimerStart.stop();
    TimerStatus.stop();
    StopTimerVelnor();
    st_.ClearDeviceFlags();
    bs_->ReloadRetryCnt = 0;
    if (forms_.FormProgress)
        forms_.FormProgress->hide();
    PageBrowser_->setEnabled(true);
    ResetInfoVelnor();
    PageControl_->setCurrentWidget(PageBrowser_);
    ShowInformation(QStringLiteral("The ") + Global.ApplicationName +
                    QStringLiteral(" Service is reseting..."));
    LogAdd(QStringLiteral("START: [SystemReset]"));
    // A fresh channel to the service, when it runs.
    engine->DisconnectFromVelnorServ();
    if (LocalServiceRunning())
        engine->ConnectToVelnorServ();
    RearmUnlessClosing(TimerStatus);
}

void TForm_Main::LoadPortal() {
    if (browser_ && chrBrowser_)
        browser_->LoadPortal();
}

void TForm_Main::LoadPortalReload() {
    if (browser_ && chrBrowser_)
        browser_->LoadPortalReload();
}
