#include "TFormProgress.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

TFormProgress::TFormProgress(QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint) {
    setWindowTitle(QStringLiteral("Connecting"));
    label_ = new QLabel(this);
    label_->setWordWrap(true);
    label_->setAlignment(Qt::AlignCenter);
    label_->setMinimumHeight(48);
    bar_ = new QProgressBar(this);
    bar_->setRange(0, 0); // busy
    bar_->setTextVisible(false);
    cancel_ = new QPushButton(QStringLiteral("Cancel"), this);
    cancel_->setAutoDefault(false);
    connect(cancel_, &QPushButton::clicked, this, &TFormProgress::cancelPressed);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(cancel_);
    buttons->addStretch(1);
    auto* root = new QVBoxLayout(this);
    root->addWidget(label_);
    root->addWidget(bar_);
    root->addLayout(buttons);
    setMinimumWidth(380);
}

void TFormProgress::SetText(const QString& text) {
    label_->setText(text);
}

QString TFormProgress::Text() const {
    return label_->text();
}

void TFormProgress::showEvent(QShowEvent* event) {
    cancel_->setEnabled(true);
    QDialog::showEvent(event);
}

void TFormProgress::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Escape) {
        cancelPressed();
        event->accept();
        return;
    }
    QDialog::keyPressEvent(event);
}

void TFormProgress::reject() {
    cancelPressed();
}

void TFormProgress::cancelPressed() {
    if (!cancel_->isEnabled())
        return;
    cancel_->setEnabled(false);
    if (onCancel)
        onCancel();
}
