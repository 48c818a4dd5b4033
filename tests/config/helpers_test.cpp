/*
 * Checks the text scrambling used for stored secrets, the small text helpers (digit filtering,
 * IPv4 check, random strings, percent coding) and how the installation settings are found. The
 * scramble tests pin the three-digit form and the marked UTF-8 form against fixed stored values,
 * so a change to either encoding fails a test. InstallationTest points the platform layer at a
 * temporary system root in SetUp and clears it in TearDown, so registry and data paths resolve
 * inside throwaway folders. Each installation test writes the files it needs with write(), which
 * also creates missing folders.
 */
#include "client/config/U_parameter.h"
#include "platform/registry.h"

#include <QDir>
#include <QFile>
#include <QSet>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

// The default key as a QString; most tests scramble with it so their stored values match what the
// program writes by default.
const QString key = QString::fromUtf8(kDefaultScrambleKey);

TEST(ScrambleTest, ThreeDigitsPerCharacterWithLeadingZeros) {
    // The length is pinned because the texts below cover lengths below, equal to and past the
    // key's, up to 35 characters for key + key + "x".
    EXPECT_EQ(key.size(), 17);
    // Every text here stays within Latin-1 (é is U+00E9), so each must take the three-digit form
    // with no marker.
    const QString texts[] = {QStringLiteral("a"), QStringLiteral("secret password 123"),
                             QString::fromUtf8("K\xC3\xA9"), key, key + key + QStringLiteral("x")};
    for (const QString& t : texts) {
        const QString s = ScrambleText(t, key);
        // Exactly three digits per UTF-16 unit; for example "secret password 123" has 19
        // characters and must give 57 digits.
        EXPECT_EQ(s.size(), 3 * t.size()) << t.toStdString();
        EXPECT_EQ(UnscrambleText(s, key), t) << t.toStdString();
    }
    // The key's own first character combines to 0 and is written "000".
    EXPECT_EQ(ScrambleText(key.left(1), key), QStringLiteral("000"));
    // 'A' (65) and 'B' (66) combine to 3, which is padded to three digits; the next line reverses
    // it.
    EXPECT_EQ(ScrambleText(QStringLiteral("A"), QStringLiteral("B")), QStringLiteral("003"));
    EXPECT_EQ(UnscrambleText(QStringLiteral("003"), QStringLiteral("B")), QStringLiteral("A"));
}

// Values stored by older versions (three digits per character) read as before,
// and the same texts are still written in that form, so older versions can read
// what this one saves.
TEST(ScrambleTest, StoredValuesOfTheThreeDigitFormStayAsTheyWere) {
    // Each pair fixes the exact stored text, so both directions are checked: reading the stored
    // form, and writing the clear text back to the same digits.
    const struct {
        const char16_t* clear;
        const char* stored;
    } cases[] = {
        {u"secret", "056019084081021056"},
        {u"p\u00E4ss", "059146068080"},
        {u"Gr\u00FC\u00DFe 100%", "012004203252021108064002017127"},
        {u"\u00FF\u00E9\u00E0 ~;=#", "180159215003014119076017"},
        {u"Kv7#pLq2!Zr9m\u00E9Xw4!", "000000000000000000000000000000000000000000000000000106"},
    };
    for (const auto& c : cases) {
        const QString clear = QString::fromUtf16(c.clear);
        EXPECT_EQ(UnscrambleText(QLatin1String(c.stored), key), clear) << c.stored;
        EXPECT_EQ(ScrambleText(clear, key), QLatin1String(c.stored)) << c.stored;
    }
}

// Texts with characters whose combined code needs four or more digits.
TEST(ScrambleTest, TextsBeyondLatin1ReadBackUnchanged) {
    // Each text holds at least one character above U+00FF, which three digits cannot always hold,
    // so the marked form is expected.
    const char16_t* texts[] = {
        u"\u20AC",                                           // euro sign
        u"ok\u20AC100",                                      // ASCII around it
        u"\u041F\u0430\u0440\u043E\u043B\u044C",             // Cyrillic
        u"\u5BC6\u7801\u30D1\u30B9",                         // CJK
        u"\U0001F511 key \U0001F600",                        // emoji (surrogate pairs)
        u"Kv7#pLq2!Zr9m\u00E9Xw4\u20AC-longer than the key", // past the key's length
        u"\uFEFF",                                           // a byte order mark alone
        u"\uFEFF\uFEFFpw",                                   // ... leading, twice
    };
    for (const char16_t* t : texts) {
        const QString clear = QStringView(t).toString(); // keeps a leading U+FEFF
        const QString stored = ScrambleText(clear, key);
        EXPECT_TRUE(stored.startsWith(QLatin1String(kScrambleUtf8Marker))) << stored.toStdString();
        // The clear text must not survive verbatim inside the stored value.
        EXPECT_FALSE(stored.contains(clear));
        EXPECT_EQ(UnscrambleText(stored, key), clear) << stored.toStdString();
    }
    // The euro sign is three UTF-8 bytes, so the marker is followed by nine digits, three per
    // byte.
    EXPECT_EQ(ScrambleText(QStringLiteral("\u20AC"), key), QStringLiteral("utf8:169244155"));
}

TEST(ScrambleTest, DamagedValuesReadAsEmpty) {
    // Each entry breaks one rule: a digit count that is not a multiple of three, a non-digit, a
    // sign or a space, nothing after the marker, a byte value over 255, a UTF-8 sequence cut
    // short, or a marker with the wrong case or separator.
    const char* damaged[] = {"",
                             "1234567890",
                             "12",
                             "12a",
                             "-12",
                             " 12",
                             "003003+03",
                             "utf8:",
                             "utf8:16924415",
                             "utf8:256",
                             "utf8:16924415x",
                             "utf8:169", // a lone lead byte
                             "UTF8:169244155",
                             "utf8 169244155"};
    for (const char* d : damaged)
        EXPECT_EQ(UnscrambleText(QLatin1String(d), key), QString()) << d;
    // An empty text, or an empty key in either direction, gives an empty result.
    EXPECT_EQ(ScrambleText(QString(), key), QString());
    EXPECT_EQ(ScrambleText(QStringLiteral("x"), QString()), QString());
    EXPECT_EQ(UnscrambleText(QStringLiteral("123"), QString()), QString());
}

TEST(TextHelpersTest, DigitsOnlyAndIPv4) {
    // Letters are dropped, while '+', '-' and '.' are kept along with the digits, as the second
    // case shows.
    EXPECT_EQ(DigitsOnly(QStringLiteral("COM12")), QStringLiteral("12"));
    EXPECT_EQ(DigitsOnly(QStringLiteral("a+1-2.3b")), QStringLiteral("+1-2.3"));
    EXPECT_EQ(DigitsOnly(QString()), QString());

    // Rejected forms include a part over 255, too few or too many parts, an empty part,
    // surrounding spaces, a leading sign and a part of four digits.
    const std::pair<const char*, bool> cases[] = {
        {"192.168.0.1", true}, {"0.0.0.0", true},    {"255.255.255.255", true}, {"256.1.1.1", false},
        {"1.2.3", false},      {"1.2.3.4.5", false}, {"1..3.4", false},         {"a.b.c.d", false},
        {" 1.2.3.4", false},   {"1.2.3.4 ", false},  {"0001.2.3.4", false},     {"+1.2.3.4", false},
        {"", false},
    };
    for (const auto& [text, ok] : cases)
        EXPECT_EQ(IsIPv4Address(QLatin1String(text)), ok) << text;
}

TEST(TextHelpersTest, RandomStringDrawsOnlyFromTheChosenClasses) {
    const QString upper = QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZ");
    const QString lower = QStringLiteral("abcdefghijklmnopqrstuvwxyz");
    const QString digits = QStringLiteral("0123456789");
    // °, § and ß are one UTF-16 unit each, so this set has 26 characters.
    const QString special = QStringLiteral("°!\"§$&/()=-+*?ß}{][@.,;:_~");
    ASSERT_EQ(special.size(), 26);
    // Classes are bit flags joined with |; 16 selects no class, so with rsSpecial it must change
    // nothing.
    const std::pair<int, QString> cases[] = {
        {rsUpper, upper},
        {rsLower | rsDigits, lower + digits},
        {rsUpper | rsLower | rsDigits, upper + lower + digits},
        {rsSpecial, special},
        {rsSpecial | 16, special},
    };
    for (const auto& [classes, allowed] : cases) {
        const QString s = RandomString(400, classes);
        ASSERT_EQ(s.size(), 400) << classes;
        QSet<QChar> seen;
        for (const QChar c : s) {
            EXPECT_TRUE(allowed.contains(c)) << classes;
            seen.insert(c);
        }
        // With 400 draws, seeing more than half of the allowed characters, for example over 13 of
        // the 26 upper-case letters, rules out output stuck on a few values.
        EXPECT_GT(seen.size(), allowed.size() / 2) << classes; // not one repeated character
    }
    // No class, an unknown class, and a zero or negative length all give empty text.
    EXPECT_EQ(RandomString(12, 0), QString());
    EXPECT_EQ(RandomString(12, 16), QString()); // no known class: empty, no endless loop
    EXPECT_EQ(RandomString(0, rsUpper), QString());
    EXPECT_EQ(RandomString(-3, rsUpper), QString());
    EXPECT_NE(RandomString(12, 7), RandomString(12, 7));
}

TEST(TextHelpersTest, PercentCoding) {
    EXPECT_EQ(PercentEncode(QString()), QString());
    // Letters, digits and - _ . ~ pass through; every other character becomes %XX in upper-case
    // hex, a non-ASCII one through its UTF-8 bytes (é is C3 A9).
    EXPECT_EQ(PercentEncode(QStringLiteral("a-b_c.d~e")), QStringLiteral("a-b_c.d~e"));
    EXPECT_EQ(PercentEncode(QStringLiteral("p&w=1 2+?/")), QStringLiteral("p%26w%3D1%202%2B%3F%2F"));
    EXPECT_EQ(PercentEncode(QString::fromUtf8("\xC3\xA9")), QStringLiteral("%C3%A9"));

    // The middle field says whether '+' decodes to a space; hex digits may be lower case, and a
    // '%' without two hex digits after it is kept as it stands.
    const std::tuple<const char*, bool, const char*> cases[] = {
        {"", true, ""},
        {"a%20b+c", true, "a b c"},
        {"a%20b+c", false, "a b+c"},
        {"%C3%a9", true, "\xC3\xA9"},
        {"100%", true, "100%"},
        {"%zz%4", true, "%zz%4"},
        {"u%40acc", true, "u@acc"},
    };
    for (const auto& [in, plus, out] : cases)
        EXPECT_EQ(PercentDecode(QString::fromUtf8(in), plus), QString::fromUtf8(out)) << in;
    const QString round = QString::fromUtf8("pä ss&%+word");
    // '+', '%' and 'ä' are all encoded, so decoding gives back the original text.
    EXPECT_EQ(PercentDecode(PercentEncode(round)), round);
}

// application.inc and the registry value of the installation mode.
class InstallationTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Both temporary folders must exist; once the root is set, system paths resolve below
        // root_.
        ASSERT_TRUE(root_.isValid() && program_.isValid());
        platform::SetSystemRootForTesting(root_.path());
    }
    // Clears the override from SetUp so it does not carry into later tests.
    void TearDown() override { platform::SetSystemRootForTesting(QString()); }
    void write(const QString& path, const QByteArray& text) {
        // Parent folders come first, since the registry file lies several levels below root_.
        QDir().mkpath(QFileInfo(path).absolutePath());
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(text);
    }
    QTemporaryDir root_;
    QTemporaryDir program_;
};

TEST_F(InstallationTest, ApplicationIncSettingsAndTheirDefaults) {
    // No application.inc exists yet, so every field takes its built-in default.
    TApplicationInc a = ReadApplicationInc(program_.path());
    EXPECT_EQ(a.Path, QStringLiteral("\\Quenlar\\Dravik"));
    EXPECT_EQ(a.ScrambleKey, key);
    EXPECT_TRUE(a.GoogleApiKey.isEmpty());

    // Section and key are written in lower case here, while the later file uses "[SYSTEM]" and
    // "Path"; both are read, so these names match regardless of case.
    write(program_.filePath(QStringLiteral("application.inc")),
          "[system]\npath=\\Other\\Place\nScrambleKey=\nGoogleApiKey=k1\n");
    a = ReadApplicationInc(program_.path());
    EXPECT_EQ(a.Path, QStringLiteral("\\Other\\Place"));
    EXPECT_EQ(a.ScrambleKey, key); // an empty key keeps the default
    EXPECT_EQ(a.GoogleApiKey, QStringLiteral("k1"));
    EXPECT_EQ(ReadInstalledPath(program_.path()), QStringLiteral("\\Other\\Place"));
}

TEST_F(InstallationTest, InstalledModeFromTheRegistryValue) {
    const QString reg = QStringLiteral("\\SOFTWARE\\Quenlar\\Dravik");
    QString error;
    // No registry file exists below the root yet, so the mode is empty and the error begins with a
    // fixed message and code 6.
    EXPECT_EQ(GetInstalledMode(reg, &error), QString());
    EXPECT_TRUE(error.startsWith(QStringLiteral("Could not open the Registry (6).\r\n")));

    const QString ini = root_.path() + QStringLiteral("/etc/quenlar/dravik/registry.ini");
    // A missing key gives an empty mode, while an empty value reads as "all".
    const std::pair<QByteArray, QString> cases[] = {
        {"[values]\n", QString()},
        {"[values]\ninstalled_mode=\n", QStringLiteral("all")},
        {"[values]\ninstalled_mode=all\n", QStringLiteral("all")},
        {"[values]\ninstalled_mode=me\n", QStringLiteral("me")},
    };
    for (const auto& [text, mode] : cases) {
        write(ini, text);
        error.clear();
        EXPECT_EQ(GetInstalledMode(reg, &error), mode) << text.constData();
        EXPECT_TRUE(error.isEmpty());
    }

    // InitInstallation ties it together: RegPath is \SOFTWARE plus the Path, the mode comes from
    // the registry file, and the data folder lies under var/lib with the path's backslashes turned
    // into folder separators.
    write(program_.filePath(QStringLiteral("application.inc")), "[SYSTEM]\nPath=\\Quenlar\\Dravik\n");
    write(ini, "[values]\ninstalled_mode=\n");
    tGlobal g;
    InitInstallation(g, program_.path());
    EXPECT_EQ(g.RegPath, QStringLiteral("\\SOFTWARE\\Quenlar\\Dravik"));
    EXPECT_EQ(g.InstalledMode, QStringLiteral("all"));
    EXPECT_EQ(g.ApplicationDataPath, root_.path() + QStringLiteral("/var/lib/Quenlar/Dravik"));
}

} // namespace
