#pragma once
// The update check's plain logic: the version query's URL, the reading of the
// update service's JSON answer into a result code with its message, the offer
// text, the installer's file name and the SHA-256 check of a download.

#include <QByteArray>
#include <QString>
#include <QUrl>

namespace update {

// The client's own version as the update service knows it.
inline constexpr char kAppVersion[] = "3.9.0.10";
// Answers larger than this are not read.
inline constexpr qsizetype kMaxAnswerBytes = 1 << 20;

// Results of the version query.
enum : int {
    kQueryFailed = 0,
    kNewer = 1,
    kMemberMissing = -1,
    kUpToDate = 2,
    kClientNewer = 3,
    kErrorStatus = 5,
    kNoStatus = 6,
};
// Results of the whole check after an offer.
enum : int { kOfferDeclined = 1, kInstallerStarted = 10, kInstallLater = 11 };

enum class TMessageKind { None, Information, Error };

struct TVersionResult {
    int result = kQueryFailed;
    QString newVersion;
    QString dlPath;
    QString changelogLink;
    QString checksum;
    TMessageKind kind = TMessageKind::None;
    QString message; // shown when kind is not None
};

inline constexpr char kMsgNoResponse[] =
    "There was no response from the Updateserver. Please check your Internet connectivity or local Firewall!";
inline constexpr char kMsgLatest[] = "You already have the latest version.";
inline constexpr char kMsgClientNewer[] =
    "Your version is newer than every available version. You may use a non public version.";
inline constexpr char kMsgUnrecognized[] = "The Updateserver responded with an unrecognized Error.";
inline constexpr char kMsgServerError[] = "The Updateserver responded with an Error: ";
inline constexpr char kMsgInstallQuestion[] =
    "The Program is downloaded. Do you want to install it now? (Your current Application will be closed!)";
inline constexpr char kMsgInstallLater[] = "For later Installation, you'll find the Software here: ";

// <base>/api?app=..&appversion=..[&channel=beta]; an invalid URL when base is
// not an https:// address with a host.
QUrl VersionQueryUrl(const QString& base, const QString& app, const QString& appVersion, bool beta);

// The answer body read as the update service's JSON object. A body that is
// not a JSON object counts as a failed request. silent suppresses the
// informational messages (not the error for a missing "status").
TVersionResult EvaluateVersionAnswer(const QByteArray& body, bool silent);
// The request itself failed (no connection, TLS, HTTP error).
TVersionResult RequestFailed(bool silent);

// The offer of the dialog "New Version", with the changelog link as an anchor
// when showLink.
QString OfferText(bool beta, const QString& newVersion, const QString& changelogLink, bool showLink);

// Whether text can be part of a file name: letters, digits, ".", "-", "_",
// 1 to 64 characters, not starting with ".".
bool IsSafeVersionText(const QString& text);
// <updatesFolder>/<version>.setup_<programBaseName>.deb; empty when the version
// text cannot be part of a file name.
QString InstallerFileName(const QString& updatesFolder, const QString& newVersion,
                          const QString& programBaseName);

enum class TChecksumResult { Match, Mismatch, BadChecksum, Unreadable };
// Compares the file's SHA-256 with checksum (64 hex digits, either case,
// optionally prefixed "sha256:").
TChecksumResult VerifySha256(const QString& file, const QString& checksum);
// The message for a download that did not pass the check (file deleted).
QString ChecksumFailedText(TChecksumResult r, const QString& file);

} // namespace update
