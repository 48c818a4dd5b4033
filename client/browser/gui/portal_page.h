#pragma once
// The portal browser's page: console messages (page commands and the form
// capture reports), the decision on form submissions, JavaScript dialogs and
// the navigation interceptor that sees each navigation's method.

#include <QString>
#include <QWebEnginePage>
#include <QWebEngineUrlRequestInterceptor>
#include <functional>
#include <optional>

class TBrowserController;

class TPortalPage : public QWebEnginePage {
    Q_OBJECT
public:
    TPortalPage(QWebEngineProfile* profile, QObject* parent);

    void SetController(TBrowserController* controller) { controller_ = controller; }
    const QString& Nonce() const { return nonce_; }

    // Plain message box / Yes-No box; tests replace them.
    std::function<void(const QString&)> alertHandler;
    std::function<bool(const QString&)> confirmHandler;

    // Every navigation request with its method (from the interceptor).
    void OnNavigationRequest(const QString& method, const QUrl& url);

protected:
    void javaScriptConsoleMessage(JavaScriptConsoleMessageLevel level, const QString& message, int lineNumber,
                                  const QString& sourceID) override;
    bool acceptNavigationRequest(const QUrl& url, NavigationType type, bool isMainFrame) override;
    void javaScriptAlert(const QUrl& securityOrigin, const QString& msg) override;
    bool javaScriptConfirm(const QUrl& securityOrigin, const QString& msg) override;

private:
    TBrowserController* controller_ = nullptr;
    QString nonce_;
    // Decision on the form submission whose report arrived last: true = cancel.
    std::optional<bool> pendingFormCancel_;
};

// Navigation requests of the portal page (main and sub frames) with their
// method; runs on the UI thread in Qt 6.4.
class TPortalInterceptor : public QWebEngineUrlRequestInterceptor {
    Q_OBJECT
public:
    explicit TPortalInterceptor(TPortalPage* page) : QWebEngineUrlRequestInterceptor(page), page_(page) {}
    void interceptRequest(QWebEngineUrlRequestInfo& info) override;

private:
    TPortalPage* page_;
};
