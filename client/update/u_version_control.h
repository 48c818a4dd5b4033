#pragma once
// TFrm_version_control: the version query to the update service, one HTTPS GET
// sent and waited for on the main thread (the event loop keeps running through
// the client's wait helper).

#include "client/update/version_answer.h"

#include <QList>
#include <QNetworkAccessManager>
#include <QObject>
#include <QSslCertificate>

class TFrm_version_control : public QObject {
    Q_OBJECT
public:
    explicit TFrm_version_control(QObject* parent = nullptr);

    // The update service: base address (https only), program name and version.
    void SetService(const QString& baseUrl, const QString& app, const QString& appVersion);
    // Certificate authorities trusted besides the system's (for a service of
    // one's own; empty by default).
    void SetExtraCaCertificates(const QList<QSslCertificate>& cas) { extraCas_ = cas; }
    void SetTimeoutMs(int ms) { timeoutMs_ = ms; }

    // The query of the public or beta channel; the message of the result (if
    // any) is in the returned record for the caller to show.
    update::TVersionResult GetRemoteApplicationSoftwareVersion(bool beta, bool silent);

    // The TLS settings used for the query and the download.
    QSslConfiguration SslConfiguration() const;
    QNetworkAccessManager& Network() { return nam_; }
    // Why the last query failed (for the log); empty after success.
    QString LastError() const { return lastError_; }

private:
    QNetworkAccessManager nam_;
    QString base_;
    QString app_;
    QString appVersion_ = QLatin1String(update::kAppVersion);
    QList<QSslCertificate> extraCas_;
    int timeoutMs_ = 30000;
    QString lastError_;
};
