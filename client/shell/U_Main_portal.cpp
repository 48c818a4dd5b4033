/*
 * Builds the browser and state-machine objects at construction and then mostly forwards. Browser
 * and flow requests go to the portal browser's controller or the state machine, settings come from
 * Global or the command line, and connection fields are read and written directly in the main
 * window's shared state. Messages, logging, the progress window, the padlock and the tray picture
 * go to the main window. Timer requests map a timer kind to one of the main window's QTimers, and
 * no timer or poll is started while shutdown is in progress. Certificate trust is stored both in
 * Global and in the selected server entry, then saved.
 */
#include "client/shell/U_Main_portal.h"

#include "client/browser/gui/TFormProgress.h"
#include "client/browser/gui/TForm_PWDDlg.h"
#include "client/browser/gui/TForm_UntrustedMSG.h"
#include "client/browser/gui/portal_browser.h"
#include "client/config/U_parameter.h"
#include "client/config/U_wait.h"
#include "client/devconfig/gui/TForm_Config_Unit.h"
#include "client/vpn/ovpn_connector.h"
#include "shared/UOSInfo.h"

#include <QApplication>
#include <QMessageBox>

// The VPN engine as the state machine sees it.
class TMainConnections::TEngine : public IConnectEngine {
public:
    // Each call passes straight to the connector; Status hands out a reference, so the state
    // machine edits the connector's ovpn_status in place.
    explicit TEngine(TOvpnConnector& e) : e_(e) {}
    int ConnectOVPN(const QString& user, const QString& password, const QString& proxyUser,
                    const QString& proxyPassword) override {
        return e_.ConnectOVPN(user, password, proxyUser, proxyPassword);
    }
    bool DisConnectOVPN() override { return e_.DisConnectOVPN(); }
    void SetCancelConnection(bool on) override { e_.CancelConnection = on; }
    int SetInfoVelnor(const QString& user, const QString& os, const QString& version, QString& ret) override {
        return e_.SetInfoVelnor(user, os, version, ret);
    }
    tOVPN& Status() override { return e_.ovpn_status; }
    QString PIDstr() const override { return e_.ovpnPIDstr; }
    QString ERRNumstr() const override { return e_.ovpnERRNumstr; }
    QString ERRMsgstr() const override { return e_.ovpnERRMsgstr; }

private:
    TOvpnConnector& e_;
};

// forms.ovpn must be non-null, since it is dereferenced here. engine_ is created before flow_,
// which takes it by reference. The browser and the state machine both take this object as their
// host. The user agent is the agent prefix followed by the short version. The password dialog is
// parented to the main window, so Qt deletes it along with that window.
TMainConnections::TMainConnections(TForm_Main& main, const TClientForms& forms)
    : QObject(&main), main_(main), forms_(forms) {
    engine_ = std::make_unique<TEngine>(*forms_.ovpn);
    browser_ = std::make_unique<TPortalBrowser>(*this, QLatin1String(kUserAgentPrefix) +
                                                           QLatin1String(kShortVersion));
    flow_ = std::make_unique<TConnectStateMachine>(*engine_, *this, main_.State(), Global);
    pwdDlg_ = new TForm_PWDDlg(&main_);
}

// Defined here, where TEngine is complete, because std::unique_ptr needs the full type to delete
// it.
TMainConnections::~TMainConnections() = default;

tServer* TMainConnections::SelectedServer() const {
    // A negative index means no server is selected and yields nullptr; every caller in this file
    // checks for that before touching server fields.
    const int slot = main_.GetSelectedServerIndex();
    return slot < 0 ? nullptr : &Serverlist[static_cast<size_t>(slot)];
}

// --- IBrowserIntegration -----------------------------------------------------------

void TMainConnections::Attach(QWebEngineView* view) {
    browser_->AttachTo(view);
}

void TMainConnections::LoadPortal() {
    browser_->Controller().LoadPortal();
}

void TMainConnections::LoadPortalReload() {
    browser_->Controller().LoadPortalReload();
}

void TMainConnections::LoadPortalDummy() {
    browser_->Controller().LoadPortalDummy();
}

// A reference into the controller's state, so changes made through it are seen by the controller.
TBrowserState& TMainConnections::State() {
    return browser_->Controller().State();
}

void TMainConnections::ReportVpnState() {
    browser_->Controller().ReportVpnState();
}

void TMainConnections::SetWebProxy() {
    // The proxy choice depends on the server version as well as the configured proxy flag, host
    // and port.
    browser_->SetWebProxy(
        browser::DecideWebProxy(Global.version, Global.use_proxy, Global.proxy_name, Global.proxy_port));
}

void TMainConnections::OpenPadlockClicked() {
    browser_->Controller().OnOpenPadlockClicked();
}

void TMainConnections::Close() {
    browser_->Close();
}

void TMainConnections::ReportUsbState() {
    browser_->Controller().ReportUsbState();
}

// --- IConnectionFlow -------------------------------------------------------------------

void TMainConnections::StateMachineTick() {
    flow_->StateMachineTick();
}

bool TMainConnections::Connect2VPN_V2(bool connect) {
    return flow_->Connect2VPN_V2(connect);
}

void TMainConnections::CancelConnect() {
    flow_->CancelConnect();
}

bool TMainConnections::V2ConnectRunning() const {
    return flow_->V2ConnectRunning();
}

// --- settings ----------------------------------------------------------------------------

QString TMainConnections::ServerVersion() const {
    return Global.version;
}

QString TMainConnections::ServerHost() const {
    return Global.vpnServerDNSIP;
}

QString TMainConnections::PortalPortText() const {
    // The configured port index is clamped into the table, so a negative index reads entry 0 and
    // an index of kServerPortCount or more reads the last entry.
    return ServerPorts[static_cast<size_t>(std::clamp(Global.port, 0, kServerPortCount - 1))];
}

QString TMainConnections::PortalPath() const {
    return Global.portalurl;
}

QString TMainConnections::ProgramFolder() const {
    return main_.ProgramFolder();
}

QString TMainConnections::DataFolder() const {
    return main_.State().CertDir;
}

QString TMainConnections::ServiceName() const {
    return Global.ServiceName;
}

QString TMainConnections::ApplicationTitle() const {
    return QApplication::applicationName();
}

QString TMainConnections::ShortVersionText() const {
    return QLatin1String(kShortVersion);
}

bool TMainConnections::DisablePolling() const {
    return Global.DisablePolling;
}

bool TMainConnections::AutoConnectRequested() const {
    // Either the stored setting or the command-line connect flag is enough.
    return Global.connect_after_programstart || main_.CommandLine().PRGCMD_Connect;
}

bool TMainConnections::HasCommandLineCredentials() const {
    const Tprgstarttype t = main_.CommandLine().PRGCMD_starttype;
    // Only the two start types that carry a user and password count; for any other start type the
    // stored login is used.
    return t == Tpst_userpwd || t == Tpst_userpwd_server;
}

QString TMainConnections::StartUsername() const {
    return HasCommandLineCredentials() ? main_.CommandLine().PRGCMD_User : Global.login_username;
}

QString TMainConnections::StartPassword() const {
    return HasCommandLineCredentials() ? main_.CommandLine().PRGCMD_password : Global.login_password;
}

QString TMainConnections::ConfiguredProxyUsername() const {
    return Global.proxy_username;
}

QString TMainConnections::ConfiguredProxyPassword() const {
    return Global.proxy_password;
}

QString TMainConnections::StoredCertificate() const {
    return Global.vpnServercertificate;
}

QString TMainConnections::StoredCaChain() const {
    return Global.vpnServerca_cert;
}

bool TMainConnections::ServerUnsecure() const {
    // False when no server is selected.
    const tServer* s = SelectedServer();
    return s && s->unsecure;
}

bool TMainConnections::IsClosing() const {
    // Set once shutdown starts; the timer starts below check the same flag.
    return main_.State().Closeinprogress;
}

// --- connection state ------------------------------------------------------------------

bool TMainConnections::Connected() const {
    return main_.State().connected;
}

bool TMainConnections::Connecting2VPN_V2() const {
    return main_.State().Connecting2VPN_V2;
}

bool TMainConnections::Connected2VPN_V2() const {
    return main_.State().Connected2VPN_V2;
}

int TMainConnections::VPN_Connect_State() const {
    return main_.State().VPN_Connect_State;
}

QString TMainConnections::WorkingUsername() const {
    return main_.State().working_username;
}

QString TMainConnections::WorkingPassword() const {
    return main_.State().working_password;
}

void TMainConnections::SetWorkingUsername(const QString& v) {
    main_.State().working_username = v;
}

void TMainConnections::SetWorkingPassword(const QString& v) {
    main_.State().working_password = v;
}

QString TMainConnections::WorkingProxyUsername() const {
    return main_.State().working_proxy_username;
}

QString TMainConnections::WorkingProxyPassword() const {
    return main_.State().working_proxy_password;
}

void TMainConnections::SetWorkingProxyCredentials(const QString& user, const QString& password) {
    main_.State().working_proxy_username = user;
    main_.State().working_proxy_password = password;
}

void TMainConnections::SetConnect2VPN(bool on) {
    main_.State().Connect2VPN = on;
}

void TMainConnections::SetConnectStartTimeNow() {
    // Records the local wall-clock time at which the connect attempt starts.
    main_.State().ConnectStartTime = QDateTime::currentDateTime();
}

// --- timers and device services ------------------------------------------------------------

QTimer* TMainConnections::TimerFor(TBrowserTimer t) const {
    // Maps each of the eight timer kinds to one of the main window's timers; a value outside the
    // enumeration yields nullptr.
    switch (t) {
    case TBrowserTimer::GetSetVelnorInfo:
        return &main_.TimerGetSetVelnorInfo;
    case TBrowserTimer::Connect2VPN_V2:
        return &main_.TimerConnect2VPN_V2;
    case TBrowserTimer::DisConnect2VPN_V2:
        return &main_.TimerDisConnect2VPN_V2;
    case TBrowserTimer::ConnectUoIP:
        return &main_.TimerConnectUoIP;
    case TBrowserTimer::DisConnectUoIP:
        return &main_.TimerDisConnectUoIP;
    case TBrowserTimer::DisConnectAllUoIP:
        return &main_.TimerDisConnectAllUoIP;
    case TBrowserTimer::ConnectVCOMLan:
        return &main_.TimerConnectVCOMLan;
    case TBrowserTimer::DisConnectVCOMLan:
        return &main_.TimerDisConnectVCOMLan;
    }
    return nullptr;
}

void TMainConnections::StartTimer(TBrowserTimer t) {
    // Unknown kinds, and any start during shutdown, are ignored; starting an already active QTimer
    // restarts its interval.
    if (QTimer* timer = TimerFor(t); timer && !main_.State().Closeinprogress)
        timer->start();
}

bool TMainConnections::TimerArmed(TBrowserTimer t) const {
    // False for an unknown kind.
    const QTimer* timer = TimerFor(t);
    return timer && timer->isActive();
}

bool TMainConnections::UoIPConnectRunning() const {
    return main_.State().FlagConnectUoIP;
}

bool TMainConnections::VCOMLanConnectRunning() const {
    return main_.State().FlagConnectVCOMLan;
}

void TMainConnections::SetUSBoverIPTarget(const QString& address, const QString& port) {
    main_.State().VUSBoverIP_TMP_IP = address;
    main_.State().VUSBoverIP_TMP_PORT = port;
}

QList<QPair<QString, QString>> TMainConnections::UsbStates() const {
    return main_.UsbStates();
}

void TMainConnections::StopDeviceServices() {
    main_.StopDeviceServices();
}

void TMainConnections::ConfigureDevice(const QString& name, const QString& serial, bool conftooloff,
                                       const QString& deviceType) {
    // The flag is logged as 1 or 0 before the request goes to the configuration wizard form.
    main_.LogAdd(QStringLiteral("CONFIG: [ConfigureDevice], ") + name + QStringLiteral(", ") + serial +
                 QStringLiteral(", conftooloff = ") + QString::number(conftooloff ? 1 : 0) +
                 QStringLiteral(", type = ") + deviceType);
    forms_.Form_Config_Unit->ConfigureDevice(name, serial, conftooloff, deviceType);
}

// --- window ------------------------------------------------------------------------------------

void TMainConnections::Log(const QString& line) {
    main_.LogAdd(line);
}

void TMainConnections::ErrorMessages(const QString& text) {
    main_.ErrorMessages(text);
}

void TMainConnections::InformationMessage(const QString& text) {
    QMessageBox::information(&main_, QApplication::applicationName(), text);
}

bool TMainConnections::AskYesNo(const QString& text) {
    // No is the default button, and only an explicit Yes returns true.
    return QMessageBox::question(&main_, QApplication::applicationName(), text,
                                 QMessageBox::Yes | QMessageBox::No, QMessageBox::No) == QMessageBox::Yes;
}

void TMainConnections::SystemReset() {
    main_.SystemReset();
}

void TMainConnections::ShowPadlock(TPadlock which, const QString& hint) {
    // Any value other than Secure or Unsecure shows no padlock.
    const auto picture = which == TPadlock::Secure     ? TForm_Main::TPadlockPicture::Secure
                         : which == TPadlock::Unsecure ? TForm_Main::TPadlockPicture::Unsecure
                                                       : TForm_Main::TPadlockPicture::None;
    main_.ShowPadlock(picture, hint);
}

void TMainConnections::HideProgressWindow() {
    main_.HideProgressWindow();
}

void TMainConnections::SetBrowserPageEnabled(bool enabled) {
    main_.SetBrowserPageEnabled(enabled);
}

void TMainConnections::ShowBrowserPage() {
    main_.ShowBrowserPage();
}

void TMainConnections::SetDownloadStatusText(const QString& text) {
    main_.SetDownloadStatusText(text);
}

int TMainConnections::ShowUntrustedDialog(int errorCode, const QString& host, const QString& caFile,
                                          const QString& certFile) {
    // Without the form, 1 is returned and no dialog is shown.
    if (!forms_.Form_UntrustedMSG)
        return 1;
    return forms_.Form_UntrustedMSG->ShowMSG(errorCode, host, caFile, certFile);
}

bool TMainConnections::AskCredentials(const QString& prompt, QString& user, QString& password) {
    // The dialog fills user and password in place and returns its own result.
    return pwdDlg_->Ask(prompt, user, password);
}

void TMainConnections::StoreTrustedCertificate(const QString& certPem, const QString& chainPem) {
    // The certificate and chain go to both the global settings and the selected server, which is
    // also marked unsecure so ServerUnsecure reports it. A failed save is only logged, and the
    // in-memory values stay set.
    Global.vpnServercertificate = certPem;
    Global.vpnServerca_cert = chainPem;
    if (tServer* s = SelectedServer()) {
        s->certificate = certPem;
        s->ca_cert = chainPem;
        s->unsecure = true;
    }
    if (!SaveConfiguration())
        main_.LogAdd(QStringLiteral("BROWSER: [CertificateError], the configuration could not be saved"));
}

void TMainConnections::MarkServerUnsecure() {
    // Does nothing when no server is selected.
    if (tServer* s = SelectedServer())
        s->unsecure = true;
}

void TMainConnections::ClearTrustedCertificate() {
    // Removes the stored certificate and chain from the settings and the selected server, but
    // leaves the server's unsecure flag as it was; a failed save is only logged.
    Global.vpnServercertificate.clear();
    Global.vpnServerca_cert.clear();
    if (tServer* s = SelectedServer()) {
        s->certificate.clear();
        s->ca_cert.clear();
    }
    if (!SaveConfiguration())
        main_.LogAdd(QStringLiteral("BROWSER: [TrustRemoval], the configuration could not be saved"));
}

// Delay and WaitUntil run the program-wide helpers of the same name; the leading :: keeps the call
// from resolving to this member.
void TMainConnections::Delay(int ms) {
    ::Delay(ms);
}

// --- IConnectHost ----------------------------------------------------------------------------

bool TMainConnections::WaitUntil(const std::function<bool()>& done, int timeoutMs) {
    return ::WaitUntil(done, timeoutMs);
}

void TMainConnections::StartTimerout(int ms) {
    // The interval is set before Start, so the new length applies to this run.
    main_.Timerout().SetInterval(ms);
    main_.Timerout().Start();
}

void TMainConnections::StopTimerout() {
    main_.Timerout().Stop();
}

bool TMainConnections::TimedOut() const {
    return main_.Timerout().TimedOut();
}

bool TMainConnections::StartedSilent() const {
    return main_.CommandLine().PRGCMD_StartSilent;
}

void TMainConnections::ShowProgressWindow() {
    main_.ShowProgressWindow();
}

void TMainConnections::RefreshPanelInformation() {
    main_.RefreshPanelInformation();
}

void TMainConnections::SetTrayPicture(int index) {
    main_.SetTrayPicture(index);
}

void TMainConnections::StartTimerVelnor() {
    // No new poll is scheduled once shutdown has begun.
    if (!main_.State().Closeinprogress)
        main_.TimerVelnor.start();
}

void TMainConnections::StopTimerVelnor() {
    // Goes through the main window so its stop counter rises and a poll that is already waiting
    // does not rearm.
    main_.StopTimerVelnor();
}

void TMainConnections::DeleteRoutes2Device() {
    main_.DeleteRoutes2Device();
}

bool TMainConnections::TestServerConnection(int& portIndex) {
    return main_.TestServerConnection(portIndex);
}

void TMainConnections::RunDeferredBrowserActions() {
    browser_->Controller().RunDeferredActions();
}

void TMainConnections::Login2PortalLocal() {
    browser_->Controller().Login2PortalLocal();
}

QString TMainConnections::MainFrameUrl() const {
    return browser_->MainFrameUrl().toString();
}

bool TMainConnections::BrowserLoadRuns() const {
    // True if either the controller's load-start flag or the view's own loading state is set.
    return browser_->Controller().State().BrowserLoadStart || browser_->IsLoading();
}

void TMainConnections::StopBrowserLoad() {
    browser_->StopLoad();
}

QString TMainConnections::OSText() const {
    // Reports the operating system text in its client form.
    return TOSInfo::OSText(TOSGeneration::Client);
}
