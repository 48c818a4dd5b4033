#pragma once
// Tfrm_dlg_new_version: the offer "New Version" with its changelog link and the
// buttons "Yes" and "No". A click on the link opens it through the desktop;
// the dialog stays open.

#include <QDialog>

class QLabel;

class Tfrm_dlg_new_version : public QDialog {
    Q_OBJECT
public:
    explicit Tfrm_dlg_new_version(QWidget* parent = nullptr);
    // Shows the offer modally; true for "Yes".
    bool MessageBox(const QString& text);
    // The offer as the text area shows it (link markup as a link).
    static QString RichText(const QString& offer);

private:
    QLabel* text_ = nullptr;
};
