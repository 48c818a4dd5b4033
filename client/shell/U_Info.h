#pragma once
// The about window ("Info"), filled each time it is shown: version, operating
// system, browser runtime, installation mode and the maker's address.

#include <QDialog>

class QLabel;
class QPlainTextEdit;

class TForm_Info : public QDialog {
    Q_OBJECT
public:
    struct TInfo {
        QString applicationTitle;
        int applicationColor = 255; // Windows colour value
        QString installedMode;
        QString programFolder; // holds "man_addr.txt" and "images"
    };

    explicit TForm_Info(QWidget* parent = nullptr);

    // Fills the window and shows it modally.
    void ShowInfo(const TInfo& info);
    // Fills the window (ShowInfo without showing).
    void Fill(const TInfo& info);

    // The default text when the program folder has no "man_addr.txt".
    static QString DefaultAddress();

private:
    QWidget* Band_;
    QLabel* LblBandTitle_;
    QLabel* LblVersion_;
    QLabel* LblOS_;
    QLabel* LblOSBuild_;
    QLabel* LblBrowser_;
    QLabel* LblInstallMode_;
    QPlainTextEdit* MemoAddress_;
};
