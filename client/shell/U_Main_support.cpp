// "Create Supportinformation": the logs packed into a ZIP archive the user
// chooses, then the archive's folder opened through the desktop on request.

#include "client/config/U_parameter.h"
#include "client/shell/U_Main.h"
#include "client/shell/support_archive.h"

#include <QApplication>
#include <QDesktopServices>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QMessageBox>
#include <QUrl>

namespace {

bool askYesNo(QWidget* parent, const QString& text) {
    // CRLF becomes LF for the box. No is the default button, so pressing Enter declines.
    QString shown = text;
    shown.replace(QLatin1String("\r\n"), QLatin1String("\n"));
    QMessageBox box(QMessageBox::Question, QApplication::applicationName(), shown,
                    QMessageBox::Yes | QMessageBox::No, parent);
    box.setObjectName(QStringLiteral("SupportQuestion"));
    box.setDefaultButton(QMessageBox::No);
    return box.exec() == QMessageBox::Yes;
}

} // namespace

void TForm_Main::CreateSupportinformation1Click() {
    const QString proposed =
        QDir::homePath() + QLatin1Char('/') + support::ProposedArchiveName(programBaseName_);
    // The dialog's own overwrite prompt is turned off. An existing file is asked about below with
    // askYesNo instead.
    const QString file = QFileDialog::getSaveFileName(this, QStringLiteral("Create Supportinformation"),
                                                      proposed, QStringLiteral("ZIP-File (*.zip)"), nullptr,
                                                      QFileDialog::DontConfirmOverwrite);
    // An empty name means the dialog was cancelled.
    if (file.isEmpty())
        return;
    if (QFileInfo::exists(file) && !askYesNo(this, support::OverwriteQuestion(file)))
        return;
    // The result reports ok, an error text, and the files added and skipped. Skipped files are
    // logged even when the archive fails.
    const support::TArchiveResult r = support::WriteSupportArchive(
        file, support::SupportLogFiles(Global.ApplicationDataPath, programBaseName_, programFolder_));
    for (const QString& s : r.skipped)
        LogAdd(QStringLiteral("SUPPORT: [CreateSupportinformation1Click], skipped ") + s);
    if (r.ok)
        LogAdd(QStringLiteral("SUPPORT: [CreateSupportinformation1Click], ") + file +
               QStringLiteral(" with ") +
               (r.added.isEmpty() ? QStringLiteral("no logs") : r.added.join(QStringLiteral(", "))));
    if (!r.ok) {
        // Nothing was written under that name: say so instead of pointing at it.
        LogAdd(QStringLiteral("SUPPORT: [CreateSupportinformation1Click], ") + file +
               QStringLiteral(" not written: ") + r.error);
        ErrorMessages(QStringLiteral("The ZIP-File could not be written: ") + file + QStringLiteral("\r\n") +
                      r.error);
        return;
    }
    // The archive's folder, not the file itself, is opened, and only after a Yes.
    if (askYesNo(this, support::OpenFolderQuestion(file)))
        QDesktopServices::openUrl(QUrl::fromLocalFile(QFileInfo(file).absolutePath()));
}
