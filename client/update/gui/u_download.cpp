/*
 * Wraps one TDownloadJob in a window. Download resets the widgets, shows the window unless silent
 * is set, and starts the job; the job's Progress and Done signals then drive the bar and the speed
 * line. The single button cancels while the download runs; once it is Finished or Failed, the
 * button becomes OK and hides the window. Escape and the close box go through the same button
 * logic. showing_ tracks whether the window is still up, and GetDownloadResult uses it to report
 * -1 until the user leaves.
 */
#include "client/update/gui/u_download.h"

#include <QCloseEvent>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

using update::TDownloadJob;

TFrm_Download::TFrm_Download(QNetworkAccessManager& nam, QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::WindowStaysOnTopHint), job_(nam, this) {
    setObjectName(QStringLiteral("TFrm_Download"));
    setWindowTitle(QStringLiteral("Download"));
    file_ = new QLabel(this);
    file_->setObjectName(QStringLiteral("LblFile"));
    progress_ = new QProgressBar(this);
    progress_->setObjectName(QStringLiteral("ProgressBar"));
    speed_ = new QLabel(this);
    speed_->setObjectName(QStringLiteral("LblSpeed"));
    speed_->setWordWrap(true);
    button_ = new QPushButton(QStringLiteral("Cancel"), this);
    button_->setObjectName(QStringLiteral("BtnCancelOK"));
    connect(button_, &QPushButton::clicked, this, &TFrm_Download::buttonClick);
    connect(&job_, &TDownloadJob::Progress, this, &TFrm_Download::onProgress);
    connect(&job_, &TDownloadJob::Done, this, &TFrm_Download::onDone);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(button_);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(file_);
    layout->addWidget(progress_);
    layout->addWidget(speed_);
    layout->addLayout(buttons);
    resize(420, 150);
}

void TFrm_Download::Download(const QUrl& url, const QString& /*user*/, bool silent, const QString& fileName,
                             const QString& /*password*/) {
    finished_ = false;
    // A range of 0 to 0 shows a busy bar until the first Progress brings a length.
    progress_->setRange(0, 0);
    progress_->setValue(0);
    speed_->setText(QStringLiteral("0 KB/s"));
    button_->setText(QStringLiteral("Cancel"));
    file_->setText(QFileInfo(fileName).fileName());
    if (!silent) {
        if (parentWidget())
            move(parentWidget()->geometry().center() - rect().center());
        show();
        showing_ = true;
    }
    // A refused start is reported through onDone at once, so the window shows the failure with OK.
    if (!job_.Start(url, fileName))
        onDone(job_.State());
}

int TFrm_Download::GetDownloadResult() const {
    // While the window is up the result is not final, even if the job has already ended.
    if (showing_)
        return -1;
    switch (job_.State()) {
    case TDownloadJob::TState::Cancelled:
        return 2;
    case TDownloadJob::TState::Finished:
        return 1;
    default:
        return -1;
    }
}

QString TFrm_Download::FailureText() const {
    return job_.State() == TDownloadJob::TState::Failed ? job_.Error() : QString();
}

void TFrm_Download::onProgress(qint64 bytesRead, qint64 total, qint64 speed) {
    // The bar counts KB so that large files stay within its int range.
    progress_->setRange(0, static_cast<int>(qMax<qint64>(total, 0) / 1024));
    progress_->setValue(static_cast<int>(bytesRead / 1024));
    speed_->setText(TDownloadJob::ProgressText(speed, bytesRead, total));
    progress_->setToolTip(TDownloadJob::ProgressHint(bytesRead, total));
}

void TFrm_Download::onDone(TDownloadJob::TState state) {
    // A cancelled download closes the window at once, without the OK step.
    if (state == TDownloadJob::TState::Cancelled) {
        hide();
        showing_ = false;
        return;
    }
    // Finished or failed: the user leaves with "OK".
    finished_ = true;
    progress_->setRange(0, 1);
    progress_->setValue(state == TDownloadJob::TState::Finished ? 1 : 0);
    speed_->setText(state == TDownloadJob::TState::Finished
                        ? QStringLiteral("Download Finished!")
                        : QStringLiteral("Download failed: ") + job_.Error());
    button_->setText(QStringLiteral("OK"));
    // In silent mode the window was never shown, so the result is available without a click.
    if (!isVisible())
        showing_ = false;
}

void TFrm_Download::buttonClick() {
    if (finished_) {
        hide();
        showing_ = false;
    } else {
        job_.Cancel();
    }
}

// Without this override, Escape would hide the dialog during a download without cancelling it.
void TFrm_Download::reject() {
    buttonClick(); // Escape acts as the button
}

void TFrm_Download::closeEvent(QCloseEvent* event) {
    // The window is never closed directly; the button logic decides whether to cancel or to hide.
    event->ignore();
    buttonClick();
}
