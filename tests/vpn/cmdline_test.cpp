// The OpenVPN command line, console credentials and the service's replies.
#include "client/vpn/mgmt_commands.h"
#include "client/vpn/mgmt_password.h"
#include "client/vpn/ovpn_cmdline.h"
#include "platform/linux/launcher/protocol/ovpn_quote.h"
#include "service/host/protocol/velnorserv_protocol.h"

#include <QSet>
#include <gtest/gtest.h>

using namespace ovpn;
using velnorproto::L2ovL3StartResult;

namespace {

// Baseline settings for the command-line tests: port index 0, no proxy, extended logging off and
// management port 3334. Each test changes only what it checks.
TOvpnLaunchSettings settings() {
    TOvpnLaunchSettings s;
    s.serverfile = QStringLiteral("velnor.ovpn");
    s.vpnServerDNSIP = QStringLiteral("vpn.example.org");
    s.defaultServerHost = QStringLiteral("default.example.org");
    s.port = 0;
    s.use_proxy = QStringLiteral("none");
    s.ApplicationDataPath = QStringLiteral("/home/u/.local/share/Quenlar/Dravik");
    s.used_tls_cipher = QStringLiteral("DEFAULT:@SECLEVEL=0");
    s.vpnMgmtConsolePort = 3334;
    return s;
}

// Port index 0 gives port 1194 with tcp-client. With extended logging off, the log path is written
// as an empty quoted string.
TEST(CmdLineTest, DesignedLine) {
    TOvpnLaunchSettings s = settings();
    TCmdLineResult r = BuildOvpnCommandLine(s);
    ASSERT_TRUE(r.ok) << r.error.toStdString();
    EXPECT_EQ(r.cmdline,
              QStringLiteral("--config velnor.ovpn --remote vpn.example.org --port 1194 --proto tcp-client "
                             "--log-append \"\" --ip-win32 adaptive --tls-cipher \"DEFAULT:@SECLEVEL=0\" "
                             "--management 127.0.0.1 3334 stdin"));

    // Port index 2 gives 443, and a static proxy adds --http-proxy with name, port and auto.
    // Extended logging puts openvpn.log under ApplicationDataPath. An empty cipher falls back to
    // the same default, and an empty vpnServerDNSIP falls back to defaultServerHost.
    s.port = 2;
    s.use_proxy = QStringLiteral("static");
    s.proxy_name = QStringLiteral("proxy.lan");
    s.proxy_port = QStringLiteral("8080");
    s.extended_logging = true;
    s.used_tls_cipher.clear();
    s.vpnServerDNSIP.clear();
    r = BuildOvpnCommandLine(s);
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(
        r.cmdline,
        QStringLiteral("--config velnor.ovpn --remote default.example.org --port 443 --proto tcp-client "
                       "--http-proxy proxy.lan 8080 auto "
                       "--log-append \"/home/u/.local/share/Quenlar/Dravik/openvpn.log\" --ip-win32 adaptive "
                       "--tls-cipher \"DEFAULT:@SECLEVEL=0\" --management 127.0.0.1 3334 stdin"));

    // The auto proxy mode writes no --http-proxy option. A serverProtocols entry at the selected
    // port index switches the protocol to udp.
    s.use_proxy = QStringLiteral("auto");
    EXPECT_FALSE(BuildOvpnCommandLine(s).cmdline.contains(QLatin1String("--http-proxy")));
    s.serverProtocols[2] = QStringLiteral("UDP");
    EXPECT_TRUE(BuildOvpnCommandLine(s).cmdline.contains(QLatin1String(" --proto udp ")));
}

// A value from the configuration or a server entry stays one argument: after
// tokenizing, the option names are exactly the ones the builder writes.
TEST(CmdLineTest, ValuesCannotAddOptions) {
    // Names the settings field to overwrite and the text to put there; "log" means
    // ApplicationDataPath with extended logging turned on.
    struct Case {
        const char* field;
        const char* value;
    };
    const Case cases[] = {
        {"serverfile", "x.ovpn --up /tmp/evil"},
        {"serverfile", "a\" --up \"b"},
        {"vpnServerDNSIP", "h --plugin p.so"},
        {"proxy_name", "p --script-security 3"},
        {"proxy_port", "8080 --up x"},
        {"tls", "X\" --up \"/bin/sh"},
        {"tls", "X\\\" --up \\\"y"},
        {"log", "/d\" --config \"/etc/shadow"},
        {"serverfile", "#comment"},
        {"vpnServerDNSIP", "'h' --up x"},
    };
    // These are the nine options the builder writes when a static proxy is set. Any other unquoted
    // token that starts with -- would be a value that left its argument.
    const QSet<QString> designed = {
        QStringLiteral("--config"),   QStringLiteral("--remote"),     QStringLiteral("--port"),
        QStringLiteral("--proto"),    QStringLiteral("--http-proxy"), QStringLiteral("--log-append"),
        QStringLiteral("--ip-win32"), QStringLiteral("--tls-cipher"), QStringLiteral("--management")};
    for (const Case& c : cases) {
        TOvpnLaunchSettings s = settings();
        // A static proxy is set so that proxy_name and proxy_port reach the command line too.
        s.use_proxy = QStringLiteral("static");
        s.proxy_name = QStringLiteral("proxy");
        s.proxy_port = QStringLiteral("8080");
        const QString v = QString::fromUtf8(c.value);
        const std::string field = c.field;
        if (field == "serverfile")
            s.serverfile = v;
        else if (field == "vpnServerDNSIP")
            s.vpnServerDNSIP = v;
        else if (field == "proxy_name")
            s.proxy_name = v;
        else if (field == "proxy_port")
            s.proxy_port = v;
        else if (field == "tls")
            s.used_tls_cipher = v;
        else {
            s.extended_logging = true;
            s.ApplicationDataPath = v;
        }
        // None of these values holds a line break or starts with --, so building must succeed, and
        // quoting alone has to keep each value in place.
        const TCmdLineResult r = BuildOvpnCommandLine(s);
        ASSERT_TRUE(r.ok) << c.value;
        // The line is split back into tokens with TokenizeLine, and a line that cannot be
        // tokenized fails the case.
        const auto tokens = TokenizeLine(r.cmdline, TTokenizeOptions{false, 0});
        ASSERT_TRUE(tokens.has_value()) << r.cmdline.toStdString();
        int options = 0;
        bool valueSeen = false;
        for (const TToken& t : *tokens) {
            if (t.text.startsWith(QLatin1String("--")) && !t.quoted) {
                EXPECT_TRUE(designed.contains(t.text))
                    << t.text.toStdString() << " in " << r.cmdline.toStdString();
                ++options;
            }
            // The value must survive whole inside a single token, which shows it was quoted or
            // escaped rather than dropped or split.
            valueSeen = valueSeen || t.text.contains(v) || (field == "log" && t.text.startsWith(v));
        }
        // There must be exactly nine unquoted options: a value that added an option, or swallowed
        // a designed one, changes the count.
        EXPECT_EQ(options, 9) << r.cmdline.toStdString();
        EXPECT_TRUE(valueSeen) << c.value;
    }
}

TEST(CmdLineTest, UnsafeValuesAreRefused) {
    // Values with line breaks, and values starting with -- where a value belongs, make the builder
    // fail with a non-empty error.
    const char* bad[] = {"a\nb", "a\rb", "--up"};
    for (const char* v : bad) {
        TOvpnLaunchSettings s = settings();
        s.vpnServerDNSIP = QString::fromLatin1(v);
        const TCmdLineResult r = BuildOvpnCommandLine(s);
        EXPECT_FALSE(r.ok) << v;
        EXPECT_FALSE(r.error.isEmpty());
    }
    TOvpnLaunchSettings s = settings();
    s.used_tls_cipher = QStringLiteral("--script-security");
    EXPECT_FALSE(BuildOvpnCommandLine(s).ok);
    s = settings();
    // Port index 3 is out of range and refused, as is a management port above 65535.
    s.port = 3;
    EXPECT_FALSE(BuildOvpnCommandLine(s).ok);
    s = settings();
    s.vpnMgmtConsolePort = 70000;
    EXPECT_FALSE(BuildOvpnCommandLine(s).ok);
}

TEST(ConsoleCommandsTest, CredentialsAreQuotedAndLineBreaksRefused) {
    // Username and password are wrapped in double quotes, with a backslash added before each quote
    // and backslash inside them.
    auto cmds = BuildCredentialCommands(QStringLiteral("Auth"), QStringLiteral("user@acc"),
                                        QStringLiteral("pa\"ss\\w"));
    ASSERT_TRUE(cmds.has_value());
    EXPECT_EQ(cmds->first, QStringLiteral("username \"Auth\" \"user@acc\""));
    EXPECT_EQ(cmds->second, QStringLiteral("password \"Auth\" \"pa\\\"ss\\\\w\""));
    // OpenVPN reads the password command back as exactly three tokens.
    const auto tokens = TokenizeLine(cmds->second, TTokenizeOptions{});
    ASSERT_TRUE(tokens.has_value());
    ASSERT_EQ(tokens->size(), 3);
    EXPECT_EQ(tokens->at(2).text, QStringLiteral("pa\"ss\\w"));

    // Empty credentials still give two quoted, empty arguments.
    cmds = BuildCredentialCommands(QStringLiteral("HTTP Proxy"), QString(), QString());
    ASSERT_TRUE(cmds.has_value());
    EXPECT_EQ(cmds->first, QStringLiteral("username \"HTTP Proxy\" \"\""));
    EXPECT_EQ(cmds->second, QStringLiteral("password \"HTTP Proxy\" \"\""));

    QString why;
    // A CR or LF in any value refuses the pair, since the console reads commands line by line and
    // a break would start a second command. The reason goes to why.
    EXPECT_FALSE(BuildCredentialCommands(QStringLiteral("Auth"), QStringLiteral("u\r\nsignal SIGTERM"),
                                         QStringLiteral("p"), &why));
    EXPECT_FALSE(why.isEmpty());
    EXPECT_FALSE(BuildCredentialCommands(QStringLiteral("Auth"), QStringLiteral("u"),
                                         QStringLiteral("p\nhold"), &why));
    // Passwords may have at most 255 characters, so 256 is refused.
    EXPECT_FALSE(
        BuildCredentialCommands(QStringLiteral("Auth"), QStringLiteral("u"), QString(256, QLatin1Char('x'))));
    EXPECT_TRUE(
        BuildCredentialCommands(QStringLiteral("Auth"), QStringLiteral("u"), QString(255, QLatin1Char('x'))));
}

TEST(VelnorservReplyTest, UsbStatusReply) {
    using velnorproto::ParseUsbStatusReply;
    // An accepted reply is "OK" followed by comma-separated entries. Each entry holds a vhci port,
    // a four-part address, a port and a bus id, separated by single spaces. The cases reject
    // missing or extra fields, double spaces, leading zeros, octets over 255, ports outside 1 to
    // 65535, empty trailing entries, and line feeds before the bus id.
    const struct {
        const char* reply;
        int attachments; // -1: not a usb_status answer
    } cases[] = {
        {"OK", 0},
        {"OK,0 10.0.2.2 7575 1-1", 1},
        {"OK,0 10.0.2.2 7575 1-1,8 10.0.2.2 7576 1-2.3", 2},
        {"", -1},           // no answer
        {"FAIL", -1},       // another command's failure
        {"OK, ", -1},       // a route command's answer
        {"OK, output", -1}, // a route command's answer with output
        {"OK,0 10.0.2.2 7575", -1},
        {"OK,0 10.0.2.2 7575 1-1 x", -1},
        {"OK,0  10.0.2.2 7575 1-1", -1},
        {"OK,00 10.0.2.2 7575 1-1", -1},
        {"OK,0 10.0.2.256 7575 1-1", -1},
        {"OK,0 10.0.2 7575 1-1", -1},
        {"OK,0 10.0.2.2 0 1-1", -1},
        {"OK,0 10.0.2.2 65536 1-1", -1},
        {"OK,0 10.0.2.2 7575 ", -1},
        {"OK,0 10.0.2.2 7575 1-1,", -1},
        {"OK,0 10.0.2.2 7575 1-1\r", 1}, // the bus id is the service's to check
        {"OK,0\n 10.0.2.2 7575 1-1", -1},
        {"OK,0 10.0.2.2\n 7575 1-1", -1},
        {"OK,0 10.0.2.2 7575\n 1-1", -1},
        {"ok", -1},
    };
    // Every accepted reply must rebuild to the same text through UsbStatusReply, so parsing keeps
    // every field.
    for (const auto& c : cases) {
        const auto parsed = ParseUsbStatusReply(QString::fromLatin1(c.reply));
        EXPECT_EQ(parsed ? static_cast<int>(parsed->size()) : -1, c.attachments) << c.reply;
        if (parsed) {
            EXPECT_EQ(velnorproto::UsbStatusReply(*parsed), QString::fromLatin1(c.reply)) << c.reply;
        }
    }
    const auto two = ParseUsbStatusReply(QStringLiteral("OK,0 10.0.2.2 7575 1-1,8 10.0.2.2 7576 1-2.3"));
    ASSERT_TRUE(two);
    // The fields are checked on the second entry, whose bus id has a dotted part.
    EXPECT_EQ((*two)[1].vhciPort, 8);
    EXPECT_EQ((*two)[1].address, QStringLiteral("10.0.2.2"));
    EXPECT_EQ((*two)[1].port, 7576);
    EXPECT_EQ((*two)[1].busId, QStringLiteral("1-2.3"));
}

// "FAIL,<n>" yields n. No reply, OK, or a bare FAIL count as success, which is 1. "abc" and "1.5"
// after the comma yield -255.
TEST(VelnorservReplyTest, L2ovL3StartResult) {
    EXPECT_EQ(L2ovL3StartResult(QStringLiteral("FAIL,-252")), -252);
    EXPECT_EQ(L2ovL3StartResult(QStringLiteral("OK")), 1);
    EXPECT_EQ(L2ovL3StartResult(QString()), 1); // no reply within 2 s
    EXPECT_EQ(L2ovL3StartResult(QStringLiteral("FAIL,abc")), -255);
    EXPECT_EQ(L2ovL3StartResult(QStringLiteral("FAIL")), 1); // not recognised as failure
    EXPECT_EQ(L2ovL3StartResult(QStringLiteral("FAIL,0")), 0);
    EXPECT_EQ(L2ovL3StartResult(QStringLiteral("FAIL, -1 5x")), -15);
    EXPECT_EQ(L2ovL3StartResult(QStringLiteral("FAIL,1.5")), -255);
    // A command with an embedded CRLF is not a single line, while the same route command on its
    // own is.
    EXPECT_FALSE(
        IsSingleLineCommand(QStringLiteral("route add 1.2.3.0 mask 255.255.255.0 10.0.0.1\r\nexit")));
    EXPECT_TRUE(IsSingleLineCommand(QStringLiteral("route add 1.2.3.0 mask 255.255.255.0 10.0.0.1")));
}

TEST(MgmtPasswordTest, TwelveCharactersOfThreeClassesAndFresh) {
    QSet<QByteArray> seen;
    int upper = 0, lower = 0, digit = 0;
    // 200 passwords of 12 characters make 2400 characters. If each class is picked with chance
    // 1/3, each class expects about 800. Drawing evenly from all 62 characters would give only
    // about 2400 × 10/62 ≈ 387 digits, which falls under the 600 bound.
    for (int i = 0; i < 200; ++i) {
        const QByteArray pw = GenerateMgmtPassword();
        ASSERT_EQ(pw.size(), 12);
        for (const char c : pw) {
            ASSERT_TRUE((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'));
            upper += c >= 'A' && c <= 'Z';
            lower += c >= 'a' && c <= 'z';
            digit += c >= '0' && c <= '9';
        }
        seen.insert(pw);
    }
    // No two of the 200 passwords may be equal.
    EXPECT_EQ(seen.size(), 200);
    // Each class is picked with equal chance: digits are not rarer than letters.
    EXPECT_GT(digit, 600);
    EXPECT_GT(upper, 600);
    EXPECT_GT(lower, 600);

    QByteArray pw = GenerateMgmtPassword();
    QByteArray copy = pw;
    // WipeBytes overwrites the array's own bytes with the fill character, so it has to detach pw
    // from the copy made by the assignment before writing.
    WipeBytes(pw, '0');
    EXPECT_EQ(pw, QByteArray("000000000000"));
    EXPECT_NE(copy, pw); // a shared copy is not touched
}

} // namespace
