/*
 * Builds and fills the modal Info dialog: a coloured band with the application title, above a grid
 * of version, operating system, browser engine and installation mode, then a read-only address
 * text and an OK button. The constructor only creates and lays out the widgets. Fill sets their
 * text and the band colour from a TInfo. ShowInfo runs Fill and then the modal loop, so each
 * opening shows current values.
 */
#include "client/shell/U_Info.h"

#include "client/config/U_parameter.h"
#include "client/shell/U_Tray.h"
#include "shared/UOSInfo.h"

#include <QFile>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>
#include <QtWebEngineCore/qtwebenginecoreglobal.h>

TForm_Info::TForm_Info(QWidget* parent) : QDialog(parent) {
    setObjectName(QStringLiteral("TForm_Info"));
    setWindowTitle(QStringLiteral("Info"));
    setModal(true);
    resize(520, 440);

    Band_ = new QWidget(this);
    Band_->setObjectName(QStringLiteral("Band"));
    Band_->setAutoFillBackground(true);
    // The band fills its own background, so the Window colour that Fill puts in its palette shows
    // as the band colour.
    Band_->setFixedHeight(64);
    LblBandTitle_ = new QLabel(Band_);
    QFont big = LblBandTitle_->font();
    // The title font is the label's default enlarged by 8 points and made bold.
    big.setPointSizeF(big.pointSizeF() + 8);
    big.setBold(true);
    LblBandTitle_->setFont(big);
    auto* bandLayout = new QHBoxLayout(Band_);
    bandLayout->setContentsMargins(20, 0, 20, 0);
    bandLayout->addWidget(LblBandTitle_);
    bandLayout->addStretch(1);

    auto label = [this](const char* name) {
        auto* l = new QLabel(this);
        l->setObjectName(QString::fromLatin1(name));
        // Value labels can be selected with the mouse, so their text can be copied.
        l->setTextInteractionFlags(Qt::TextSelectableByMouse);
        return l;
    };
    LblVersion_ = label("LblVersion");
    QFont bold = LblVersion_->font();
    bold.setBold(true);
    LblVersion_->setFont(bold);
    LblOS_ = label("LblOS");
    LblOSBuild_ = label("LblOSBuild");
    LblBrowser_ = label("LblBrowser");
    LblInstallMode_ = label("LblInstallMode");

    auto* grid = new QGridLayout;
    grid->setHorizontalSpacing(14);
    grid->setVerticalSpacing(6);
    auto caption = [this](const char* text) {
        auto* l = new QLabel(QString::fromLatin1(text), this);
        // Caption labels use the palette's mid colour to set them apart from the values.
        l->setStyleSheet(QStringLiteral("color: palette(mid);"));
        return l;
    };
    grid->addWidget(caption("Version"), 0, 0);
    grid->addWidget(LblVersion_, 0, 1);
    grid->addWidget(caption("System"), 1, 0);
    grid->addWidget(LblOS_, 1, 1);
    // The build numbers share the System caption and sit on the row below it.
    grid->addWidget(LblOSBuild_, 2, 1);
    grid->addWidget(caption("Browser"), 3, 0);
    grid->addWidget(LblBrowser_, 3, 1);
    grid->addWidget(caption("Installation Mode:"), 4, 0);
    grid->addWidget(LblInstallMode_, 4, 1);
    grid->setColumnStretch(1, 1);

    MemoAddress_ = new QPlainTextEdit(this);
    MemoAddress_->setObjectName(QStringLiteral("MemoAddress"));
    MemoAddress_->setReadOnly(true);

    auto* ok = new QPushButton(QStringLiteral("OK"), this);
    ok->setDefault(true);
    ok->setMinimumWidth(96);
    connect(ok, &QPushButton::clicked, this, &QDialog::accept);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(ok);

    auto* content = new QVBoxLayout;
    content->setContentsMargins(20, 16, 20, 14);
    content->setSpacing(12);
    content->addLayout(grid);
    content->addWidget(MemoAddress_, 1);
    content->addLayout(buttons);

    auto* layout = new QVBoxLayout(this);
    // Without outer margins the band reaches the dialog's edges; the inner content layout carries
    // the margins.
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(Band_);
    layout->addLayout(content, 1);
}

// A fixed text followed by the manufacturer web and support constants, shown when the address file
// cannot be opened.
QString TForm_Info::DefaultAddress() {
    return QStringLiteral("Quenlar\nRemote Maintenance Solutions\n\nWeb: ") +
           QLatin1String(kDefaultManufacturerWEB) + QStringLiteral("\nSupport: ") +
           QLatin1String(kDefaultManufacturerSupport);
}

void TForm_Info::Fill(const TInfo& info) {
    QPalette band = Band_->palette();
    // The title is white on the colour converted from info.applicationColor. The palette is set on
    // the label too, so its text uses the white WindowText.
    band.setColor(QPalette::Window, WindowsColorToQColor(info.applicationColor));
    band.setColor(QPalette::WindowText, Qt::white);
    Band_->setPalette(band);
    LblBandTitle_->setPalette(band);
    LblBandTitle_->setText(info.applicationTitle);

    LblVersion_->setText(info.applicationTitle + QStringLiteral(", ") + QLatin1String(kLongVersion));
    const TOSVersionData& os = TOSInfo::Current();
    const TOSGeneration g = TOSGeneration::Client;
    LblOS_->setText(TOSInfo::OSText(os, g));
    // Build and service pack numbers exist on Windows only.
    const bool numbers = TOSInfo::BuildNumber(os) != 0 || TOSInfo::ServicePackMajor(os) != 0;
    LblOSBuild_->setVisible(numbers);
    // For example, build 7601 with service pack 1.0 gives " (7601-1-0)".
    LblOSBuild_->setText(QStringLiteral(" (") + QString::number(TOSInfo::BuildNumber(os)) + QLatin1Char('-') +
                         QString::number(TOSInfo::ServicePackMajor(os)) + QLatin1Char('-') +
                         QString::number(TOSInfo::ServicePackMinor(os)) + QLatin1Char(')'));
    // The Chromium version, a backslash, then the Qt WebEngine version.
    LblBrowser_->setText(QString::fromLatin1(qWebEngineChromiumVersion()) + QLatin1Char('\\') +
                         QString::fromLatin1(qWebEngineVersion()));
    // Only installedMode "all" shows All users; any other value, empty included, shows Only me.
    LblInstallMode_->setText(info.installedMode == QLatin1String("all") ? QStringLiteral("All users")
                                                                        : QStringLiteral("Only me"));
    QFile addr(info.programFolder + QStringLiteral("/man_addr.txt"));
    // At most 64 KiB of the file is read, decoded as UTF-8 and trimmed.
    if (addr.open(QIODevice::ReadOnly | QIODevice::Text))
        MemoAddress_->setPlainText(QString::fromUtf8(addr.read(64 * 1024)).trimmed());
    else
        MemoAddress_->setPlainText(DefaultAddress());
}

void TForm_Info::ShowInfo(const TInfo& info) {
    Fill(info);
    // The result of exec is ignored, so OK and closing the window have the same effect.
    exec();
}
