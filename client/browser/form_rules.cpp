/*
 * Decodes urlencoded form bodies and turns one submitted body into a TFormPostDecision.
 * DecideFormPost runs the login, reconnect, second-factor, logout and device-change tests in that
 * order on the same body. A later test can overwrite what an earlier one set; for example, logout
 * sets loggedIn to false. Optional fields stay unset when no test touches them.
 */
#include "client/browser/form_rules.h"

#include <QByteArray>

namespace browser {

namespace {
bool Has(const QString& text, const char* what) {
    return text.contains(QLatin1String(what), Qt::CaseSensitive);
}

int HexValue(QChar c) {
    const ushort u = c.unicode();
    if (u >= '0' && u <= '9')
        return u - '0';
    if (u >= 'a' && u <= 'f')
        return u - 'a' + 10;
    if (u >= 'A' && u <= 'F')
        return u - 'A' + 10;
    return -1;
}
} // namespace

QString TextBetween(const QString& text, const QString& from, const QString& to) {
    const qsizetype a = text.indexOf(from);
    if (a < 0)
        return QString();
    const qsizetype start = a + from.size();
    // The search for `to` starts after the end of `from`. For example, text "a=1&b=2" with from
    // "a=" and to "&" gives "1".
    const qsizetype b = text.indexOf(to, start);
    if (b < 0)
        return QString();
    return text.mid(start, b - start);
}

QString FormDecode(const QString& text) {
    QByteArray out;
    out.reserve(text.size());
    // Decoded bytes are collected first and read as UTF-8 at the end, so "%C3%A9" becomes "é".
    // Broken escapes such as "%4" or "%zz" are copied as they stand.
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        if (c == QLatin1Char('+')) {
            out.append(' ');
        } else if (c == QLatin1Char('%') && i + 2 < text.size() && HexValue(text.at(i + 1)) >= 0 &&
                   HexValue(text.at(i + 2)) >= 0) {
            out.append(static_cast<char>(HexValue(text.at(i + 1)) * 16 + HexValue(text.at(i + 2))));
            i += 2;
        } else {
            // Other characters are encoded back to UTF-8 bytes, so raw non-ASCII text mixed with
            // escapes still decodes correctly.
            out.append(QString(c).toUtf8());
        }
    }
    return QString::fromUtf8(out);
}

TFormPostDecision DecideFormPost(const TFormPostInput& in) {
    TFormPostDecision d;
    const QString& t = in.body;
    const bool isV2 = in.serverVersion == QLatin1String("2");
    QString user = in.workingUsername;
    QString password = in.workingPassword;

    // Login.
    if (Has(t, "task=login") && !in.connected && !Has(t, "smscode=") && !Has(t, "gacode=") &&
        !Has(t, "pwdreset=1")) {
        // With command-line credentials the body is not read, and the working credentials from the
        // input are checked instead.
        if (!in.commandLineCredentials) {
            // The username must arrive as "name%40account", with the "@" encoded and both halves
            // non-empty. For example "&username=jo%40acme&passwd=" gives "jo@acme". A literal "@"
            // is not found, so the user stays empty and the login is refused.
            const QString field = TextBetween(t, QStringLiteral("&username="), QStringLiteral("&passwd="));
            const qsizetype at = field.indexOf(QLatin1String("%40"));
            user.clear();
            if (at >= 0) {
                const QString name = FormDecode(field.left(at));
                const QString account = FormDecode(field.mid(at + 3));
                if (!name.isEmpty() && !account.isEmpty())
                    user = name + QLatin1Char('@') + account;
            }
            // The password ends at "&w2gDevice=" for V2 and at "&option=" otherwise. If that
            // marker is missing, the password is empty and the login is refused.
            const QString end = isV2 ? QStringLiteral("&w2gDevice=") : QStringLiteral("&option=");
            password = FormDecode(TextBetween(t, QStringLiteral("&passwd="), end));
            d.workingUsername = user;
            d.workingPassword = password;
        }
        // Every login that reaches this point resets the saved password from before the second
        // factor to an empty string.
        d.passwordBeforeSecondFactor = QString();
        if (user.isEmpty()) {
            d.displayErrorText = QString::fromLatin1(kMsgInvalidUsername);
            d.reloadPortal = true;
            d.cancel = true;
        } else if (password.isEmpty()) {
            d.displayErrorText = QString::fromLatin1(kMsgNoPassword);
            d.reloadPortal = true;
            d.cancel = true;
        } else {
            d.loggedIn = true;
            // Only server version "1" sets connect2VPN on a successful login.
            if (in.serverVersion == QLatin1String("1"))
                d.connect2VPN = true;
        }
    }

    // Reconnect.
    if (Has(t, "task=reconnect")) {
        d.reloadPortal = true;
        d.cancel = true;
    }

    // Second factor: the code is appended to the password of the login. A code
    // submitted again replaces the earlier one.
    if (Has(t, "task=login") && !in.connected && !in.commandLineCredentials &&
        (Has(t, "smscode=") || Has(t, "gacode="))) {
        // Bodies with a code skip the login block, so password is still the input's working
        // password. The saved base is used once it exists, so working "pw" with smscode 123 gives
        // "pw:123", and a second submission with 456 gives "pw:456" rather than "pw:123:456".
        QString base = in.passwordBeforeSecondFactor.isEmpty() ? password : in.passwordBeforeSecondFactor;
        password = base;
        for (const char* key : {"smscode", "gacode"}) {
            const QString marker = QString::fromLatin1(key) + QLatin1Char('=');
            if (!t.contains(marker))
                continue;
            // Each code present is appended as ":" plus its decoded value, SMS code first and then
            // the other code. Each value ends at "&w2gDevice=".
            password += QLatin1Char(':') +
                        FormDecode(TextBetween(t, QLatin1Char('&') + marker, QStringLiteral("&w2gDevice=")));
        }
        d.passwordBeforeSecondFactor = base;
        d.workingPassword = password;
    }

    // Logout.
    if (Has(t, "task=logout") && !Has(t, "dummy=dummy") && (in.connected || in.connectingV2)) {
        d.connect2VPN = false;
        if (isV2) {
            d.disconnectV2AfterLoad = true;
            d.stopDeviceServices = true;
        } else {
            d.cancel = true;
        }
        d.loggedIn = false;
    }

    // Device change submitted in the portal.
    if (in.disablePolling && (Has(t, "task=connect") || Has(t, "task=disconnect"))) {
        d.pollVelnorInfo = true;
        d.stopDeviceServices = true;
    }
    return d;
}

} // namespace browser
