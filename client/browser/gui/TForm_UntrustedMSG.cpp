/*
 * Shows the insecure-connection warning and returns the user's choice as the exec result: done(1)
 * for Do Not Connect and done(2) for Connect Insecurely. Prepare stores the certificate paths and
 * enables each View Certificate menu entry only if its file exists at that moment. It also fills
 * the description and error texts from untrusted_texts. ShowMSG runs Prepare, resizes the window
 * and executes it. reject does nothing, Escape is swallowed and the title bar has no close button,
 * so in this class only the two answer buttons end the dialog.
 */
#include "client/browser/gui/TForm_UntrustedMSG.h"

#include "client/browser/untrusted_texts.h"

#include <QCursor>
#include <QDesktopServices>
#include <QFile>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QStyle>
#include <QUrl>
#include <QVBoxLayout>

TForm_UntrustedMSG::TForm_UntrustedMSG(QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint) {
    setWindowTitle(QStringLiteral("Connect to Server"));
    setModal(true);

    auto* icon = new QLabel(this);
    // The standard warning icon of the current style, at 48 by 48 pixels.
    icon->setPixmap(style()->standardIcon(QStyle::SP_MessageBoxWarning).pixmap(48, 48));
    icon->setAlignment(Qt::AlignTop);

    auto* heading = new QLabel(QStringLiteral("Your Connection is not secure"), this);
    QFont f = heading->font();
    f.setBold(true);
    f.setUnderline(true);
    f.setPointSizeF(f.pointSizeF() * 1.4);
    heading->setFont(f);

    description_ = new QLabel(this);
    description_->setWordWrap(true);
    error_ = new QLabel(QStringLiteral("Error"), this);
    error_->setWordWrap(true);
    QFont ef = error_->font();
    ef.setItalic(true);
    error_->setFont(ef);

    viewButton_ = new QPushButton(QStringLiteral("View Certificate"), this);
    doNotConnect_ = new QPushButton(QStringLiteral("Do Not Connect"), this);
    connectInsecurely_ = new QPushButton(QStringLiteral("Connect Insecurely"), this);
    // No button reacts to Enter or Escape on its own.
    for (QPushButton* b : {viewButton_, doNotConnect_, connectInsecurely_}) {
        b->setAutoDefault(false);
        b->setDefault(false);
    }
    // The menu pops up at the cursor when View Certificate is clicked; its Server and CA entries
    // open VCertFile and VCAFile.
    menu_ = new QMenu(this);
    serverAction_ = menu_->addAction(QStringLiteral("Server"));
    caAction_ = menu_->addAction(QStringLiteral("CA"));

    auto* text = new QVBoxLayout;
    text->addWidget(heading);
    text->addSpacing(8);
    text->addWidget(description_);
    text->addSpacing(8);
    text->addWidget(error_);
    text->addStretch(1);
    auto* top = new QHBoxLayout;
    top->addWidget(icon);
    top->addSpacing(12);
    top->addLayout(text, 1);
    auto* buttons = new QHBoxLayout;
    buttons->addWidget(viewButton_);
    buttons->addStretch(1);
    buttons->addWidget(doNotConnect_);
    buttons->addWidget(connectInsecurely_);
    auto* root = new QVBoxLayout(this);
    root->addLayout(top, 1);
    root->addSpacing(12);
    root->addLayout(buttons);
    setMinimumWidth(520);

    // The path is turned into a file URL, so QDesktopServices hands it to whatever application the
    // desktop associates with that file type.
    fileOpener = [](const QString& path) { QDesktopServices::openUrl(QUrl::fromLocalFile(path)); };

    connect(viewButton_, &QPushButton::clicked, this, [this] { menu_->popup(QCursor::pos()); });
    // The lambda reads VCertFile when the action fires, so it always uses the path from the latest
    // Prepare.
    connect(serverAction_, &QAction::triggered, this, [this] { openIfExists(VCertFile); });
    connect(caAction_, &QAction::triggered, this, [this] { openIfExists(VCAFile); });
    // exec, and so ShowMSG, returns exactly the number passed to done.
    connect(doNotConnect_, &QPushButton::clicked, this, [this] { done(1); });
    connect(connectInsecurely_, &QPushButton::clicked, this, [this] { done(2); });
}

void TForm_UntrustedMSG::Prepare(int errorcode, const QString& host, const QString& cafile,
                                 const QString& certfile) {
    VCertFile = certfile;
    VCAFile = cafile;
    // Checked only when Prepare runs; a file that appears or disappears later does not change the
    // entry, but openIfExists checks again before opening.
    serverAction_->setEnabled(QFile::exists(VCertFile));
    caAction_->setEnabled(QFile::exists(VCAFile));
    // An unknown error code still yields whatever text UntrustedErrorText gives for it; the
    // label's placeholder "Error" is always replaced.
    description_->setText(browser::UntrustedDescription(host));
    error_->setText(browser::UntrustedErrorText(errorcode));
}

int TForm_UntrustedMSG::ShowMSG(int errorcode, const QString& host, const QString& cafile,
                                const QString& certfile) {
    Prepare(errorcode, host, cafile, certfile);
    // adjustSize lets the window fit the newly set wrapped texts before exec shows it.
    adjustSize();
    return exec();
}

// An empty reject keeps exec running when Escape or a close request arrives, so there is no
// Rejected result to handle.
void TForm_UntrustedMSG::reject() {}

void TForm_UntrustedMSG::keyPressEvent(QKeyEvent* event) {
    // Escape is accepted here so QDialog's default key handling, which would call reject, is never
    // reached.
    if (event->key() == Qt::Key_Escape) {
        event->accept();
        return;
    }
    QDialog::keyPressEvent(event);
}

void TForm_UntrustedMSG::openIfExists(const QString& path) {
    // An empty path, a file that has since gone, or a null fileOpener makes the menu click do
    // nothing.
    if (!path.isEmpty() && QFile::exists(path) && fileOpener)
        fileOpener(path);
}
