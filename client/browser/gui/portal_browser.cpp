/*
 * Runs the portal browser on one off-the-record profile and turns WebEngine events into
 * TBrowserController calls. A load or reload requested while TProxySwitch applies a new proxy is
 * parked in held_ and sent by releaseHeld when the switched signal arrives. Certificate errors are
 * deferred into certQueue_ and asked one at a time from a zero-delay timer. Authentication answers
 * are written into the QAuthenticator the engine passes. Close detaches the page and nulls page_,
 * after which the entry points return early and Exists is false.
 */
#include "client/browser/gui/portal_browser.h"

#include "client/browser/gui/portal_page.h"
#include "client/browser/gui/proxy_switch.h"

#include <QAuthenticator>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QMessageBox>
#include <QSslCertificate>
#include <QTimer>
#include <QWebEngineCertificateError>
#include <QWebEngineDownloadRequest>
#include <QWebEngineLoadingInfo>
#include <QWebEngineNewWindowRequest>
#include <QWebEngineProfile>
#include <QWebEngineScript>
#include <QWebEngineSettings>
#include <QWebEngineView>

TPortalBrowser::TPortalBrowser(IBrowserHost& host, const QString& userAgent, QObject* parent)
    : QObject(parent), host_(host) {
    // A profile created without a storage name is off the record, so cookies and cache stay in
    // memory only.
    profile_ = new QWebEngineProfile(this); // off the record
    profile_->setHttpUserAgent(userAgent);
    // Downloads go to the host's data folder unless onDownloadRequested picks another path.
    profile_->setDownloadPath(host_.DataFolder());
    // WebRTC is limited to public IP addresses, so local network addresses are not exposed to
    // pages.
    profile_->settings()->setAttribute(QWebEngineSettings::WebRTCPublicInterfacesOnly, true);
    page_ = new TPortalPage(profile_, this);
    proxySwitch_ = std::make_unique<TProxySwitch>(profile_);
    // The switched signal arrives when the switch ends or times out; either way the held request
    // is released.
    connect(proxySwitch_.get(), &TProxySwitch::switched, this, &TPortalBrowser::releaseHeld);
    controller_ = std::make_unique<TBrowserController>(host_, *this);
    page_->SetController(controller_.get());
    // view_ is a QPointer, so if the view has been destroyed the boxes simply open without a
    // parent.
    page_->alertHandler = [this](const QString& msg) {
        QMessageBox::information(view_, host_.ApplicationTitle(), msg);
    };
    page_->confirmHandler = [this](const QString& msg) {
        return QMessageBox::question(view_, host_.ApplicationTitle(), msg,
                                     QMessageBox::Yes | QMessageBox::No) == QMessageBox::Yes;
    };
    saveFileAsker = [this](const QString& suggested) {
        return QFileDialog::getSaveFileName(view_, QString(), suggested);
    };

    connect(page_, &QWebEnginePage::loadingChanged, this, &TPortalBrowser::onLoadingChanged);
    connect(page_, &QWebEnginePage::certificateError, this, &TPortalBrowser::onCertificateError);
    connect(page_, &QWebEnginePage::authenticationRequired, this, &TPortalBrowser::onAuthenticationRequired);
    connect(page_, &QWebEnginePage::proxyAuthenticationRequired, this,
            &TPortalBrowser::onProxyAuthenticationRequired);
    connect(page_, &QWebEnginePage::newWindowRequested, this, [this](QWebEngineNewWindowRequest& request) {
        // Links for another window open in the portal browser itself.
        Load(request.requestedUrl());
    });
    connect(profile_, &QWebEngineProfile::downloadRequested, this, &TPortalBrowser::onDownloadRequested);
}

TPortalBrowser::~TPortalBrowser() {
    // Unanswered certificate errors are refused; the pages go before their profile.
    for (QWebEngineCertificateError& e : certQueue_)
        e.rejectCertificate();
    certQueue_.clear();
    // Deleted explicitly here because the profile, a child of this object, would otherwise be
    // destroyed by ~QObject while the page still exists.
    delete page_;
    // The switch was given the profile pointer, so it is released while the profile still exists.
    proxySwitch_.reset();
}

void TPortalBrowser::AttachTo(QWebEngineView* view) {
    view_ = view;
    // With the page already closed, the view keeps whatever page it was showing.
    if (view && page_)
        view->setPage(page_);
}

void TPortalBrowser::Close() {
    if (!page_)
        return;
    // page_ is cleared first, so any signal the dying page still emits fails the page_ checks in
    // the slots.
    TPortalPage* page = page_;
    page_ = nullptr;
    // A held load is dropped because there is no page left to receive it.
    held_.reset();
    for (QWebEngineCertificateError& e : certQueue_)
        e.rejectCertificate();
    certQueue_.clear();
    // Unhooking the controller stops console reports and navigation requests from the old page
    // from reaching it.
    page->SetController(nullptr);
    // deleteLater defers destruction to the event loop, so Close may be called from a slot that
    // the page itself triggered.
    page->deleteLater();
    emit closed();
}

QUrl TPortalBrowser::ErrorPageUrl() {
    // MainFrameUrl returns this fixed address instead of the failed URL while showsErrorPage_ is
    // set.
    return QUrl(QStringLiteral("data:text/html,chromewebdata"));
}

// --- IBrowserView -------------------------------------------------------------

bool TPortalBrowser::Exists() const {
    return page_ != nullptr;
}

void TPortalBrowser::Load(const QUrl& url) {
    if (!page_)
        return;
    if (proxySwitch_->Running()) {
        // Overwriting held_ means the latest load replaces any earlier held load or reload.
        held_ = THeld{false, url};
        return;
    }
    page_->load(url);
}

void TPortalBrowser::Reload() {
    if (!page_)
        return;
    if (proxySwitch_->Running()) {
        // Set only when nothing is held, so a pending load is kept instead of being turned into a
        // reload.
        if (!held_)
            held_ = THeld{true, QUrl()};
        return;
    }
    page_->triggerAction(QWebEnginePage::Reload);
}

void TPortalBrowser::StopLoad() {
    if (page_)
        page_->triggerAction(QWebEnginePage::Stop);
}

void TPortalBrowser::RunScript(const QString& code) {
    if (page_)
        page_->runJavaScript(code, QWebEngineScript::MainWorld);
}

QUrl TPortalBrowser::MainFrameUrl() const {
    if (!page_)
        return QUrl();
    return showsErrorPage_ ? ErrorPageUrl() : page_->url();
}

bool TPortalBrowser::IsLoading() const {
    // A held request counts as loading even while the page itself is idle.
    return page_ && (held_ || page_->isLoading());
}

// --- load events ----------------------------------------------------------------

void TPortalBrowser::onLoadingChanged(const QWebEngineLoadingInfo& info) {
    // Signals from a page already closed by Close, still waiting for deleteLater, are ignored.
    if (!page_ || sender() != page_)
        return;
    const QString url = info.url().toString();
    switch (info.status()) {
    case QWebEngineLoadingInfo::LoadStartedStatus:
        // Each new load clears the error-page state, so MainFrameUrl reports the real address
        // again.
        showsErrorPage_ = false;
        controller_->OnLoadStart(url);
        controller_->OnLoadingStateChange(url, true);
        // Returns early, so the loading-state-false call at the end is made only for finishing
        // statuses.
        return;
    case QWebEngineLoadingInfo::LoadSucceededStatus:
        // A successful load carries no HTTP status, so it is reported as 200.
        controller_->OnLoadEnd(url, 200);
        break;
    case QWebEngineLoadingInfo::LoadFailedStatus:
        if (info.errorDomain() == QWebEngineLoadingInfo::HttpStatusCodeDomain) {
            // 404, 500...: the page shows, the load counts as ended with that status.
            controller_->OnLoadEnd(url, info.errorCode());
        } else {
            showsErrorPage_ = true;
            controller_->OnLoadError(url, info.errorCode(), info.errorString());
        }
        break;
    case QWebEngineLoadingInfo::LoadStoppedStatus:
        // A stop, whether by the user or by StopLoad, is reported to the controller as an aborted
        // load error rather than as a normal end.
        controller_->OnLoadError(url, -3, QStringLiteral("net::ERR_ABORTED"));
        break;
    }
    // Succeeded, failed and stopped all reach this line, so each start is paired with exactly one
    // loading-false call.
    controller_->OnLoadingStateChange(url, false);
}

// --- certificates -----------------------------------------------------------------

void TPortalBrowser::onCertificateError(const QWebEngineCertificateError& error) {
    // Deferring lets the engine wait for an answer after this slot returns; the queued copy is
    // later accepted or rejected.
    QWebEngineCertificateError deferred = error;
    deferred.defer();
    certQueue_.push_back(deferred);
    scheduleCertificateQuestion();
}

void TPortalBrowser::scheduleCertificateQuestion() {
    // certScheduled_ keeps at most one timer pending, however many errors arrive at once.
    if (certScheduled_ || certQueue_.empty())
        return;
    certScheduled_ = true;
    // Asked outside the engine's signal: the dialog runs its own event loop.
    QTimer::singleShot(0, this, [this] {
        certScheduled_ = false;
        askNextCertificate();
    });
}

void TPortalBrowser::askNextCertificate() {
    // Another question is open: asked again when it has been answered.
    if (askingCertificate_ || controller_->AskingUser() || certQueue_.empty())
        return;
    // Errors are asked in the order they arrived.
    QWebEngineCertificateError error = certQueue_.front();
    certQueue_.pop_front();
    TBrowserController::TCertificate cert;
    // The first certificate is the server's own; the rest are concatenated into chainPem. Example:
    // a chain of three gives pem from the first and chainPem from the second and third.
    const QList<QSslCertificate> chain = error.certificateChain();
    if (!chain.isEmpty()) {
        cert.pem = QString::fromLatin1(chain.first().toPem());
        cert.subjectName = chain.first().subjectDisplayName();
        cert.issuerName = chain.first().issuerDisplayName();
        for (qsizetype i = 1; i < chain.size(); ++i)
            cert.chainPem += QString::fromLatin1(chain.at(i).toPem());
    }
    // askingCertificate_ blocks re-entry while the controller's dialog runs a nested event loop,
    // in which a pending timer could otherwise call askNextCertificate again.
    askingCertificate_ = true;
    const bool accept =
        page_ && controller_->OnCertificateError(int(error.type()), error.url().toString(), cert);
    askingCertificate_ = false;
    if (accept)
        error.acceptCertificate();
    else
        error.rejectCertificate();
    // Queues the next waiting error, if any.
    scheduleCertificateQuestion();
}

// --- authentication -----------------------------------------------------------------

void TPortalBrowser::answerAuth(QAuthenticator* auth, const TBrowserController::TAuthAnswer& answer) {
    // Assigning an empty QAuthenticator gives no credentials and cancels the authentication, which
    // is how a refusal is answered.
    if (answer.give) {
        auth->setUser(answer.user);
        auth->setPassword(answer.password);
    } else {
        *auth = QAuthenticator();
    }
    // The stop is deferred so the engine's authentication callback returns before the load is
    // stopped.
    if (answer.stopLoad)
        QTimer::singleShot(0, this, [this] { StopLoad(); });
}

void TPortalBrowser::onAuthenticationRequired(const QUrl& url, QAuthenticator* auth) {
    // A closed page refuses every authentication request.
    if (!page_) {
        *auth = QAuthenticator();
        return;
    }
    answerAuth(auth, controller_->OnAuthRequired(url.host(), false, auth->realm(),
                                                 auth->option(QStringLiteral("scheme")).toString()));
    // Certificate errors that came while the dialog was open.
    scheduleCertificateQuestion();
}

void TPortalBrowser::onProxyAuthenticationRequired(const QUrl&, QAuthenticator* auth,
                                                   const QString& proxyHost) {
    if (!page_) {
        *auth = QAuthenticator();
        return;
    }
    // The proxy host is passed instead of the URL host, and true marks the request as proxy
    // authentication.
    answerAuth(auth, controller_->OnAuthRequired(proxyHost, true, auth->realm(),
                                                 auth->option(QStringLiteral("scheme")).toString()));
    scheduleCertificateQuestion();
}

// --- proxy ----------------------------------------------------------------------------

void TPortalBrowser::SetWebProxy(const browser::TWebProxy& proxy) {
    // No user name or password is set on the proxy; credentials come later through
    // onProxyAuthenticationRequired.
    proxySwitch_->Apply(proxy.direct ? QNetworkProxy(QNetworkProxy::NoProxy)
                                     : QNetworkProxy(QNetworkProxy::HttpProxy, proxy.host, proxy.port));
}

void TPortalBrowser::releaseHeld(bool timedOut) {
    // A timeout is only logged; the held request still leaves afterwards.
    if (timedOut)
        host_.Log(QStringLiteral("BROWSER: [SetWebProxy], the proxy switch did not end in time"));
    if (!held_ || !page_)
        return;
    // held_ is copied and reset before loading, so a Load triggered by that load finds held_
    // empty.
    const THeld held = *held_;
    held_.reset();
    if (held.reload)
        page_->triggerAction(QWebEnginePage::Reload);
    else
        page_->load(held.url);
}

// --- downloads -------------------------------------------------------------------------

void TPortalBrowser::onDownloadRequested(QWebEngineDownloadRequest* download) {
    // Downloads started by other pages of the same profile are left alone.
    if (!page_ || download->page() != page_)
        return;
    // Each exit below reports OnDownloadFinished, so every OnDownloadStart gets one finish call.
    const TBrowserController::TDownloadTarget target =
        controller_->OnDownloadStart(download->url().toString(), download->suggestedFileName());
    if (target.refused) {
        download->cancel();
        controller_->OnDownloadFinished(false);
        return;
    }
    QString path = target.path;
    if (target.askUser) {
        // Only the file name of target.path is kept and placed in the data folder as the
        // suggestion; for example, a target of a/b/report.pdf suggests report.pdf inside
        // DataFolder. An empty answer or a null asker cancels the download.
        path = saveFileAsker ? saveFileAsker(QDir(host_.DataFolder()).filePath(QFileInfo(path).fileName()))
                             : QString();
        if (path.isEmpty()) {
            download->cancel();
            controller_->OnDownloadFinished(false);
            return;
        }
    }
    const QFileInfo fi(path);
    // The engine takes the directory and the file name separately, so the path is split.
    download->setDownloadDirectory(fi.absolutePath());
    download->setDownloadFileName(fi.fileName());
    connect(download, &QWebEngineDownloadRequest::receivedBytesChanged, this, [this, download] {
        controller_->OnDownloadProgress(download->receivedBytes(), download->totalBytes());
    });
    // A finish counts as success only in DownloadCompleted; a cancelled or interrupted download
    // reports false.
    connect(download, &QWebEngineDownloadRequest::isFinishedChanged, this, [this, download] {
        if (download->isFinished())
            controller_->OnDownloadFinished(download->state() ==
                                            QWebEngineDownloadRequest::DownloadCompleted);
    });
    // Accepted only after the signals are connected, so no progress or finish signal is missed.
    download->accept();
}
