/*
 * Keeps one record per panel (text, drawn, centred, colour). Each setter changes the record,
 * brings the panel's invisible label up to date and schedules a repaint. paintEvent and
 * PlaceAccessible both walk the panels left to right, summing kPanelWidths for each x, so the
 * labels sit over the painted cells. A press anywhere on the bar is reported as a position, and
 * the receiver works out the panel.
 */
#include "client/shell/U_StatusBar.h"

#include "client/shell/U_Tray.h"

#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QStyle>
#include <QStyleOptionFrame>

namespace {

// A panel as assistive technology sees it: a label that paints nothing (the
// bar paints the panel) and lets clicks through to the bar.
class TPanelAccessible : public QLabel {
public:
    // Transparent for the mouse so presses reach TStatusPanels::mousePressEvent. The empty
    // paintEvent keeps the label's own text from being drawn over the text that the bar paints.
    explicit TPanelAccessible(QWidget* parent) : QLabel(parent) {
        setAttribute(Qt::WA_TransparentForMouseEvents);
    }

protected:
    void paintEvent(QPaintEvent*) override {}
};

} // namespace

TStatusPanels::TStatusPanels(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("StatusBar"));
    setAccessibleName(QStringLiteral("Status bar"));
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    // The height is fixed at the font height plus 9 pixels, taken from sizeHint.
    setFixedHeight(sizeHint().height());
    for (int i = 0; i < status::kPanelCount; ++i) {
        auto* label = new TPanelAccessible(this);
        label->setObjectName(QStringLiteral("Panel%1").arg(i));
        // access_ must hold the label before UpdateAccessible reads it by index.
        access_[static_cast<size_t>(i)] = label;
        UpdateAccessible(i);
    }
    PlaceAccessible();
}

void TStatusPanels::UpdateAccessible(int index) {
    QLabel* label = access_.at(static_cast<size_t>(index));
    const TPanel& p = panels_.at(static_cast<size_t>(index));
    // Only a drawn panel's colour has a meaning to describe; an undrawn panel gets an empty
    // description.
    const QString meaning = p.drawn ? status::PanelColorMeaning(index, p.color) : QString();
    if (label->text() != p.text) {
        label->setText(p.text);
        label->setAccessibleName(p.text);
    }
    if (label->accessibleDescription() != meaning)
        label->setAccessibleDescription(meaning);
}

// Uses the same cell formula as paintEvent (x+1, 3, w-3, height-5). For example, a panel that
// starts at x=100 with a width of 50 gets its label at (101,3) with a width of 47. Both places
// must change together.
void TStatusPanels::PlaceAccessible() {
    int x = 0;
    for (int i = 0; i < status::kPanelCount; ++i) {
        const int w = status::kPanelWidths[static_cast<size_t>(i)];
        access_[static_cast<size_t>(i)]->setGeometry(x + 1, 3, w - 3, height() - 5);
        x += w;
    }
}

void TStatusPanels::resizeEvent(QResizeEvent* event) {
    PlaceAccessible();
    QWidget::resizeEvent(event);
}

QSize TStatusPanels::sizeHint() const {
    int width = 0;
    for (int w : status::kPanelWidths)
        width += w;
    return {width, fontMetrics().height() + 9};
}

// Does nothing when the text is unchanged, so repeated status ticks cause no repaint.
void TStatusPanels::SetPanelText(int index, const QString& text) {
    TPanel& p = panels_.at(static_cast<size_t>(index));
    if (p.text != text) {
        p.text = text;
        UpdateAccessible(index);
        update();
    }
}

void TStatusPanels::SetPanelDrawn(int index, bool drawn) {
    panels_.at(static_cast<size_t>(index)).drawn = drawn;
    UpdateAccessible(index);
    update();
}

// Centring takes effect only on drawn panels (see the alignment in paintEvent), so the accessible
// label needs no update here.
void TStatusPanels::SetPanelCentred(int index, bool centred) {
    panels_.at(static_cast<size_t>(index)).centred = centred;
    update();
}

void TStatusPanels::SetPanelColor(int index, int windowsColor) {
    TPanel& p = panels_.at(static_cast<size_t>(index));
    if (p.color != windowsColor) {
        p.color = windowsColor;
        UpdateAccessible(index);
        update();
    }
}

void TStatusPanels::SetClosing(bool closing) {
    closing_ = closing;
    update();
}

void TStatusPanels::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.fillRect(rect(), palette().color(QPalette::Window));
    // A thin line separates the bar from what lies above it.
    p.setPen(palette().color(QPalette::Mid));
    p.drawLine(0, 0, width(), 0);
    int x = 0;
    for (int i = 0; i < status::kPanelCount; ++i) {
        const int w = status::kPanelWidths[static_cast<size_t>(i)];
        const QRect cell(x + 1, 3, w - 3, height() - 5);
        x += w;
        // Sunken panel frame.
        p.setPen(palette().color(QPalette::Mid));
        p.drawLine(cell.topLeft(), cell.topRight());
        p.drawLine(cell.topLeft(), cell.bottomLeft());
        p.setPen(palette().color(QPalette::Light));
        p.drawLine(cell.bottomLeft(), cell.bottomRight());
        p.drawLine(cell.topRight(), cell.bottomRight());
        const TPanel& panel = panels_[static_cast<size_t>(i)];
        const QRect inner = cell.adjusted(1, 1, 0, 0);
        if (panel.drawn) {
            // While closing, a drawn panel gets its frame but no fill and no text. Undrawn panels
            // still show their text.
            if (closing_)
                continue;
            // kClBtnFace means the theme's button colour. Any other value is read as a Windows
            // colour with red in the low byte.
            const QColor fill = panel.color == status::kClBtnFace ? palette().color(QPalette::Button)
                                                                  : WindowsColorToQColor(panel.color);
            p.fillRect(inner, fill);
        }
        p.setPen(palette().color(QPalette::WindowText));
        const QRect textRect = inner.adjusted(2, 0, -2, 0);
        const Qt::Alignment align =
            Qt::AlignVCenter | ((panel.drawn && panel.centred) ? Qt::AlignHCenter : Qt::AlignLeft);
        // Text wider than the cell is cut at the right with an ellipsis.
        p.drawText(textRect, static_cast<int>(align),
                   p.fontMetrics().elidedText(panel.text, Qt::ElideRight, textRect.width()));
    }
}

void TStatusPanels::mousePressEvent(QMouseEvent* event) {
    // The position is in bar coordinates. modifierKeys is true when any modifier key is held.
    const QPoint pos = event->position().toPoint();
    emit PanelClicked(pos.x(), pos.y(), event->button() == Qt::LeftButton,
                      event->modifiers() != Qt::NoModifier);
    QWidget::mousePressEvent(event);
}
