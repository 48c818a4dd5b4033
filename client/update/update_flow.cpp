/*
 * Runs one update channel from start to finish through IUpdateUi: the query, any message it
 * carries, the offer, the download into the updates folder, the SHA-256 check and the install
 * question. Each early stop after an offer returns kOfferDeclined, while a query that offers
 * nothing newer passes on its own result. A failed download or checksum removes the file.
 * CheckUpdatesClick runs the public channel silently, and runs the beta channel only when the
 * public one reports kUpToDate or kClientNewer.
 */
#include "client/update/update_flow.h"

#include <QFile>
#include <QFileInfo>

namespace update {

int CheckForSWUpdates(bool beta, bool silent, const TVersionQuery& query, IUpdateUi& ui,
                      const TUpdateSettings& s) {
    const TVersionResult v = query(beta, silent);
    // The query's message is shown before its result decides whether to go on.
    if (v.kind != TMessageKind::None)
        ui.Show(v.kind, v.message);
    if (v.result != kNewer)
        return v.result;
    if (!ui.Offer(OfferText(beta, v.newVersion, v.changelogLink, s.showChangelogLink)))
        return kOfferDeclined;

    const QString file = InstallerFileName(s.updatesFolder, v.newVersion, s.programBaseName);
    // An empty file name means the offered version text was refused as part of a file name.
    if (file.isEmpty()) {
        ui.Log(QStringLiteral("UPDATE: [CheckForSWUpdates], refused version text ") + v.newVersion);
        ui.Show(TMessageKind::Error,
                QStringLiteral("The Updateserver offered a version that cannot be stored: ") + v.newVersion);
        return kOfferDeclined;
    }
    const QUrl url(v.dlPath, QUrl::StrictMode);
    ui.Log(QStringLiteral("UPDATE: [CheckForSWUpdates], downloading ") + url.toString() +
           QStringLiteral(" to ") + file);
    const TDownloadOutcome d = ui.Download(url, file);
    if (!d.error.isEmpty()) {
        ui.Log(QStringLiteral("UPDATE: [CheckForSWUpdates], download failed: ") + d.error);
        ui.Show(TMessageKind::Error, QStringLiteral("The download failed: ") + d.error);
        QFile::remove(file);
        return kOfferDeclined;
    }
    // A cancelled download, result 2, ends quietly and leaves the file in place.
    if (!QFileInfo::exists(file) || d.result != 1)
        return kOfferDeclined;

    const TChecksumResult c = VerifySha256(file, v.checksum);
    if (c != TChecksumResult::Match) {
        QFile::remove(file);
        ui.Log(QStringLiteral("UPDATE: [CheckForSWUpdates], checksum check failed, deleted ") + file);
        ui.Show(TMessageKind::Error, ChecksumFailedText(c, file));
        return kOfferDeclined;
    }
    if (ui.AskInstall(QLatin1String(kMsgInstallQuestion))) {
        if (ui.OpenInstaller(file))
            ui.CloseClient();
        else
            ui.Log(QStringLiteral("UPDATE: [CheckForSWUpdates], the installer could not be opened: ") + file);
        // kInstallerStarted is returned even when the installer could not be opened; only the log
        // tells the two cases apart.
        return kInstallerStarted;
    }
    ui.Show(TMessageKind::Information, QLatin1String(kMsgInstallLater) + QFileInfo(file).absoluteFilePath());
    return kInstallLater;
}

void CheckUpdatesClick(const TVersionQuery& query, IUpdateUi& ui, const TUpdateSettings& s) {
    const int r = CheckForSWUpdates(false, true, query, ui, s);
    if (r != kUpToDate && r != kClientNewer)
        return;
    const int r2 = CheckForSWUpdates(true, false, query, ui, s);
    // A result below 1, which none of the results 1, 10 and 11 that follow an offer is, shows the
    // kMsgLatest information.
    if (r2 < 1)
        ui.Show(TMessageKind::Information, QLatin1String(kMsgLatest));
}

} // namespace update
