#pragma once
// One download of the update installer into a file: a HEAD request first (its
// answer is not used), then a GET whose body goes into the file as it arrives,
// with progress and a cancel. No windows: TFrm_Download shows it.

#include <QElapsedTimer>
#include <QFile>
#include <QNetworkAccessManager>
#include <QObject>
#include <QSslConfiguration>

class QNetworkReply;

namespace update {

class TDownloadJob : public QObject {
    Q_OBJECT
public:
    enum class TState { Idle, Running, Finished, Cancelled, Failed };

    TDownloadJob(QNetworkAccessManager& nam, QObject* parent = nullptr);
    ~TDownloadJob() override;

    void SetSslConfiguration(const QSslConfiguration& c) { ssl_ = c; }
    // Starts the download and returns at once; false (state Failed) when the
    // file cannot be created or the URL is not http(s).
    bool Start(const QUrl& url, const QString& fileName);
    void Cancel();

    TState State() const { return state_; }
    QString Error() const { return error_; }
    qint64 BytesRead() const { return read_; }

    // Speed in bytes per second: bytes × 1000 / milliseconds since the start;
    // 0 before the first full millisecond.
    static qint64 Speed(qint64 bytes, qint64 elapsedMs);
    // "%d KB/s, %d KB of %d KB received" (an unknown length counts as 0).
    static QString ProgressText(qint64 speed, qint64 bytes, qint64 total);
    // "%d KB of %d KB"
    static QString ProgressHint(qint64 bytes, qint64 total);

signals:
    void Progress(qint64 bytesRead, qint64 total, qint64 speed);
    // The download ended: Finished, Cancelled or Failed (Error() says why).
    void Done(TState state);

private:
    void startGet();
    void onReadyRead();
    void onFinished();
    void finish(TState state, const QString& error);

    QNetworkAccessManager& nam_;
    QSslConfiguration ssl_ = QSslConfiguration::defaultConfiguration();
    QUrl url_;
    QFile file_;
    QNetworkReply* reply_ = nullptr; // the running request, owned until deleteLater
    QElapsedTimer started_;
    TState state_ = TState::Idle;
    QString error_;
    qint64 read_ = 0;
    bool writeFailed_ = false;
};

} // namespace update
