// A browser event that arrives while a question to the user is open (the
// dialogs run their own event loop): the window that is open is never asked
// again; the other window may open on top. Either way the open question keeps
// its certificate files, its counters and its answer.

#include "client/browser/browser_controller.h"
#include "tests/browser/fake_host.h"

#include <QFile>
#include <QTemporaryDir>
#include <functional>
#include <gtest/gtest.h>

namespace {

enum class Event { Certificate, ServerAuth, ProxyAuth };

const TBrowserController::TCertificate kOuterCert{QStringLiteral("OUTER-CERT"), QStringLiteral("OUTER-CA"),
                                                  QStringLiteral("outer"), QStringLiteral("outer ca")};
const TBrowserController::TCertificate kInnerCert{QStringLiteral("INNER-CERT"), QStringLiteral("INNER-CA"),
                                                  QStringLiteral("inner"), QStringLiteral("inner ca")};

// Runs `during` once, from inside the first question, as the dialog's event
// loop would; every question is answered yes.
struct NestingHost : FakeHost {
    std::function<void()> during;
    int openQuestions = 0, maxOpen = 0;
    QStringList certFilesWhenAnswered;

    void Inside() {
        ++openQuestions;
        maxOpen = std::max(maxOpen, openQuestions);
        if (auto f = std::exchange(during, nullptr))
            f();
        --openQuestions;
    }
    int ShowUntrustedDialog(int code, const QString& h, const QString& ca, const QString& cert) override {
        FakeHost::ShowUntrustedDialog(code, h, ca, cert);
        Inside();
        QFile f(cert);
        certFilesWhenAnswered.append(f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll())
                                                                 : QString());
        return 2;
    }
    bool AskCredentials(const QString& prompt, QString& user, QString& password) override {
        credentialPrompts.append(prompt);
        Inside();
        user = QStringLiteral("typed");
        password = QStringLiteral("pw");
        return true;
    }
};

class NestedQuestion : public ::testing::TestWithParam<std::tuple<Event, Event>> {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        host.dataFolder = dir.path();
    }
    // The event's answer: accepted / credentials given.
    bool Fire(Event e, const TBrowserController::TCertificate& cert) {
        switch (e) {
        case Event::Certificate:
            return c.OnCertificateError(-202, QStringLiteral("https://portal.lab/"), cert);
        case Event::ServerAuth:
            return c
                .OnAuthRequired(QStringLiteral("web.lab"), false, QStringLiteral("r"),
                                QStringLiteral("basic"))
                .give;
        case Event::ProxyAuth:
            return c
                .OnAuthRequired(QStringLiteral("proxy.lab"), true, QStringLiteral("r"),
                                QStringLiteral("basic"))
                .give;
        }
        return false;
    }
    static bool SameWindow(Event a, Event b) {
        return (a == Event::Certificate) == (b == Event::Certificate);
    }

    QTemporaryDir dir;
    NestingHost host;
    FakeView view;
    TBrowserController c{host, view};
};

TEST_P(NestedQuestion, TheOpenWindowIsNotAskedAgain) {
    const auto [outer, inner] = GetParam();
    bool innerAnswer = true;
    TBrowserState innerAfter;
    host.during = [&] {
        innerAnswer = Fire(inner, kInnerCert);
        innerAfter = c.State();
    };
    const bool outerAnswer = Fire(outer, kOuterCert);

    EXPECT_TRUE(outerAnswer); // the user's yes belongs to the first request
    if (SameWindow(outer, inner)) {
        EXPECT_FALSE(innerAnswer);
        EXPECT_EQ(host.maxOpen, 1);
        EXPECT_EQ(host.untrustedAsked.size() + host.credentialPrompts.size(), 1);
        // The refusal leaves no trace: no error page, no answer counted.
        EXPECT_FALSE(innerAfter.LoadV2CertErrorPageFlag);
        EXPECT_FALSE(innerAfter.LoadV2ErrorProxyPageFlag);
        EXPECT_EQ(innerAfter.BrowserProxyAuthCount, 0);
    } else {
        EXPECT_TRUE(innerAnswer);
        EXPECT_EQ(host.maxOpen, 2);
    }
    if (outer == Event::Certificate) {
        // What the open window shows and stores is the first request's certificate.
        EXPECT_EQ(host.certFilesWhenAnswered.last(), kOuterCert.pem);
        EXPECT_EQ(host.trustedCert, kOuterCert.pem);
    }
}

std::string EventName(Event e) {
    switch (e) {
    case Event::Certificate:
        return "Certificate";
    case Event::ServerAuth:
        return "ServerAuth";
    case Event::ProxyAuth:
        return "ProxyAuth";
    }
    return "?";
}

INSTANTIATE_TEST_SUITE_P(
    Pairs, NestedQuestion,
    ::testing::Combine(::testing::Values(Event::Certificate, Event::ServerAuth, Event::ProxyAuth),
                       ::testing::Values(Event::Certificate, Event::ServerAuth, Event::ProxyAuth)),
    [](const ::testing::TestParamInfo<std::tuple<Event, Event>>& p) {
        return EventName(std::get<0>(p.param)) + "Then" + EventName(std::get<1>(p.param));
    });

// After the question the window can be asked again.
TEST(NestedQuestionAfter, AnsweredQuestionsDoNotBlockTheNext) {
    QTemporaryDir dir;
    NestingHost host;
    host.dataFolder = dir.path();
    FakeView view;
    TBrowserController c{host, view};
    EXPECT_TRUE(c.OnCertificateError(-202, QStringLiteral("https://a.lab/"), kOuterCert));
    EXPECT_FALSE(c.AskingUser());
    EXPECT_TRUE(c.OnCertificateError(-202, QStringLiteral("https://b.lab/"), kInnerCert));
    EXPECT_TRUE(c.OnAuthRequired(QStringLiteral("web.lab"), false, QString(), QString()).give);
    EXPECT_TRUE(c.OnAuthRequired(QStringLiteral("web.lab"), false, QString(), QString()).give);
    EXPECT_EQ(host.untrustedAsked.size(), 2);
    EXPECT_EQ(host.credentialPrompts.size(), 2);
}

} // namespace
