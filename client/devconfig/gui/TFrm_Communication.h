#pragma once
// "Pivotra - Debug": the protocol engine's debug window. It shows every log
// line of TCommunication and lets a technician send single commands. The
// designed operations of the engine stay reachable through Engine().

#include <QWidget>

class QLineEdit;
class QPlainTextEdit;
class TCommunication;

class TFrm_Communication : public QWidget {
    Q_OBJECT
public:
    explicit TFrm_Communication(TCommunication& com, QWidget* parent = nullptr);

    TCommunication& Engine() { return com_; }
    void AddDebug(const QString& text);

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    void FirmwareClick();
    void SerialClick();
    void CommandClick();
    void KeepAliveClick();
    void FiletransferClick();
    void PingClick();
    void ShowDuplicate(const QString& text);

    TCommunication& com_;
    QPlainTextEdit* Memo_Debug = nullptr;
    QLineEdit* EdtSerial = nullptr;
    QLineEdit* EdtCommand = nullptr;
    QLineEdit* EdtTimeout = nullptr;
    QLineEdit* EdtFile = nullptr;
    QLineEdit* EdtPing = nullptr;
};
