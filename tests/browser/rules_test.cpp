// Pure rules of the portal browser: console command table, page addresses,
// device configuration downloads, load errors, certificates, proxy
// authentication, page scripts, form reports and log lines.

#include "client/browser/browser_log.h"
#include "client/browser/browser_rules.h"
#include "client/browser/form_report.h"
#include "client/browser/page_scripts.h"
#include "client/browser/portal_commands.h"
#include "client/browser/untrusted_texts.h"
#include "tests/browser/qt_print.h"

#include <gtest/gtest.h>

using namespace browser;

namespace {

// --- console command table -----------------------------------------------------

struct ConsoleCase {
    // The console text given to MatchConsoleCommands; commands lists the expected matches in
    // order.
    const char* message;
    std::vector<TConsoleCommand> commands;
    // text, address and port are the expected fields of the first match only, and they are checked
    // only when something matched.
    const char* text;
    const char* address;
    const char* port;
};

class ConsoleTableTest : public ::testing::TestWithParam<ConsoleCase> {};

TEST_P(ConsoleTableTest, Matches) {
    const ConsoleCase& c = GetParam();
    const QList<TConsoleMatch> m = MatchConsoleCommands(QString::fromUtf8(c.message));
    // The sizes are checked first and stop the test on a mismatch, so the indexing below stays in
    // range.
    ASSERT_EQ(size_t(m.size()), c.commands.size()) << c.message;
    for (size_t i = 0; i < c.commands.size(); ++i)
        EXPECT_EQ(m[qsizetype(i)].command, c.commands[i]) << c.message;
    // Only the first match's fields are compared; in the two-command row its text is the whole
    // remainder, including the second command.
    if (!m.isEmpty()) {
        EXPECT_EQ(m[0].text, QString::fromUtf8(c.text));
        EXPECT_EQ(m[0].address, QString::fromUtf8(c.address));
        EXPECT_EQ(m[0].port, QString::fromUtf8(c.port));
    }
}

using C = TConsoleCommand;
// The rows show the matching rules. VELNOR_UPDATE and VELNOR_CONNECT match in any letter case but
// only as the exact whole message, so a space or an extra letter gives nothing. VELNOR_P1 matches
// only in upper case, may follow other text, and keeps everything after its colon as text. USB
// commands split the address at the next colon and keep the rest, "3240:9", as the port.
INSTANTIATE_TEST_SUITE_P(
    Messages, ConsoleTableTest,
    ::testing::Values(ConsoleCase{"CMD:VELNOR_UPDATE", {C::VelnorUpdate}, "", "", ""},
                      ConsoleCase{"cmd:velnor_update", {C::VelnorUpdate}, "", "", ""},
                      ConsoleCase{"CMD:VELNOR_UPDATE ", {}, "", "", ""},
                      ConsoleCase{" CMD:VELNOR_UPDATE", {}, "", "", ""},
                      ConsoleCase{"CMD:VELNOR_P1:s3cr:t", {C::VelnorP1}, "s3cr:t", "", ""},
                      ConsoleCase{"x CMD:VELNOR_P1:", {C::VelnorP1}, "", "", ""},
                      ConsoleCase{"cmd:velnor_p1:pw", {}, "", "", ""},
                      ConsoleCase{"CMD:VELNOR_CONNECT", {C::VelnorConnect}, "", "", ""},
                      ConsoleCase{"Cmd:Velnor_Connect", {C::VelnorConnect}, "", "", ""},
                      ConsoleCase{"CMD:VELNOR_CONNECTX", {}, "", "", ""},
                      ConsoleCase{"CMD:USB_CONNECT:10.1.0.2:3240", {C::UsbConnect}, "", "10.1.0.2", "3240"},
                      ConsoleCase{"CMD:USB_CONNECT:10.1.0.2", {C::UsbConnect}, "", "10.1.0.2", ""},
                      ConsoleCase{
                          "CMD:USB_DISCONNECT:10.1.0.2:3240:9", {C::UsbDisconnect}, "", "10.1.0.2", "3240:9"},
                      ConsoleCase{"CMD:SERVICE_CONNECT", {C::ServiceConnect}, "", "", ""},
                      ConsoleCase{"cmd:service_disconnect", {C::ServiceDisconnect}, "", "", ""},
                      ConsoleCase{"CMD:VELNOR_P1:CMD:USB_CONNECT:1.2.3.4:5",
                                  {C::VelnorP1, C::UsbConnect},
                                  "CMD:USB_CONNECT:1.2.3.4:5",
                                  "",
                                  ""},
                      ConsoleCase{"hello", {}, "", "", ""}, ConsoleCase{"", {}, "", "", ""}));

TEST(ConsoleFlow, OnlyTheUpdateCommandAppliesToV1) {
    // Of the seven values checked here, only VelnorUpdate applies to V1.
    EXPECT_TRUE(AppliesToV1(C::VelnorUpdate));
    for (C c : {C::VelnorP1, C::VelnorConnect, C::UsbConnect, C::UsbDisconnect, C::ServiceConnect,
                C::ServiceDisconnect})
        EXPECT_FALSE(AppliesToV1(c));
}

// --- page addresses ----------------------------------------------------------------

TEST(PageAddresses, PortalPages) {
    // Host, port and path are joined into an https URL, with index.php appended to the path.
    const TPortalAddress a{QStringLiteral("vpn.example.test"), QStringLiteral("443"),
                           QStringLiteral("/portal")};
    EXPECT_EQ(PortalUrl(a).toString(), QStringLiteral("https://vpn.example.test:443/portal/index.php"));
    // The reload and dummy pages add logout query parameters to the same base; the dummy page adds
    // dummy=dummy as well.
    EXPECT_EQ(PortalReloadUrl(a).toString(),
              QStringLiteral("https://vpn.example.test:443/portal/index.php?option=com_user&task=logout"));
    EXPECT_EQ(PortalDummyUrl(a).toString(),
              QStringLiteral(
                  "https://vpn.example.test:443/portal/index.php?option=com_user&task=logout&dummy=dummy"));
    // Joins the data folder, "localsites" and the file name.
    EXPECT_EQ(LocalSitePath(QStringLiteral("/opt/d"), QStringLiteral("error_v2.html")),
              QStringLiteral("/opt/d/localsites/error_v2.html"));
}

TEST(PageAddresses, Login2PortalLocalEncodesValuesWhole) {
    EXPECT_EQ(
        Login2PortalLocalUrl(QStringLiteral("/portal"), QStringLiteral("max@acme"), QStringLiteral("pw"))
            .toString(QUrl::FullyEncoded),
        QStringLiteral(
            "http://10.0.1.1/portal/index.php?option=com_kelboj&view=autologin&user=max%40acme&password=pw"));
    // A value cannot add a parameter or end the query.
    const QUrl u = Login2PortalLocalUrl(QStringLiteral("/portal"), QStringLiteral("a b"),
                                        QStringLiteral("x&user=evil?#=%"));
    // Space becomes %20 and &, =, ?, # and % become %26, %3D, %3F, %23 and %25. The query
    // therefore keeps exactly its four parameters.
    EXPECT_EQ(u.toString(QUrl::FullyEncoded),
              QStringLiteral("http://10.0.1.1/portal/index.php?option=com_kelboj&view=autologin&user=a%20b"
                             "&password=x%26user%3Devil%3F%23%3D%25"));
    EXPECT_TRUE(u.isValid());
}

TEST(PageAddresses, DevicesPage) {
    // The query must match exactly, with or without the /portal prefix; a trailing "&x" is
    // rejected.
    EXPECT_TRUE(
        IsDevicesPage(QStringLiteral("http://10.0.1.1/portal/index.php?option=com_kelboj&view=devices")));
    EXPECT_TRUE(IsDevicesPage(QStringLiteral("http://10.0.1.1/index.php?option=com_kelboj&view=devices")));
    EXPECT_FALSE(
        IsDevicesPage(QStringLiteral("http://10.0.1.1/portal/index.php?option=com_kelboj&view=devices&x")));
}

// --- device configuration downloads -------------------------------------------------

TEST(UnitDownload, ParsesTheNavigation) {
    // The space in "Pump 7" is written literally and comes back unchanged in name.
    const QString url = QStringLiteral("http://10.0.1.1/portal/index.php?option=com_kelboj&action=tounit"
                                       "&serial=123456&unitname=Pump 7&devicetype=KX300&id=9&conftooloff=1");
    // conftooloff=1 is read as true; only GET with action=tounit produces a result.
    const auto u = ParseToUnitNavigation(QStringLiteral("GET"), url);
    ASSERT_TRUE(u.has_value());
    EXPECT_EQ(u->serial, QStringLiteral("123456"));
    EXPECT_EQ(u->name, QStringLiteral("Pump 7"));
    EXPECT_EQ(u->deviceType, QStringLiteral("KX300"));
    EXPECT_TRUE(u->conftooloff);
    EXPECT_FALSE(ParseToUnitNavigation(QStringLiteral("POST"), url).has_value());
    EXPECT_FALSE(
        ParseToUnitNavigation(QStringLiteral("GET"), QStringLiteral("http://x/?action=other")).has_value());
}

TEST(UnitDownload, FileNames) {
    TUnitDownload u{QStringLiteral("123456"), QStringLiteral("Pump 7"), QStringLiteral("KX300"), false};
    // The name is type.serial.name, followed by the extension of the suggested file name, if it
    // has one.
    EXPECT_EQ(UnitConfigFilePath(QStringLiteral("/data"), u, QStringLiteral("config.klbx")),
              QStringLiteral("/data/KX300.123456.Pump 7.klbx"));
    EXPECT_EQ(UnitConfigFilePath(QStringLiteral("/data"), u, QStringLiteral("noext")),
              QStringLiteral("/data/KX300.123456.Pump 7"));
    // The klb path always ends in .klb, whatever the suggested name.
    EXPECT_EQ(UnitConfigKlbPath(QStringLiteral("/data"), u), QStringLiteral("/data/KX300.123456.Pump 7.klb"));
    // Portal values cannot leave the folder.
    TUnitDownload evil{QStringLiteral("../../etc"), QStringLiteral("a\\b/c"), QStringLiteral(".."), false};
    // Traced: ".." plus "." plus ".._.._etc" (slashes turned into _) plus ".a_b_c" (both slash
    // kinds turned into _) plus ".klb", the extension taken from the last path part only. No
    // separator survives, so the file stays in /data.
    EXPECT_EQ(UnitConfigFilePath(QStringLiteral("/data"), evil, QStringLiteral("x/../../y.klb")),
              QStringLiteral("/data/....._.._etc.a_b_c.klb"));
    TUnitDownload empty{};
    // All-empty fields give the file name "__.klb".
    EXPECT_EQ(UnitConfigKlbPath(QStringLiteral("/data"), empty), QStringLiteral("/data/__.klb"));
}

TEST(UnitDownload, ProgressText) {
    // 50 of 200 gives 25 %; an unknown total of -1 gives 0 %.
    EXPECT_EQ(DownloadProgressText(50, 200), QStringLiteral("Downloading ... 25 %"));
    EXPECT_EQ(DownloadProgressText(10, -1), QStringLiteral("Downloading ... 0 %"));
}

// --- load errors --------------------------------------------------------------------

TEST(LoadErrors, Decisions) {
    // Each row lists the retry count going in, the error code, the expected new count and the four
    // expected flags.
    struct Row {
        int count, code;
        int newCount;
        bool reset, reload, portal, v2page;
    } rows[] = {
        {0, -2, 1, false, true, false, false},   {1, -7, 2, false, true, false, false},
        {2, -3, 3, false, false, false, false},  {3, -2, 0, true, true, false, false},
        {0, -21, 1, false, false, true, false},  {0, -100, 1, false, false, false, true},
        {0, -102, 1, false, false, false, true}, {0, -99, 1, false, true, false, false},
        {3, -105, 0, true, false, false, true},
    };
    // Traced: count 0 with -2 gives count 1 and a reload. Count 3 with -2 resets the count to 0,
    // shows the message and still reloads. Code -21 reloads the portal instead, and -100, -102 and
    // -105 choose the v2 error page.
    for (const Row& r : rows) {
        const TLoadErrorDecision d = DecideLoadError(r.count, r.code);
        EXPECT_EQ(d.retryCount, r.newCount) << r.count << " " << r.code;
        EXPECT_EQ(d.showMessageAndReset, r.reset) << r.count << " " << r.code;
        EXPECT_EQ(d.reload, r.reload) << r.code;
        EXPECT_EQ(d.reloadPortal, r.portal) << r.code;
        EXPECT_EQ(d.v2ErrorPage, r.v2page) << r.code;
    }
    // The host is embedded in the text, and CRLF separates the two sentences.
    EXPECT_EQ(LoadErrorMessage(QStringLiteral("vpn.example.test")),
              QStringLiteral(
                  "An error ocurred while loading data from vpn.example.test.\r\nPlease check your network "
                  "connection."));
}

// --- certificates and proxy authentication -------------------------------------------

TEST(Certificates, StoredTrust) {
    // Two different PEM texts, so the comparisons below can tell a matching chain from a differing
    // one.
    const QString c = QStringLiteral("-----BEGIN CERTIFICATE-----\nA\n-----END CERTIFICATE-----\n");
    const QString ch = QStringLiteral("-----BEGIN CERTIFICATE-----\nB\n-----END CERTIFICATE-----\n");
    // Silent acceptance happens only when the first two arguments equal the last two. A chain
    // missing on one side, or all-empty input, asks the user.
    EXPECT_EQ(DecideCertificate(c, ch, c, ch), TCertificateDecision::AcceptSilently);
    EXPECT_EQ(DecideCertificate(c, QString(), c, QString()), TCertificateDecision::AcceptSilently);
    EXPECT_EQ(DecideCertificate(c, ch, c, QString()), TCertificateDecision::AskUser);
    EXPECT_EQ(DecideCertificate(c, ch, QString(), ch), TCertificateDecision::AskUser);
    EXPECT_EQ(DecideCertificate(QString(), QString(), QString(), QString()), TCertificateDecision::AskUser);
}

TEST(ProxyAuth, Decisions) {
    const QString u = QStringLiteral("u"), p = QStringLiteral("p");
    // An empty user name or password asks the user. With both present, counts 0 and 2 give the
    // working credentials and count 3 refuses.
    EXPECT_EQ(DecideProxyAuth(QString(), p, 0, true).action, TProxyAuthAction::AskUser);
    EXPECT_EQ(DecideProxyAuth(u, QString(), 0, true).action, TProxyAuthAction::AskUser);
    EXPECT_EQ(DecideProxyAuth(u, p, 0, true).action, TProxyAuthAction::GiveWorking);
    EXPECT_EQ(DecideProxyAuth(u, p, 2, true).action, TProxyAuthAction::GiveWorking);
    // The last argument picks the refusal: true keeps the working credentials and points to the
    // settings, while false clears them with a shorter message.
    const TProxyAuthDecision configured = DecideProxyAuth(u, p, 3, true);
    EXPECT_EQ(configured.action, TProxyAuthAction::Refuse);
    EXPECT_FALSE(configured.clearWorking);
    EXPECT_EQ(configured.message,
              QStringLiteral("Your Proxy Username or Password is incorrect. Please go to your "
                             "settings menue and set Username and Password for the Proxy."));
    const TProxyAuthDecision typed = DecideProxyAuth(u, p, 3, false);
    EXPECT_TRUE(typed.clearWorking);
    EXPECT_EQ(typed.message, QStringLiteral("Your Proxy Username or Password is incorrect."));
}

// --- page scripts ---------------------------------------------------------------------

TEST(PageScripts, PlainValuesLookAsDesigned) {
    // Plain values appear single-quoted inside the fixed script calls.
    EXPECT_EQ(ScriptSetEnvironment(QStringLiteral("version"), QStringLiteral("3.9.10")),
              QStringLiteral("SetEnvironment('version','3.9.10');"));
    EXPECT_EQ(ScriptSetEnvironment(QStringLiteral("usb_state:3240"), QStringLiteral("2")),
              QStringLiteral("SetEnvironment('usb_state:3240','2');"));
    EXPECT_EQ(ScriptFillUsername(QStringLiteral("max@acme")),
              QStringLiteral("document.login.username.value = 'max@acme';"));
    EXPECT_EQ(ScriptFillPassword(QStringLiteral("pw")),
              QStringLiteral("document.login.passwd.value = 'pw';"));
    EXPECT_EQ(ScriptSubmitLogin(), QStringLiteral("document.login.submit();"));
}

// Each row gives an input and its expected JS literal, quotes included.
TEST(PageScripts, ValuesAreEscaped) {
    const struct {
        const char* in;
        const char* out;
    } rows[] = {
        {"it's", "'it\\'s'"},
        {"a\\b", "'a\\\\b'"},
        {"say \"hi\"", "'say \\\"hi\\\"'"},
        {"l1\nl2\r", "'l1\\nl2\\r'"},
        {"</script><script>alert(1)</script>",
         "'\\x3C/script\\x3E\\x3Cscript\\x3Ealert(1)\\x3C/script\\x3E'"},
        {"\x01\x1f\x7f", "'\\x01\\x1f\\x7f'"},
        {"\xE2\x80\xA8\xE2\x80\xA9", "'\\u2028\\u2029'"},
        {"\xC3\xA4", "'\xC3\xA4'"},
        {"", "''"},
    };
    for (const auto& r : rows)
        EXPECT_EQ(JsStringLiteral(QString::fromUtf8(r.in)), QString::fromUtf8(r.out)) << r.in;
    // The escaped quote keeps the rest of the password inside the string literal.
    EXPECT_EQ(ScriptFillPassword(QStringLiteral("x';alert(1);//")),
              QStringLiteral("document.login.passwd.value = 'x\\';alert(1);//';"));
}

// --- form reports -----------------------------------------------------------------------

TEST(FormReports, Parse) {
    TFormReport r;
    const QString nonce = QStringLiteral("abc");
    // A report has the form "DVFORM:<nonce>:<JSON object>"; any other text counts as NotAReport.
    EXPECT_EQ(ParseFormReport(QStringLiteral("CMD:VELNOR_UPDATE"), nonce, r), TFormReportKind::NotAReport);
    ASSERT_EQ(ParseFormReport(
                  QStringLiteral("DVFORM:abc:{\"m\":\"POST\",\"e\":\"application/x-www-form-urlencoded\","
                                 "\"a\":\"https://h/x\",\"b\":\"task=login&x=%40\"}"),
                  nonce, r),
              TFormReportKind::Report);
    // The method comes back lower-cased, while the body and action are kept as sent.
    EXPECT_EQ(r.method, QStringLiteral("post"));
    EXPECT_EQ(r.body, QStringLiteral("task=login&x=%40"));
    EXPECT_EQ(r.action, QStringLiteral("https://h/x"));
    // A wrong nonce, broken JSON, a non-object or a non-string "m" is rejected rather than
    // ignored.
    EXPECT_EQ(ParseFormReport(QStringLiteral("DVFORM:other:{\"m\":\"post\",\"b\":\"\"}"), nonce, r),
              TFormReportKind::Rejected);
    EXPECT_EQ(ParseFormReport(QStringLiteral("DVFORM:abc:{broken"), nonce, r), TFormReportKind::Rejected);
    EXPECT_EQ(ParseFormReport(QStringLiteral("DVFORM:abc:[1]"), nonce, r), TFormReportKind::Rejected);
    EXPECT_EQ(ParseFormReport(QStringLiteral("DVFORM:abc:{\"m\":1,\"b\":\"\"}"), nonce, r),
              TFormReportKind::Rejected);
    // An empty nonce is rejected even when the expected nonce is empty too.
    EXPECT_EQ(ParseFormReport(QStringLiteral("DVFORM::{}"), QString(), r), TFormReportKind::Rejected);
    // Two calls give different nonces, each of 32 characters.
    EXPECT_NE(NewFormReportNonce(), NewFormReportNonce());
    EXPECT_EQ(NewFormReportNonce().size(), 32);
}

// --- log lines ----------------------------------------------------------------------------

TEST(LogLines, Texts) {
    // Every line starts with "BROWSER: [<event>]", followed by fixed labels for the values.
    EXPECT_EQ(LogLoadStart(QStringLiteral("https://h/x")),
              QStringLiteral("BROWSER: [LoadStart], URL = https://h/x"));
    EXPECT_EQ(LogLoadingStateChange(QStringLiteral("u"), true),
              QStringLiteral("BROWSER: [LoadingStateChange], URL = u, isLoadiing=1"));
    EXPECT_EQ(LogLoadEnd(200, QStringLiteral("u")),
              QStringLiteral("BROWSER: [LoadEnd], Status = 200, URL = u"));
    EXPECT_EQ(LogLoadError(QStringLiteral("net::ERR_FAILED"), -2, QStringLiteral("u")),
              QStringLiteral("BROWSER: [LoadError], Error = net::ERR_FAILED, #-2, URL = u"));
    EXPECT_EQ(LogBeforeBrowse(QStringLiteral("GET"), QStringLiteral("u")),
              QStringLiteral("BROWSER: [BeforeBrowse], Method = GET, URL = u, Param ="));
    EXPECT_EQ(LogBeforeDownload(QStringLiteral("u"), QStringLiteral("f.klb")),
              QStringLiteral("BROWSER: [BrowserBeforeDownload], downloadItem = u, suggestedName = f.klb"));
    EXPECT_EQ(
        LogGetAuthCredentials(QStringLiteral("proxy"), true, QStringLiteral("lab"), QStringLiteral("basic")),
        QStringLiteral("BROWSER: [GetAuthCredentials], host = proxy, Proxy = 1, lab, basic"));
    EXPECT_EQ(
        LogLoadStartPage(QStringLiteral("h"), QStringLiteral("443"), QStringLiteral("/portal/index.php")),
        QStringLiteral("BROWSER: [LoadStartPage], host = https://h:443/portal/index.php"));
    // The error page path uses backslash separators under localsites.
    EXPECT_EQ(LogLoadErrorPage(QStringLiteral("LoadV2Errorpage"), QStringLiteral("error_v2.html")),
              QStringLiteral("BROWSER: [LoadV2Errorpage], \\localsites\\error_v2.html"));
    // Each port and state pair is followed by " | ", the last one included.
    EXPECT_EQ(LogSetEnvironmentUsb({{QStringLiteral("3240"), QStringLiteral("1")},
                                    {QStringLiteral("3241"), QStringLiteral("0")}}),
              QStringLiteral("BROWSER: [SetEnvironment], usb_state:3240,1 | usb_state:3241,0 | "));
}

TEST(LogLines, PasswordsInAddressesAreHidden) {
    // Only the values of password and passwd are replaced with ***; other parameters and the
    // fragment stay as they were.
    EXPECT_EQ(RedactUrl(QStringLiteral(
                  "http://10.0.1.1/portal/index.php?option=com_kelboj&view=autologin&user=a%40b"
                  "&password=s%26cret&x=1")),
              QStringLiteral("http://10.0.1.1/portal/index.php?option=com_kelboj&view=autologin&user=a%40b"
                             "&password=***&x=1"));
    EXPECT_EQ(RedactUrl(QStringLiteral("https://h/?task=login&passwd=abc#frag")),
              QStringLiteral("https://h/?task=login&passwd=***#frag"));
    // The parameter name must match in full, so passwordless is left untouched.
    EXPECT_EQ(RedactUrl(QStringLiteral("https://h/?passwordless=1")),
              QStringLiteral("https://h/?passwordless=1"));
}

// --- untrusted connection texts --------------------------------------------------------------

TEST(UntrustedTexts, Table) {
    // Known codes map to fixed sentences.
    EXPECT_EQ(UntrustedErrorText(-202),
              QStringLiteral(
                  "The server responded with a certificate that is signed by an authority we don't trust."));
    EXPECT_EQ(UntrustedErrorText(-200),
              QStringLiteral(
                  "The server responded with a certificate whose common name did not match the host name."));
    EXPECT_EQ(UntrustedErrorText(-211),
              QStringLiteral("The server responded with a certificate that contains a weak "
                             "key (e.g. a too-small RSA key)."));
    // Any other code, such as -999 or 0, gives "Unknown Error : " followed by the code.
    EXPECT_EQ(UntrustedErrorText(-999), QStringLiteral("Unknown Error : -999"));
    EXPECT_EQ(UntrustedErrorText(0), QStringLiteral("Unknown Error : 0"));
    // Every code from -211 to -200 has its own text.
    for (int code = -211; code <= -200; ++code)
        EXPECT_FALSE(UntrustedErrorText(code).startsWith(QLatin1String("Unknown"))) << code;
    EXPECT_EQ(UntrustedDescription(QStringLiteral("vpn.example.test")),
              QStringLiteral(
                  "The owner of vpn.example.test has configured their server improperly. To protect your "
                  "information from being stolen, we have not connected to this server."));
}

} // namespace

namespace {
TEST(WebProxy, Decisions) {
    // A first argument of "1" means direct even when a static proxy is set.
    const TWebProxy direct = DecideWebProxy(QStringLiteral("1"), QStringLiteral("static"),
                                            QStringLiteral("proxy"), QStringLiteral("3128"));
    EXPECT_TRUE(direct.direct);
    // "2" with "none" is also direct.
    EXPECT_TRUE(DecideWebProxy(QStringLiteral("2"), QStringLiteral("none"), QStringLiteral("p"),
                               QStringLiteral("3128"))
                    .direct);
    // "2" with "static", a host and a numeric port gives the proxy, with the port as a number.
    const TWebProxy fixed = DecideWebProxy(QStringLiteral("2"), QStringLiteral("static"),
                                           QStringLiteral("proxy.lab"), QStringLiteral("3128"));
    EXPECT_FALSE(fixed.direct);
    EXPECT_EQ(fixed.host, QStringLiteral("proxy.lab"));
    EXPECT_EQ(fixed.port, 3128);
    // An empty host, a non-numeric port or a port above 65535, such as 70000, falls back to
    // direct.
    EXPECT_TRUE(
        DecideWebProxy(QStringLiteral("2"), QStringLiteral("static"), QString(), QStringLiteral("3128"))
            .direct);
    EXPECT_TRUE(DecideWebProxy(QStringLiteral("2"), QStringLiteral("static"), QStringLiteral("p"),
                               QStringLiteral("x"))
                    .direct);
    EXPECT_TRUE(DecideWebProxy(QStringLiteral("2"), QStringLiteral("static"), QStringLiteral("p"),
                               QStringLiteral("70000"))
                    .direct);
}
} // namespace
