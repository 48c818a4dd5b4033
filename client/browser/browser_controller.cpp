/*
 * Carries out the portal browser's behaviour on top of IBrowserHost and IBrowserView. Page loaders
 * set BrowserLoadStart and LoadStartPage in the shared TBrowserState before asking the view to
 * load. Browser events (load end, load error, form posts, console messages, certificate errors,
 * authentication, downloads) update that state, arm host timers, or queue work as flags that
 * RunDeferredActions later turns into page loads or messages. The rules functions
 * (DecideLoadError, DecideFormPost, DecideCertificate, DecideProxyAuth) make the decisions, and
 * this code only applies their outcome. Two asking flags, held by TAskingScope, refuse a second
 * certificate or credentials question while the first dialog's event loop is running.
 */
#include "client/browser/browser_controller.h"

#include "client/browser/browser_log.h"
#include "client/browser/form_rules.h"
#include "client/browser/page_scripts.h"
#include "client/browser/portal_commands.h"

#include <QFile>
#include <QSaveFile>

using namespace browser;

namespace {
// Page names in the local site folder; LoadErrorPage loads them for V2 only.
constexpr char kErrorPage[] = "error_v2.html";
constexpr char kErrorProxyPage[] = "error_proxy_v2.html";
constexpr char kErrorCertPage[] = "error_cert_v2.html";

// Marks a question to the user as open for as long as it lives.
class TAskingScope {
public:
    // The destructor writes false rather than a saved value, so callers open a scope only after
    // checking that the flag is false.
    explicit TAskingScope(bool& flag) : flag_(flag) { flag_ = true; }
    ~TAskingScope() { flag_ = false; }
    // Copying is deleted so that exactly one object resets the flag.
    TAskingScope(const TAskingScope&) = delete;
    TAskingScope& operator=(const TAskingScope&) = delete;

private:
    // Refers to a controller member, so the scope must not outlive the controller.
    bool& flag_;
};
} // namespace

// Stores references only; the host and the view must outlive the controller.
TBrowserController::TBrowserController(IBrowserHost& host, IBrowserView& view) : host_(host), view_(view) {}

// Only the exact text "2" counts as V2; any other server version, such as "1" or "3", takes the V1
// paths.
bool TBrowserController::IsV2() const {
    return host_.ServerVersion() == QLatin1String("2");
}

TPortalAddress TBrowserController::Address() const {
    // Host, port text and portal path are read fresh on each call, so a change of server takes
    // effect on the next load.
    return TPortalAddress{host_.ServerHost(), host_.PortalPortText(), host_.PortalPath()};
}

QString TBrowserController::CertFilePath() const {
    // Both certificate files sit directly in the data folder; WriteOrRemove and the untrusted
    // dialog use these paths.
    return host_.DataFolder() + QStringLiteral("/server.crt");
}

QString TBrowserController::CaFilePath() const {
    return host_.DataFolder() + QStringLiteral("/ca.crt");
}

// --- pages ---------------------------------------------------------------------

void TBrowserController::LoadPortal() {
    // Without a view no state flag changes.
    if (!view_.Exists())
        return;
    // LoadStartPage tells OnLoadEnd that the next successful start page should get the login form
    // filled.
    state_.BrowserLoadStart = true;
    state_.LoadStartPage = true;
    // The padlock stays hidden until OnLoadEnd sees a successful non-local page.
    host_.ShowPadlock(TPadlock::None, QString());
    if (IsV2()) {
        const TPortalAddress a = Address();
        host_.Log(LogLoadStartPage(a.host, a.portText, PortalPath(a)));
        view_.Load(PortalUrl(a));
    } else {
        // V1 keeps the local login page path in state and loads it as a file URL.
        state_.localSiteLoginURL = LocalSitePath(host_.ProgramFolder(), QStringLiteral("index.html"));
        view_.Load(QUrl::fromLocalFile(state_.localSiteLoginURL));
    }
}

void TBrowserController::LoadPortalReload() {
    // V1 has no logout page, so a reload falls back to the start page, which checks the view
    // itself.
    if (!IsV2()) {
        LoadPortal();
        return;
    }
    if (!view_.Exists())
        return;
    state_.BrowserLoadStart = true;
    state_.LoadStartPage = true;
    const TPortalAddress a = Address();
    host_.Log(LogLoadStartPage(a.host, a.portText, PortalReloadPath(a)));
    view_.Load(PortalReloadUrl(a));
}

void TBrowserController::LoadPortalDummy() {
    if (!IsV2() || !view_.Exists())
        return;
    state_.BrowserLoadStart = true;
    state_.LoadStartPage = true;
    const TPortalAddress a = Address();
    host_.Log(LogLoadPortalDummy(a.host, a.portText, PortalDummyPath(a)));
    view_.Load(PortalDummyUrl(a));
}

namespace {
// Shared by the three error page loaders; the operation name only goes into the log line.
void LoadErrorPage(IBrowserHost& host, IBrowserView& view, TBrowserState& state, bool v2,
                   const char* operation, const char* file) {
    if (!v2 || !view.Exists())
        return;
    state.BrowserLoadStart = true;
    state.LoadStartPage = true;
    host.Log(LogLoadErrorPage(QString::fromLatin1(operation), QString::fromLatin1(file)));
    // The page is loaded from the local site folder under the program folder, not from the server.
    view.Load(QUrl::fromLocalFile(LocalSitePath(host.ProgramFolder(), QString::fromLatin1(file))));
}
} // namespace

void TBrowserController::LoadV2Errorpage() {
    LoadErrorPage(host_, view_, state_, IsV2(), "LoadV2Errorpage", kErrorPage);
}

void TBrowserController::LoadV2ErrorProxypage() {
    LoadErrorPage(host_, view_, state_, IsV2(), "LoadV2ErrorProxypage", kErrorProxyPage);
}

void TBrowserController::LoadV2CertErrorpage() {
    LoadErrorPage(host_, view_, state_, IsV2(), "LoadV2CertErrorpage", kErrorCertPage);
}

// Unlike the other loaders, this one leaves LoadStartPage untouched; the URL carries the working
// credentials.
void TBrowserController::Login2PortalLocal() {
    if (!view_.Exists())
        return;
    state_.BrowserLoadStart = true;
    view_.Load(Login2PortalLocalUrl(host_.PortalPath(), host_.WorkingUsername(), host_.WorkingPassword()));
}

// Both fields are filled on every call, even with empty values; only the submit depends on the
// conditions below.
void TBrowserController::SetUserPasswdField() {
    const QString user = host_.StartUsername();
    const QString password = host_.StartPassword();
    view_.RunScript(ScriptFillUsername(user));
    view_.RunScript(ScriptFillPassword(password));
    // FlagAutoStart is set after the submit and this file never clears it, so the automatic login
    // fires here at most once while the flag stays set.
    if (host_.AutoConnectRequested() && !state_.FlagAutoStart && IsV2() && !user.isEmpty() &&
        !password.isEmpty()) {
        // Delay processes events, so other browser events can arrive during the second before the
        // submit.
        host_.Delay(1000);
        view_.RunScript(ScriptSubmitLogin());
        state_.FlagAutoStart = true;
    }
}

// Each flag is cleared before its action runs, so an action that sets its flag again leaves it set
// for the next call; several flags can fire in one call, in this order.
void TBrowserController::RunDeferredActions() {
    if (!state_._displayErrorText.isEmpty()) {
        // The text is copied and cleared before it is shown, so a text queued while ErrorMessages
        // runs is kept for the next call.
        const QString text = state_._displayErrorText;
        state_._displayErrorText.clear();
        host_.ErrorMessages(text);
    }
    if (state_.ReloadFlag) {
        state_.ReloadFlag = false;
        if (view_.Exists())
            view_.Reload();
    }
    if (state_.ReloadPortalFlag) {
        state_.ReloadPortalFlag = false;
        LoadPortalReload();
    }
    if (state_.LoadV2ErrorPageFlag) {
        state_.LoadV2ErrorPageFlag = false;
        LoadV2Errorpage();
    }
    if (state_.LoadV2ErrorProxyPageFlag) {
        state_.LoadV2ErrorProxyPageFlag = false;
        LoadV2ErrorProxypage();
    }
    if (state_.LoadV2CertErrorPageFlag) {
        state_.LoadV2CertErrorPageFlag = false;
        LoadV2CertErrorpage();
    }
}

// --- client to page ------------------------------------------------------------

void TBrowserController::ReportVpnState() {
    if (!view_.Exists())
        return;
    // The connect state reaches the page as the "vpn_state" environment value, in decimal text.
    view_.RunScript(
        ScriptSetEnvironment(QStringLiteral("vpn_state"), QString::number(host_.VPN_Connect_State())));
}

void TBrowserController::ReportUsbState() {
    // Nothing is reported while the window is closing.
    if (!view_.Exists() || host_.IsClosing())
        return;
    const QList<QPair<QString, QString>> states = host_.UsbStates();
    // An empty list sends no script and writes no log line.
    if (states.isEmpty())
        return;
    for (const auto& s : states)
        view_.RunScript(ScriptSetEnvironment(QStringLiteral("usb_state:") + s.first, s.second));
    host_.Log(LogSetEnvironmentUsb(states));
}

// Called after every load end that has a view; the page receives version and name before the VPN
// and USB states.
void TBrowserController::RunEnvironmentScripts() {
    view_.RunScript(ScriptSetEnvironment(QStringLiteral("version"), host_.ShortVersionText()));
    view_.RunScript(ScriptSetEnvironment(QStringLiteral("name"), host_.ApplicationTitle()));
    ReportVpnState();
    ReportUsbState();
}

// --- load events ---------------------------------------------------------------

void TBrowserController::OnLoadStart(const QString& url) {
    state_.BrowserLoadStart = true;
    // Each new load starts the proxy answer count at zero, so DecideProxyAuth sees each load's
    // attempts on their own.
    state_.BrowserProxyAuthCount = 0;
    host_.Log(LogLoadStart(url));
}

void TBrowserController::OnLoadingStateChange(const QString& url, bool isLoading) {
    // Only the end of loading clears BrowserLoadStart.
    if (!isLoading)
        state_.BrowserLoadStart = false;
    host_.Log(LogLoadingStateChange(url, isLoading));
}

void TBrowserController::OnLoadEnd(const QString& url, int httpStatus) {
    // A status of 0 counts as 200, so a load that reports no HTTP status is a success; any other
    // status, such as 404, is not ok.
    const int status = httpStatus == 0 ? 200 : httpStatus;
    const bool ok = status == 200;
    if (ok)
        state_.BrowserLoadStart = false;

    // The form is filled only on a successful start page while LoadStartPage is set: the local
    // index page, or a V2 index.php that is not a logout, so a URL containing "&task=logout" is
    // skipped.
    if (state_.LoadStartPage && ok &&
        (url.contains(QLatin1String("/localsites/index.html")) ||
         (url.contains(QLatin1String("/index.php")) && !url.contains(QLatin1String("&task=logout")) &&
          IsV2()))) {
        SetUserPasswdField();
        state_.LoadStartPage = false;
        // For version "1" the form is not submitted; the VPN connect is requested directly, once,
        // when both start credentials are non-empty.
        if (host_.AutoConnectRequested() && !state_.FlagAutoStart &&
            host_.ServerVersion() == QLatin1String("1") && !host_.StartUsername().isEmpty() &&
            !host_.StartPassword().isEmpty()) {
            host_.SetConnectStartTimeNow();
            host_.SetConnect2VPN(true);
            state_.FlagAutoStart = true;
        }
    }

    // The page is shown and enabled after every load end, failed or not; the progress window
    // closes only on a successful devices page.
    host_.ShowBrowserPage();
    if (IsDevicesPage(url) && ok)
        host_.HideProgressWindow();
    host_.SetBrowserPageEnabled(true);

    if (ok) {
        // A successful load resets the retry count that DecideLoadError builds on and drops any
        // pending view reload.
        state_.ReloadRetryCnt = 0;
        state_.ReloadFlag = false;
        // Local pages, blank pages and the engine's error page leave the padlock as it is; other
        // pages show it from the server's unsecure flag with a null hint, which keeps the open
        // padlock's hint.
        if (!url.contains(QLatin1String("/localsites")) && !url.contains(QLatin1String("about:blank")) &&
            !url.contains(QLatin1String("data:text/html,chromewebdata")))
            host_.ShowPadlock(host_.ServerUnsecure() ? TPadlock::Unsecure : TPadlock::Secure, QString());
    }

    // Timers that OnFormPost queues start only after the next load end, once each.
    if (state_.PollVelnorInfo) {
        state_.PollVelnorInfo = false;
        host_.StartTimer(TBrowserTimer::GetSetVelnorInfo);
    }
    if (state_.DisConnect2VPN_V2) {
        state_.DisConnect2VPN_V2 = false;
        host_.StartTimer(TBrowserTimer::DisConnect2VPN_V2);
    }

    // Unlike the page and padlock updates, the environment scripts need a view.
    if (view_.Exists())
        RunEnvironmentScripts();
    // Reset again, so an authentication after this load starts from zero.
    state_.BrowserProxyAuthCount = 0;
    host_.Log(LogLoadEnd(status, url));
}

void TBrowserController::OnLoadError(const QString& url, int code, const QString& errorText) {
    // The rules return the new retry count and the actions to take; this method only applies them.
    const TLoadErrorDecision d = DecideLoadError(state_.ReloadRetryCnt, code);
    state_.ReloadRetryCnt = d.retryCount;
    // After the message and system reset, the count restarts at zero and overrides the decided
    // count.
    if (d.showMessageAndReset) {
        host_.ErrorMessages(LoadErrorMessage(host_.ServerHost()));
        host_.SystemReset();
        state_.ReloadRetryCnt = 0;
    }
    // These flags only queue work; RunDeferredActions performs the reload or error page later.
    if (d.reload)
        state_.ReloadFlag = true;
    if (d.reloadPortal)
        state_.ReloadPortalFlag = true;
    if (d.v2ErrorPage)
        state_.LoadV2ErrorPageFlag = true;
    host_.Log(LogLoadError(errorText, code, url));
    // Every load error marks the user as logged out, whatever the decision.
    state_.LoggedIn = false;
}

void TBrowserController::OnBeforeBrowse(const QString& method, const QString& url) {
    // Only a navigation that the rules parse as a unit transfer sets the unit fields, and
    // OnDownloadStart uses them for the next download.
    if (const auto unit = ParseToUnitNavigation(method, url)) {
        state_.FlagTransferToUnit = true;
        state_.UnitConfig_Serialnumber = unit->serial;
        state_.UnitConfig_Name = unit->name;
        state_.UnitConifg_Devicetype = unit->deviceType;
        state_.UnitConfig_Conftooloff = unit->conftooloff;
    }
    host_.Log(LogBeforeBrowse(method, url));
}

// --- form posts ----------------------------------------------------------------

bool TBrowserController::OnFormPost(const QString& body) {
    // The rules get a snapshot of host and state values; afterwards only the fields the decision
    // sets are written back.
    TFormPostInput in;
    in.body = body;
    in.connected = host_.Connected();
    in.connectingV2 = host_.Connecting2VPN_V2();
    in.serverVersion = host_.ServerVersion();
    in.commandLineCredentials = host_.HasCommandLineCredentials();
    in.disablePolling = host_.DisablePolling();
    in.workingUsername = host_.WorkingUsername();
    in.workingPassword = host_.WorkingPassword();
    in.passwordBeforeSecondFactor = state_.PasswordBeforeSecondFactor;
    const TFormPostDecision d = DecideFormPost(in);

    // Unlike the optional fields, the poll flag is overwritten on every post, so a later post can
    // cancel a poll that is still pending.
    state_.PollVelnorInfo = d.pollVelnorInfo;
    if (d.workingUsername)
        host_.SetWorkingUsername(*d.workingUsername);
    if (d.workingPassword)
        host_.SetWorkingPassword(*d.workingPassword);
    if (d.passwordBeforeSecondFactor)
        state_.PasswordBeforeSecondFactor = *d.passwordBeforeSecondFactor;
    if (d.displayErrorText)
        state_._displayErrorText = *d.displayErrorText;
    if (d.reloadPortal)
        state_.ReloadPortalFlag = true;
    if (d.connect2VPN)
        host_.SetConnect2VPN(*d.connect2VPN);
    // The V2 disconnect waits for OnLoadEnd, which then starts its timer.
    if (d.disconnectV2AfterLoad)
        state_.DisConnect2VPN_V2 = true;
    if (d.loggedIn)
        state_.LoggedIn = *d.loggedIn;
    if (d.stopDeviceServices)
        host_.StopDeviceServices();
    return d.cancel;
}

// --- console commands ----------------------------------------------------------

void TBrowserController::OnConsoleMessage(const QString& message) {
    // V1 servers run only the commands that AppliesToV1 lets through; one message can hold several
    // matches, and they are handled in order.
    const bool v2 = IsV2();
    for (const TConsoleMatch& m : MatchConsoleCommands(message)) {
        if (!v2 && !AppliesToV1(m.command))
            continue;
        // Used only in the log lines; for example, address "host" and port "7" give "host:7".
        const QString target = m.address + QLatin1Char(':') + m.port;
        switch (m.command) {
        case TConsoleCommand::VelnorUpdate:
            host_.StartTimer(TBrowserTimer::GetSetVelnorInfo);
            host_.Log(LogConsole(QStringLiteral("VELNOR_UPDATE")));
            break;
        case TConsoleCommand::VelnorP1:
            host_.Log(LogConsole(QStringLiteral("VELNOR_P1 ")));
            // An empty P1 text is logged but changes nothing.
            if (!m.text.isEmpty()) {
                host_.SetWorkingPassword(m.text);
                // The new password replaces the one kept before the second factor, which is
                // dropped.
                state_.PasswordBeforeSecondFactor.clear();
                host_.Log(LogConsole(QStringLiteral("VELNOR_P1, successful transfered")));
            }
            break;
        case TConsoleCommand::VelnorConnect:
            // No connect timer starts while a V2 connection is up or in progress.
            if (!host_.Connected2VPN_V2() && !host_.Connecting2VPN_V2())
                host_.StartTimer(TBrowserTimer::Connect2VPN_V2);
            host_.Log(LogConsole(QStringLiteral("VELNOR_CONNECT")));
            break;
        case TConsoleCommand::UsbConnect:
            // A connect is refused while its timer is armed or a connect runs, so the target of a
            // pending connect is not overwritten.
            if (host_.TimerArmed(TBrowserTimer::ConnectUoIP) || host_.UoIPConnectRunning()) {
                host_.Log(LogConsole(QStringLiteral("USB_CONNECT, ") + target +
                                     QStringLiteral(" NOT able to Connect, still another process running")));
            } else {
                host_.SetUSBoverIPTarget(m.address, m.port);
                host_.Log(LogConsole(QStringLiteral("USB_CONNECT, ") + target));
                host_.StartTimer(TBrowserTimer::ConnectUoIP);
            }
            break;
        case TConsoleCommand::UsbDisconnect:
            // Only the disconnect timer is checked here, not a running connect.
            if (host_.TimerArmed(TBrowserTimer::DisConnectUoIP)) {
                host_.Log(
                    LogConsole(QStringLiteral("USB_DISCONNECT, ") + target +
                               QStringLiteral(" NOT able to Disconnect, still another process running")));
            } else {
                host_.SetUSBoverIPTarget(m.address, m.port);
                host_.Log(LogConsole(QStringLiteral("USB_DISCONNECT, ") + target));
                host_.StartTimer(TBrowserTimer::DisConnectUoIP);
            }
            break;
        case TConsoleCommand::ServiceConnect: {
            const int s = host_.VPN_Connect_State();
            host_.Log(LogConsole(QStringLiteral("SERVICE_CONNECT (VPN_Connect_State = ") +
                                 QString::number(s) + QLatin1Char(')')));
            // For any state other than 4 the command is only logged.
            if (s == 4) {
                // Each service starts only when its timer is not armed and no connect of it runs,
                // so repeated commands do not stack connects.
                if (!host_.TimerArmed(TBrowserTimer::ConnectUoIP) && !host_.UoIPConnectRunning())
                    host_.StartTimer(TBrowserTimer::ConnectUoIP);
                if (!host_.TimerArmed(TBrowserTimer::ConnectVCOMLan) && !host_.VCOMLanConnectRunning())
                    host_.StartTimer(TBrowserTimer::ConnectVCOMLan);
            }
            break;
        }
        case TConsoleCommand::ServiceDisconnect: {
            const int s = host_.VPN_Connect_State();
            host_.Log(LogConsole(QStringLiteral("SERVICE_DISCONNECT (VPN_Connect_State = ") +
                                 QString::number(s) + QLatin1Char(')')));
            if (s == 4) {
                // Both disconnects start without checking for armed timers.
                host_.StartTimer(TBrowserTimer::DisConnectAllUoIP);
                host_.StartTimer(TBrowserTimer::DisConnectVCOMLan);
            }
            break;
        }
        }
    }
}

void TBrowserController::OnRejectedFormReport() {
    host_.Log(LogConsole(QStringLiteral("form report rejected (wrong tag)")));
}

// --- certificates ----------------------------------------------------------------

void TBrowserController::WriteOrRemove(const QString& path, const QString& text) {
    // An empty text deletes the file, so a certificate without a chain leaves no old ca.crt
    // behind.
    if (text.isEmpty()) {
        QFile::remove(path);
        return;
    }
    // QSaveFile replaces the target only on commit, so a failed write keeps the old file; both
    // failure paths only log.
    QSaveFile f(path);
    if (f.open(QIODevice::WriteOnly)) {
        f.write(text.toUtf8());
        if (!f.commit())
            host_.Log(QStringLiteral("BROWSER: [CertificateError], could not write ") + path);
    } else {
        host_.Log(QStringLiteral("BROWSER: [CertificateError], could not write ") + path);
    }
}

bool TBrowserController::OnCertificateError(int code, const QString& url, const TCertificate& cert) {
    bool accepted = false;
    // A URL without a host uses the service name in the log and the dialog.
    QString hostName = QUrl(url).host();
    if (hostName.isEmpty())
        hostName = host_.ServiceName();
    if (askingCertificate_) {
        // The open question keeps its certificate files and its answer.
        host_.Log(QStringLiteral("BROWSER: [CertificateError], Error = ") + QString::number(code) +
                  QStringLiteral(", host = ") + hostName +
                  QStringLiteral(", refused: another question is open"));
        // The refused error sets no error-page flag and leaves the padlock as it is.
        return false;
    }
    // When DecideCertificate accepts silently against the stored certificate and chain, no dialog
    // opens and the server is still marked unsecure.
    if (DecideCertificate(cert.pem, cert.chainPem, host_.StoredCertificate(), host_.StoredCaChain()) ==
        TCertificateDecision::AcceptSilently) {
        host_.MarkServerUnsecure();
        accepted = true;
    } else {
        // The files are written before the dialog so that the dialog can be given their paths.
        WriteOrRemove(CertFilePath(), cert.pem);
        WriteOrRemove(CaFilePath(), cert.chainPem);
        int answer = 0;
        {
            // The scope ends before the answer is handled; while the dialog is open, other
            // certificate errors are refused above.
            TAskingScope asking(askingCertificate_);
            answer = host_.ShowUntrustedDialog(code, hostName, CaFilePath(), CertFilePath());
        }
        // Only answer 2 trusts the certificate; any other value queues the certificate error page.
        if (answer == 2) {
            host_.StoreTrustedCertificate(cert.pem, cert.chainPem);
            accepted = true;
        } else {
            state_.LoadV2CertErrorPageFlag = true;
        }
    }
    host_.Log(QStringLiteral("BROWSER: [CertificateError], Error = ") + QString::number(code) +
              QStringLiteral(", host = ") + hostName + QStringLiteral(", accepted = ") +
              (accepted ? QLatin1Char('1') : QLatin1Char('0')));
    // An accepted certificate shows the open padlock, with subject and issuer on two lines as its
    // hint.
    if (accepted)
        host_.ShowPadlock(TPadlock::Unsecure, cert.subjectName + QStringLiteral("\r\n") + cert.issuerName);
    return accepted;
}

void TBrowserController::OnOpenPadlockClicked() {
    // Answering no leaves the trust unchanged.
    if (!host_.AskYesNo(
            QStringLiteral("This icon indicates that you are trusting an unsecure server. Would you "
                           "like to delete your trust in this server?")))
        return;
    // Neither the page nor the padlock changes here; the message asks for a restart.
    host_.ClearTrustedCertificate();
    host_.InformationMessage(
        QStringLiteral("You have deleted the trust cache for this server. Please restart your "
                       "program to make the changes valid."));
}

// --- authentication ----------------------------------------------------------------

TBrowserController::TAuthAnswer TBrowserController::OnAuthRequired(const QString& hostName, bool proxy,
                                                                   const QString& realm,
                                                                   const QString& scheme) {
    host_.Log(LogGetAuthCredentials(hostName, proxy, realm, scheme));
    TAuthAnswer a;
    if (askingCredentials_) {
        // Refused without a question and without touching the proxy answer count.
        host_.Log(QStringLiteral("BROWSER: [GetAuthCredentials], host = ") + hostName +
                  QStringLiteral(", refused: another question is open"));
        return a;
    }
    // Server authentication always asks the user; nothing is stored or counted and no page flag is
    // set, whatever the answer.
    if (!proxy) {
        TAskingScope asking(askingCredentials_);
        a.give = host_.AskCredentials(QStringLiteral("Authentication required for ") + hostName, a.user,
                                      a.password);
        return a;
    }
    // The last argument says whether both configured proxy credentials are non-empty; the rules
    // choose between asking, giving the working pair and refusing.
    const TProxyAuthDecision d = DecideProxyAuth(
        host_.WorkingProxyUsername(), host_.WorkingProxyPassword(), state_.BrowserProxyAuthCount,
        !host_.ConfiguredProxyUsername().isEmpty() && !host_.ConfiguredProxyPassword().isEmpty());
    switch (d.action) {
    case TProxyAuthAction::AskUser: {
        bool given = false;
        {
            TAskingScope asking(askingCredentials_);
            given = host_.AskCredentials(QStringLiteral("Proxy Authentication required for ") + hostName,
                                         a.user, a.password);
        }
        // Given credentials become the working pair and the portal reloads; on Cancel the answer
        // is cleared and the proxy error page is queued.
        if (given) {
            host_.SetWorkingProxyCredentials(a.user, a.password);
            a.give = true;
            state_.ReloadPortalFlag = true;
        } else {
            a.user.clear();
            a.password.clear();
            state_.LoadV2ErrorProxyPageFlag = true;
        }
        break;
    }
    case TProxyAuthAction::GiveWorking:
        // Each automatic answer raises the count that is passed to DecideProxyAuth on the next
        // request; OnLoadStart and OnLoadEnd reset it.
        ++state_.BrowserProxyAuthCount;
        a.give = true;
        a.user = host_.WorkingProxyUsername();
        a.password = host_.WorkingProxyPassword();
        state_.ReloadPortalFlag = true;
        break;
    case TProxyAuthAction::Refuse:
        // A refusal stops the load and queues the proxy error page, plus the rules' message for
        // RunDeferredActions.
        a.stopLoad = true;
        state_.LoadV2ErrorProxyPageFlag = true;
        state_._displayErrorText = d.message;
        if (d.clearWorking)
            host_.SetWorkingProxyCredentials(QString(), QString());
        break;
    }
    return a;
}

// --- downloads ---------------------------------------------------------------------

TBrowserController::TDownloadTarget TBrowserController::OnDownloadStart(const QString& url,
                                                                        const QString& suggestedName) {
    TDownloadTarget t;
    // Only the first download after a unit navigation is treated as a device configuration; both
    // branches inside clear FlagTransferToUnit.
    if (state_.FlagTransferToUnit) {
        TUnitDownload unit{state_.UnitConfig_Serialnumber, state_.UnitConfig_Name,
                           state_.UnitConifg_Devicetype, state_.UnitConfig_Conftooloff};
        // A non-empty refusal text blocks the save, drops both transfer flags and is shown to the
        // user.
        if (const QString why = UnitDownloadRefusal(unit); !why.isEmpty()) {
            state_.FlagTransferToUnit = false;
            state_.FlagOpenTransferToUnit = false;
            t.refused = true;
            host_.Log(LogBeforeDownload(url, suggestedName));
            host_.Log(QStringLiteral("BROWSER: [BrowserBeforeDownload], refused: ") + why);
            host_.ErrorMessages(why);
            return t;
        }
        // The target path is built from the data folder and the unit, and the file at
        // UnitConfigKlbPath is removed first so that no old one remains.
        t.path = UnitConfigFilePath(host_.DataFolder(), unit, suggestedName);
        QFile::remove(UnitConfigKlbPath(host_.DataFolder(), unit));
        // This flag makes OnDownloadFinished configure the device after a completed download.
        state_.FlagOpenTransferToUnit = true;
        state_.FlagTransferToUnit = false;
    } else {
        // Any other download goes through the save dialog with the suggested name.
        t.path = suggestedName;
        t.askUser = true;
    }
    state_.ReloadRetryCnt = 0;
    host_.Log(LogBeforeDownload(url, suggestedName));
    return t;
}

void TBrowserController::OnDownloadProgress(qint64 received, qint64 total) {
    host_.SetDownloadStatusText(DownloadProgressText(received, total));
}

void TBrowserController::OnDownloadFinished(bool completed) {
    if (completed) {
        host_.SetDownloadStatusText(QStringLiteral("Download complete"));
        if (state_.FlagOpenTransferToUnit) {
            // The flag is cleared before ConfigureDevice, so a second finish event does not
            // configure the device twice.
            state_.FlagOpenTransferToUnit = false;
            host_.ConfigureDevice(state_.UnitConfig_Name, state_.UnitConfig_Serialnumber,
                                  state_.UnitConfig_Conftooloff, state_.UnitConifg_Devicetype);
        }
    } else {
        host_.SetDownloadStatusText(QStringLiteral("Download canceled"));
        // A canceled download never configures the device.
        state_.FlagOpenTransferToUnit = false;
    }
}
