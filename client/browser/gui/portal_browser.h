#pragma once
// The portal browser on Qt WebEngine 6.4: one off-the-record profile with the
// client's user agent, the portal page, and the wiring of every engine event
// into TBrowserController. It is the controller's IBrowserView; the main window
// is its IBrowserHost. Shown in a QWebEngineView with AttachTo.

#include "browser_controller.h"
#include "browser_rules.h"

#include <QNetworkProxy>
#include <QObject>
#include <QPointer>
#include <QWebEngineCertificateError>
#include <deque>
#include <functional>
#include <memory>

class QAuthenticator;
class QWebEngineDownloadRequest;
class QWebEngineLoadingInfo;
class QWebEnginePage;
class QWebEngineProfile;
class QWebEngineView;
class TPortalPage;

class TPortalBrowser : public QObject, public IBrowserView {
    Q_OBJECT
public:
    TPortalBrowser(IBrowserHost& host, const QString& userAgent, QObject* parent = nullptr);
    ~TPortalBrowser() override;

    void AttachTo(QWebEngineView* view);
    TBrowserController& Controller() { return *controller_; }
    TPortalPage* Page() const { return page_; }
    QWebEngineProfile* Profile() const { return profile_; }

    // The browser proxy (SetWebProxy): QNetworkProxy's application proxy, which
    // Qt WebEngine follows, then one throw-away request from a hidden page of the
    // same profile so that the next real load already uses the new setting.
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
    bool IsLoading() const override;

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
    void onAuthenticationRequired(const QUrl& url, QAuthenticator* auth);
    void onProxyAuthenticationRequired(const QUrl& url, QAuthenticator* auth, const QString& proxyHost);
    void answerAuth(QAuthenticator* auth, const TBrowserController::TAuthAnswer& answer);
    void onDownloadRequested(QWebEngineDownloadRequest* download);

    IBrowserHost& host_;
    QWebEngineProfile* profile_ = nullptr;
    TPortalPage* page_ = nullptr;
    QPointer<QWebEngineView> view_;
    std::unique_ptr<TBrowserController> controller_;
    QWebEnginePage* proxyKick_ = nullptr;
    std::deque<QWebEngineCertificateError> certQueue_;
    bool certScheduled_ = false;
    bool askingCertificate_ = false;
    bool showsErrorPage_ = false;
};
