/*
 * One pass checks whether any character needs escaping and returns the text unchanged if none
 * does; only then does a second pass build the escaped copy.
 */
#include "service/host/log_text.h"

namespace logtext {

QString Escape(const QString& text) {
    bool clean = true;
    for (const QChar c : text) {
        if (c.unicode() < 0x20 || c.unicode() == 0x7F) {
            clean = false;
            break;
        }
    }
    if (clean)
        return text;
    QString out;
    out.reserve(text.size() + 8);
    for (const QChar c : text) {
        const char16_t u = c.unicode();
        if (u < 0x20 || u == 0x7F) {
            static constexpr char16_t kHex[] = u"0123456789abcdef";
            // Only code points below 0x80 get here, so two lowercase hex digits suffice: CR (0x0D)
            // becomes \x0d.
            const char16_t escaped[4] = {u'\\', u'x', kHex[u >> 4], kHex[u & 0xF]};
            out.append(QStringView(escaped, 4));
        } else {
            out += c;
        }
    }
    return out;
}

} // namespace logtext
