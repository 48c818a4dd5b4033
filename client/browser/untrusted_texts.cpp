/*
 * Maps the browser's certificate error codes to the English sentences of the untrusted-connection
 * dialog, and builds that dialog's description around a host name. Both functions are pure, so the
 * same input always gives the same text.
 */
#include "client/browser/untrusted_texts.h"

namespace browser {

QString UntrustedErrorText(int code) {
    // Each code from -200 through -211 has its own fixed text. Every case returns directly, so no
    // case falls through into the next.
    switch (code) {
    case -200:
        return QStringLiteral(
            "The server responded with a certificate whose common name did not match the host name.");
    case -201:
        return QStringLiteral(
            "The server responded with a certificate that, by our clock, appears to either not yet be "
            "valid or to have expired.");
    case -202:
        return QStringLiteral(
            "The server responded with a certificate that is signed by an authority we don't trust.");
    case -203:
        return QStringLiteral(
            "The server responded with a certificate that contains errors. This error is not "
            "recoverable.");
    case -204:
        return QStringLiteral(
            "The certificate has no mechanism for determining if it is revoked. In effect, this "
            "certificate cannot be revoked.");
    case -205:
        return QStringLiteral(
            "Revocation information for the security certificate for this site is not available.");
    case -206:
        return QStringLiteral("The server responded with a certificate has been revoked.");
    case -207:
        return QStringLiteral(
            "The server responded with a certificate that is invalid. This error is not recoverable.");
    case -208:
        return QStringLiteral("The server responded with a certificate that is signed using a weak signature "
                              "algorithm.");
    case -209:
        return QStringLiteral("The server responded with a certificate that is conform with DNS.");
    case -210:
        return QStringLiteral("The host name specified in the certificate is not unique.");
    case -211:
        return QStringLiteral(
            "The server responded with a certificate that contains a weak key (e.g. a too-small RSA "
            "key).");
    // Any other code, zero and positive codes included, gives the fallback with the number
    // appended, so -300 gives "Unknown Error : -300".
    default:
        return QStringLiteral("Unknown Error : ") + QString::number(code);
    }
}

// The host is inserted as given, with no escaping or trimming, so an empty host leaves two spaces
// between "of" and "has". Callers that show this text in rich-text widgets pass the host
// unchanged.
QString UntrustedDescription(const QString& host) {
    return QStringLiteral("The owner of ") + host +
           QStringLiteral(
               " has configured their server improperly. To protect your information from being stolen, "
               "we have not connected to this server.");
}

} // namespace browser
