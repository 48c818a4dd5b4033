#pragma once
// "Authentication required": user name and password for a web server or proxy
// that asks for them.

#include <QDialog>

class QLabel;
class QLineEdit;

class TForm_PWDDlg : public QDialog {
    Q_OBJECT
public:
    explicit TForm_PWDDlg(QWidget* parent = nullptr);

    // Shows the dialog modally with the prompt; on OK the typed values are
    // returned in user and password.
    bool Ask(const QString& prompt, QString& user, QString& password);

    // Fills the window as Ask does, without showing it.
    void Prepare(const QString& prompt);

    QLineEdit* UserEdit() const { return user_; }
    QLineEdit* PasswordEdit() const { return password_; }
    QLabel* PromptLabel() const { return prompt_; }

private:
    QLabel* prompt_ = nullptr;
    QLineEdit* user_ = nullptr;
    QLineEdit* password_ = nullptr;
};
