// Portal request encoding and the answer split.
#include "client/vpn/portal_request.h"

#include <QUrlQuery>
#include <gtest/gtest.h>

using namespace ovpn;

namespace {

// Per the expected strings, blanks become %20, while '@', '/' and parentheses stay literal.
TEST(PortalRequestTest, CommandsAndBlanks) {
    EXPECT_EQ(GetInfoCommand(QStringLiteral("max mustermann@acme")),
              QStringLiteral("getinfo.php?user=max%20mustermann@acme&extrainfo=1"));
    EXPECT_EQ(DeviceInfoCommand(QStringLiteral("u@a")), QStringLiteral("getinfo.php?user=u@a&info=device"));
    EXPECT_EQ(LANRoutesInfoCommand(QStringLiteral("u@a")),
              QStringLiteral("getinfo.php?user=u@a&info=device_lanroutes"));
    EXPECT_EQ(DeviceUSBInfoCommand(QStringLiteral("u@a")),
              QStringLiteral("getinfo.php?user=u@a&info=device_usb"));
    EXPECT_EQ(
        SetInfoCommand(QStringLiteral("u@a"), QStringLiteral("3.9.10"),
                       QStringLiteral("Linux Debian GNU/Linux 12 (bookworm) 6.1.0")),
        QStringLiteral(
            "setinfo.php?user=u@a&version=3.9.10&os=Linux%20Debian%20GNU/Linux%2012%20(bookworm)%206.1.0"));
    // Re-encoding a built command fixes only the blank. The '&' and '=' stay as separators.
    EXPECT_EQ(EncodeRequestCommand(QStringLiteral("getinfo.php?user=a b&x=1")),
              QStringLiteral("getinfo.php?user=a%20b&x=1"));
}

// A value cannot add a parameter or break the request line.
TEST(PortalRequestTest, ValuesCannotAddParameters) {
    // Each value holds a query separator, a fragment mark, a percent or plus sign, CR LF,
    // non-ASCII text or URL-unsafe punctuation.
    const char* hostile[] = {"a&admin=1", "a=b",          "a#frag", "a?x",          "a%26b",
                             "a+b",       "a\r\nHost: x", "ä ö",    "a\"<>\\^`{|}b"};
    for (const char* v : hostile) {
        const QString value = QString::fromUtf8(v);
        const QString cmd = SetInfoCommand(value, QStringLiteral("1"), QStringLiteral("os"));
        // Every character must be printable ASCII, so no blank, control character or raw non-ASCII
        // survives into the request line.
        for (const QChar c : cmd)
            ASSERT_TRUE(c.unicode() > 0x20 && c.unicode() < 0x7F) << v;
        EXPECT_FALSE(cmd.contains(QLatin1Char('#'))) << v;
        // The query after the first '?' must keep exactly three items (user, version, os), and
        // user must decode back to the original value.
        const QUrlQuery q(cmd.mid(cmd.indexOf(QLatin1Char('?')) + 1));
        EXPECT_EQ(q.queryItems().size(), 3) << v;
        EXPECT_EQ(q.queryItemValue(QStringLiteral("user"), QUrl::FullyDecoded), value) << v;
    }
}

TEST(PortalRequestTest, AnswerSplit) {
    // ret is preset so each case can show whether SplitPortalAnswer overwrote it.
    QString ret = QStringLiteral("unchanged");
    // Status 1, a colon, a text and CR LF: the text followed by a CR.
    EXPECT_EQ(SplitPortalAnswer(QStringLiteral("1:hello\r\n"), ret), 1);
    EXPECT_EQ(ret, QStringLiteral("hello\r"));
    // No colon: -255, the answer without its last character.
    EXPECT_EQ(SplitPortalAnswer(QStringLiteral("garbage\r\n"), ret), -255);
    EXPECT_EQ(ret, QStringLiteral("garbage\r"));
    // Shorter than two characters.
    ret = QStringLiteral("keep");
    EXPECT_EQ(SplitPortalAnswer(QStringLiteral("1"), ret), -255);
    // An answer too short to split leaves ret as it was.
    EXPECT_EQ(ret, QStringLiteral("keep"));
    // An empty payload leaves the whole answer.
    EXPECT_EQ(SplitPortalAnswer(QStringLiteral("-3:\n"), ret), -3);
    EXPECT_EQ(ret, QStringLiteral("-3:\n"));
    EXPECT_EQ(SplitPortalAnswer(QStringLiteral("0:a:b\r\n"), ret), 0);
    // Only the first colon splits, so later colons stay in the text.
    EXPECT_EQ(ret, QStringLiteral("a:b\r"));
    // A status that is not a number gives -255.
    EXPECT_EQ(SplitPortalAnswer(QStringLiteral("x1:a\r\n"), ret), -255);
}

TEST(PortalRequestTest, BodyAsLines) {
    // Line ends become CR LF and a final line gets one added. An empty body stays empty.
    EXPECT_EQ(BodyAsLines("1:a\nb"), QStringLiteral("1:a\r\nb\r\n"));
    EXPECT_EQ(BodyAsLines("1:a\r\n"), QStringLiteral("1:a\r\n"));
    EXPECT_EQ(BodyAsLines("a\rb\r\n\r\n"), QStringLiteral("a\r\nb\r\n\r\n"));
    EXPECT_EQ(BodyAsLines(""), QString());
    // The body is read as UTF-8 by default, and a given charset such as iso-8859-1 overrides that.
    EXPECT_EQ(BodyAsLines("\xC3\xA4"), QStringLiteral("\u00E4\r\n"));
    EXPECT_EQ(BodyAsLines("\xE4", "iso-8859-1"), QStringLiteral("\u00E4\r\n"));
    // CharsetOf returns the charset with its quotes removed, and an empty array when the type
    // names none.
    EXPECT_EQ(CharsetOf("text/plain; charset=\"ISO-8859-1\""), QByteArray("ISO-8859-1"));
    EXPECT_EQ(CharsetOf("text/plain"), QByteArray());
}

} // namespace
