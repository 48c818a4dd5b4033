// The portal browser on the real Qt WebEngine against local test servers: form
// capture and cancel, console commands, page environment, HTTP status, network
// errors, certificate errors and stored trust, server and proxy authentication,
// device configuration downloads, JavaScript dialogs.

#include "client/browser/gui/portal_browser.h"
#include "client/browser/gui/portal_page.h"
#include "tests/browser/fake_host.h"
#include "tests/browser/gui/browser_fixture.h"
#include "tests/browser/gui/gui_app.h"
#include "tests/browser/gui/test_server.h"

#include <QDir>
#include <QFile>
#include <QPointer>
#include <QTemporaryDir>
#include <QWebEngineScript>
#include <QWebEngineView>
#include <gtest/gtest.h>
#include <memory>

namespace {

// The portal's login form: fields in document order are task, username, passwd, option, the note
// textarea and the named submit button. That order fixes the expected POST body below.
// SetEnvironment keeps each name and value it is called with in env, so a test can read back what
// the browser passed to the page.
const QByteArray kLoginPage = R"(<!DOCTYPE html><html><head><title>Login</title><script>
var env = {};
function SetEnvironment(n, v) { env[n] = v; }
</script></head><body>
<form name="login" method="post" action="/index.php">
<input type="hidden" name="task" value="login">
<input name="username"><input type="password" name="passwd">
<input type="hidden" name="option" value="com_login">
<textarea name="note"></textarea>
<input type="submit" id="go" name="Submit" value="Login">
</form></body></html>)";

// Runs each test against FakeHost, whose log, credentials and recorded questions the tests check
// after driving the browser.
class BrowserGui : public PortalBrowserTest<FakeHost> {
protected:
    // Matches by substring, so a caller can give just the start of a log line and leave out the
    // rest of the URL or details.
    bool Logged(const QString& text) const {
        for (const QString& l : host.log)
            if (l.contains(text))
                return true;
        return false;
    }
    // Spins the event loop until the text appears in the host log or the time runs out (20 s by
    // default).
    bool WaitLogged(const QString& text, int ms = 20000) {
        return WaitFor([&] { return Logged(text); }, ms);
    }
    // Runs the script in the page's main world and spins the event loop until the callback
    // arrives, waiting up to 10 s. If it times out, the result is an invalid QVariant rather than
    // a failure, so callers see a mismatch in their EXPECT.
    QVariant Js(const QString& code) {
        QVariant result;
        bool done = false;
        browser->Page()->runJavaScript(code, QWebEngineScript::MainWorld, [&](const QVariant& v) {
            result = v;
            done = true;
        });
        WaitFor([&] { return done; }, 10000);
        return result;
    }

    // The controller whose State flags and error text the tests read and sometimes reset.
    TBrowserController& c() { return browser->Controller(); }
};

TEST_F(BrowserGui, FormCaptureDecidesBeforeTheRequestAndCancelStaysOnThePage) {
    // Records host.connect2VPN at the moment the POST reaches the server. If it is true, the login
    // decision came before the request, not after.
    bool connectWhenPostArrived = false;
    TestServer server([](const TestRequest& r) {
        if (r.method == "POST")
            return TestResponse::Html("<html><body>welcome</body></html>");
        return TestResponse::Html(kLoginPage);
    });
    server.onRequest = [&](const TestRequest& r) {
        if (r.method == "POST")
            connectWhenPostArrived = host.connect2VPN;
    };
    const QString page = server.Origin() + QStringLiteral("/");
    browser->Load(QUrl(page));
    ASSERT_TRUE(WaitLogged(QStringLiteral("[LoadEnd], Status = 200, URL = ") + page));

    // No account part: the programmatic submit is cancelled, the page stays.
    Js(QStringLiteral("document.login.username.value='max'; document.login.passwd.value='pw'; "
                      "document.login.submit();"));
    // A username without "@account" is rejected. The test waits for ReloadPortalFlag and then
    // checks the message and that no VPN connect was asked for.
    ASSERT_TRUE(WaitFor([&] { return c().State().ReloadPortalFlag; }));
    EXPECT_EQ(c().State()._displayErrorText,
              QStringLiteral("Please insert a valid username. For example user@account!"));
    EXPECT_FALSE(host.connect2VPN);

    // A valid login through the button: the decision is taken before the POST
    // reaches the server, and the body is the browser's.
    Js(QStringLiteral("document.login.username.value='max@acme'; document.login.passwd.value='p&w d'; "
                      "document.login.note.value='a\\nb'; document.getElementById('go').click();"));
    ASSERT_TRUE(WaitFor([&] { return server.HasRequest("POST", "/index.php"); }));
    int posts = 0;
    for (const TestRequest& r : server.Requests())
        if (r.method == "POST") {
            ++posts;
            // The browser urlencodes the fields in document order, with the clicked submit button
            // last. "@" becomes %40, "&" becomes %26, a space becomes "+", and the textarea's
            // newline is normalised to CRLF, %0D%0A. The cancelled first submit adds no POST.
            EXPECT_EQ(r.body, QByteArray("task=login&username=max%40acme&passwd=p%26w+d&option=com_login"
                                         "&note=a%0D%0Ab&Submit=Login"));
        }
    EXPECT_EQ(posts, 1); // the cancelled submission never left the browser
    EXPECT_TRUE(connectWhenPostArrived);
    // The working credentials are those of the accepted submit, stored exactly as typed, not
    // urlencoded.
    EXPECT_EQ(host.workingUser, QStringLiteral("max@acme"));
    EXPECT_EQ(host.workingPassword, QStringLiteral("p&w d"));
    EXPECT_TRUE(c().State().LoggedIn);
    EXPECT_TRUE(WaitLogged(QStringLiteral("[BeforeBrowse], Method = POST, URL = ") + server.Origin() +
                           QStringLiteral("/index.php")));
}

TEST_F(BrowserGui, StartPageFormFillEnvironmentAndConsoleCommands) {
    QDir(dir.path()).mkpath(QStringLiteral("localsites"));
    QFile f(dir.path() + QStringLiteral("/localsites/index.html"));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    // The appended script logs a "cmd:" console command, which the browser reports in the log as
    // VELNOR_UPDATE.
    f.write(QByteArray(kLoginPage)
                .replace("</body>", "<script>console.log('cmd:velnor_update');</script></body>"));
    f.close();
    // The quote, double quote and "</script>" in the user, and the backslash and newline in the
    // password, check that the filled values reach the inputs unchanged apart from what an input
    // itself drops.
    host.startUser = QStringLiteral("o'neil\"</script>@acme");
    host.startPassword = QStringLiteral("p\\w\nx");
    host.vpnState = 3;
    c().LoadPortal();
    ASSERT_TRUE(WaitLogged(QStringLiteral("[LoadEnd], Status = 200, URL = file://")));
    EXPECT_EQ(Js(QStringLiteral("document.login.username.value")).toString(), host.startUser);
    EXPECT_EQ(Js(QStringLiteral("document.login.passwd.value")).toString(),
              QStringLiteral("p\\wx")); // an input drops line breaks
    // The name and version come from the "Dravik/3.9.10" string the fixture gives the browser,
    // split at the slash. vpn_state arrives as the string "3". JSON key order follows the order of
    // the SetEnvironment calls.
    EXPECT_EQ(Js(QStringLiteral("JSON.stringify(env)")).toString(),
              QStringLiteral("{\"version\":\"3.9.10\",\"name\":\"Dravik\",\"vpn_state\":\"3\"}"));
    ASSERT_TRUE(WaitLogged(QStringLiteral("BROWSER: [ConsoleMessage], VELNOR_UPDATE")));
    // The console command starts this timer on the host.
    EXPECT_TRUE(host.started.contains(TBrowserTimer::GetSetVelnorInfo));
}

TEST_F(BrowserGui, HttpStatusAndNetworkErrors) {
    TestServer server(
        [](const TestRequest&) { return TestResponse::Html("<html>gone</html>", 404, "Not Found"); });
    browser->Load(QUrl(server.Origin() + QStringLiteral("/missing")));
    ASSERT_TRUE(WaitLogged(QStringLiteral("BROWSER: [LoadEnd], Status = 404, URL = ") + server.Origin() +
                           QStringLiteral("/missing")));
    // A 404 still ends a load with a status, so it is not a network error and counts no reload
    // retry.
    EXPECT_EQ(c().State().ReloadRetryCnt, 0);

    // Binding an ephemeral port and closing it again yields a port with no listener. Loading it
    // fails with the engine's connection-refused error, -102.
    QTcpServer closed;
    ASSERT_TRUE(closed.listen(QHostAddress::LocalHost, 0));
    const quint16 port = closed.serverPort();
    closed.close();
    const QString url = QStringLiteral("http://127.0.0.1:%1/").arg(port);
    browser->Load(QUrl(url));
    ASSERT_TRUE(WaitLogged(QStringLiteral(", #-102, URL = ") + url));
    EXPECT_TRUE(WaitFor([&] { return !browser->IsLoading(); }));
    // After a network error, the main frame shows the browser's own error page, the flag is set
    // and one retry is counted.
    EXPECT_EQ(browser->MainFrameUrl(), TPortalBrowser::ErrorPageUrl());
    EXPECT_TRUE(c().State().LoadV2ErrorPageFlag);
    EXPECT_EQ(c().State().ReloadRetryCnt, 1);
}

// Adds a freshly made test PKI in its own temporary folder. Its serverConfig makes a TestServer
// speak TLS with a certificate signed by a CA the engine does not know.
class BrowserTls : public BrowserGui {
protected:
    void SetUp() override {
        BrowserGui::SetUp();
        ASSERT_TRUE(pkiDir.isValid());
        ASSERT_TRUE(pki.Make(pkiDir.path()));
    }
    QTemporaryDir pkiDir;
    TestPki pki;
};

TEST_F(BrowserTls, CertificateErrorAsksWithTheChainAndRejectOrAcceptWork) {
    TestServer server([](const TestRequest&) { return TestResponse::Html("<html>portal</html>"); },
                      pki.serverConfig);
    const QString url = QStringLiteral("https://localhost:%1/portal/index.php").arg(server.Port());
    // The host's answer to the untrusted-connection question: 1 refuses, as the dialog's "do not
    // connect" button does.
    host.untrustedAnswer = 1;
    browser->Load(QUrl(url));
    ASSERT_TRUE(WaitFor([&] { return !host.untrustedAsked.isEmpty(); }));
    ASSERT_TRUE(WaitLogged(QStringLiteral("[LoadError]")));
    // Each question is recorded as (code, host, CA file, certificate file). The files are read
    // back to check that the question carries the server certificate and its chain.
    const auto asked = host.untrustedAsked[0];
    EXPECT_EQ(std::get<0>(asked), -202);
    EXPECT_EQ(std::get<1>(asked), QStringLiteral("localhost"));
    QFile cert(std::get<3>(asked)), ca(std::get<2>(asked));
    ASSERT_TRUE(cert.open(QIODevice::ReadOnly));
    ASSERT_TRUE(ca.open(QIODevice::ReadOnly));
    EXPECT_EQ(QSslCertificate(cert.readAll()), QSslCertificate(pki.serverPem));
    EXPECT_EQ(QSslCertificate(ca.readAll()), QSslCertificate(pki.caPem));
    EXPECT_TRUE(c().State().LoadV2CertErrorPageFlag);
    // The refusal happens during the handshake, so the server never sees a request.
    EXPECT_TRUE(server.Requests().isEmpty());

    // Answer 2 connects insecurely. The host is asked again, the certificate and chain are kept as
    // trusted, and the padlock ends up Unsecure.
    host.untrustedAnswer = 2;
    browser->Load(QUrl(url));
    ASSERT_TRUE(WaitLogged(QStringLiteral("[LoadEnd], Status = 200, URL = ") + url));
    EXPECT_EQ(host.untrustedAsked.size(), 2);
    EXPECT_EQ(QSslCertificate(host.trustedCert.toLatin1()), QSslCertificate(pki.serverPem));
    EXPECT_EQ(QSslCertificate(host.trustedChain.toLatin1()), QSslCertificate(pki.caPem));
    ASSERT_FALSE(host.padlocks.isEmpty());
    EXPECT_EQ(host.padlocks.last().first, TPadlock::Unsecure);
    EXPECT_TRUE(server.HasRequest("GET", "/portal/index.php"));
}

TEST_F(BrowserTls, StoredCertificateIsAcceptedSilently) {
    TestServer server([](const TestRequest&) { return TestResponse::Html("<html>portal</html>"); },
                      pki.serverConfig);
    // With the server's certificate and chain already stored on the host, the same error is
    // accepted without a question. It is marked unsecure once and logged with accepted = 1.
    host.storedCert = QString::fromLatin1(QSslCertificate(pki.serverPem).toPem());
    host.storedChain = QString::fromLatin1(QSslCertificate(pki.caPem).toPem());
    const QString url = QStringLiteral("https://localhost:%1/").arg(server.Port());
    browser->Load(QUrl(url));
    ASSERT_TRUE(WaitLogged(QStringLiteral("[LoadEnd], Status = 200, URL = ") + url));
    EXPECT_TRUE(host.untrustedAsked.isEmpty());
    EXPECT_EQ(host.markedUnsecure, 1);
    EXPECT_TRUE(
        Logged(QStringLiteral("BROWSER: [CertificateError], Error = -202, host = localhost, accepted = 1")));
}

TEST_F(BrowserGui, ServerAuthentication) {
    // Grants the page only to Basic "web:pw". Any other request gets a 401 with realm "portal",
    // which shows up in the credentials log line.
    TestServer server([](const TestRequest& r) {
        if (r.headers.value("authorization") == "Basic " + QByteArray("web:pw").toBase64())
            return TestResponse::Html("<html>in</html>");
        TestResponse resp = TestResponse::Html("<html>who?</html>", 401, "Unauthorized");
        resp.headers.append(qMakePair(QByteArray("WWW-Authenticate"), QByteArray("Basic realm=\"portal\"")));
        return resp;
    });
    host.credentialAnswer = [](QString& u, QString& p) {
        u = QStringLiteral("web");
        p = QStringLiteral("pw");
        return true;
    };
    browser->Load(QUrl(server.Origin() + QStringLiteral("/")));
    ASSERT_TRUE(WaitLogged(QStringLiteral("[LoadEnd], Status = 200")));
    // The prompt names the host of the URL, 127.0.0.1. The log line marks it as a server request
    // (Proxy = 0) with its realm.
    EXPECT_EQ(host.credentialPrompts, QStringList{QStringLiteral("Authentication required for 127.0.0.1")});
    EXPECT_TRUE(
        Logged(QStringLiteral("BROWSER: [GetAuthCredentials], host = 127.0.0.1, Proxy = 0, portal, ")));
}

TEST_F(BrowserGui, ProxyAuthenticationThroughALocalProxy) {
    // The proxy answers for the portal host itself, so nothing leaves the machine.
    QByteArray good = "Basic " + QByteArray("pu:pp").toBase64();
    // Acts as an HTTP proxy: it sees absolute-form targets, hence the full URL in HasRequest, and
    // answers 407 with realm "lab" until the right Proxy-Authorization arrives.
    TestServer proxy([&](const TestRequest& r) {
        if (r.headers.value("proxy-authorization") != good) {
            TestResponse resp = TestResponse::Html("<html>auth</html>", 407, "Proxy Authentication Required");
            resp.headers.append(
                qMakePair(QByteArray("Proxy-Authenticate"), QByteArray("Basic realm=\"lab\"")));
            return resp;
        }
        return TestResponse::Html("<html>via proxy</html>");
    });
    // The host's working proxy credentials are what the browser gives in answer to the proxy's
    // 407.
    host.workingProxyUser = QStringLiteral("pu");
    host.workingProxyPassword = QStringLiteral("pp");
    // A direct load first: the engine has read the (direct) proxy setting.
    TestServer direct([](const TestRequest&) { return TestResponse::Html("<html>direct</html>"); });
    browser->Load(QUrl(direct.Origin() + QStringLiteral("/")));
    ASSERT_TRUE(WaitLogged(QStringLiteral("[LoadEnd], Status = 200, URL = ") + direct.Origin()));
    // The first load after the change already goes through the proxy.
    browser->SetWebProxy(browser::TWebProxy{false, QStringLiteral("127.0.0.1"), proxy.Port()});
    // Names under .invalid never resolve, so a 200 for this URL can only come through the local
    // proxy.
    browser->Load(QUrl(QStringLiteral("http://portal.invalid/portal/index.php")));
    ASSERT_TRUE(
        WaitLogged(QStringLiteral("[LoadEnd], Status = 200, URL = http://portal.invalid/portal/index.php")));
    EXPECT_TRUE(proxy.HasRequest("GET", "http://portal.invalid/portal/index.php"));
    EXPECT_TRUE(Logged(QStringLiteral("BROWSER: [GetAuthCredentials], host = 127.0.0.1, Proxy = 1, lab, ")));
    EXPECT_TRUE(c().State().ReloadPortalFlag);

    // The proxy's password changes: the remembered credentials fail, three
    // answers with the working ones, then the proxy error page and the message.
    good = "Basic " + QByteArray("pu:changed").toBase64();
    // The log is cleared and the flag reset, so the counts and checks below cover only this load.
    host.log.clear();
    c().State().ReloadPortalFlag = false;
    browser->Load(QUrl(QStringLiteral("http://other.invalid/")));
    ASSERT_TRUE(WaitFor([&] { return c().State().LoadV2ErrorProxyPageFlag; }));
    EXPECT_EQ(c().State()._displayErrorText, QStringLiteral("Your Proxy Username or Password is incorrect."));
    EXPECT_TRUE(host.workingProxyUser.isEmpty());
    // The four credential requests all come from this one load, ending on the proxy error page.
    // The host's working proxy user has been emptied.
    EXPECT_EQ(host.log.filter(QStringLiteral("[GetAuthCredentials]")).size(), 4);
    // Resets to the default proxy so that later tests in the process load directly.
    browser->SetWebProxy(browser::TWebProxy{});
}

// Switching between two proxies: a load and a reload asked for right after a
// switch go through the new proxy, never the old one, and none is lost.
TEST_F(BrowserGui, LoadsAndReloadsRightAfterAProxySwitchUseTheNewProxy) {
    // Builds a handler that answers every request with a page naming its proxy, so proxyA and
    // proxyB differ only in port.
    auto answer = [](const QByteArray& who) {
        return [who](const TestRequest&) { return TestResponse::Html("<html>" + who + "</html>"); };
    };
    TestServer proxyA(answer("a")), proxyB(answer("b"));
    // Counts GETs whose target is the absolute URL, which is the form a proxy receives.
    auto count = [](const TestServer& s, const QString& url) {
        int n = 0;
        for (const TestRequest& r : s.Requests())
            n += r.method == "GET" && r.target == url.toLatin1() ? 1 : 0;
        return n;
    };
    // Each round uses its own URL, so the per-proxy counts of one round are not mixed with those
    // of earlier rounds.
    for (int i = 0; i < 4; ++i) {
        const QString url = QStringLiteral("http://portal.invalid/page%1").arg(i);
        browser->SetWebProxy(browser::TWebProxy{false, QStringLiteral("127.0.0.1"), proxyA.Port()});
        browser->Load(QUrl(url));
        ASSERT_TRUE(WaitFor([&] { return count(proxyA, url) == 1; })) << i;
        // The switch to proxyB comes only after this load has ended, so the reload is the first
        // request after the switch.
        ASSERT_TRUE(WaitFor([&] { return !browser->IsLoading(); })) << i;
        EXPECT_EQ(count(proxyB, url), 0) << i;

        browser->SetWebProxy(browser::TWebProxy{false, QStringLiteral("127.0.0.1"), proxyB.Port()});
        browser->Reload();
        ASSERT_TRUE(WaitFor([&] { return count(proxyB, url) == 1; })) << i;
        ASSERT_TRUE(WaitFor([&] { return !browser->IsLoading(); })) << i;
        // proxyA still has exactly its one request for this URL, so the reload went only to
        // proxyB.
        EXPECT_EQ(count(proxyA, url), 1) << i;
    }
    EXPECT_FALSE(Logged(QStringLiteral("[LoadError]")));
    browser->SetWebProxy(browser::TWebProxy{});
}

TEST_F(BrowserGui, DeviceConfigurationDownloadLandsUnderItsName) {
    TestServer server([](const TestRequest&) {
        TestResponse r;
        // An octet-stream body with an attachment filename of unit.klbx makes the response a
        // download, not a page.
        r.headers.append(qMakePair(QByteArray("Content-Type"), QByteArray("application/octet-stream")));
        r.headers.append(
            qMakePair(QByteArray("Content-Disposition"), QByteArray("attachment; filename=\"unit.klbx\"")));
        r.body = QByteArray(100000, 'k');
        return r;
    });
    {
        // An existing file with the older .klb extension must be gone once the new configuration
        // has been downloaded.
        QFile old(dir.path() + QStringLiteral("/KX300.123456.Pump.klb"));
        ASSERT_TRUE(old.open(QIODevice::WriteOnly));
    }
    // The file name is built from the query as devicetype.serial.unitname with the extension of
    // the server's filename, giving KX300.123456.Pump.klbx in the data folder.
    browser->Load(
        QUrl(server.Origin() + QStringLiteral("/portal/index.php?option=com_kelboj&action=tounit"
                                              "&serial=123456&unitname=Pump&devicetype=KX300&id=3")));
    ASSERT_TRUE(WaitFor([&] { return !host.configureDevice.isEmpty(); }));
    QFile got(dir.path() + QStringLiteral("/KX300.123456.Pump.klbx"));
    ASSERT_TRUE(got.open(QIODevice::ReadOnly));
    EXPECT_EQ(got.size(), 100000);
    EXPECT_FALSE(QFile::exists(dir.path() + QStringLiteral("/KX300.123456.Pump.klb")));
    EXPECT_EQ(host.configureDevice, (QStringList{QStringLiteral("Pump"), QStringLiteral("123456"),
                                                 QStringLiteral("0"), QStringLiteral("KX300")}));
    // The progress texts start with "Downloading ... " and end with "Download complete".
    EXPECT_EQ(host.downloadTexts.last(), QStringLiteral("Download complete"));
    EXPECT_TRUE(host.downloadTexts.first().startsWith(QLatin1String("Downloading ... ")));
    EXPECT_TRUE(
        Logged(QStringLiteral("BROWSER: [BrowserBeforeDownload], downloadItem = ") + server.Origin()));
}

TEST_F(BrowserGui, JavaScriptDialogsGoToTheHandlers) {
    QStringList alerts, confirms;
    // The page's handlers replace the engine's dialogs, so alert and confirm return without
    // opening a window.
    browser->Page()->alertHandler = [&](const QString& m) { alerts.append(m); };
    browser->Page()->confirmHandler = [&](const QString& m) {
        confirms.append(m);
        return true;
    };
    TestServer server([](const TestRequest&) { return TestResponse::Html("<html>x</html>"); });
    browser->Load(QUrl(server.Origin() + QStringLiteral("/")));
    ASSERT_TRUE(WaitLogged(QStringLiteral("[LoadEnd], Status = 200")));
    // The confirm handler returns true, so the script's expression yields "yes".
    EXPECT_EQ(Js(QStringLiteral("alert('hello'); confirm('sure?') ? 'yes' : 'no'")).toString(),
              QStringLiteral("yes"));
    EXPECT_EQ(alerts, QStringList{QStringLiteral("hello")});
    EXPECT_EQ(confirms, QStringList{QStringLiteral("sure?")});

    // Closing: the page goes, the controller's loads do nothing, the view can go.
    QPointer<QWebEnginePage> page = browser->Page();
    bool closed = false;
    QObject::connect(browser.get(), &TPortalBrowser::closed, [&] { closed = true; });
    browser->Close();
    EXPECT_TRUE(closed);
    EXPECT_FALSE(browser->Exists());
    ASSERT_TRUE(WaitFor([&] { return page.isNull(); }));
    // With the page gone, LoadPortal through the controller loads nothing, and the main frame URL
    // stays empty.
    c().LoadPortal();
    EXPECT_EQ(browser->MainFrameUrl(), QUrl());
    view.reset();
}

} // namespace
