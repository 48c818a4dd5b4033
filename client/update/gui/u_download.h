#pragma once
// TFrm_Download: the window "Download" with the file name, a progress bar, the
// speed line and one button, "Cancel" while the download runs, "OK" after it.

#include "client/update/download_job.h"

#include <QDialog>

class QLabel;
class QProgressBar;
class QPushButton;

class TFrm_Download : public QDialog {
    Q_OBJECT
public:
    TFrm_Download(QNetworkAccessManager& nam, QWidget* parent = nullptr);

    void SetSslConfiguration(const QSslConfiguration& c) { job_.SetSslConfiguration(c); }
    // Starts the download and returns at once; user, password and silent as
    // the caller passes them (empty, empty, false): silent keeps the window
    // hidden.
    void Download(const QUrl& url, const QString& user, bool silent, const QString& fileName,
                  const QString& password);
    // -1 while the window is visible; afterwards 2 cancelled, 1 finished, -1
    // otherwise.
    int GetDownloadResult() const;
    // Why the download failed; empty when it did not.
    QString FailureText() const;

    update::TDownloadJob& Job() { return job_; }

protected:
    void closeEvent(class QCloseEvent* event) override;
    void reject() override;

private:
    void onProgress(qint64 bytesRead, qint64 total, qint64 speed);
    void onDone(update::TDownloadJob::TState state);
    void buttonClick();

    update::TDownloadJob job_;
    QLabel* file_ = nullptr;
    QProgressBar* progress_ = nullptr;
    QLabel* speed_ = nullptr;
    QPushButton* button_ = nullptr;
    bool finished_ = false;
    bool showing_ = false;
};
