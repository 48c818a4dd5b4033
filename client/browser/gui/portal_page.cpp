/*
 * Page that installs the form-capture script with a per-page nonce, reads its reports from the
 * console and lets the controller cancel POST submissions. A report sets pendingFormCancel_, and
 * the next form-submitted navigation consumes it in acceptNavigationRequest, refusing the
 * navigation when the value is true. The URL interceptor passes frame navigations to
 * OnNavigationRequest, which forwards them to OnBeforeBrowse. Alerts and confirms go to
 * replaceable handlers.
 */
#include "client/browser/gui/portal_page.h"

#include "client/browser/browser_controller.h"
#include "client/browser/form_report.h"
#include "client/browser/gui/form_capture_script.h"

#include <QWebEngineProfile>
#include <QWebEngineScript>
#include <QWebEngineScriptCollection>

TPortalPage::TPortalPage(QWebEngineProfile* profile, QObject* parent)
    : QWebEnginePage(profile, parent), nonce_(browser::NewFormReportNonce()) {
    QWebEngineScript capture;
    capture.setName(QStringLiteral("dv-form-capture"));
    capture.setSourceCode(browser::FormCaptureScriptSource(nonce_));
    capture.setInjectionPoint(QWebEngineScript::DocumentCreation);
    capture.setWorldId(QWebEngineScript::MainWorld);
    // Subframes get the script too, so forms inside iframes are reported.
    capture.setRunsOnSubFrames(true);
    scripts().insert(capture);
    setUrlRequestInterceptor(new TPortalInterceptor(this));
}

void TPortalPage::javaScriptConsoleMessage(JavaScriptConsoleMessageLevel, const QString& message, int,
                                           const QString&) {
    // Without a controller, as after Close, every console message is dropped.
    if (!controller_)
        return;
    browser::TFormReport report;
    switch (browser::ParseFormReport(message, nonce_, report)) {
    case browser::TFormReportKind::NotAReport:
        controller_->OnConsoleMessage(message);
        break;
    case browser::TFormReportKind::Report:
        // A GET report, or a POST the controller lets through, stores false; either way the value
        // is consumed by the next form navigation.
        pendingFormCancel_ = report.method == QLatin1String("post") && controller_->OnFormPost(report.body);
        break;
    case browser::TFormReportKind::Rejected:
        // Never log the text: it may carry a form body.
        controller_->OnRejectedFormReport();
        break;
    }
}

bool TPortalPage::acceptNavigationRequest(const QUrl& url, NavigationType type, bool isMainFrame) {
    if (type == NavigationTypeFormSubmitted && pendingFormCancel_) {
        // Reset before returning, so one report decides exactly one navigation.
        const bool cancel = *pendingFormCancel_;
        pendingFormCancel_.reset();
        if (cancel)
            return false;
    }
    // Other navigation types, and form submissions with no stored report, get the default
    // decision.
    return QWebEnginePage::acceptNavigationRequest(url, type, isMainFrame);
}

void TPortalPage::OnNavigationRequest(const QString& method, const QUrl& url) {
    if (controller_)
        controller_->OnBeforeBrowse(method, url.toString());
}

void TPortalPage::javaScriptAlert(const QUrl&, const QString& msg) {
    if (alertHandler)
        alertHandler(msg);
}

bool TPortalPage::javaScriptConfirm(const QUrl&, const QString& msg) {
    // Without a handler, every confirm is answered as Cancel.
    return confirmHandler ? confirmHandler(msg) : false;
}

void TPortalInterceptor::interceptRequest(QWebEngineUrlRequestInfo& info) {
    const auto type = info.resourceType();
    // Only main-frame and subframe requests are passed on, with their HTTP method; images, scripts
    // and other subresources are not reported.
    if (type == QWebEngineUrlRequestInfo::ResourceTypeMainFrame ||
        type == QWebEngineUrlRequestInfo::ResourceTypeSubFrame)
        page_->OnNavigationRequest(QString::fromLatin1(info.requestMethod()), info.requestUrl());
}
