/*
 * Computes portal addresses, local page paths, the autologin address and file names for device
 * configuration downloads, plus small decisions for load errors, certificate trust, proxy
 * authentication and the browser proxy. Each function takes the caller's state as arguments, such
 * as counters, stored certificates or settings, and returns a value or a decision struct without
 * keeping state of its own. Portal addresses are built in layers: the path adds "/index.php", the
 * reload path appends the logout query, the dummy path appends one more parameter, and HttpsUrl
 * puts scheme, host and port in front. Download names are checked by UnitDownloadRefusal, which
 * rejects unsafe portal values, while UnitConfigFilePath replaces separators and control
 * characters.
 */
#include "client/browser/browser_rules.h"

#include "client/browser/form_rules.h"

#include <QFileInfo>

namespace browser {

QString PortalPath(const TPortalAddress& a) {
    return a.portal + QStringLiteral("/index.php");
}

QString PortalReloadPath(const TPortalAddress& a) {
    return PortalPath(a) + QStringLiteral("?option=com_user&task=logout");
}

QString PortalDummyPath(const TPortalAddress& a) {
    return PortalReloadPath(a) + QStringLiteral("&dummy=dummy");
}

namespace {
// Host and port are joined as plain text with no checks, and QUrl's default tolerant parsing reads
// the result.
QUrl HttpsUrl(const TPortalAddress& a, const QString& pathAndQuery) {
    return QUrl(QStringLiteral("https://") + a.host + QLatin1Char(':') + a.portText + pathAndQuery);
}
} // namespace

QUrl PortalUrl(const TPortalAddress& a) {
    return HttpsUrl(a, PortalPath(a));
}

QUrl PortalReloadUrl(const TPortalAddress& a) {
    return HttpsUrl(a, PortalReloadPath(a));
}

QUrl PortalDummyUrl(const TPortalAddress& a) {
    return HttpsUrl(a, PortalDummyPath(a));
}

QString LocalSitePath(const QString& programFolder, const QString& fileName) {
    return programFolder + QStringLiteral("/localsites/") + fileName;
}

QString PercentEncodePath(const QString& path) {
    // "/" is kept so the path segments stay apart, and everything but unreserved characters is
    // escaped, so "/my portal" becomes "/my%20portal". The output is ASCII, so fromLatin1 loses
    // nothing.
    return QString::fromLatin1(QUrl::toPercentEncoding(path, "/"));
}

QString PercentEncodeValue(const QString& value) {
    // Here "/", "&", "=" and "?" are escaped as well, so "a&b=c" becomes "a%26b%3Dc".
    return QString::fromLatin1(QUrl::toPercentEncoding(value));
}

QUrl Login2PortalLocalUrl(const QString& portal, const QString& user, const QString& password) {
    const QString text =
        QString::fromLatin1(kTunnelPortalHost) + PercentEncodePath(portal + QStringLiteral("/index.php")) +
        QStringLiteral("?option=com_kelboj&view=autologin&user=") + PercentEncodeValue(user) +
        QStringLiteral("&password=") + PercentEncodeValue(password);
    // StrictMode makes malformed text yield an invalid QUrl instead of a silently corrected one.
    return QUrl(text, QUrl::StrictMode);
}

bool IsDevicesPage(const QString& url) {
    // These are exact string comparisons, so an extra parameter, a different case or a trailing
    // slash does not count as the devices page.
    return url == QLatin1String("http://10.0.1.1/index.php?option=com_kelboj&view=devices") ||
           url == QLatin1String("http://10.0.1.1/portal/index.php?option=com_kelboj&view=devices");
}

std::optional<TUnitDownload> ParseToUnitNavigation(const QString& method, const QString& url) {
    // The method is compared case-insensitively, but "action=tounit" may appear anywhere in the
    // address.
    if (method.compare(QLatin1String("GET"), Qt::CaseInsensitive) != 0 ||
        !url.contains(QLatin1String("action=tounit")))
        return std::nullopt;
    TUnitDownload u;
    // Each field is cut between fixed markers, so the parameters must come in the order serial,
    // unitname, devicetype, id. A missing marker gives an empty field. For example
    // "&serial=12&unitname=A&devicetype=X&id=5" gives serial "12", name "A" and type "X".
    u.serial = TextBetween(url, QStringLiteral("&serial="), QStringLiteral("&unitname="));
    u.name = TextBetween(url, QStringLiteral("&unitname="), QStringLiteral("&devicetype="));
    u.deviceType = TextBetween(url, QStringLiteral("&devicetype="), QStringLiteral("&id="));
    u.conftooloff = url.contains(QLatin1String("&conftooloff=1"));
    return u;
}

namespace {
QString SafePart(QString s) {
    for (QChar& c : s) {
        // Only "/", "\", C0 controls and DEL are replaced. Dots and other Unicode control
        // characters are kept, unlike the check in UnsafeNamePart.
        if (c == QLatin1Char('/') || c == QLatin1Char('\\') || c.unicode() < 0x20 || c.unicode() == 0x7f)
            c = QLatin1Char('_');
    }
    return s;
}

QString UnitBaseName(const TUnitDownload& unit) {
    // The name is type, serial and name joined by dots, so type "X/1", serial "9" and name "n"
    // give "X_1.9.n". With all three values empty the base is "..", and the next step turns it
    // into "__".
    QString base = SafePart(unit.deviceType) + QLatin1Char('.') + SafePart(unit.serial) + QLatin1Char('.') +
                   SafePart(unit.name);
    // "." and ".." alone would name a folder.
    if (base == QLatin1String("..") || base == QLatin1String("."))
        base.replace(QLatin1Char('.'), QLatin1Char('_'));
    return base;
}
} // namespace

namespace {
// The checks run in a fixed order: a leading dot, then "..", then each character, and the first
// failing check supplies the reason. An empty value passes.
QString UnsafeNamePart(const QString& part) {
    if (part.startsWith(QLatin1Char('.')))
        return QStringLiteral("begins with a dot");
    if (part.contains(QLatin1String("..")))
        return QStringLiteral("contains \"..\"");
    for (const QChar c : part) {
        if (c == QLatin1Char('/') || c == QLatin1Char('\\'))
            return QStringLiteral("contains a path separator");
        // The category test also catches Unicode control characters beyond ASCII, such as U+0080
        // to U+009F.
        if (c.unicode() < 0x20 || c.unicode() == 0x7F || c.category() == QChar::Other_Control)
            return QStringLiteral("contains a control character");
    }
    return {};
}

QString Shown(const QString& s) {
    QString out;
    // Control characters are shown as "\x" plus two lowercase hex digits, for example "\x0a" for a
    // line feed, so the refusal text carries no raw control characters.
    for (const QChar c : s)
        out += c.unicode() < 0x20 || c.unicode() == 0x7F || c.category() == QChar::Other_Control
                   ? QStringLiteral("\\x%1").arg(c.unicode(), 2, 16, QLatin1Char('0'))
                   : QString(c);
    return out;
}
} // namespace

QString UnitDownloadRefusal(const TUnitDownload& unit) {
    const std::pair<const char*, const QString*> parts[] = {
        {"device type", &unit.deviceType}, {"serial number", &unit.serial}, {"unit name", &unit.name}};
    // Type, serial and name are checked in that order, and the first unsafe one decides the
    // message. An empty result means the download may be saved.
    for (const auto& [label, value] : parts) {
        const QString why = UnsafeNamePart(*value);
        if (!why.isEmpty())
            return QStringLiteral("The device configuration was not saved: its ") + QLatin1String(label) +
                   QStringLiteral(" \"") + Shown(*value) + QStringLiteral("\" ") + why + QLatin1Char('.');
    }
    return {};
}

QString UnitConfigFilePath(const QString& folder, const TUnitDownload& unit, const QString& suggestedName) {
    // fileName() drops any directory part of the suggested name. The extension runs from the last
    // dot and keeps that dot, so "cfg/dev.tar.gz" gives ".gz" and ".conf" gives ".conf". A name
    // without a dot gives no extension.
    const QString fileName = QFileInfo(suggestedName).fileName();
    const qsizetype dot = fileName.lastIndexOf(QLatin1Char('.'));
    const QString ext = dot < 0 ? QString() : SafePart(fileName.mid(dot));
    return folder + QLatin1Char('/') + UnitBaseName(unit) + ext;
}

QString UnitConfigKlbPath(const QString& folder, const TUnitDownload& unit) {
    return folder + QLatin1Char('/') + UnitBaseName(unit) + QStringLiteral(".klb");
}

QString DownloadProgressText(qint64 received, qint64 total) {
    // The integer division truncates, so 512 of 2048 gives 25 and 2047 of 2048 gives 99. An
    // unknown or zero total shows 0.
    const qint64 percent = total > 0 ? (received * 100) / total : 0;
    return QStringLiteral("Downloading ... ") + QString::number(percent) + QStringLiteral(" %");
}

TLoadErrorDecision DecideLoadError(int retryCount, int code) {
    TLoadErrorDecision d;
    // The counter counts up while it is below 3. The call made with a count of 3 or more shows the
    // message and resets the counter to 0, so calls with 0, 1 and 2 return 1, 2 and 3.
    if (retryCount < 3) {
        d.retryCount = retryCount + 1;
    } else {
        d.showMessageAndReset = true;
        d.retryCount = 0;
    }
    // The action depends only on the code, apart from the counter. Codes above -100, including
    // zero and positive codes, reload, except -3 and -21. Code -21 reloads the portal, codes of
    // -100 or below load the V2 error page, and -3 sets no action.
    if (code > -100 && code != -3 && code != -21)
        d.reload = true;
    else if (code == -21)
        d.reloadPortal = true;
    else if (code <= -100)
        d.v2ErrorPage = true;
    return d;
}

QString LoadErrorMessage(const QString& host) {
    return QStringLiteral("An error ocurred while loading data from ") + host +
           QStringLiteral(".\r\nPlease check your network connection.");
}

TCertificateDecision DecideCertificate(const QString& certPem, const QString& chainPem,
                                       const QString& storedCert, const QString& storedChain) {
    // Silent acceptance needs a non-empty certificate that equals the stored one and a chain that
    // equals the stored chain; two empty chains count as equal. An empty certificate always asks
    // the user.
    if (!certPem.isEmpty() && certPem == storedCert && chainPem == storedChain)
        return TCertificateDecision::AcceptSilently;
    return TCertificateDecision::AskUser;
}

TProxyAuthDecision DecideProxyAuth(const QString& workingUser, const QString& workingPassword, int count,
                                   bool configuredBoth) {
    TProxyAuthDecision d;
    // Missing working credentials always lead to the dialog. Otherwise counts 0, 1 and 2 below
    // kProxyAuthLimit hand out the working credentials, and count 3 or more refuses.
    if (workingUser.isEmpty() || workingPassword.isEmpty()) {
        d.action = TProxyAuthAction::AskUser;
    } else if (count < kProxyAuthLimit) {
        d.action = TProxyAuthAction::GiveWorking;
    } else {
        d.action = TProxyAuthAction::Refuse;
        // When both values are configured the credentials are kept and the user is sent to the
        // settings. Without them, the working credentials are also cleared.
        if (configuredBoth) {
            d.message =
                QStringLiteral("Your Proxy Username or Password is incorrect. Please go to your settings "
                               "menue and set Username and Password for the Proxy.");
        } else {
            d.message = QStringLiteral("Your Proxy Username or Password is incorrect.");
            d.clearWorking = true;
        }
    }
    return d;
}

TWebProxy DecideWebProxy(const QString& version, const QString& useProxy, const QString& proxyName,
                         const QString& proxyPort) {
    TWebProxy p;
    // Only the exact texts "2" and "static" enable a proxy. Anything else returns the default,
    // which is direct.
    if (version != QLatin1String("2") || useProxy != QLatin1String("static"))
        return p;
    bool ok = false;
    // The port text is trimmed, so " 8080 " becomes 8080. A failed parse, 0 or a value above 65535
    // falls back to direct, so the cast to quint16 below loses nothing.
    const uint port = proxyPort.trimmed().toUInt(&ok);
    if (proxyName.trimmed().isEmpty() || !ok || port == 0 || port > 65535)
        return p;
    p.direct = false;
    p.host = proxyName.trimmed();
    p.port = static_cast<quint16>(port);
    return p;
}

} // namespace browser
