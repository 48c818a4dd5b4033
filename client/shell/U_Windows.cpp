#include "client/shell/U_Windows.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QStyle>
#include <QVBoxLayout>

TForm_Splashscreen::TForm_Splashscreen(const QString& programName, const QString& logoFile, QWidget* parent)
    : QWidget(parent, Qt::SplashScreen | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint) {
    setObjectName(QStringLiteral("TForm_Splashscreen"));
    setWindowTitle(programName);
    setAutoFillBackground(true);
    QPalette pal = palette();
    pal.setColor(QPalette::Window, Qt::white);
    setPalette(pal);
    setFixedSize(460, 230);

    auto* logo = new QLabel(this);
    logo->setAlignment(Qt::AlignCenter);
    const QPixmap pixmap(logoFile);
    if (!pixmap.isNull())
        logo->setPixmap(pixmap.scaledToWidth(360, Qt::SmoothTransformation));
    auto* loading = new QLabel(QStringLiteral("Loading ..."), this);
    loading->setObjectName(QStringLiteral("LblLoading"));
    QFont f = loading->font();
    f.setPointSizeF(f.pointSizeF() + 2);
    f.setBold(true);
    loading->setFont(f);
    loading->setAlignment(Qt::AlignCenter);
    auto* name = new QLabel(programName, this);
    name->setObjectName(QStringLiteral("LblProgram"));
    name->setAlignment(Qt::AlignCenter);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(24, 20, 24, 18);
    layout->addWidget(logo, 1);
    layout->addWidget(loading);
    layout->addWidget(name);
    setStyleSheet(QStringLiteral("TForm_Splashscreen { border: 1px solid #9ca3af; }"));
}

QString TPlaceholderForm::NotAvailableText(const QString& feature) {
    return feature + QStringLiteral(" is not available in this version yet.");
}

TPlaceholderForm::TPlaceholderForm(const QString& className, const QString& title, const QString& feature,
                                   QWidget* parent)
    : QDialog(parent), feature_(feature) {
    setObjectName(className);
    setWindowTitle(title);
    setModal(true);
    auto* icon = new QLabel(this);
    icon->setPixmap(style()->standardIcon(QStyle::SP_MessageBoxInformation).pixmap(40, 40));
    auto* text = new QLabel(NotAvailableText(feature), this);
    text->setObjectName(QStringLiteral("LblText"));
    text->setWordWrap(true);
    auto* close = new QPushButton(QStringLiteral("Close"), this);
    close->setDefault(true);
    connect(close, &QPushButton::clicked, this, &QDialog::accept);
    auto* body = new QHBoxLayout;
    body->setSpacing(14);
    body->addWidget(icon, 0, Qt::AlignTop);
    body->addWidget(text, 1);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(close);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(18, 18, 18, 12);
    layout->addLayout(body, 1);
    layout->addLayout(buttons);
    resize(400, 140);
}

void TPlaceholderForm::ShowNotAvailable() {
    exec();
}

TPlaceholderController::TPlaceholderController(const QString& className, QObject* parent) : QObject(parent) {
    setObjectName(className);
}
