/*
 * Builds the one-line JavaScript statements the client runs in the portal page. Every value first
 * passes through JsStringLiteral, which turns it into a single-quoted JavaScript literal. The
 * Script* helpers only join fixed statement text around those literals. The statements rely on the
 * page defining SetEnvironment and a form named login with username and passwd fields.
 */
#include "client/browser/page_scripts.h"

namespace browser {

// Walks the value one UTF-16 unit at a time and writes an escape for each character that could end
// the literal or a surrounding script block. For example, it's <b> becomes 'it\'s \x3Cb\x3E'.
QString JsStringLiteral(const QString& value) {
    QString out;
    out.reserve(value.size() + 2);
    out.append(QLatin1Char('\''));
    for (const QChar c : value) {
        const ushort u = c.unicode();
        switch (u) {
        case '\\':
            out.append(QLatin1String("\\\\"));
            break;
        case '\'':
            out.append(QLatin1String("\\'"));
            break;
        case '"':
            out.append(QLatin1String("\\\""));
            break;
        case '\n':
            out.append(QLatin1String("\\n"));
            break;
        case '\r':
            out.append(QLatin1String("\\r"));
            break;
        case '\t':
            out.append(QLatin1String("\\t"));
            break;
        // With "<" and ">" as hex escapes, a "</script>" inside the value cannot close a script
        // element that the text is embedded in.
        case '<':
            out.append(QLatin1String("\\x3C"));
            break;
        case '>':
            out.append(QLatin1String("\\x3E"));
            break;
        // U+2028 and U+2029 count as line ends in older JavaScript source, so they are escaped
        // just like \n.
        case 0x2028:
            out.append(QLatin1String("\\u2028"));
            break;
        case 0x2029:
            out.append(QLatin1String("\\u2029"));
            break;
        default:
            // The remaining C0 controls and DEL become two-digit hex escapes, so U+0001 gives
            // \x01; a surrogate pair passes through as two plain units.
            if (u < 0x20 || u == 0x7f)
                out.append(QStringLiteral("\\x%1").arg(u, 2, 16, QLatin1Char('0')));
            else
                out.append(c);
        }
    }
    out.append(QLatin1Char('\''));
    return out;
}

QString ScriptSetEnvironment(const QString& name, const QString& value) {
    return QStringLiteral("SetEnvironment(") + JsStringLiteral(name) + QLatin1Char(',') +
           JsStringLiteral(value) + QStringLiteral(");");
}

QString ScriptFillUsername(const QString& user) {
    return QStringLiteral("document.login.username.value = ") + JsStringLiteral(user) + QLatin1Char(';');
}

QString ScriptFillPassword(const QString& password) {
    return QStringLiteral("document.login.passwd.value = ") + JsStringLiteral(password) + QLatin1Char(';');
}

QString ScriptSubmitLogin() {
    return QStringLiteral("document.login.submit();");
}

} // namespace browser
