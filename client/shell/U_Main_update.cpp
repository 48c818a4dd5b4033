// "Check for Updates": the update check's course (client/update/update_flow.h)
// with the main window's messages, the offer and download windows, and the
// desktop opening the downloaded package.

#include "client/config/U_parameter.h"
#include "client/config/U_wait.h"
#include "client/shell/U_Main.h"
#include "client/update/gui/u_dlg_new_version.h"
#include "client/update/gui/u_download.h"
#include "client/update/u_version_control.h"
#include "client/update/update_flow.h"

#include <QApplication>
#include <QDesktopServices>
#include <QMessageBox>
#include <QUrl>

namespace {

// This adapter gives update::CheckUpdatesClick the main window's messages, the new-version offer,
// the download window, the install question and the way to close the client.
class TMainUpdateUi : public update::IUpdateUi {
public:
    TMainUpdateUi(TForm_Main& main, const TClientForms& forms) : main_(main), forms_(forms) {}

    // Errors go through ErrorMessages, which logs and shows them. Every other kind is logged as
    // Information and shown in a modal box owned by the main window.
    void Show(update::TMessageKind kind, const QString& text) override {
        if (kind == update::TMessageKind::Error) {
            main_.ErrorMessages(text);
            return;
        }
        main_.LogAdd(QStringLiteral("MESSAGE: [Information], ") + text);
        QMessageBox box(QMessageBox::Information, QApplication::applicationName(), text, QMessageBox::Ok,
                        &main_);
        box.setObjectName(QStringLiteral("UpdateInformation"));
        box.exec();
    }
    bool Offer(const QString& text) override { return forms_.frm_dlg_new_version->MessageBox(text); }
    update::TDownloadOutcome Download(const QUrl& url, const QString& file) override {
        TFrm_Download* d = forms_.Frm_Download;
        // The download uses the version check's SSL configuration.
        d->SetSslConfiguration(forms_.Frm_version_control->SslConfiguration());
        d->Download(url, QString(), false, file, QString());
        // The download window stays live while this waits for it to be put away.
        constexpr int kDay = 24 * 3600 * 1000;
        // A result of -1 while the window is still visible means the download is not finished.
        // Each round waits up to one day for the window to be hidden, and the loop ends when a
        // result arrives or the window is gone.
        while (d->GetDownloadResult() == -1 && d->isVisible())
            WaitUntil([d] { return !d->isVisible(); }, kDay);
        // Both the final result code and the failure text are handed back to the update flow.
        return {d->GetDownloadResult(), d->FailureText()};
    }
    bool AskInstall(const QString& text) override {
        QMessageBox box(QMessageBox::Question, QApplication::applicationName(), text,
                        QMessageBox::Yes | QMessageBox::No, &main_);
        box.setObjectName(QStringLiteral("UpdateInstallQuestion"));
        return box.exec() == QMessageBox::Yes;
    }
    bool OpenInstaller(const QString& file) override {
        // This returns whether the desktop accepted opening the package, not whether the installer
        // ran.
        return QDesktopServices::openUrl(QUrl::fromLocalFile(file));
    }
    // Closing the client goes through the main window's close().
    void CloseClient() override { main_.close(); }
    void Log(const QString& text) override { main_.LogAdd(text); }

private:
    TForm_Main& main_;
    const TClientForms& forms_;
};

} // namespace

update::TUpdateSettings TForm_Main::UpdateSettings() const {
    // The changelog link switch, the updates folder made in FormCreate, and the program's base
    // name.
    return {Global.ShowChangelogLink, updatesFolder_, programBaseName_};
}

void TForm_Main::CheckUpdatesClick() {
    TFrm_version_control* vc = forms_.Frm_version_control;
    // The service is set before any query, so that each query below goes to
    // Global.UpdateServiceURL.
    vc->SetService(Global.UpdateServiceURL, programBaseName_, QLatin1String(update::kAppVersion));
    // Each query is logged with its channel, its result and any last error of the version check.
    const update::TVersionQuery query = [this, vc](bool beta, bool silent) {
        update::TVersionResult r = vc->GetRemoteApplicationSoftwareVersion(beta, silent);
        LogAdd(QStringLiteral("UPDATE: [GetRemoteApplicationSoftwareVersion], channel ") +
               (beta ? QStringLiteral("beta") : QStringLiteral("public")) + QStringLiteral(", result ") +
               QString::number(r.result) +
               (vc->LastError().isEmpty() ? QString() : QStringLiteral(", ") + vc->LastError()));
        return r;
    };
    TMainUpdateUi ui(*this, forms_);
    update::CheckUpdatesClick(query, ui, UpdateSettings());
}
