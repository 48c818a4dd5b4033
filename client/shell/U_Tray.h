#pragma once
// The connect panel: a borderless, always-on-top window of 199 by 90 pixels with
// rounded corners (20-pixel radius), framed in the application colour, with
// three text lines (time, user, status). It is placed beside the task bar each
// time it is shown.

#include <QWidget>

class QLabel;

class TForm_Tray : public QWidget {
    Q_OBJECT
public:
    static constexpr int kWidth = 199;
    static constexpr int kHeight = 90;
    static constexpr int kCornerRadius = 20;

    explicit TForm_Tray(QWidget* parent = nullptr);

    // Frame colour as a Windows colour value (red in the low byte).
    void SetApplicationColor(int windowsColor);
    void SetText(const QString& timeText, const QString& userText, const QString& statusText);
    // Shows the panel at its place on the primary screen.
    void ShowPanel();

    QString TimeText() const;
    QString UserText() const;
    QString StatusText() const;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QLabel* LblTime_;
    QLabel* LblUser_;
    QLabel* LblStatus_;
    QColor frame_;
};

// A Windows colour value (red in the low byte) as a colour.
QColor WindowsColorToQColor(int windowsColor);
