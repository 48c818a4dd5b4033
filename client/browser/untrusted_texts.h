#pragma once
// Texts of the untrusted-connection dialog.

#include <QString>

namespace browser {

// The error text for a certificate error code (the browser's network error
// numbers -200 ... -211); "Unknown Error : " + code for any other.
QString UntrustedErrorText(int code);
// "The owner of " + host + " has configured their server improperly. ..."
QString UntrustedDescription(const QString& host);

} // namespace browser
