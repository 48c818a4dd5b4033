/*
 * Builds the splash window: a white, frameless, stay-on-top box of 460 by 230 pixels. It holds the
 * logo, a bold "Loading ..." line two points larger than the default, and the given program name
 * below it.
 */
#include "client/shell/U_Windows.h"

#include <QLabel>
#include <QPainter>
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
    // When the logo file cannot be loaded, the label stays empty and the text lines take the
    // space.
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
