/*
 * Sends the version query for one channel and waits for it in place. The URL comes from
 * update::VersionQueryUrl, the body is gathered chunk by chunk up to a size cap, and the complete
 * body goes to update::EvaluateVersionAnswer. Each failure path stores a reason in lastError_ and
 * returns update::RequestFailed(silent).
 */
#include "client/update/u_version_control.h"

#include "client/config/U_wait.h"

#include <QNetworkReply>
#include <QNetworkRequest>
#include <QSslConfiguration>

TFrm_version_control::TFrm_version_control(QObject* parent) : QObject(parent) {
    setObjectName(QStringLiteral("TFrm_version_control"));
}

void TFrm_version_control::SetService(const QString& baseUrl, const QString& app, const QString& appVersion) {
    base_ = baseUrl;
    app_ = app;
    appVersion_ = appVersion;
}

QSslConfiguration TFrm_version_control::SslConfiguration() const {
    QSslConfiguration c = QSslConfiguration::defaultConfiguration();
    // The extra authorities are added to the default set, not used in place of it.
    if (!extraCas_.isEmpty())
        c.addCaCertificates(extraCas_);
    return c;
}

update::TVersionResult TFrm_version_control::GetRemoteApplicationSoftwareVersion(bool beta, bool silent) {
    lastError_.clear();
    const QUrl url = update::VersionQueryUrl(base_, app_, appVersion_, beta);
    if (!url.isValid()) {
        lastError_ = QStringLiteral("the update service address is not an https:// address: ") + base_;
        return update::RequestFailed(silent);
    }
    QNetworkRequest req(url);
    req.setRawHeader("Accept", "application/json, text/plain; q=0.9, text/html;q=0.8,");
    req.setRawHeader("Accept-Charset", "UTF-8, *;q=0.8");
    // Redirects are followed, never from https to http.
    req.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::NoLessSafeRedirectPolicy);
    req.setSslConfiguration(SslConfiguration());
    req.setTransferTimeout(timeoutMs_);
    QNetworkReply* reply = nam_.get(req);
    QByteArray body;
    bool tooLarge = false;
    // The lambda captures body, tooLarge and reply by reference; it is disconnected below before
    // those locals go out of scope.
    connect(reply, &QNetworkReply::readyRead, this, [&] {
        body += reply->readAll();
        if (body.size() > update::kMaxAnswerBytes) {
            tooLarge = true;
            reply->abort();
        }
    });
    // The extra 5 seconds give the transfer timeout room to fire first; for example, 30000 ms
    // gives a wait of 35000 ms.
    WaitUntil([&] { return reply->isFinished(); }, timeoutMs_ + 5000);
    if (!reply->isFinished())
        reply->abort();
    // Collects bytes that arrived after the last readyRead.
    body += reply->readAll();
    const QNetworkReply::NetworkError error = reply->error();
    const QString errorText = reply->errorString();
    reply->disconnect(this);
    reply->deleteLater();
    // The size cap is checked before the error code, because the abort also sets an error.
    if (tooLarge) {
        lastError_ = QStringLiteral("the answer is larger than %1 bytes").arg(update::kMaxAnswerBytes);
        return update::RequestFailed(silent);
    }
    if (error != QNetworkReply::NoError) {
        lastError_ = errorText;
        return update::RequestFailed(silent);
    }
    update::TVersionResult r = update::EvaluateVersionAnswer(body, silent);
    // A kQueryFailed result from EvaluateVersionAnswer is logged here as an answer that is not
    // JSON.
    if (r.result == update::kQueryFailed)
        lastError_ = QStringLiteral("the answer is not a JSON object");
    return r;
}
