/*
 * Converts Windows colour values to QColor for this panel and for the status bar. The connect
 * panel is a frameless tool window clipped to a rounded mask, holding three stacked labels.
 * SetText fills the labels and builds one description for the whole window. ShowPanel asks
 * ConnectPanelPosition for a spot beside the task bar before showing. paintEvent draws a 4-pixel
 * ring in the frame colour around the window-coloured inside.
 */
#include "client/shell/U_Tray.h"

#include "client/shell/connect_panel_placement.h"

#include <QGuiApplication>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QRegion>
#include <QScreen>
#include <QVBoxLayout>

// Red comes from the low byte, green from the next and blue from the third; the top byte is
// ignored. For example, 255 gives (255,0,0), and 0x00FF8000 gives (0,128,255).
QColor WindowsColorToQColor(int windowsColor) {
    const unsigned v = static_cast<unsigned>(windowsColor);
    return QColor(static_cast<int>(v & 0xFF), static_cast<int>((v >> 8) & 0xFF),
                  static_cast<int>((v >> 16) & 0xFF));
}

TForm_Tray::TForm_Tray(QWidget* parent)
    : QWidget(parent,
              Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint | Qt::WindowDoesNotAcceptFocus),
      frame_(WindowsColorToQColor(255)) {
    setObjectName(QStringLiteral("TForm_Tray"));
    setWindowTitle(QStringLiteral("Connect panel"));
    setAccessibleName(QStringLiteral("Connect panel"));
    // Together with WindowDoesNotAcceptFocus, showing the panel leaves the keyboard focus where it
    // was.
    setAttribute(Qt::WA_ShowWithoutActivating);
    setFixedSize(kWidth, kHeight);

    // The window region: a rectangle with rounded corners.
    QPainterPath path;
    path.addRoundedRect(QRectF(0, 0, kWidth, kHeight), kCornerRadius, kCornerRadius);
    // Pixels outside the rounded outline are not part of the window, so the corners show what lies
    // behind it.
    setMask(QRegion(path.toFillPolygon().toPolygon()));

    // All three labels are centred at 8 points. The status label is bold, wraps, and takes all
    // spare height.
    auto make = [this](bool bold) {
        auto* l = new QLabel(this);
        l->setAlignment(Qt::AlignHCenter | Qt::AlignVCenter);
        QFont f = l->font();
        f.setPointSizeF(8.0);
        f.setBold(bold);
        l->setFont(f);
        return l;
    };
    LblTime_ = make(false);
    LblTime_->setObjectName(QStringLiteral("LblTime"));
    LblUser_ = make(false);
    LblUser_->setObjectName(QStringLiteral("LblUser"));
    LblStatus_ = make(true);
    LblStatus_->setObjectName(QStringLiteral("LblStatus"));
    LblStatus_->setWordWrap(true);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(10, 7, 10, 7);
    layout->setSpacing(0);
    layout->addWidget(LblTime_);
    layout->addWidget(LblUser_);
    layout->addWidget(LblStatus_, 1);
}

void TForm_Tray::SetApplicationColor(int windowsColor) {
    frame_ = WindowsColorToQColor(windowsColor);
    update();
}

void TForm_Tray::SetText(const QString& timeText, const QString& userText, const QString& statusText) {
    LblTime_->setText(timeText);
    LblUser_->setText(userText);
    QString status = statusText;
    // Line breaks that come as CRLF are shown as single breaks.
    status.replace(QLatin1String("\r\n"), QLatin1String("\n"));
    LblStatus_->setText(status);
    // The labels carry their texts to assistive technology; the window sums
    // them up for one that reads only the window.
    QStringList lines;
    // Empty texts are left out of the summary. For example, an empty user text gives a two-line
    // description.
    for (const QString& line : {timeText, userText, status})
        if (!line.isEmpty())
            lines << line;
    const QString summary = lines.join(QLatin1Char('\n'));
    if (accessibleDescription() != summary)
        setAccessibleDescription(summary);
}

QString TForm_Tray::TimeText() const {
    return LblTime_->text();
}
QString TForm_Tray::UserText() const {
    return LblUser_->text();
}
QString TForm_Tray::StatusText() const {
    return LblStatus_->text();
}

void TForm_Tray::ShowPanel() {
    // With no primary screen, the panel shows wherever it was last placed.
    if (QScreen* screen = QGuiApplication::primaryScreen())
        move(ConnectPanelPosition(screen->geometry(), screen->availableGeometry(), size()));
    show();
    raise();
}

void TForm_Tray::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF outer(0, 0, width(), height());
    p.setPen(Qt::NoPen);
    p.setBrush(frame_);
    p.drawRoundedRect(outer, kCornerRadius, kCornerRadius);
    p.setBrush(palette().color(QPalette::Window));
    // The inner rectangle is inset 4 pixels with a 16-pixel radius, so the frame colour stays
    // visible only as a 4-pixel border.
    p.drawRoundedRect(outer.adjusted(4, 4, -4, -4), kCornerRadius - 4, kCornerRadius - 4);
}
