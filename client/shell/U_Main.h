#pragma once
// The main window TForm_Main: start-up, the browser page, the server list, the
// one-second status display and the orderly shutdown. It owns none of the other
// windows and controllers (TClientForms, created once by the program entry) and
// calls them by their operations.

#include "client/browser/browser_state.h"
#include "client/connection/main_state.h"
#include "client/connection/shared_timeout.h"
#include "client/settings/settings_core.h"
#include "client/shell/prg_commandline.h"
#include "client/update/update_flow.h"
#include "shared/U_log.h"

#include <QMainWindow>
#include <QTimer>
#include <functional>
#include <memory>

class QComboBox;
class QLabel;
class QMenu;
class QProgressBar;
class QToolButton;
class QStackedWidget;
class QSystemTrayIcon;
class QWebEngineView;
class TForm_Info;
class TForm_Message;
class TForm_Splashscreen;
class TForm_Tray;
class TOvpnConnector;
class TFormProgress;
class TForm_UntrustedMSG;
class TForm_USBoverIP;
class TForm_Networkinfo;
class TForm_Config_Unit;
class TFrm_Communication;
class TForm_settings;
class TForm_VCOM;
class TFrm_version_control;
class TFrm_Download;
class Tfrm_dlg_new_version;
class TReachability;
class TStatusPanels;
class TVelnorExchange;
class IVelnorExchangeHost;
class IVcomController;
namespace vcom {
class TVcomLan;
}
class IUsbOverIp;
class TUsbOverIpManager;
struct TUsbWindowHost;

// Every window and controller of the client besides the main window, in the
// order they are created.
struct TClientForms {
    TFrm_Communication* Frm_Communication = nullptr; // the device protocol's debug window
    TForm_Message* Form_Message = nullptr;
    TOvpnConnector* ovpn = nullptr;         // the VPN engine
    QWidget* Form_ovpn_connector = nullptr; // its diagnostic window
    TForm_settings* Form_settings = nullptr;
    TForm_Tray* Form_Tray = nullptr;
    TForm_Info* Form_Info = nullptr;
    TForm_Networkinfo* Form_Networkinfo = nullptr;
    TFormProgress* FormProgress = nullptr;
    TForm_Config_Unit* Form_Config_Unit = nullptr;
    TForm_VCOM* Form_VCOM = nullptr;
    TForm_Splashscreen* Form_Splashscreen = nullptr;
    TForm_USBoverIP* Form_USBoverIP = nullptr;
    TForm_UntrustedMSG* Form_UntrustedMSG = nullptr;
    TFrm_version_control* Frm_version_control = nullptr;
    TFrm_Download* Frm_Download = nullptr;
    Tfrm_dlg_new_version* frm_dlg_new_version = nullptr;
};

// What the portal browser plugs into the main window (TMainConnections,
// U_Main_portal.h): the browser page, the page loads, the browser's flags.
class IBrowserIntegration {
public:
    virtual ~IBrowserIntegration() = default;
    // Gives the freshly created view its page.
    virtual void Attach(QWebEngineView* view) = 0;
    virtual void LoadPortal() = 0;
    virtual void LoadPortalReload() = 0;
    // The logout page with the "dummy=dummy" marker (hidden button "-1").
    virtual void LoadPortalDummy() = 0;
    virtual TBrowserState& State() = 0;
    // VPN_Connect_State changed: tell the page.
    virtual void ReportVpnState() = 0;
    // A server was selected: the browser's proxy for it.
    virtual void SetWebProxy() = 0;
    // A click on the open padlock: the trust removal question.
    virtual void OpenPadlockClicked() = 0;
    // The page goes away; the main window deletes the view afterwards.
    virtual void Close() = 0;
    // The USB-over-IP state into the page.
    virtual void ReportUsbState() = 0;
};

// What the connection state machine plugs into the main window's timers.
class IConnectionFlow {
public:
    virtual ~IConnectionFlow() = default;
    // TimerConnectStateMachineTimer after the timer was disabled; the timer is
    // re-armed by the main window unless the program closes.
    virtual void StateMachineTick() = 0;
    // Connect2VPN_V2 with true (connect) or false (disconnect).
    virtual bool Connect2VPN_V2(bool connect) = 0;
    // The progress window's Cancel: the running V1 connect ends.
    virtual void CancelConnect() = 0;
    // A V2 connect has not returned yet (it may be ending after a logout).
    virtual bool V2ConnectRunning() const = 0;
};

class TForm_Main : public QMainWindow {
    Q_OBJECT
public:
    // FormCreate runs in the constructor. args: the command line without the
    // program name.
    TForm_Main(const QStringList& args, QWidget* parent = nullptr);
    ~TForm_Main() override;

    // The other windows, once the program entry has created them all.
    void AttachForms(const TClientForms& forms);
    const TClientForms& Forms() const { return forms_; }

    // ---- operations other parts of the client call --------------------------
    bool ErrorMessages(const QString& text);
    // The virtual COM controller (for its window).
    vcom::TVcomLan* VcomLan() const;
    bool WarningMessages(const QString& text);
    void SystemReset();
    void LoadPortal();
    // ---- the portal information exchange (TVelnorExchange) ----
    int CommunicateVelnor();
    void DeleteRoutes2Device();
    void ResetInfoVelnor();
    // Virtual COM, USB over IP and the bridge stopped, the USB state reported.
    void StopDeviceServices();
    // Polling stops; an exchange running meanwhile does not re-arm it.
    void StopTimerVelnor();
    // ---- USB over IP (U_Main_usb.cpp) ----
    TUsbOverIpManager& UsbOverIp() const { return *usbManager_; }
    // What the USB-over-IP window asks of the main window.
    TUsbWindowHost UsbWindowHost();
    // Port and state of every row of the USB-over-IP device list, for the page.
    QList<QPair<QString, QString>> UsbStates() const;
    int GetSelectedServerIndex() const;
    void RefreshPanelInformation();

    // ---- for the portal browser and the connection state machine -----------------
    bool TestServerConnection(int& portIndex);
    void SetTrayPicture(int index);
    void ShowBrowserPage();
    void SetBrowserPageEnabled(bool enabled);
    void ShowProgressWindow();
    void HideProgressWindow();
    enum class TPadlockPicture { None, Secure, Unsecure };
    void ShowPadlock(TPadlockPicture which, const QString& hint = QString());
    void SetDownloadStatusText(const QString& text); // status panel 3
    QString ProgramFolder() const { return programFolder_; }

    // ---- state ------------------------------------------------------------------
    TMainState& State() { return st_; }
    const TMainState& State() const { return st_; }
    // The browser's flags: those of the portal browser when it is plugged in,
    // else the main window's own.
    TBrowserState& BrowserState() { return *bs_; }
    const TPrgCommandLine& CommandLine() const { return cmd_; }
    ulog::TLog& Log() { return log_; }
    void LogAdd(const QString& text) { log_.LogAdd(text); }
    TSharedTimeout& Timerout() { return timeout_; }

    // ---- seams ---------------------------------------------------------------------
    // Before the first show.
    void SetBrowserIntegration(IBrowserIntegration* browser);
    void SetConnectionFlow(IConnectionFlow* flow) { flow_ = flow; }
    void LoadPortalReload();
    // The system asks the program to end (SIGTERM, SIGINT, SIGHUP): a message
    // that is showing is put away, then the window closes as usual.
    void CloseOnSignal();
    QWebEngineView* Browser() const { return chrBrowser_; }
    // The settings dialog's messages through ErrorMessages / WarningMessages.
    settings::TMessageSink SettingsMessages();

    // ---- timers (each handler disables its timer first) ---------------------------
    QTimer TimerStart;
    QTimer TimerInitChromium;
    QTimer TimerStatus;
    QTimer TimerConnectStateMachine;
    QTimer TimerConnect2VPN_V2;
    QTimer TimerDisConnect2VPN_V2;
    QTimer TimerVelnor;
    QTimer TimerGetSetVelnorInfo;
    QTimer TimerConnectUoIP;
    QTimer TimerDisConnectUoIP;
    QTimer TimerDisConnectAllUoIP;
    QTimer TimerConnectVCOMLan;
    QTimer TimerDisConnectVCOMLan;

signals:
    // The program may end (the window closed for good).
    void Finished();

protected:
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // ---- construction (U_Main.cpp) ----
    void BuildWindow();
    void BuildTimers();
    void BuildTray();
    void BuildMenus();

    // ---- start-up (U_Main_start.cpp) ----
    void FormCreate(const QStringList& args);
    void FormShow();
    bool CreateBrowser();
    void TimerInitChromiumTimer();
    void TimerStartTimer();
    bool SystemStartup();
    void OpenVCOM_Port();
    void VCOMLanSettings();
    bool DeleteVCOM_Ports(); // true when a port was removed
    void BuildVcom();
    int VcomPanelColour(int ch) const;
    void CheckTapAdapter();
    void ShowInformation(const QString& text);

    // ---- shutdown (U_Main_close.cpp) ----
    bool FormCloseQuery();
    void ShutdownSequence();
    void CloseBrowser();
    void DestroyBrowser();
    void StopVCOMLAN();

    // ---- portal exchange (U_Main_exchange.cpp) ----
    void BuildExchange();
    void TimerVelnorTimer();
    void TimerGetSetVelnorInfoTimer();
    // A one-shot device service timer: disabled, then handler runs.
    void DeviceServiceTimer(QTimer& timer, void (TVelnorExchange::*handler)());

    void BuildUsbOverIp();
    // The USB-over-IP window, shown (non-modal) and raised.
    void ShowUsbOverIpWindow();
    // Once the service channel is up: the USB service check and its message.
    void CheckUsbOverIpService(bool channelConnected);
    // Status bar panel 2 and a changed USB state passed to the page.
    void UsbStatusTick();

    // ---- status display (U_Main_status.cpp) ----
    void TimerStatusTimer();
    void StatusBarClick(int x, int y, bool leftButton, bool modifierKeys);
    bool LocalServiceRunning() const;
    void SetPanelTextLogged(int index, const QString& text);

    // ---- servers (U_Main_servers.cpp) ----
    void SetCBXWithServerlist();
    void SetSelectedServerIndex();
    void Cbx_ServerlistChange();
    void SetGlobalFromSelectedServer();
    void SetInternetProxyOffOn();
    void SetWebProxy();

    // ---- user commands (U_Main.cpp) ----
    void Beende1Click();
    void Velnor1Click();
    void CreateSupportinformation1Click(); // U_Main_support.cpp
    void CheckUpdatesClick();              // U_Main_update.cpp
    update::TUpdateSettings UpdateSettings() const;
    void ShowInfoWindow();
    void ShowNetworkinfo();
    void OpenDataDirectory();
    void ShowDiagnosticWindow();
    void ReloadBrowser();
    void TimerConnectStateMachineTimer();
    void TimerConnect2VPN_V2Timer();
    void TimerDisConnect2VPN_V2Timer();
    void RearmUnlessClosing(QTimer& timer);

    // ---- widgets ----
    QWidget* TopBar_ = nullptr;
    QToolButton* BtnExit_ = nullptr;
    QToolButton* BtnSettings_ = nullptr;
    QToolButton* BtnSysInfo_ = nullptr;
    QMenu* MenuSysInfo_ = nullptr;
    QAction* ActCheckUpdates_ = nullptr;
    QComboBox* Cbx_Serverlist = nullptr;
    QLabel* ImgSecure_ = nullptr;
    QLabel* ImgUnsecure_ = nullptr;
    QToolButton* BtnShowUSB_ = nullptr;
    QToolButton* BtnShowVCOM_ = nullptr;
    QToolButton* BtnScanDevices_ = nullptr;
    QToolButton* BtnConnectV2_ = nullptr;    // hidden diagnostic "1"
    QToolButton* BtnDisconnectV2_ = nullptr; // hidden diagnostic "0"
    QToolButton* BtnLogoutDummy_ = nullptr;  // hidden diagnostic "-1"
    QToolButton* BtnReload_ = nullptr;       // hidden: the engine's diagnostic window
    QStackedWidget* PageControl_ = nullptr;
    QWidget* PageInformation_ = nullptr;
    QLabel* PnlInformation_ = nullptr;
    QLabel* ImgLogo_ = nullptr;
    QWidget* PageBrowser_ = nullptr;
    QLabel* StatusLine_ = nullptr;
    QProgressBar* ProgressBar_ = nullptr;
    TStatusPanels* StatusBar_ = nullptr;
    QSystemTrayIcon* TrayIcon_ = nullptr;
    QMenu* TrayMenu_ = nullptr;
    QWebEngineView* chrBrowser_ = nullptr;

    // ---- state ----
    TClientForms forms_;
    TMainState st_;
    TBrowserState ownBrowserState_;
    TBrowserState* bs_ = &ownBrowserState_;
    TPrgCommandLine cmd_;
    ulog::TLog log_;
    TSharedTimeout timeout_;
    TReachability* reach_ = nullptr;
    IConnectionFlow* flow_ = nullptr;
    IBrowserIntegration* browser_ = nullptr;
    QString programFolder_;
    QString imagesFolder_;
    QString programBaseName_;
    QString updatesFolder_;
    bool firstShowDone_ = false;
    bool startupFailed_ = false;
    bool serverSelectionRunning_ = false;
    int progressPosition_ = 0;
    class TExchangeHost;
    class TVcomHost;
    std::shared_ptr<TVcomHost> vcomHost_; // shared_ptr: deletable where the types are incomplete
    std::shared_ptr<vcom::TVcomLan> vcomLan_;
    std::unique_ptr<IVcomController> vcom_;
    std::unique_ptr<IUsbOverIp> usb_;
    TUsbOverIpManager* usbManager_ = nullptr; // usb_ as the manager it is
    std::unique_ptr<IVelnorExchangeHost> exchangeHost_;
    std::unique_ptr<TVelnorExchange> exchange_;
    int velnorStops_ = 0; // StopTimerVelnor calls so far
};
