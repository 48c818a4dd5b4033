#pragma once
// The portal browser on Qt WebEngine 6.4: one off-the-record profile with the
// client's user agent, the portal page, and the wiring of every engine event
// into TBrowserController. It is the controller's IBrowserView; the main window
// is its IBrowserHost. Shown in a QWebEngineView with AttachTo.

#include "client/browser/browser_controller.h"
#include "client/browser/browser_rules.h"

#include <QNetworkProxy>
#include <QObject>
#include <QPointer>
#include <QUrl>
#include <QWebEngineCertificateError>
#include <deque>
#include <functional>
#include <memory>
#include <optional>

class QAuthenticator;
class QWebEngineDownloadRequest;
class QWebEngineLoadingInfo;
class QWebEnginePage;
class QWebEngineProfile;
class QWebEngineView;
class TPortalPage;
class TProxySwitch;

class TPortalBrowser : public QObject, public IBrowserView {
    Q_OBJECT
public:
    TPortalBrowser(IBrowserHost& host, const QString& userAgent, QObject* parent = nullptr);
    ~TPortalBrowser() override;

    void AttachTo(QWebEngineView* view);
    TBrowserController& Controller() { return *controller_; }
    TPortalPage* Page() const { return page_; }
    QWebEngineProfile* Profile() const { return profile_; }

    // The browser proxy (SetWebProxy) through TProxySwitch. A load or reload
    // asked for before the switch is done is held and leaves when it is done,
    // so that it never goes out with the old proxy; of several held requests
    // the last load wins (a reload after it would load the same page again).
    // Proxy credentials are not put on the proxy: they are given when the proxy
    // asks (OnAuthRequired), as the proxy authentication rules require.
    void SetWebProxy(const browser::TWebProxy& proxy);

    // The save dialog for downloads other than device configurations; returns
    // the chosen path or an empty text. Default: QFileDialog.
    std::function<QString(const QString& suggestedPath)> saveFileAsker;

    // Ends the browser: the page goes away and Exists() turns false.
    void Close();

    // IBrowserView
    bool Exists() const override;
    void Load(const QUrl& url) override;
    void Reload() override;
    void StopLoad() override;
    void RunScript(const QString& code) override;
    QUrl MainFrameUrl() const override;
    bool IsLoading() const override; // also while a load is held

    // The address the main frame reports while the browser shows its own error page.
    static QUrl ErrorPageUrl();

signals:
    void closed();

private:
    void onLoadingChanged(const QWebEngineLoadingInfo& info);
    void onCertificateError(const QWebEngineCertificateError& error);
    // Certificate errors are asked one at a time, never while another question
    // to the user is open; the others wait deferred in certQueue_.
    void scheduleCertificateQuestion();
    void askNextCertificate();
    void releaseHeld(bool timedOut);
    void onAuthenticationRequired(const QUrl& url, QAuthenticator* auth);
    void onProxyAuthenticationRequired(const QUrl& url, QAuthenticator* auth, const QString& proxyHost);
    void answerAuth(QAuthenticator* auth, const TBrowserController::TAuthAnswer& answer);
    void onDownloadRequested(QWebEngineDownloadRequest* download);

    IBrowserHost& host_;
    QWebEngineProfile* profile_ = nullptr;
    TPortalPage* page_ = nullptr;
    QPointer<QWebEngineView> view_;
    std::unique_ptr<TBrowserController> controller_;
    std::unique_ptr<TProxySwitch> proxySwitch_;
    struct THeld {
        bool reload = false;
        QUrl url;
    };
    std::optional<THeld> held_; // asked for while the proxy switch runs
    std::deque<QWebEngineCertificateError> certQueue_;
    bool certScheduled_ = false;
    bool askingCertificate_ = false;
    bool showsErrorPage_ = false;
};
