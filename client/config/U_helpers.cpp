// Scrambling, the serial port list, text helpers, random strings, URL coding.
#include "client/config/U_parameter.h"
#include "platform/paths.h"
#include "platform/serialports.h"

#include <QList>
#include <QRandomGenerator>
#include <QStringDecoder>
#include <optional>

namespace {

// Three-digit groups of a value into their numbers; nullopt when the length is
// zero or not a multiple of three or a group holds anything but digits.
std::optional<QList<unsigned>> digitGroups(QStringView digits) {
    // The length is checked first: valid input comes only in whole three-digit groups, so "12" or
    // an empty value is rejected before any parsing.
    if (digits.isEmpty() || digits.size() % 3 != 0)
        return std::nullopt;
    QList<unsigned> codes;
    codes.reserve(digits.size() / 3);
    for (qsizetype g = 0; g < digits.size() / 3; ++g) {
        unsigned code = 0;
        for (qsizetype j = 0; j < 3; ++j) {
            const QChar c = digits.at(g * 3 + j);
            // Any non-digit, including signs and spaces, rejects the whole value instead of
            // skipping that group.
            if (c < QLatin1Char('0') || c > QLatin1Char('9'))
                return std::nullopt;
            // Each group is read as a decimal number from 0 to 999, so "072101" gives 72 and 101.
            code = code * 10 + static_cast<unsigned>(c.unicode() - u'0');
        }
        codes.append(code);
    }
    return codes;
}

// The key repeats in a cycle: index i uses key[i mod key length], so with a 3-character key, index
// 4 uses key[1]. The key must not be empty; both callers return early when it is.
unsigned keyCode(const QString& key, qsizetype i) {
    return key.at(i % key.size()).unicode();
}

// A code below 1000 as three digits with leading zeros, appended in place (no
// formatting call per character: stored values are three times their text).
void appendThreeDigits(QString& out, unsigned code) {
    // Only the last three decimal digits are written, so a code of 1000 or more would lose digits.
    // ScrambleText calls this only after checking that the code is below 1000.
    const char16_t digits[3] = {static_cast<char16_t>(u'0' + code / 100 % 10),
                                static_cast<char16_t>(u'0' + code / 10 % 10),
                                static_cast<char16_t>(u'0' + code % 10)};
    out.append(QStringView(digits, 3));
}

} // namespace

// First tries one three-digit group per UTF-16 unit, XORed with the key. If any result reaches
// 1000, the whole text is redone as UTF-8 bytes after the marker, where each masked byte stays
// within 0 to 255. For example, "A" (65) with key "B" (66) gives 65 XOR 66 = 3, stored as "003".
QString ScrambleText(const QString& text, const QString& key) {
    if (text.isEmpty() || key.isEmpty())
        return QString();
    QString out;
    out.reserve(text.size() * 3);
    bool fits = true;
    for (qsizetype i = 0; i < text.size() && fits; ++i) {
        const unsigned code = text.at(i).unicode() ^ keyCode(key, i);
        fits = code < 1000;
        if (fits)
            appendThreeDigits(out, code);
    }
    if (fits)
        return out;
    const QByteArray bytes = text.toUtf8();
    // Assigning the marker restarts the output and discards the groups the first pass already
    // wrote.
    out = QLatin1String(kScrambleUtf8Marker);
    out.reserve(out.size() + bytes.size() * 3);
    for (qsizetype i = 0; i < bytes.size(); ++i)
        appendThreeDigits(out, (static_cast<unsigned char>(bytes.at(i)) ^ keyCode(key, i)) & 0xFFu);
    return out;
}

QString UnscrambleText(const QString& digits, const QString& key) {
    if (key.isEmpty())
        return QString();
    const QLatin1String marker(kScrambleUtf8Marker);
    // A value starting with the marker is decoded as masked UTF-8 bytes; any other value is
    // decoded as one group per UTF-16 unit.
    if (digits.startsWith(marker)) {
        const auto codes = digitGroups(QStringView(digits).mid(marker.size()));
        if (!codes)
            return QString();
        QByteArray bytes;
        bytes.reserve(codes->size());
        for (qsizetype i = 0; i < codes->size(); ++i) {
            // A group above 255 cannot come from a byte, so the whole value counts as invalid and
            // gives an empty string.
            if (codes->at(i) > 255)
                return QString();
            bytes.append(static_cast<char>((codes->at(i) ^ keyCode(key, i)) & 0xFFu));
        }
        // A byte order mark at the start is part of the text, not a header to drop.
        QStringDecoder utf8(QStringDecoder::Utf8,
                            QStringDecoder::Flag::Stateless | QStringDecoder::Flag::ConvertInitialBom);
        const QString text = utf8(bytes);
        // Invalid UTF-8 after unmasking, for example from a wrong key, gives an empty string
        // rather than replacement characters.
        return utf8.hasError() ? QString() : text;
    }
    const auto codes = digitGroups(digits);
    if (!codes)
        return QString();
    QString out;
    out.reserve(codes->size());
    for (qsizetype i = 0; i < codes->size(); ++i)
        out.append(QChar(static_cast<char16_t>(codes->at(i) ^ keyCode(key, i))));
    return out;
}

// ---- Serial ports ----------------------------------------------------------

namespace {
// Filled only by RefreshComPortList. Queries read the result of the last refresh, and the list is
// empty before the first one.
QStringList g_comPorts;
}

void RefreshComPortList(const QString& dataFolder) {
    g_comPorts.clear();
    const QStringList names = platform::SerialPortNames(platform::VcomFolder(dataFolder));
    // A name is kept when it contains "COM" anywhere, case-sensitively; all other names are
    // dropped.
    for (const QString& n : names)
        if (n.contains(QLatin1String("COM")))
            g_comPorts.append(n);
}

void RefreshComPortList() {
    RefreshComPortList(Global.ApplicationDataPath);
}

bool ComPortExists(int n) {
    // This is an exact, case-sensitive match: 3 finds only "COM3", not "com3" or "COM03".
    return g_comPorts.contains(QStringLiteral("COM") + QString::number(n));
}

QStringList ComPortList() {
    return g_comPorts;
}

// ---- Text helpers ----------------------------------------------------------

QString DigitsOnly(const QString& text) {
    // Keeps digits, "+", "-" and "." in their original order and drops everything else, so "+49
    // (0) 1.5" gives "+4901.5".
    QString out;
    for (const QChar c : text)
        if ((c >= QLatin1Char('0') && c <= QLatin1Char('9')) || c == QLatin1Char('+') ||
            c == QLatin1Char('-') || c == QLatin1Char('.'))
            out.append(c);
    return out;
}

bool IsIPv4Address(const QString& text) {
    const QStringList parts = text.split(QLatin1Char('.'));
    if (parts.size() != 4)
        return false;
    for (const QString& p : parts) {
        if (p.isEmpty() || p.size() > 3)
            return false;
        int v = 0;
        for (const QChar c : p) {
            if (c < QLatin1Char('0') || c > QLatin1Char('9'))
                return false;
            v = v * 10 + (c.unicode() - u'0');
        }
        if (v > 255)
            return false;
    }
    return true;
}

QString RandomString(int count, int classes) {
    // Unknown bits are masked off first, so a value with only unknown bits returns empty, the same
    // as zero.
    classes &= rsUpper | rsLower | rsDigits | rsSpecial;
    if (classes == 0 || count <= 0)
        return QString();
    static const QString lower = QStringLiteral("abcdefghijklmnopqrstuvwxyz");
    static const QString upper = QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZ");
    static const QString digits = QStringLiteral("0123456789");
    // Each of these characters, "°" and "ß" included, is a single UTF-16 unit, so the result's
    // QString length equals count.
    static const QString special = QStringLiteral("°!\"§$&/()=-+*?ß}{][@.,;:_~");
    // Choice 0 lower, 1 upper, 2 digit, 3 special, each drawn with equal chance.
    const int classOfChoice[4] = {rsLower, rsUpper, rsDigits, rsSpecial};
    const QString* setOfChoice[4] = {&lower, &upper, &digits, &special};
    QRandomGenerator* rng = QRandomGenerator::system();
    QString out;
    out.reserve(count);
    while (out.size() < count) {
        // A class is drawn uniformly from all four, and draws of a disallowed class are retried.
        // Each allowed class therefore gets an equal share whatever its set size, so a given digit
        // is likelier per character than a given letter.
        const int choice = static_cast<int>(rng->bounded(4u));
        if (!(classes & classOfChoice[choice]))
            continue;
        const QString& set = *setOfChoice[choice];
        out.append(set.at(static_cast<qsizetype>(rng->bounded(static_cast<quint32>(set.size())))));
    }
    return out;
}

QString PercentEncode(const QString& text) {
    if (text.isEmpty())
        return QString();
    // Encoding works on UTF-8 bytes and leaves only letters, digits and "-._~" as they are, so "ä
    // b" gives "%C3%A4%20b".
    return QString::fromLatin1(text.toUtf8().toPercentEncoding());
}

QString PercentDecode(const QString& text, bool plusAsSpace) {
    if (text.isEmpty())
        return QString();
    QByteArray in = text.toUtf8();
    QByteArray out;
    out.reserve(in.size());
    auto hex = [](char c) -> int {
        if (c >= '0' && c <= '9')
            return c - '0';
        if (c >= 'a' && c <= 'f')
            return c - 'a' + 10;
        if (c >= 'A' && c <= 'F')
            return c - 'A' + 10;
        return -1;
    };
    for (qsizetype i = 0; i < in.size(); ++i) {
        const char c = in.at(i);
        // A "%" is decoded only when two hex digits follow it; a short or malformed escape such as
        // "%4" or "%zz" is copied literally.
        if (c == '%' && i + 2 < in.size() && hex(in.at(i + 1)) >= 0 && hex(in.at(i + 2)) >= 0) {
            out.append(static_cast<char>(hex(in.at(i + 1)) * 16 + hex(in.at(i + 2))));
            i += 2;
        } else if (c == '+' && plusAsSpace) {
            out.append(' ');
        } else {
            out.append(c);
        }
    }
    // The decoded bytes are read as UTF-8, so "%C3%A4" gives "ä".
    return QString::fromUtf8(out);
}
