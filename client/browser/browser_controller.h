#pragma once
// The portal browser's behaviour, independent of the browser engine: which pages
// are loaded, what each browser event changes, the console command protocol, the
// form POST tests, certificate trust, authentication and device configuration
// downloads. The Qt WebEngine layer (TPortalPage, TPortalBrowser) turns engine
// events into the On... calls; the main window implements IBrowserHost.

#include "client/browser/browser_host.h"
#include "client/browser/browser_rules.h"
#include "client/browser/browser_state.h"

#include <QString>

class TBrowserController {
public:
    TBrowserController(IBrowserHost& host, IBrowserView& view);

    TBrowserState& State() { return state_; }
    const TBrowserState& State() const { return state_; }

    // --- pages -----------------------------------------------------------------
    void LoadPortal();       // start page (local login page for V1, the portal for V2)
    void LoadPortalReload(); // V2: the portal's logout page; V1: the start page
    void LoadPortalDummy();  // V2: the logout page with the "dummy=dummy" marker
    void LoadV2Errorpage();
    void LoadV2ErrorProxypage();
    void LoadV2CertErrorpage();
    void Login2PortalLocal();  // V1: the portal inside the tunnel, logged in
    void SetUserPasswdField(); // fill the login form; automatic V2 login

    // The state machine tick's share: a queued error text is shown, then the
    // deferred page actions run (each flag cleared before its action).
    void RunDeferredActions();

    // --- client to page ----------------------------------------------------------
    void ReportVpnState();
    void ReportUsbState();

    // --- browser events ----------------------------------------------------------
    void OnLoadStart(const QString& url);
    void OnLoadingStateChange(const QString& url, bool isLoading);
    void OnLoadEnd(const QString& url, int httpStatus);
    void OnLoadError(const QString& url, int code, const QString& errorText);
    void OnBeforeBrowse(const QString& method, const QString& url);
    // A form POST body as the browser sends it; true = cancel the request.
    bool OnFormPost(const QString& body);
    void OnConsoleMessage(const QString& message);
    // A console text that looks like a form report but is not this page's.
    void OnRejectedFormReport();
    // A question to the user is open: the untrusted-connection dialog or the
    // credentials dialog. Each runs its own event loop, in which further
    // browser events arrive. A window is never asked again while it is open:
    // a certificate error while the untrusted-connection dialog is open, or an
    // authentication while the credentials dialog is open, is refused without
    // touching the open question. (The browser layer holds certificate errors
    // until no question is open, and the engine delivers an authentication
    // only after the previous one has been answered.)
    bool AskingUser() const { return askingCertificate_ || askingCredentials_; }
    // A certificate error of a load; true = accept the certificate.
    struct TCertificate {
        QString pem;         // the server certificate
        QString chainPem;    // the issuers, concatenated
        QString subjectName; // display names for the padlock hint
        QString issuerName;
    };
    bool OnCertificateError(int code, const QString& url, const TCertificate& cert);
    // Server or proxy authentication.
    struct TAuthAnswer {
        bool give = false; // false: refuse
        QString user;
        QString password;
        bool stopLoad = false;
    };
    TAuthAnswer OnAuthRequired(const QString& host, bool proxy, const QString& realm, const QString& scheme);
    // Downloads.
    struct TDownloadTarget {
        QString path;         // full path, or the suggested name when askUser
        bool askUser = false; // the usual save dialog
        bool refused = false; // not saved (a device configuration with unsafe portal values)
    };
    TDownloadTarget OnDownloadStart(const QString& url, const QString& suggestedName);
    void OnDownloadProgress(qint64 received, qint64 total);
    void OnDownloadFinished(bool completed);
    // A click on the open padlock: the trust removal question.
    void OnOpenPadlockClicked();

    QString CertFilePath() const; // CertDir + "/server.crt"
    QString CaFilePath() const;   // CertDir + "/ca.crt"

private:
    bool IsV2() const;
    browser::TPortalAddress Address() const;
    void RunEnvironmentScripts();
    void WriteOrRemove(const QString& path, const QString& text);

    IBrowserHost& host_;
    IBrowserView& view_;
    TBrowserState state_;
    bool askingCertificate_ = false;
    bool askingCredentials_ = false;
};
