/*
 * Modal credential dialog. Prepare resets the prompt and both fields and puts focus in the user
 * field. Ask then runs the dialog with exec and copies the typed values out only when OK ends it.
 * The password field is cleared after every Ask, whichever button ended it, so the typed password
 * does not stay in the widget.
 */
#include "client/browser/gui/TForm_PWDDlg.h"

#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QVBoxLayout>

TForm_PWDDlg::TForm_PWDDlg(QWidget* parent)
    : QDialog(parent,
              Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint) {
    setWindowTitle(QStringLiteral("Authentication required"));
    setModal(true);
    prompt_ = new QLabel(this);
    prompt_->setWordWrap(true);
    user_ = new QLineEdit(this);
    password_ = new QLineEdit(this);
    // Password echo mode hides the typed characters.
    password_->setEchoMode(QLineEdit::Password);
    auto* form = new QFormLayout;
    form->addRow(QStringLiteral("Username"), user_);
    form->addRow(QStringLiteral("Password"), password_);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    auto* root = new QVBoxLayout(this);
    root->addWidget(prompt_);
    root->addLayout(form);
    root->addWidget(buttons);
    setMinimumWidth(360);
}

void TForm_PWDDlg::Prepare(const QString& prompt) {
    prompt_->setText(prompt);
    user_->clear();
    password_->clear();
    // Focus goes to the user field after each reset, so typing starts there.
    user_->setFocus();
}

bool TForm_PWDDlg::Ask(const QString& prompt, QString& user, QString& password) {
    Prepare(prompt);
    // exec blocks in its own event loop until OK, Cancel or the title-bar close button ends the
    // dialog.
    const bool ok = exec() == QDialog::Accepted;
    // On Cancel or close, user and password keep whatever the caller passed in.
    if (ok) {
        user = user_->text();
        password = password_->text();
    }
    password_->clear();
    return ok;
}
