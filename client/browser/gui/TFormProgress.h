#pragma once
// The progress window of a connect: the information text, a busy bar and
// "Cancel", which asks the VPN engine to give up (its CancelConnection).

#include <QDialog>
#include <functional>

class QLabel;
class QProgressBar;
class QPushButton;

class TFormProgress : public QDialog {
    Q_OBJECT
public:
    explicit TFormProgress(QWidget* parent = nullptr);

    void SetText(const QString& text);
    QString Text() const;
    // Called when the user presses Cancel.
    std::function<void()> onCancel;

    QPushButton* CancelButton() const { return cancel_; }

protected:
    void showEvent(QShowEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

public slots:
    void reject() override; // Escape and the window manager's close act as Cancel

private:
    void cancelPressed();

    QLabel* label_ = nullptr;
    QProgressBar* bar_ = nullptr;
    QPushButton* cancel_ = nullptr;
};
