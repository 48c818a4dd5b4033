// OpenVPN quoting and the launcher's message formats.
#include "platform/linux/launcher/protocol/launcher_message.h"
#include "platform/linux/launcher/protocol/ovpn_quote.h"

#include <gtest/gtest.h>

using namespace ovpn;

namespace {

// Keeps only the token texts so a whole line compares as one QStringList.
QStringList texts(const QList<TToken>& tokens) {
    QStringList out;
    for (const TToken& t : tokens)
        out << t.text;
    return out;
}

struct TokCase {
    const char* line;
    std::vector<const char*> tokens; // empty + ok=false: refused
    bool ok;
};

class TokenizeTest : public ::testing::TestWithParam<TokCase> {};

// why holds the tokenizer's reason for a refusal and is printed on a mismatch.
TEST_P(TokenizeTest, FollowsOpenVpnRules) {
    const TokCase& c = GetParam();
    QString why;
    const auto tokens = TokenizeLine(QString::fromUtf8(c.line), TTokenizeOptions{}, &why);
    ASSERT_EQ(tokens.has_value(), c.ok) << c.line << " " << why.toStdString();
    if (!c.ok)
        return;
    QStringList expected;
    for (const char* t : c.tokens)
        expected << QString::fromUtf8(t);
    EXPECT_EQ(texts(*tokens), expected) << c.line;
}

// Double quotes group words and honour escapes, single quotes keep backslashes literal, and a
// backslash escapes a blank. '#' starts a comment only at a token start ("b#c" stays one token).
// Unknown escapes, open quotes and a trailing backslash are refused.
INSTANTIATE_TEST_SUITE_P(
    Lines, TokenizeTest,
    ::testing::Values(
        TokCase{"remote host 1194", {"remote", "host", "1194"}, true},
        TokCase{"  tls-cipher \"DEFAULT:@SECLEVEL=0\"  ", {"tls-cipher", "DEFAULT:@SECLEVEL=0"}, true},
        TokCase{"log-append \"\"", {"log-append", ""}, true},
        TokCase{"a \"b c\" 'd \\e' f\\ g", {"a", "b c", "d \\e", "f g"}, true},
        TokCase{"x \"q\\\"uote\\\\\"", {"x", "q\"uote\\"}, true},
        TokCase{"ca file # comment", {"ca", "file"}, true}, TokCase{"; whole line", {}, true},
        TokCase{"a b#c", {"a", "b#c"}, true}, TokCase{"bad \\n escape", {}, false},
        TokCase{"open \"quote", {}, false}, TokCase{"open 'quote", {}, false},
        TokCase{"trailing\\", {}, false}));

TEST(TokenizeTest, TokenLengthLimitAndComments) {
    const QString longToken(256, QLatin1Char('a'));
    // 256 characters are refused and 255 accepted, so 255 is the longest token.
    EXPECT_FALSE(TokenizeLine(QStringLiteral("x ") + longToken, TTokenizeOptions{}).has_value());
    EXPECT_TRUE(TokenizeLine(QStringLiteral("x ") + longToken.left(255), TTokenizeOptions{}).has_value());
    TTokenizeOptions strict;
    strict.allowComments = false;
    // With comments off, text after '#' is refused rather than dropped.
    EXPECT_FALSE(TokenizeLine(QStringLiteral("--remote h #--up x"), strict).has_value());
    EXPECT_FALSE(
        TokenizeLine(QString(QStringLiteral("a")) + QChar(0) + QStringLiteral("b"), TTokenizeOptions{})
            .has_value());
}

// Whatever a value holds, quoting gives it back as exactly one token.
TEST(QuoteTest, RoundTripsHostileValues) {
    const char* values[] = {"plain",         "with blank",   "quote\"inside",
                            "back\\slash\\", "--up /bin/sh", "'single'",
                            "#hash",         ";semi",        "",
                            "\\\"\\\"",      "tab\there",    "DEFAULT:@SECLEVEL=0",
                            "ünïcödé wert"};
    for (const char* v : values) {
        const QString value = QString::fromUtf8(v);
        // Both quoting functions are tried. Exactly three tokens, with "end" last, prove the value
        // neither split nor swallowed the following word.
        for (const auto& quoted : {QuoteArg(value), QuoteArgIfNeeded(value)}) {
            ASSERT_TRUE(quoted.has_value()) << v;
            const auto tokens = TokenizeLine(QStringLiteral("opt ") + *quoted + QStringLiteral(" end"),
                                             TTokenizeOptions{false, 0});
            ASSERT_TRUE(tokens.has_value()) << v;
            ASSERT_EQ(tokens->size(), 3) << v;
            EXPECT_EQ(tokens->at(1).text, value) << v;
            EXPECT_EQ(tokens->at(2).text, QStringLiteral("end")) << v;
        }
    }
    // A plain host name stays bare, while an empty value becomes "" so it still forms one token.
    EXPECT_EQ(QuoteArgIfNeeded(QStringLiteral("vpn.example.org")), QStringLiteral("vpn.example.org"));
    EXPECT_EQ(QuoteArgIfNeeded(QString()), QStringLiteral("\"\""));
    // CR, LF and NUL cannot be quoted, and both functions refuse them.
    for (const char* bad : {"a\nb", "a\rb"}) {
        EXPECT_FALSE(QuoteArg(QString::fromLatin1(bad)).has_value());
        EXPECT_FALSE(QuoteArgIfNeeded(QString::fromLatin1(bad)).has_value());
    }
    EXPECT_FALSE(QuoteArg(QString(QChar(0))).has_value());
}

// Builds expected bytes low byte first, two per character, the layout these launcher messages are
// compared against.
QByteArray utf16le(const QString& s) {
    QByteArray b;
    for (const QChar c : s) {
        b.append(static_cast<char>(c.unicode() & 0xFF));
        b.append(static_cast<char>(c.unicode() >> 8));
    }
    return b;
}

TEST(LauncherMessageTest, StartupMessageBytes) {
    TStartupMessage m{QStringLiteral("/d/ovpn/config"), QStringLiteral("--config a.ovpn"),
                      QStringLiteral("Pw1")};
    const QByteArray bytes = EncodeStartupMessage(m);
    QString expected = QStringLiteral("/d/ovpn/config");
    expected += QChar(0);
    expected += QStringLiteral("--config a.ovpn");
    expected += QChar(0);
    expected += QStringLiteral("Pw1");
    expected += QChar(0x0A);
    expected += QChar(0);
    EXPECT_EQ(bytes, utf16le(expected));
    EXPECT_EQ(bytes.size(), expected.size() * 2);

    // Decoding the encoded bytes must give back all three fields unchanged.
    const auto back = DecodeLauncherRequest(bytes);
    ASSERT_TRUE(back.has_value());
    EXPECT_EQ(back->kind, TLauncherRequestKind::Startup);
    EXPECT_EQ(back->startup.workingFolder, m.workingFolder);
    EXPECT_EQ(back->startup.options, m.options);
    EXPECT_EQ(back->startup.stdinText, m.stdinText);
}

TEST(LauncherMessageTest, MalformedRequestsAreRefused) {
    auto msg = [](std::initializer_list<QString> parts) {
        QString s;
        for (const QString& p : parts)
            s += p;
        return utf16le(s);
    };
    const QString nul(QChar(0));
    const QString lf(QChar(0x0A));
    const QByteArray good =
        msg({QStringLiteral("/w"), nul, QStringLiteral("--x"), nul, QStringLiteral("pw"), lf, nul});
    ASSERT_TRUE(DecodeLauncherRequest(good).has_value());
    // Each case differs from good in a single way. The unlabelled one adds text after the final
    // NUL.
    const QByteArray cases[] = {
        good.left(good.size() - 1),                                                              // odd length
        msg({QStringLiteral("/w"), nul, QStringLiteral("--x"), nul, QStringLiteral("pw"), nul}), // no LF
        msg({QStringLiteral("/w"), nul, QStringLiteral("--x"), nul, QStringLiteral("p"), lf,
             QStringLiteral("w"), lf, nul}), // two-line stdin
        msg({QStringLiteral("/w"), nul, QStringLiteral("--x"), nul, nul, QStringLiteral("pw"), lf,
             nul}), // extra NUL
        msg({QStringLiteral("/w"), nul, QStringLiteral("--x"), nul, QStringLiteral("pw"), lf, nul,
             QStringLiteral("x")}),
        QByteArray("\x00\xD8\x41\x00", 4), // lone surrogate
        QByteArray(),
    };
    for (const QByteArray& c : cases)
        EXPECT_FALSE(DecodeLauncherRequest(c).has_value()) << c.toHex().toStdString();
}

TEST(LauncherMessageTest, KillRequestIsDistinct) {
    const QByteArray k = EncodeKillRequest(4711);
    const auto r = DecodeLauncherRequest(k);
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(r->kind, TLauncherRequestKind::Kill);
    EXPECT_EQ(r->killPid, 4711);
    // A hand-built kill-like request carrying the PID text "-5" must be refused.
    QString bad;
    bad += QChar(1);
    bad += QStringLiteral("kill");
    bad += QChar(0);
    bad += QStringLiteral("-5");
    bad += QChar(0);
    EXPECT_FALSE(DecodeLauncherRequest(utf16le(bad)).has_value());
}

TEST(LauncherMessageTest, ReplyParsing) {
    // Zero in 0x notation, PID 0x1A -> "26".
    TLauncherReply r = ParseLauncherReply(utf16le(QStringLiteral("0x00000000\n0x1A\nstarted\n")));
    EXPECT_EQ(r.status, 0);
    ASSERT_TRUE(r.pid.has_value());
    EXPECT_EQ(*r.pid, 26);
    EXPECT_EQ(r.description, QStringLiteral("started"));

    r = ParseLauncherReply(
        utf16le(QStringLiteral("0x20000002\noption --up is not allowed\nstart refused\n")));
    EXPECT_EQ(r.status, 0x20000002);
    EXPECT_EQ(r.second, QStringLiteral("option --up is not allowed"));

    r = ParseLauncherReply(utf16le(QStringLiteral("1450\nerror text\n")));
    EXPECT_EQ(r.status, 1450);

    r = ParseLauncherReply(utf16le(QStringLiteral("garbage\nx\n")));
    EXPECT_EQ(r.status, -1);
    EXPECT_FALSE(ParseLauncherReply(QByteArray()).pid.has_value());

    // The launcher's own encoder round-trips and stays within the read size.
    const QByteArray enc = EncodeReply(0x20000004, QString(3000, QLatin1Char('x')), QStringLiteral("d"));
    // Even with a 3000-character second line, the encoded reply fits kMaxReplyBytes and its status
    // survives parsing.
    EXPECT_LE(enc.size(), kMaxReplyBytes);
    r = ParseLauncherReply(enc);
    EXPECT_EQ(r.status, 0x20000004);
    // A newline inside the description comes back as a blank, so "a\nb" cannot add a reply line.
    EXPECT_EQ(ParseLauncherReply(EncodeReply(0, QStringLiteral("0x1A"), QStringLiteral("a\nb"))).description,
              QStringLiteral("a b"));
}

} // namespace
