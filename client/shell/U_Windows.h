#pragma once
// Small windows of the client shell: the splash screen and the stand-ins for
// windows whose features this version does not have yet.

#include <QDialog>
#include <QWidget>

class QLabel;

// A stay-on-top box with "Loading ...", the program name and version, and the
// logo.
class TForm_Splashscreen : public QWidget {
    Q_OBJECT
public:
    TForm_Splashscreen(const QString& programName, const QString& logoFile, QWidget* parent = nullptr);
};

// A window of a feature that is not part of this version: it says so.
class TPlaceholderForm : public QDialog {
    Q_OBJECT
public:
    TPlaceholderForm(const QString& className, const QString& title, const QString& feature,
                     QWidget* parent = nullptr);
    // Shows the window modally.
    void ShowNotAvailable();
    static QString NotAvailableText(const QString& feature);

private:
    QString feature_;
};

// A controller of a feature that is not part of this version (no window).
class TPlaceholderController : public QObject {
    Q_OBJECT
public:
    TPlaceholderController(const QString& className, QObject* parent = nullptr);
};
