/*
 * Builds the update service's query URL, turns its JSON answer into a TVersionResult, and supplies
 * the offer text, installer file name and SHA-256 check used once a newer version is reported.
 * EvaluateVersionAnswer reads every member through memberText, so a value sent as a string, number
 * or boolean compares alike. InstallerFileName accepts a version only after IsSafeVersionText, and
 * ChecksumFailedText gives a message for every VerifySha256 outcome except Match.
 */
#include "client/update/version_answer.h"

#include <QCryptographicHash>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QUrlQuery>

namespace update {

QUrl VersionQueryUrl(const QString& base, const QString& app, const QString& appVersion, bool beta) {
    const QUrl baseUrl(base, QUrl::StrictMode);
    // StrictMode makes a malformed base invalid instead of corrected. A base with its own query or
    // fragment is refused, so setQuery below never replaces one.
    if (!baseUrl.isValid() || baseUrl.scheme() != QLatin1String("https") || baseUrl.host().isEmpty() ||
        baseUrl.hasQuery() || baseUrl.hasFragment())
        return {};
    QUrl url = baseUrl;
    url.setPath(baseUrl.path().endsWith(QLatin1Char('/')) ? baseUrl.path() + QStringLiteral("api")
                                                          : baseUrl.path() + QStringLiteral("/api"));
    QUrlQuery q;
    q.addQueryItem(QStringLiteral("app"), app);
    q.addQueryItem(QStringLiteral("appversion"), appVersion);
    if (beta)
        q.addQueryItem(QStringLiteral("channel"), QStringLiteral("beta"));
    url.setQuery(q);
    return url;
}

namespace {

// A member read as text: strings as they are, numbers and booleans in their
// JSON spelling; objects, arrays and null count as missing.
bool memberText(const QJsonObject& o, const char* name, QString& out) {
    // An absent member is an undefined value and falls to the default case.
    const QJsonValue v = o.value(QLatin1String(name));
    switch (v.type()) {
    case QJsonValue::String:
        out = v.toString();
        return true;
    case QJsonValue::Double: {
        const double d = v.toDouble();
        // Whole numbers in their integer spelling; the range is checked before
        // the conversion, which is undefined for values beyond qint64.
        const bool whole = d > -1e15 && d < 1e15 && d == static_cast<double>(static_cast<qint64>(d));
        // Example: 1 reads "1" and -1 reads "-1", so a status sent as a JSON number matches the
        // string tests below; 2.5 reads "2.5".
        out = whole ? QString::number(static_cast<qint64>(d)) : QString::number(d);
        return true;
    }
    case QJsonValue::Bool:
        out = v.toBool() ? QStringLiteral("true") : QStringLiteral("false");
        return true;
    default:
        return false;
    }
}

} // namespace

TVersionResult RequestFailed(bool silent) {
    TVersionResult r;
    r.result = kQueryFailed;
    if (!silent) {
        r.kind = TMessageKind::Error;
        r.message = QLatin1String(kMsgNoResponse);
    }
    return r;
}

TVersionResult EvaluateVersionAnswer(const QByteArray& body, bool silent) {
    QJsonParseError err{};
    const QJsonDocument doc = QJsonDocument::fromJson(body, &err);
    // Invalid JSON, or a body that is an array or a scalar, ends exactly like a request that got
    // no answer.
    if (err.error != QJsonParseError::NoError || !doc.isObject())
        return RequestFailed(silent);
    const QJsonObject o = doc.object();
    TVersionResult r;
    QString status;
    // Reported as an error even when silent is set.
    if (!memberText(o, "status", status)) {
        r.result = kNoStatus;
        r.kind = TMessageKind::Error;
        r.message = QLatin1String(kMsgNoResponse);
        return r;
    }
    if (status == QLatin1String("1")) {
        // Read in this order; reading stops at the first missing member.
        const bool all = memberText(o, "newappversion", r.newVersion) && memberText(o, "dl_path", r.dlPath) &&
                         memberText(o, "changelog_link", r.changelogLink) &&
                         memberText(o, "checksum", r.checksum);
        // On kMemberMissing the members read before the gap keep their values, and no message is
        // set.
        r.result = all ? kNewer : kMemberMissing;
        return r;
    }
    if (status == QLatin1String("0")) {
        r.result = kUpToDate;
        if (!silent) {
            r.kind = TMessageKind::Information;
            r.message = QLatin1String(kMsgLatest);
        }
        return r;
    }
    if (status == QLatin1String("-1")) {
        r.result = kClientNewer;
        if (!silent) {
            r.kind = TMessageKind::Information;
            r.message = QLatin1String(kMsgClientNewer);
        }
        return r;
    }
    // Any other status, e.g. "2", is kErrorStatus. Without a readable msg the unrecognized-error
    // text is used; an empty msg or exactly "Version mismatch error" leaves kind at None, whatever
    // silent is.
    r.result = kErrorStatus;
    QString msg;
    if (!memberText(o, "msg", msg)) {
        r.kind = TMessageKind::Error;
        r.message = QLatin1String(kMsgUnrecognized);
    } else if (!msg.isEmpty() && msg != QLatin1String("Version mismatch error")) {
        r.kind = TMessageKind::Error;
        r.message = QLatin1String(kMsgServerError) + msg;
    }
    return r;
}

QString OfferText(bool beta, const QString& newVersion, const QString& changelogLink, bool showLink) {
    const QString crlf = QStringLiteral("\r\n");
    QString text;
    // Lines end in CRLF. With beta the banner comes first and the offer line starts with a space;
    // beta also adds one more empty line before the anchor, whose text repeats the URL.
    if (beta)
        text = QStringLiteral("***** BETA VERSION AVAILABLE *****") + crlf + QLatin1Char(' ');
    text += QStringLiteral("There is a newer Version (") + newVersion +
            QStringLiteral(") available. Would you like to download it?");
    if (!showLink)
        return text;
    text += beta ? crlf + crlf + crlf : crlf + crlf;
    text += QStringLiteral("<A href=\"") + changelogLink + QStringLiteral("\">Information: ") +
            changelogLink + QStringLiteral("</A>");
    return text;
}

bool IsSafeVersionText(const QString& text) {
    static const QRegularExpression re(QStringLiteral("^[A-Za-z0-9_-][A-Za-z0-9._-]{0,63}\\z"));
    return re.match(text).hasMatch();
}

QString InstallerFileName(const QString& updatesFolder, const QString& newVersion,
                          const QString& programBaseName) {
    if (!IsSafeVersionText(newVersion))
        return {};
    return updatesFolder + QLatin1Char('/') + newVersion + QStringLiteral(".setup_") + programBaseName +
           QStringLiteral(".deb");
}

TChecksumResult VerifySha256(const QString& file, const QString& checksum) {
    // Trimming and lowercasing come first, so " SHA256:AB..." is accepted; mid(7) drops the seven
    // characters of "sha256:".
    QString want = checksum.trimmed().toLower();
    if (want.startsWith(QLatin1String("sha256:")))
        want = want.mid(7);
    static const QRegularExpression hex(QStringLiteral("^[0-9a-f]{64}$"));
    if (!hex.match(want).hasMatch())
        return TChecksumResult::BadChecksum;
    QFile f(file);
    if (!f.open(QIODevice::ReadOnly))
        return TChecksumResult::Unreadable;
    QCryptographicHash h(QCryptographicHash::Sha256);
    // addData reads the file to its end; a read failure counts as unreadable, not as a mismatch.
    if (!h.addData(&f))
        return TChecksumResult::Unreadable;
    // toHex gives lowercase digits, hence the lowercased expectation.
    return QString::fromLatin1(h.result().toHex()) == want ? TChecksumResult::Match
                                                           : TChecksumResult::Mismatch;
}

QString ChecksumFailedText(TChecksumResult r, const QString& file) {
    switch (r) {
    case TChecksumResult::Mismatch:
        return QStringLiteral("The downloaded file does not match the checksum of the Updateserver and was "
                              "deleted: ") +
               file;
    case TChecksumResult::BadChecksum:
        return QStringLiteral("The Updateserver sent no valid SHA-256 checksum, so the download cannot be "
                              "verified and was deleted: ") +
               file;
    case TChecksumResult::Unreadable:
        return QStringLiteral("The downloaded file cannot be read to verify it and was deleted: ") + file;
    case TChecksumResult::Match:
        break;
    }
    return {};
}

} // namespace update
