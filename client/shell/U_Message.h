#pragma once
// The message window through which the client tells errors and warnings: a
// stay-on-top dialog "Message from <title>" with a read-only text, an error or
// warning picture and an OK button. It is modal; a message that arrives while
// it shows only replaces the text.

#include <QDialog>

class QLabel;
class QPlainTextEdit;
class QPushButton;

class TForm_Message : public QDialog {
    Q_OBJECT
public:
    enum { kTypeError = 0, kTypeWarning = 1 };

    TForm_Message(const QString& imagesFolder, QWidget* parent = nullptr);

    // Replaces the text; type 1 shows the warning picture, any other the error
    // picture. Shows the window modally and waits unless it already shows.
    void show_message(const QString& text, int type);

    QString Text() const;

private:
    QLabel* Picture_;
    QPlainTextEdit* Memo_;
    QPushButton* BtnOK_;
    QString imagesFolder_;
};
