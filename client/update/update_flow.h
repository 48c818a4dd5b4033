#pragma once
// The course of "Check for Updates" without windows: the public channel, then
// the beta channel, the offer, the download, the checksum, the install
// question. The windows and the shell come in through IUpdateUi.

#include "client/update/version_answer.h"

#include <QString>
#include <QUrl>
#include <functional>

namespace update {

struct TDownloadOutcome {
    int result = -1; // 1 finished, 2 cancelled, -1 otherwise
    QString error;   // why a download failed; empty when it did not fail
};

class IUpdateUi {
public:
    virtual ~IUpdateUi() = default;
    virtual void Show(TMessageKind kind, const QString& text) = 0;
    // The offer dialog "New Version"; true for "Yes".
    virtual bool Offer(const QString& text) = 0;
    // The download window: starts, waits until the window is hidden.
    virtual TDownloadOutcome Download(const QUrl& url, const QString& file) = 0;
    virtual bool AskInstall(const QString& text) = 0;
    // Opens the installer with the desktop's handler; false when that failed.
    virtual bool OpenInstaller(const QString& file) = 0;
    // Ends the client (the installer replaces it).
    virtual void CloseClient() = 0;
    virtual void Log(const QString& text) = 0;
};

struct TUpdateSettings {
    bool showChangelogLink = true;
    QString updatesFolder;
    QString programBaseName;
};

using TVersionQuery = std::function<TVersionResult(bool beta, bool silent)>;

// One channel: the query, and after an offer 1 (declined, not downloaded, not
// verified), 10 (installer opened) or 11 (installation postponed).
int CheckForSWUpdates(bool beta, bool silent, const TVersionQuery& query, IUpdateUi& ui,
                      const TUpdateSettings& s);
// The menu entry: the public channel silently; when it has nothing newer, the
// beta channel with messages.
void CheckUpdatesClick(const TVersionQuery& query, IUpdateUi& ui, const TUpdateSettings& s);

} // namespace update
