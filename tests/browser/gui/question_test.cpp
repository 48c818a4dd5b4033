// Questions to the user while another one is open: the untrusted-connection
// dialog and the credentials dialog run their own event loop, in which the
// browser reports further certificate errors and authentication requests. The
// main window has one window of each kind; the host below uses the real dialogs
// the same way. A call that comes while its dialog is open rewrites that window
// (as the shared window would) and returns at once, so that the fault shows as
// a wrong answer instead of a nested event loop that never ends.

#include "client/browser/gui/TForm_PWDDlg.h"
#include "client/browser/gui/TForm_UntrustedMSG.h"
#include "client/browser/gui/portal_browser.h"
#include "client/browser/gui/portal_page.h"
#include "tests/browser/fake_host.h"
#include "tests/browser/gui/browser_fixture.h"
#include "tests/browser/gui/gui_app.h"
#include "tests/browser/gui/test_server.h"

#include <QDialogButtonBox>
#include <QElapsedTimer>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSslCertificate>
#include <QTemporaryDir>
#include <QTimer>
#include <QWebEngineView>
#include <gtest/gtest.h>
#include <memory>

namespace {

struct DialogHost : FakeHost {
    TForm_UntrustedMSG untrusted;
    TForm_PWDDlg credentials;
    bool untrustedOpen = false, credentialsOpen = false;
    int reentered = 0;

    int ShowUntrustedDialog(int code, const QString& h, const QString& ca, const QString& cert) override {
        untrustedAsked.append({code, h, ca, cert});
        if (untrustedOpen) {
            ++reentered;
            untrusted.Prepare(code, h, ca, cert);
            return 1;
        }
        untrustedOpen = true;
        const int answer = untrusted.ShowMSG(code, h, ca, cert);
        untrustedOpen = false;
        return answer;
    }
    bool AskCredentials(const QString& prompt, QString& user, QString& password) override {
        credentialPrompts.append(prompt);
        if (credentialsOpen) {
            ++reentered;
            credentials.Prepare(prompt);
            return false;
        }
        credentialsOpen = true;
        const bool ok = credentials.Ask(prompt, user, password);
        credentialsOpen = false;
        return ok;
    }
};

QByteArray TwoFrames(const QString& a, const QString& b) {
    return QStringLiteral(
               "<html><body><iframe src=\"%1\"></iframe><iframe src=\"%2\"></iframe></body></html>")
        .arg(a, b)
        .toUtf8();
}

QByteArray ReadFile(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

class Questions : public PortalBrowserTest<DialogHost> {
protected:
    int LogCount(const QString& text) const { return host.log.filter(text).size(); }
};

// Two frames of one page whose servers present two unknown certificates. The
// user refuses the one for "localhost" and trusts the one for "127.0.0.1",
// reading each answer off the open window; the certificate file the window's
// "View Certificate" opens is the one of the host the window names.
TEST_F(Questions, SecondCertificateErrorWaitsForTheOpenQuestion) {
    QTemporaryDir pkiDirA, pkiDirB;
    TestPki pkiA, pkiB;
    ASSERT_TRUE(pkiA.Make(pkiDirA.path()));
    ASSERT_TRUE(pkiB.Make(pkiDirB.path()));
    TestServer refused([](const TestRequest&) { return TestResponse::Html("<html>a</html>"); },
                       pkiA.serverConfig);
    TestServer trusted([](const TestRequest&) { return TestResponse::Html("<html>b</html>"); },
                       pkiB.serverConfig);
    const QString refusedUrl = QStringLiteral("https://localhost:%1/").arg(refused.Port());
    const QString trustedUrl = QStringLiteral("https://127.0.0.1:%1/").arg(trusted.Port());
    TestServer page(
        [&](const TestRequest&) { return TestResponse::Html(TwoFrames(refusedUrl, trustedUrl)); });

    int engineErrors = 0;
    QObject::connect(browser->Page(), &QWebEnginePage::certificateError, [&] { ++engineErrors; });
    struct Answer {
        QString host;
        QByteArray certShown;
    };
    QList<Answer> answers;
    QElapsedTimer shown;
    QTimer driver;
    QObject::connect(&driver, &QTimer::timeout, [&] {
        if (!host.untrusted.isVisible())
            return;
        // The first answer waits until the second request is there (or 5 s).
        if (answers.isEmpty() && engineErrors < 2) {
            if (!shown.isValid())
                shown.start();
            if (shown.elapsed() < 5000)
                return;
        }
        const QString text = host.untrusted.DescriptionLabel()->text();
        const bool forTrusted = text.startsWith(QLatin1String("The owner of 127.0.0.1 "));
        answers.append({forTrusted ? QStringLiteral("127.0.0.1") : QStringLiteral("localhost"),
                        ReadFile(host.untrusted.VCertFile)});
        (forTrusted ? host.untrusted.ConnectInsecurelyButton() : host.untrusted.DoNotConnectButton())
            ->click();
    });
    driver.start(50);

    browser->Load(QUrl(page.Origin() + QStringLiteral("/")));
    ASSERT_TRUE(WaitFor([&] { return answers.size() == 2; }, 30000));
    ASSERT_TRUE(WaitFor([&] { return trusted.HasRequest("GET", "/"); }));
    driver.stop();

    EXPECT_EQ(engineErrors, 2);
    EXPECT_EQ(host.reentered, 0);
    ASSERT_EQ(answers.size(), 2);
    EXPECT_NE(answers[0].host, answers[1].host);
    for (const Answer& a : answers) {
        const QByteArray& pem = a.host == QLatin1String("localhost") ? pkiA.serverPem : pkiB.serverPem;
        EXPECT_EQ(QSslCertificate(a.certShown), QSslCertificate(pem)) << a.host.toStdString();
    }
    EXPECT_TRUE(refused.Requests().isEmpty());
    EXPECT_EQ(QSslCertificate(host.trustedCert.toLatin1()), QSslCertificate(pkiB.serverPem));
}

// Two frames of one page whose servers ask for credentials. The engine
// delivers the second request only after the first has been answered, so the
// credentials window is never asked again while it is open, and each request
// gets the answer to its own prompt.
TEST_F(Questions, AuthenticationsAreAskedOneAfterTheOther) {
    auto basic = [](const QByteArray& userPassword) {
        return [userPassword](const TestRequest& r) {
            if (r.headers.value("authorization") == "Basic " + userPassword.toBase64())
                return TestResponse::Html("<html>in</html>");
            TestResponse resp = TestResponse::Html("<html>who?</html>", 401, "Unauthorized");
            resp.headers.append(qMakePair(QByteArray("WWW-Authenticate"),
                                          QByteArray("Basic realm=\"" + userPassword + "\"")));
            return resp;
        };
    };
    TestServer byName(basic("name:pn"));
    TestServer byAddress(basic("addr:pa"));
    const QString nameUrl = QStringLiteral("http://localhost:%1/").arg(byName.Port());
    const QString addressUrl = QStringLiteral("http://127.0.0.1:%1/").arg(byAddress.Port());
    TestServer page([&](const TestRequest&) { return TestResponse::Html(TwoFrames(nameUrl, addressUrl)); });

    QStringList answeredPrompts;
    QElapsedTimer shown;
    QTimer driver;
    QObject::connect(&driver, &QTimer::timeout, [&] {
        if (!host.credentials.isVisible())
            return;
        // The first answer waits until both servers have asked (or 5 s).
        if (answeredPrompts.isEmpty() && (byName.Requests().isEmpty() || byAddress.Requests().isEmpty())) {
            if (!shown.isValid())
                shown.start();
            if (shown.elapsed() < 5000)
                return;
        }
        const QString prompt = host.credentials.PromptLabel()->text();
        const bool forName = prompt.endsWith(QLatin1String(" localhost"));
        answeredPrompts.append(prompt);
        host.credentials.UserEdit()->setText(forName ? QStringLiteral("name") : QStringLiteral("addr"));
        host.credentials.PasswordEdit()->setText(forName ? QStringLiteral("pn") : QStringLiteral("pa"));
        host.credentials.findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Ok)->click();
    });
    driver.start(50);

    browser->Load(QUrl(page.Origin() + QStringLiteral("/")));
    auto admitted = [](const TestServer& s, const QByteArray& userPassword) {
        return !s.Requests().isEmpty() &&
               s.Requests().last().headers.value("authorization") == "Basic " + userPassword.toBase64();
    };
    ASSERT_TRUE(
        WaitFor([&] { return admitted(byName, "name:pn") && admitted(byAddress, "addr:pa"); }, 30000));
    driver.stop();

    EXPECT_EQ(host.reentered, 0);
    EXPECT_EQ(answeredPrompts.size(), 2);
    EXPECT_EQ(QSet<QString>(answeredPrompts.begin(), answeredPrompts.end()).size(), 2);
}

} // namespace
