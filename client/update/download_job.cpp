/*
 * Downloads one file over http(s). Start checks the address and truncates the target file, then
 * sends a HEAD request; when that finishes and the job is still Running, startGet sends the GET.
 * onReadyRead appends each chunk of a non-error answer to the file and emits Progress. onFinished
 * drains what is left, and finish sets Finished or Failed, flushes and closes the file and emits
 * Done. Cancel aborts the reply with its signals disconnected, so onFinished does not run for it.
 * reply_ holds the request in flight and is cleared before the reply is scheduled for deletion.
 */
#include "client/update/download_job.h"

#include <QNetworkReply>
#include <QNetworkRequest>

namespace update {

TDownloadJob::TDownloadJob(QNetworkAccessManager& nam, QObject* parent) : QObject(parent), nam_(nam) {}

// Disconnecting first keeps the abort from calling onFinished on an object that is being
// destroyed.
TDownloadJob::~TDownloadJob() {
    if (reply_) {
        reply_->disconnect(this);
        reply_->abort();
        reply_->deleteLater();
    }
}

// Example: 51200 bytes after 250 ms gives 51200 × 1000 / 250 = 204800 bytes per second; an elapsed
// time of 0 returns 0 instead of dividing by zero.
qint64 TDownloadJob::Speed(qint64 bytes, qint64 elapsedMs) {
    return elapsedMs > 0 ? bytes * 1000 / elapsedMs : 0;
}

QString TDownloadJob::ProgressText(qint64 speed, qint64 bytes, qint64 total) {
    return QStringLiteral("%1 KB/s, %2 KB of %3 KB received")
        .arg(speed / 1024)
        .arg(bytes / 1024)
        .arg(total > 0 ? total / 1024 : 0);
}

QString TDownloadJob::ProgressHint(qint64 bytes, qint64 total) {
    return QStringLiteral("%1 KB of %2 KB").arg(bytes / 1024).arg(total > 0 ? total / 1024 : 0);
}

bool TDownloadJob::Start(const QUrl& url, const QString& fileName) {
    // A second Start during a run is refused; after Finished, Failed or Cancelled the job can be
    // reused, so the counters are reset below.
    if (state_ == TState::Running)
        return false;
    read_ = 0;
    writeFailed_ = false;
    error_.clear();
    url_ = url;
    if (!url.isValid() || (url.scheme() != QLatin1String("https") && url.scheme() != QLatin1String("http")) ||
        url.host().isEmpty()) {
        state_ = TState::Failed;
        error_ = QStringLiteral("the download address is not an http(s) address: ") + url.toString();
        return false;
    }
    file_.setFileName(fileName);
    // Truncate discards any earlier content, so a reused file name starts empty.
    if (!file_.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        state_ = TState::Failed;
        error_ = file_.errorString();
        return false;
    }
    state_ = TState::Running;
    QNetworkRequest head(url_);
    head.setSslConfiguration(ssl_);
    head.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::NoLessSafeRedirectPolicy);
    head.setTransferTimeout(30000);
    reply_ = nam_.head(head);
    // The GET follows whatever the HEAD outcome was, as long as the job is still Running.
    connect(reply_, &QNetworkReply::finished, this, [this] {
        QNetworkReply* r = reply_;
        reply_ = nullptr;
        if (r)
            r->deleteLater();
        if (state_ == TState::Running)
            startGet();
    });
    return true;
}

void TDownloadJob::startGet() {
    QNetworkRequest get(url_);
    get.setSslConfiguration(ssl_);
    get.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::NoLessSafeRedirectPolicy);
    // A server that stops sending for this long ends the download.
    get.setTransferTimeout(30000);
    // Speed is measured from the GET, not from the HEAD.
    started_.start();
    reply_ = nam_.get(get);
    connect(reply_, &QNetworkReply::readyRead, this, &TDownloadJob::onReadyRead);
    connect(reply_, &QNetworkReply::finished, this, &TDownloadJob::onFinished);
}

void TDownloadJob::onReadyRead() {
    if (!reply_)
        return;
    const QByteArray data = reply_->readAll();
    if (data.isEmpty())
        return;
    // An error page is not the installer: only a successful answer is written.
    const int status = reply_->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    // A status of 0, meaning no header yet, counts as success; the body of a 4xx or 5xx answer is
    // dropped, and onFinished reports the reply's error instead.
    if (status >= 400)
        return;
    // A short write sets writeFailed_ and aborts; onFinished then reports the file's error text,
    // not the text of the abort.
    if (file_.write(data) != data.size()) {
        writeFailed_ = true;
        error_ = file_.errorString();
        reply_->abort();
        return;
    }
    read_ += data.size();
    // total is 0 when the server sends no Content-Length.
    const qint64 total = reply_->header(QNetworkRequest::ContentLengthHeader).toLongLong();
    emit Progress(read_, total, Speed(read_, started_.elapsed()));
}

void TDownloadJob::onFinished() {
    QNetworkReply* r = reply_;
    reply_ = nullptr;
    if (!r)
        return;
    // What arrived together with the end.
    while (r->bytesAvailable() > 0 && r->error() == QNetworkReply::NoError && !writeFailed_) {
        reply_ = r;
        onReadyRead();
        reply_ = nullptr;
    }
    const QNetworkReply::NetworkError e = r->error();
    const QString text = r->errorString();
    const qint64 total = r->header(QNetworkRequest::ContentLengthHeader).toLongLong();
    r->deleteLater();
    // Cancel has already emitted Done, so there is no second one.
    if (state_ == TState::Cancelled)
        return;
    if (writeFailed_)
        finish(TState::Failed, error_);
    else if (e != QNetworkReply::NoError)
        finish(TState::Failed, text);
    else if (total > 0 && read_ != total)
        finish(TState::Failed,
               QStringLiteral("the download ended after %1 of %2 bytes").arg(read_).arg(total));
    else
        finish(TState::Finished, QString());
}

// Only a Running job can be cancelled; the partial file is closed but not removed.
void TDownloadJob::Cancel() {
    if (state_ != TState::Running)
        return;
    state_ = TState::Cancelled;
    if (reply_) {
        QNetworkReply* r = reply_;
        reply_ = nullptr;
        r->disconnect(this);
        r->abort();
        r->deleteLater();
    }
    file_.close();
    emit Done(TState::Cancelled);
}

void TDownloadJob::finish(TState state, const QString& error) {
    state_ = state;
    error_ = error;
    // A failed flush turns a finished download into a failure; for a failure, the reason already
    // given is kept.
    if (!file_.flush() && state == TState::Finished) {
        state_ = TState::Failed;
        error_ = file_.errorString();
    }
    file_.close();
    emit Done(state_);
}

} // namespace update
