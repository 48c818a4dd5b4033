#pragma once
// The untrusted-connection question: the portal's certificate did not verify and
// differs from the one the user trusts for this server. Modal, no title-bar
// buttons, Escape does nothing. "Do Not Connect" answers 1 and "Connect
// Insecurely" answers 2; "View Certificate" opens the server or CA certificate file with the
// desktop's default handler.

#include <QDialog>
#include <functional>

class QAction;
class QLabel;
class QMenu;
class QPushButton;

class TForm_UntrustedMSG : public QDialog {
    Q_OBJECT
public:
    explicit TForm_UntrustedMSG(QWidget* parent = nullptr);

    int ShowMSG(int errorcode, const QString& host, const QString& cafile, const QString& certfile);

    // Fills the texts and the menu as ShowMSG does, without showing the window.
    void Prepare(int errorcode, const QString& host, const QString& cafile, const QString& certfile);

    // Opens a file with the desktop's default handler; tests replace it.
    std::function<void(const QString&)> fileOpener;

    QString VCertFile;
    QString VCAFile;

    // For tests and screenshots.
    QAction* ServerAction() const { return serverAction_; }
    QAction* CAAction() const { return caAction_; }
    QPushButton* ViewButton() const { return viewButton_; }
    QPushButton* DoNotConnectButton() const { return doNotConnect_; }
    QPushButton* ConnectInsecurelyButton() const { return connectInsecurely_; }
    QLabel* DescriptionLabel() const { return description_; }
    QLabel* ErrorLabel() const { return error_; }

public slots:
    void reject() override; // Escape and the window manager's close do nothing

protected:
    void keyPressEvent(QKeyEvent* event) override;

private:
    void openIfExists(const QString& path);

    QLabel* description_ = nullptr;
    QLabel* error_ = nullptr;
    QPushButton* viewButton_ = nullptr;
    QPushButton* doNotConnect_ = nullptr;
    QPushButton* connectInsecurely_ = nullptr;
    QMenu* menu_ = nullptr;
    QAction* serverAction_ = nullptr;
    QAction* caAction_ = nullptr;
};
