/*
 * Builds the single-line client log texts for browser events, each starting with "BROWSER: [" and
 * the event name. Functions that take a full address pass it through RedactUrl before appending
 * it. Host, port, path, realm, file names and console text are appended exactly as given.
 */
#include "client/browser/browser_log.h"

#include <QRegularExpression>

namespace browser {

QString RedactUrl(const QString& url) {
    // The pattern needs ?, & or ; directly before the name password, passwd or pwd, in any case,
    // so a name such as "mypwd" is left alone. It captures the name with its "=" so the
    // replacement keeps it. The value runs only up to the next & or #, so later parameters and the
    // fragment survive. It is static, so it is compiled once.
    static const QRegularExpression re(QStringLiteral("([?&;](?:password|passwd|pwd)=)[^&#]*"),
                                       QRegularExpression::CaseInsensitiveOption);
    QString out = url;
    // Every match is replaced and "\\1" puts the captured name back. For example "a?x=1&PWD=abc#f"
    // becomes "a?x=1&PWD=***#f", and an empty value such as "pwd=&" still becomes "pwd=***&".
    out.replace(re, QStringLiteral("\\1***"));
    return out;
}

QString LogLoadStart(const QString& url) {
    return QStringLiteral("BROWSER: [LoadStart], URL = ") + RedactUrl(url);
}

QString LogLoadingStateChange(const QString& url, bool isLoading) {
    // The loading flag is written as the single character 1 or 0.
    return QStringLiteral("BROWSER: [LoadingStateChange], URL = ") + RedactUrl(url) +
           QStringLiteral(", isLoadiing=") + (isLoading ? QLatin1Char('1') : QLatin1Char('0'));
}

QString LogLoadEnd(int status, const QString& url) {
    return QStringLiteral("BROWSER: [LoadEnd], Status = ") + QString::number(status) +
           QStringLiteral(", URL = ") + RedactUrl(url);
}

QString LogLoadError(const QString& errorText, int code, const QString& url) {
    return QStringLiteral("BROWSER: [LoadError], Error = ") + errorText + QStringLiteral(", #") +
           QString::number(code) + QStringLiteral(", URL = ") + RedactUrl(url);
}

QString LogBeforeBrowse(const QString& method, const QString& url) {
    return QStringLiteral("BROWSER: [BeforeBrowse], Method = ") + method + QStringLiteral(", URL = ") +
           RedactUrl(url) + QStringLiteral(", Param =");
}

QString LogBeforeDownload(const QString& url, const QString& suggestedName) {
    return QStringLiteral("BROWSER: [BrowserBeforeDownload], downloadItem = ") + RedactUrl(url) +
           QStringLiteral(", suggestedName = ") + suggestedName;
}

QString LogGetAuthCredentials(const QString& host, bool proxy, const QString& realm, const QString& scheme) {
    // The proxy flag is written as 1 or 0, and realm and scheme follow without labels, separated
    // only by ", ".
    return QStringLiteral("BROWSER: [GetAuthCredentials], host = ") + host + QStringLiteral(", Proxy = ") +
           (proxy ? QLatin1Char('1') : QLatin1Char('0')) + QStringLiteral(", ") + realm +
           QStringLiteral(", ") + scheme;
}

QString LogLoadStartPage(const QString& host, const QString& port, const QString& path) {
    return QStringLiteral("BROWSER: [LoadStartPage], host = https://") + host + QLatin1Char(':') + port +
           path;
}

QString LogLoadPortalDummy(const QString& host, const QString& port, const QString& path) {
    return QStringLiteral("BROWSER: [LoadPortalDummy], host = https://") + host + QLatin1Char(':') + port +
           path;
}

QString LogLoadErrorPage(const QString& operation, const QString& file) {
    // The literal gives the text "\localsites\" with single backslashes, and the file name follows
    // it unchanged.
    return QStringLiteral("BROWSER: [") + operation + QStringLiteral("], \\localsites\\") + file;
}

// Each pair is written as "usb_state:" + first + "," + second + " | ", so the line also ends with
// the separator. An empty list yields only the prefix.
QString LogSetEnvironmentUsb(const QList<QPair<QString, QString>>& states) {
    QString line = QStringLiteral("BROWSER: [SetEnvironment], ");
    for (const auto& s : states)
        line += QStringLiteral("usb_state:") + s.first + QLatin1Char(',') + s.second + QStringLiteral(" | ");
    return line;
}

QString LogConsole(const QString& text) {
    return QStringLiteral("BROWSER: [ConsoleMessage], ") + text;
}

} // namespace browser
