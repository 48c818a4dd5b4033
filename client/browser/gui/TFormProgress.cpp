/*
 * Builds the connect progress dialog: an icon, word-wrapped text, an indeterminate bar and a
 * Cancel button. The Cancel button, Escape and the window manager's close (through reject) all end
 * in cancelPressed. cancelPressed disables the button and then calls onCancel, so repeated
 * requests reach the callback only once until showEvent enables the button again on the next
 * showing. The dialog never closes itself; its owner hides it.
 */
#include "client/browser/gui/TFormProgress.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QStyle>
#include <QVBoxLayout>

TFormProgress::TFormProgress(QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint) {
    setWindowTitle(QStringLiteral("Connecting"));
    auto* icon = new QLabel(this);
    icon->setPixmap(windowIcon().pixmap(32, 32));
    // windowIcon falls back to the application icon; when neither is set the pixmap is null and
    // the standard network-drive icon is used instead.
    if (icon->pixmap().isNull())
        icon->setPixmap(style()->standardIcon(QStyle::SP_DriveNetIcon).pixmap(32, 32));
    icon->setAlignment(Qt::AlignTop);
    label_ = new QLabel(this);
    label_->setWordWrap(true);
    label_->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    label_->setMinimumHeight(48);
    QFont f = label_->font();
    f.setPointSizeF(f.pointSizeF() * 1.1);
    label_->setFont(f);
    bar_ = new QProgressBar(this);
    // A range of 0 to 0 makes QProgressBar show a moving busy indicator instead of a percentage.
    bar_->setRange(0, 0); // busy
    bar_->setTextVisible(false);
    cancel_ = new QPushButton(QStringLiteral("Cancel"), this);
    // Without auto-default, Enter does not press Cancel by accident.
    cancel_->setAutoDefault(false);
    connect(cancel_, &QPushButton::clicked, this, &TFormProgress::cancelPressed);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(cancel_);
    auto* text = new QHBoxLayout;
    text->addWidget(icon);
    text->addSpacing(8);
    text->addWidget(label_, 1);
    auto* root = new QVBoxLayout(this);
    root->setContentsMargins(16, 14, 16, 12);
    root->addLayout(text);
    root->addSpacing(6);
    root->addWidget(bar_);
    root->addSpacing(6);
    root->addLayout(buttons);
    setMinimumWidth(420);
}

void TFormProgress::SetText(const QString& text) {
    label_->setText(text);
}

QString TFormProgress::Text() const {
    return label_->text();
}

void TFormProgress::showEvent(QShowEvent* event) {
    // Re-armed on every show, because a cancel from an earlier showing left the button disabled.
    cancel_->setEnabled(true);
    QDialog::showEvent(event);
}

void TFormProgress::keyPressEvent(QKeyEvent* event) {
    // Escape is consumed here and never reaches QDialog's own handling, so it only requests
    // cancellation.
    if (event->key() == Qt::Key_Escape) {
        cancelPressed();
        event->accept();
        return;
    }
    QDialog::keyPressEvent(event);
}

void TFormProgress::reject() {
    // Overridden so a close request does not hide the dialog; it only requests cancellation, and
    // the window stays until its owner closes it.
    cancelPressed();
}

void TFormProgress::cancelPressed() {
    // A disabled button means a cancel was already requested, so later presses, Escapes and close
    // requests are ignored.
    if (!cancel_->isEnabled())
        return;
    cancel_->setEnabled(false);
    if (onCancel)
        onCancel();
}
