/*
 * Builds the message dialog with the picture on the left, the read-only text on the right and OK
 * at the bottom right. show_message fills in the text and the picture, then either raises the
 * dialog if it is already visible or runs it modally until OK closes it. Text reads the shown text
 * back from the memo.
 */
#include "client/shell/U_Message.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>

TForm_Message::TForm_Message(const QString& imagesFolder, QWidget* parent)
    : QDialog(parent), imagesFolder_(imagesFolder) {
    setObjectName(QStringLiteral("TForm_Message"));
    // Title and close button only (no minimise or maximise); the stay-on-top hint keeps the
    // message above the main window and the other windows.
    setWindowFlags(Qt::Dialog | Qt::WindowStaysOnTopHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
    setModal(true);
    setMinimumSize(400, 150);
    resize(480, 180);

    Picture_ = new QLabel(this);
    Picture_->setFixedSize(56, 56);
    Picture_->setAlignment(Qt::AlignTop | Qt::AlignHCenter);

    Memo_ = new QPlainTextEdit(this);
    Memo_->setObjectName(QStringLiteral("Memo"));
    Memo_->setReadOnly(true);
    Memo_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    Memo_->setFrameShape(QFrame::NoFrame);
    Memo_->setBackgroundVisible(false);
    // The memo takes the window's background colour, so with no frame the text looks like part of
    // the dialog and not like an edit field.
    QPalette pal = Memo_->palette();
    pal.setColor(QPalette::Base, palette().color(QPalette::Window));
    Memo_->setPalette(pal);
    QFont f = Memo_->font();
    f.setPointSizeF(f.pointSizeF() + 0.5);
    Memo_->setFont(f);

    BtnOK_ = new QPushButton(QStringLiteral("OK"), this);
    BtnOK_->setObjectName(QStringLiteral("BtnOK"));
    BtnOK_->setDefault(true);
    BtnOK_->setAutoDefault(true);
    BtnOK_->setMinimumWidth(96);
    // accept() ends the exec() started in show_message.
    connect(BtnOK_, &QPushButton::clicked, this, &QDialog::accept);

    auto* body = new QHBoxLayout;
    body->setSpacing(14);
    body->addWidget(Picture_, 0, Qt::AlignTop);
    body->addWidget(Memo_, 1);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(BtnOK_);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(16, 16, 16, 12);
    layout->addLayout(body, 1);
    layout->addLayout(buttons);
}

QString TForm_Message::Text() const {
    return Memo_->toPlainText();
}

void TForm_Message::show_message(const QString& text, int type) {
    setWindowTitle(QStringLiteral("Message from ") + QApplication::applicationName());
    QString shown = text;
    shown.replace(QLatin1String("\r\n"), QLatin1String("\n"));
    Memo_->setPlainText(shown);
    // A type of kTypeWarning picks warning.png; any other value picks error.png. For example, type
    // 5 shows error.png, and the messageType property below is stored as kTypeError, so that
    // property is only ever 0 or 1.
    const QString picture = imagesFolder_ + (type == kTypeWarning ? QStringLiteral("/warning.png")
                                                                  : QStringLiteral("/error.png"));
    Picture_->setPixmap(QPixmap(picture));
    Picture_->setProperty("messageType", type == kTypeWarning ? kTypeWarning : kTypeError);
    // While the dialog is open, exec() is already running further up the stack, so a second
    // message only replaces the text and picture and raises the window. It does not start a nested
    // exec().
    if (isVisible()) {
        raise();
        return;
    }
    // OK has the focus when the dialog opens, so Enter closes it.
    BtnOK_->setFocus();
    exec();
}
