#pragma once
// The main window's status bar: seven panels of fixed widths. Drawn panels are
// filled with their colour and get their text 2 pixels from the left edge (or
// centred); the others show plain text. Clicks are reported with their
// position so that the main window can apply its click areas. Each panel has
// an invisible child label over it whose accessible name is the panel's text
// and whose accessible description says what its colour means, so that
// assistive technology reads the bar as the screen shows it.

#include "client/shell/status_display.h"

#include <QWidget>
#include <array>

class QLabel;

class TStatusPanels : public QWidget {
    Q_OBJECT
public:
    struct TPanel {
        QString text;
        bool drawn = false;
        bool centred = false;
        int color = status::kClBtnFace; // Windows colour value, or kClBtnFace
    };

    explicit TStatusPanels(QWidget* parent = nullptr);

    void SetPanelText(int index, const QString& text);
    void SetPanelDrawn(int index, bool drawn);
    void SetPanelCentred(int index, bool centred);
    void SetPanelColor(int index, int windowsColor);
    const TPanel& Panel(int index) const { return panels_.at(static_cast<size_t>(index)); }
    // Nothing is drawn into the panels while the program closes.
    void SetClosing(bool closing);

    QSize sizeHint() const override;

signals:
    void PanelClicked(int x, int y, bool leftButton, bool modifierKeys);

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void UpdateAccessible(int index);
    void PlaceAccessible();

    std::array<TPanel, status::kPanelCount> panels_;
    std::array<QLabel*, status::kPanelCount> access_{};
    bool closing_ = false;
};
