#pragma once
// The client log lines of the portal browser ("BROWSER: [" + event + "], ...").
// Addresses are logged with the values of password query parameters replaced by
// "***": the client log only cuts lines at the word "password", and a login form
// sent by GET would carry "passwd=" in its address.

#include <QList>
#include <QPair>
#include <QString>

namespace browser {

QString RedactUrl(const QString& url);

QString LogLoadStart(const QString& url);
QString LogLoadingStateChange(const QString& url, bool isLoading);
QString LogLoadEnd(int status, const QString& url);
QString LogLoadError(const QString& errorText, int code, const QString& url);
QString LogBeforeBrowse(const QString& method, const QString& url);
QString LogBeforeDownload(const QString& url, const QString& suggestedName);
QString LogGetAuthCredentials(const QString& host, bool proxy, const QString& realm, const QString& scheme);
// "BROWSER: [LoadStartPage], host = https://" + host + ":" + port + path
QString LogLoadStartPage(const QString& host, const QString& port, const QString& path);
QString LogLoadPortalDummy(const QString& host, const QString& port, const QString& path);
// "BROWSER: [" + operation + "], \localsites\" + file
QString LogLoadErrorPage(const QString& operation, const QString& file);
// "BROWSER: [SetEnvironment], usb_state:<port>,<state> | ..."
QString LogSetEnvironmentUsb(const QList<QPair<QString, QString>>& states);
QString LogConsole(const QString& text); // "BROWSER: [ConsoleMessage], " + text

} // namespace browser
