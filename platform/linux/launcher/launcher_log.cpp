/*
 * Rewrites each control character of a text as a backslash, 'x' and two hex digits, keeping every
 * other character.
 */
#include "platform/linux/launcher/launcher_log.h"

namespace launcher {

namespace {

bool isControl(char16_t u) {
    return u < 0x20 || (u >= 0x7F && u <= 0x9F);
}

} // namespace

QString EscapeLogText(const QString& text) {
    QString out;
    out.reserve(text.size());
    for (const QChar c : text) {
        const char16_t u = c.unicode();
        if (isControl(u))
            out += QStringLiteral("\\x%1").arg(static_cast<int>(u), 2, 16, QLatin1Char('0'));
        else
            out += c;
    }
    return out;
}

} // namespace launcher
