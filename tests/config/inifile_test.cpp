/*
 * Checks TIniFile, an INI document kept as its raw bytes so that reads and writes touch only the
 * lines they must. Parse loads text and Text gives it back, while the Read, Write and Delete calls
 * all work on that one held document; LoadFromFile and SaveToFile add the file access. The tests
 * pin byte-exact output, names that match regardless of case with the first match winning, typed
 * reads that fall back to a default, non-UTF-8 bytes kept through edits, values that cannot add
 * lines, and owner-only file permissions.
 */
#include "client/config/U_inifile.h"

#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

// Builds a document from raw bytes; Parse's result is ignored, since the tests only compare
// contents.
TIniFile parsed(const QByteArray& text) {
    TIniFile ini;
    ini.Parse(text);
    return ini;
}

TEST(IniFileTest, UnchangedDocumentIsWrittenBackByteForByte) {
    // Covers empty text, no final newline, CRLF and mixed endings, a UTF-8 byte order mark, lines
    // that are neither header nor key, a key with no name, an unclosed header, a spaced header and
    // invalid UTF-8; none of it may change.
    const QByteArray texts[] = {
        "",
        "[GENERAL]\nport=1\n",
        "; head comment\n\n[A]\r\nk = v \r\n# other\r\nnot a key line\r\n[B]\r\nx=1",
        "\xEF\xBB\xBF[S]\nk=\xC3\xA9\n",
        "garbage before\n=no name\n[unclosed\n[ S ]\n  spaced  =  value with = sign  \n",
        "; caf\xE9 (Latin-1)\r\n[B\xFCro]\r\nk\xE4y=v\xE4l\r\nbad=\xC3\x28 \x80 \xC0\xAF \xED\xA0\x80 "
        "\xF0\x9F",
    };
    for (const QByteArray& t : texts)
        EXPECT_EQ(parsed(t).Text(), t) << t.constData();
}

TEST(IniFileTest, NamesCompareCaseInsensitivelyAndTheFirstWins) {
    // "Key = one" also shows that spaces around '=' are trimmed from both name and value.
    const TIniFile ini = parsed("k=outside\n[General]\nKey = one\nkey=two\n[GENERAL]\nother=3\n");
    EXPECT_EQ(ini.ReadString(QStringLiteral("general"), QStringLiteral("KEY"), QString()),
              QStringLiteral("one"));
    // Only the first section of a name is searched; keys before any section are
    // in none.
    EXPECT_FALSE(ini.ValueExists(QStringLiteral("GENERAL"), QStringLiteral("other")));
    EXPECT_FALSE(ini.ValueExists(QString(), QStringLiteral("k")));
    // Sections and Keys still list every copy, in file order and with the case as written.
    EXPECT_EQ(ini.Sections(), (QStringList{QStringLiteral("General"), QStringLiteral("GENERAL")}));
    EXPECT_EQ(ini.Keys(QStringLiteral("general")),
              (QStringList{QStringLiteral("Key"), QStringLiteral("key")}));
}

TEST(IniFileTest, TypedReadsFallBackToTheDefault) {
    // '+3' is accepted while '4x' and an empty value fall back; for booleans any non-zero integer
    // is true and 'bad' gives the default; floats accept a comma as the decimal separator.
    const TIniFile ini = parsed("[S]\ni=42\nneg=-7\nplus=+3\nbad=4x\nempty=\nt=1\nf=0\nb2=2\n"
                                "f1=0.25\nf2=0,5\nf3=abc\n");
    const QString s = QStringLiteral("S");
    EXPECT_EQ(ini.ReadInteger(s, QStringLiteral("i"), 9), 42);
    EXPECT_EQ(ini.ReadInteger(s, QStringLiteral("neg"), 9), -7);
    EXPECT_EQ(ini.ReadInteger(s, QStringLiteral("plus"), 9), 3);
    EXPECT_EQ(ini.ReadInteger(s, QStringLiteral("bad"), 9), 9);
    EXPECT_EQ(ini.ReadInteger(s, QStringLiteral("empty"), 9), 9);
    EXPECT_EQ(ini.ReadInteger(s, QStringLiteral("missing"), 9), 9);
    EXPECT_TRUE(ini.ReadBool(s, QStringLiteral("t"), false));
    EXPECT_FALSE(ini.ReadBool(s, QStringLiteral("f"), true));
    EXPECT_TRUE(ini.ReadBool(s, QStringLiteral("b2"), false));
    EXPECT_TRUE(ini.ReadBool(s, QStringLiteral("bad"), true));
    EXPECT_DOUBLE_EQ(ini.ReadFloat(s, QStringLiteral("f1"), 1.0), 0.25);
    EXPECT_DOUBLE_EQ(ini.ReadFloat(s, QStringLiteral("f2"), 1.0), 0.5);
    EXPECT_DOUBLE_EQ(ini.ReadFloat(s, QStringLiteral("f3"), 1.0), 1.0);
}

TEST(IniFileTest, WritesChangeInPlaceAppendAfterTheLastKeyAndKeepEverythingElse) {
    // The edits check four rules: a change in place keeps the CRLF ending; a new key in [GENERAL]
    // goes right after its last key 'unknown', before the comment and blank line; a new section
    // goes at the end; deleting the only key of [SERVER0] leaves its header.
    TIniFile ini = parsed("; top\r\n[GENERAL]\r\nport=1\r\nunknown=keep\r\n; trailing comment\r\n\r\n"
                          "[SERVER0]\r\nname=x\r\n");
    ini.WriteInteger(QStringLiteral("general"), QStringLiteral("PORT"), 2);
    ini.WriteString(QStringLiteral("GENERAL"), QStringLiteral("proxy_name"), QStringLiteral("p"));
    ini.WriteString(QStringLiteral("SERVER5"), QStringLiteral("name"), QStringLiteral("five"));
    ini.DeleteKey(QStringLiteral("server0"), QStringLiteral("NAME"));
    EXPECT_EQ(ini.Text(), QByteArray("; top\r\n[GENERAL]\r\nport=2\r\nunknown=keep\r\nproxy_name=p\r\n"
                                     "; trailing comment\r\n\r\n[SERVER0]\r\n[SERVER5]\r\nname=five\r\n"));
}

// Duplicates are legal in a hand-edited file: every copy in the first section of
// that name goes, a later section with the same name keeps its own.
TEST(IniFileTest, DeleteKeyRemovesEveryCopyInTheFirstMatchingSectionOnly) {
    // Both 'k' and 'K' in [A] go while 'x' between them stays; [B] and the later [a] keep theirs.
    TIniFile ini = parsed("[A]\nk=1\nx=2\nK=3\n[B]\nk=4\n[a]\nk=5\n");
    ini.DeleteKey(QStringLiteral("a"), QStringLiteral("k"));
    EXPECT_EQ(ini.Text(), QByteArray("[A]\nx=2\n[B]\nk=4\n[a]\nk=5\n"));
    // Deleting from a section that does not exist changes nothing.
    ini.DeleteKey(QStringLiteral("missing"), QStringLiteral("k"));
    EXPECT_EQ(ini.Text(), QByteArray("[A]\nx=2\n[B]\nk=4\n[a]\nk=5\n"));
}

// Bytes that are not UTF-8 (a file from a legacy code page, or damaged) stay in
// every line the program does not change; such lines read as Latin-1.
TEST(IniFileTest, LinesThatAreNotUtf8KeepTheirBytesWhenOtherValuesChange) {
    // The bytes like \xFC are Latin-1 and invalid as UTF-8; the literal is split so \xDF does not
    // take the following 'e' as another hex digit.
    const QByteArray head = "; Gr\xFC\xDF"
                            "e aus K\xF6ln\n[GENERAL]\nport=1\nZ\xE4hler=\xB5s \xA9\n";
    // The 'cut' value ends in a UTF-8 sequence cut short, which must also survive.
    const QByteArray tail = "; ende \xFF\n[Stra\xDF\x65]\nname=M\xFCller\ncut=\xE2\x82\n";
    TIniFile ini = parsed(head + tail);
    // Lookups use the Latin-1 reading of those bytes, so \xE4 in the key name matches ä.
    EXPECT_EQ(ini.ReadString(QStringLiteral("GENERAL"), QStringLiteral("Z\u00E4hler"), QString()),
              QStringLiteral("\u00B5s \u00A9"));
    EXPECT_EQ(ini.ReadString(QStringLiteral("Stra\u00DFe"), QStringLiteral("name"), QString()),
              QStringLiteral("M\u00FCller"));

    ini.WriteInteger(QStringLiteral("GENERAL"), QStringLiteral("port"), 2);
    ini.WriteString(QStringLiteral("GENERAL"), QStringLiteral("proxy_name"), QStringLiteral("\u20AC-proxy"));
    // Writing the value a line already holds leaves its bytes alone.
    ini.WriteString(QStringLiteral("Stra\u00DFe"), QStringLiteral("name"), QStringLiteral("M\u00FCller"));
    // Only the port line changes in place, and proxy_name is added after the Zähler line in UTF-8
    // (the euro as E2 82 AC); the tail, including the rewritten name line, keeps its Latin-1
    // bytes.
    EXPECT_EQ(ini.Text(), QByteArray("; Gr\xFC\xDF"
                                     "e aus K\xF6ln\n[GENERAL]\nport=2\nZ\xE4hler=\xB5s \xA9\n"
                                     "proxy_name=\xE2\x82\xAC-proxy\n") +
                              tail);
}

TEST(IniFileTest, AValueCannotAddLinesToTheFile) {
    TIniFile ini;
    // CR and LF in a value would start new lines; the expected read-back shows each one becomes a
    // space, two for the CR LF and one for the bare LF.
    ini.WriteString(QStringLiteral("S"), QStringLiteral("k"), QStringLiteral("a\r\n[EVIL]\nx=1"));
    EXPECT_EQ(ini.Sections(), QStringList{QStringLiteral("S")});
    TIniFile back = parsed(ini.Text());
    EXPECT_EQ(back.Sections(), QStringList{QStringLiteral("S")});
    EXPECT_EQ(back.ReadString(QStringLiteral("S"), QStringLiteral("k"), QString()),
              QStringLiteral("a  [EVIL] x=1"));
}

TEST(IniFileTest, FilesAreWrittenPrivatelyAndMissingOnesReadAsEmpty) {
    QTemporaryDir dir;
    // The 'sub' folder does not exist, so saving must create it.
    const QString file = dir.filePath(QStringLiteral("sub/Dravik.INI"));
    TIniFile ini;
    // A missing file loads as an empty document and still reports success.
    EXPECT_TRUE(ini.LoadFromFile(file));
    EXPECT_TRUE(ini.Text().isEmpty());
    ini.WriteString(QStringLiteral("GENERAL"), QStringLiteral("k"), QStringLiteral("v"));
    ASSERT_TRUE(ini.SaveToFile(file));
    // Only read and write for the owner; no group or other bits.
    EXPECT_EQ(QFileInfo(file).permissions(), QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                                 QFileDevice::ReadUser | QFileDevice::WriteUser);
    TIniFile back;
    ASSERT_TRUE(back.LoadFromFile(file));
    EXPECT_EQ(back.ReadString(QStringLiteral("general"), QStringLiteral("K"), QString()),
              QStringLiteral("v"));

    // A folder in place of the file cannot be read.
    EXPECT_FALSE(back.LoadFromFile(dir.path()));
}

} // namespace
