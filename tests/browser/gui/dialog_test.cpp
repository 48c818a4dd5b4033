// The browser's dialogs, offscreen: the untrusted-connection question, the
// credentials dialog and the progress window.

#include "client/browser/gui/TFormProgress.h"
#include "client/browser/gui/TForm_PWDDlg.h"
#include "client/browser/gui/TForm_UntrustedMSG.h"
#include "tests/browser/gui/gui_app.h"

#include <QAction>
#include <QDialogButtonBox>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <gtest/gtest.h>

namespace {

// The certificate paths are only named here. The files exist only after Touch, and several checks
// depend on whether they do.
class Dialogs : public ::testing::Test {
protected:
    void SetUp() override {
        EnsureGuiApp();
        ASSERT_TRUE(dir.isValid());
        cert = dir.filePath(QStringLiteral("server.crt"));
        ca = dir.filePath(QStringLiteral("ca.crt"));
    }
    // Writes just a PEM header line. The dialog looks only at whether the file exists, not whether
    // it holds a valid certificate.
    void Touch(const QString& path) {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("-----BEGIN CERTIFICATE-----\n");
    }
    QTemporaryDir dir;
    QString cert, ca;
};

TEST_F(Dialogs, UntrustedHasNoTitleBarButtons) {
    TForm_UntrustedMSG dlg;
    EXPECT_EQ(dlg.windowTitle(), QStringLiteral("Connect to Server"));
    const Qt::WindowFlags f = dlg.windowFlags();
    EXPECT_TRUE(f.testFlag(Qt::CustomizeWindowHint));
    EXPECT_TRUE(f.testFlag(Qt::WindowTitleHint));
    EXPECT_FALSE(f.testFlag(Qt::WindowCloseButtonHint));
    EXPECT_FALSE(f.testFlag(Qt::WindowMinimizeButtonHint));
    EXPECT_FALSE(f.testFlag(Qt::WindowMaximizeButtonHint));
    EXPECT_FALSE(f.testFlag(Qt::WindowContextHelpButtonHint));
}

TEST_F(Dialogs, UntrustedTextsAndMenuFollowTheFiles) {
    TForm_UntrustedMSG dlg;
    EXPECT_EQ(dlg.ErrorLabel()->text(), QStringLiteral("Error"));
    Touch(cert);
    Touch(ca);
    // The argument order is code, host, CA file, certificate file. Code -202 selects the
    // untrusted-authority text.
    dlg.Prepare(-202, QStringLiteral("portal.lab"), ca, cert);
    EXPECT_EQ(dlg.ErrorLabel()->text(),
              QStringLiteral(
                  "The server responded with a certificate that is signed by an authority we don't trust."));
    EXPECT_TRUE(
        dlg.DescriptionLabel()->text().startsWith(QLatin1String("The owner of portal.lab has configured")));
    EXPECT_TRUE(dlg.ServerAction()->isEnabled());
    EXPECT_TRUE(dlg.CAAction()->isEnabled());
    EXPECT_EQ(dlg.VCertFile, cert);
    EXPECT_EQ(dlg.VCAFile, ca);

    QStringList opened;
    dlg.fileOpener = [&](const QString& p) { opened.append(p); };
    dlg.ServerAction()->trigger();
    dlg.CAAction()->trigger();
    EXPECT_EQ(opened, (QStringList{cert, ca}));

    // Without the CA file, its menu action is disabled, and triggering it does not call
    // fileOpener. An unknown code is shown with its number.
    QFile::remove(ca);
    dlg.Prepare(-999, QStringLiteral("portal.lab"), ca, cert);
    EXPECT_EQ(dlg.ErrorLabel()->text(), QStringLiteral("Unknown Error : -999"));
    EXPECT_TRUE(dlg.ServerAction()->isEnabled());
    EXPECT_FALSE(dlg.CAAction()->isEnabled());
    opened.clear();
    dlg.CAAction()->trigger();
    EXPECT_TRUE(opened.isEmpty());
}

TEST_F(Dialogs, UntrustedIgnoresEscapeAndCloseAndAnswersByButton) {
    TForm_UntrustedMSG dlg;
    int result = -1;
    bool stillVisible = false;
    // The zero-time single shot runs inside ShowMSG's own event loop. Escape, close and Return
    // must all leave the dialog open; only a button ends it.
    QTimer::singleShot(0, &dlg, [&] {
        QTest::keyClick(&dlg, Qt::Key_Escape);
        dlg.close();
        QTest::keyClick(&dlg, Qt::Key_Return);
        stillVisible = dlg.isVisible();
        dlg.ConnectInsecurelyButton()->click();
    });
    result = dlg.ShowMSG(-202, QStringLiteral("h"), ca, cert);
    EXPECT_TRUE(stillVisible);
    // "Connect insecurely" answers 2 and "do not connect" answers 1.
    EXPECT_EQ(result, 2);

    QTimer::singleShot(0, &dlg, [&] { dlg.DoNotConnectButton()->click(); });
    EXPECT_EQ(dlg.ShowMSG(-201, QStringLiteral("h"), ca, cert), 1);
    // This test never created the files, so after Prepare the server action is disabled as well.
    EXPECT_FALSE(dlg.ServerAction()->isEnabled());
}

TEST_F(Dialogs, CredentialsDialog) {
    TForm_PWDDlg dlg;
    EXPECT_EQ(dlg.windowTitle(), QStringLiteral("Authentication required"));
    EXPECT_EQ(dlg.PasswordEdit()->echoMode(), QLineEdit::Password);
    QString user, password;
    QTimer::singleShot(0, &dlg, [&] {
        dlg.UserEdit()->setText(QStringLiteral("pu"));
        dlg.PasswordEdit()->setText(QStringLiteral("pp"));
        dlg.findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Ok)->click();
    });
    EXPECT_TRUE(dlg.Ask(QStringLiteral("Proxy Authentication required for proxy.lab"), user, password));
    EXPECT_EQ(user, QStringLiteral("pu"));
    EXPECT_EQ(password, QStringLiteral("pp"));
    // Ask clears the password field after reading it, so a later question starts without the old
    // password.
    EXPECT_TRUE(dlg.PasswordEdit()->text().isEmpty());

    // The second Ask shows its own prompt with an empty user field. Escape rejects it, and the
    // output strings stay empty.
    QTimer::singleShot(0, &dlg, [&] {
        EXPECT_EQ(dlg.PromptLabel()->text(), QStringLiteral("Authentication required for h"));
        EXPECT_TRUE(dlg.UserEdit()->text().isEmpty());
        QTest::keyClick(&dlg, Qt::Key_Escape);
    });
    QString u2, p2;
    EXPECT_FALSE(dlg.Ask(QStringLiteral("Authentication required for h"), u2, p2));
    EXPECT_TRUE(u2.isEmpty());
}

TEST_F(Dialogs, ProgressCancelAsksOnce) {
    TFormProgress dlg;
    int cancels = 0;
    dlg.onCancel = [&] { ++cancels; };
    // The text is stored as given, including the CR LF between its lines.
    dlg.SetText(QStringLiteral("Connecting... \r\nestablish Network"));
    dlg.show();
    EXPECT_EQ(dlg.Text(), QStringLiteral("Connecting... \r\nestablish Network"));
    dlg.CancelButton()->click();
    dlg.CancelButton()->click();
    // Further clicks and Escape after the first cancel call onCancel no more. Only hiding and
    // showing again re-arms it, as the second count shows.
    QTest::keyClick(&dlg, Qt::Key_Escape);
    EXPECT_EQ(cancels, 1);
    EXPECT_TRUE(dlg.isVisible());
    dlg.hide();
    dlg.show();
    QTest::keyClick(&dlg, Qt::Key_Escape);
    EXPECT_EQ(cancels, 2);
}

} // namespace
