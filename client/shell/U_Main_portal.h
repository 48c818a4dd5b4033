/*
 * Declares one adapter that holds a reference to the main window and a copy of its form set, and
 * owns the VPN engine adapter, the portal browser and the connection state machine. The main
 * window drives the browser and the state machine through the two seam interfaces, or directly
 * through Browser() and StateMachine(). Those objects call back through the host interfaces, which
 * read settings from Global and state from the main window. The destructor is only declared here
 * because TEngine is incomplete in this header.
 */
#pragma once
// The portal browser and the connection state machine plugged into the main
// window: TMainConnections is the browser controller's IBrowserHost and the
// state machine's IConnectHost over TForm_Main, the settings and the VPN
// engine, and it gives the main window the seams IBrowserIntegration and
// IConnectionFlow.

#include "client/browser/browser_host.h"
#include "client/connection/connect_flow.h"
#include "client/shell/U_Main.h"

#include <QObject>
#include <memory>

class TForm_PWDDlg;
class TOvpnConnector;
class TPortalBrowser;

// A single object plays all four roles, so the browser controller and the state machine reach the
// same main window, settings and timers.
class TMainConnections : public QObject,
                         public IBrowserHost,
                         public IBrowserIntegration,
                         public IConnectHost,
                         public IConnectionFlow {
    Q_OBJECT
public:
    // The forms must include a VPN engine. The object becomes a QObject child of the main window
    // and is deleted with it.
    TMainConnections(TForm_Main& main, const TClientForms& forms);
    ~TMainConnections() override;

    // Both accessors dereference objects created in the constructor, which stay valid while this
    // object lives.
    TPortalBrowser& Browser() { return *browser_; }
    TConnectStateMachine& StateMachine() { return *flow_; }

    // ---- IBrowserIntegration ----
    void Attach(QWebEngineView* view) override;
    void LoadPortal() override;
    void LoadPortalReload() override;
    void LoadPortalDummy() override;
    TBrowserState& State() override;
    void ReportVpnState() override;
    void SetWebProxy() override;
    void OpenPadlockClicked() override;
    void Close() override;
    void ReportUsbState() override;

    // ---- IConnectionFlow ----
    void StateMachineTick() override;
    bool Connect2VPN_V2(bool connect) override;
    void CancelConnect() override;
    bool V2ConnectRunning() const override;

    // ---- IBrowserHost ----
    QString ServerVersion() const override;
    QString ServerHost() const override;
    QString PortalPortText() const override;
    QString PortalPath() const override;
    QString ProgramFolder() const override;
    QString DataFolder() const override;
    QString ServiceName() const override;
    QString ApplicationTitle() const override;
    QString ShortVersionText() const override;
    bool DisablePolling() const override;
    bool AutoConnectRequested() const override;
    bool HasCommandLineCredentials() const override;
    QString StartUsername() const override;
    QString StartPassword() const override;
    QString ConfiguredProxyUsername() const override;
    QString ConfiguredProxyPassword() const override;
    QString StoredCertificate() const override;
    QString StoredCaChain() const override;
    bool ServerUnsecure() const override;
    bool IsClosing() const override;
    bool Connected() const override;
    bool Connecting2VPN_V2() const override;
    bool Connected2VPN_V2() const override;
    int VPN_Connect_State() const override;
    QString WorkingUsername() const override;
    QString WorkingPassword() const override;
    void SetWorkingUsername(const QString& v) override;
    void SetWorkingPassword(const QString& v) override;
    QString WorkingProxyUsername() const override;
    QString WorkingProxyPassword() const override;
    void SetWorkingProxyCredentials(const QString& user, const QString& password) override;
    void SetConnect2VPN(bool on) override;
    void SetConnectStartTimeNow() override;
    void StartTimer(TBrowserTimer t) override;
    bool TimerArmed(TBrowserTimer t) const override;
    bool UoIPConnectRunning() const override;
    bool VCOMLanConnectRunning() const override;
    void SetUSBoverIPTarget(const QString& address, const QString& port) override;
    QList<QPair<QString, QString>> UsbStates() const override;
    void StopDeviceServices() override;
    void ConfigureDevice(const QString& name, const QString& serial, bool conftooloff,
                         const QString& deviceType) override;
    void Log(const QString& line) override;
    void ErrorMessages(const QString& text) override;
    void InformationMessage(const QString& text) override;
    bool AskYesNo(const QString& text) override;
    void SystemReset() override;
    void ShowPadlock(TPadlock which, const QString& hint) override;
    void HideProgressWindow() override;
    void SetBrowserPageEnabled(bool enabled) override;
    void ShowBrowserPage() override;
    void SetDownloadStatusText(const QString& text) override;
    int ShowUntrustedDialog(int errorCode, const QString& host, const QString& caFile,
                            const QString& certFile) override;
    bool AskCredentials(const QString& prompt, QString& user, QString& password) override;
    void StoreTrustedCertificate(const QString& certPem, const QString& chainPem) override;
    void MarkServerUnsecure() override;
    void ClearTrustedCertificate() override;
    void Delay(int ms) override;

    // ---- IConnectHost (the rest) ----
    bool WaitUntil(const std::function<bool()>& done, int timeoutMs) override;
    void StartTimerout(int ms) override;
    void StopTimerout() override;
    bool TimedOut() const override;
    bool StartedSilent() const override;
    void ShowProgressWindow() override;
    void RefreshPanelInformation() override;
    void SetTrayPicture(int index) override;
    void StartTimerVelnor() override;
    void StopTimerVelnor() override;
    void DeleteRoutes2Device() override;
    bool TestServerConnection(int& portIndex) override;
    void RunDeferredBrowserActions() override;
    void Login2PortalLocal() override;
    QString MainFrameUrl() const override;
    bool BrowserLoadRuns() const override;
    void StopBrowserLoad() override;
    QString OSText() const override;

private:
    // Adapts TOvpnConnector to IConnectEngine; it is defined only in the source file.
    class TEngine;
    // Null for an unknown timer kind.
    QTimer* TimerFor(TBrowserTimer t) const;
    // The elaborated specifier also declares tServer; the result is null when no server is
    // selected.
    struct tServer* SelectedServer() const;

    // The main window outlives this object, which is its QObject child.
    TForm_Main& main_;
    // A copy taken at construction, so later changes to the main window's form set are not seen
    // here.
    TClientForms forms_;
    // Members are destroyed in reverse order: flow_ goes first, then browser_, then engine_, so
    // the state machine never outlives the engine it references.
    std::unique_ptr<TEngine> engine_;
    std::unique_ptr<TPortalBrowser> browser_;
    std::unique_ptr<TConnectStateMachine> flow_;
    // Owned through its Qt parent, the main window, not by this object.
    TForm_PWDDlg* pwdDlg_ = nullptr;
};
