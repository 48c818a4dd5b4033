#pragma once
// TForm_settings: the modal "Settings" dialog, a thin window over the settings
// logic (client/settings/settings_core.h). It edits Global and Serverlist only
// on "OK"; "CANCEL" or closing leaves them as they were.

#include "client/settings/settings_core.h"

#include <QDialog>
#include <functional>

class QCheckBox;
class QComboBox;
class QFrame;
class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;
class QTabWidget;
class QTreeWidget;
class QTreeWidgetItem;

class TForm_settings : public QDialog {
    Q_OBJECT
public:
    // Asks the user for an OpenVPN file to import; empty when cancelled.
    using TFileChooser = std::function<QString(QWidget* parent)>;

    TForm_settings(tGlobal& global, tServerList& servers, const settings::TMessageSink& messages,
                   QWidget* parent = nullptr);

    // How "Import" asks for the file (default: a file-open dialog with
    // "Serverfile|*.ovpn").
    void SetFileChooser(TFileChooser chooser) { chooser_ = std::move(chooser); }
    // After "OK": the configuration is saved by this function (default:
    // SaveConfiguration of the configuration store).
    void SetSaver(std::function<bool()> saver) { saver_ = std::move(saver); }

    // FormShow, then the modal loop; QDialog::Accepted after "OK".
    int Execute();

    // ---- the dialog's operations ----
    void FormShow();
    void LadeLV();
    bool CheckFields();
    void BtnAddClick();
    void BtnSaveClick();
    void BtnDeleteClick();
    void BtnImportClick();
    void BtnOKClick();
    void BtnCancelClick();
    void LVServerClick(QTreeWidgetItem* item);

    const settings::TServerListEditor& Editor() const { return editor_; }

private:
    struct TVcomControls {
        QLabel* caption = nullptr;
        QLabel* portLabel = nullptr;
        QLineEdit* port = nullptr;
        QComboBox* combo = nullptr;
        QCheckBox* inactive = nullptr;
        QFrame* line = nullptr;
    };

    // ---- construction (U_settings_build.cpp) ----
    void BuildWindow();
    QWidget* BuildServerPage();
    QWidget* BuildProxyPage();
    QWidget* BuildOptionsPage();
    QWidget* BuildVcomPage();
    void BuildVcomControls(class QGridLayout* grid, int row, const QString& caption, TVcomControls& c);

    settings::TServerEdit editFields() const;
    void setEditFields(const settings::TServerEdit& e);
    QString selectedName() const;
    void setSaveDeleteEnabled(bool on);
    void fillServerFiles(const QString& select);
    void fillVcom(TVcomControls& c, const tVCOMSet& set);
    void selectComboText(QComboBox* combo, const QString& text);

    tGlobal& global_;
    tServerList& servers_;
    settings::TMessageSink messages_;
    settings::TServerListEditor editor_;
    TFileChooser chooser_;
    std::function<bool()> saver_;

    QTabWidget* Pages_ = nullptr;
    QWidget* PageServer_ = nullptr;
    // Serverlist
    QTreeWidget* LVServer_ = nullptr;
    QLineEdit* EdName_ = nullptr;
    QLineEdit* EdServer_ = nullptr;
    QLineEdit* EdCheckIP_ = nullptr;
    QLineEdit* EdUser_ = nullptr;
    QLineEdit* EdPassword_ = nullptr;
    QLineEdit* EdRepeatPassword_ = nullptr;
    QLineEdit* EdWebPort_ = nullptr;
    QComboBox* CbxServerfile_ = nullptr;
    QComboBox* CbxMethod_ = nullptr;
    QPushButton* BtnImport_ = nullptr;
    QPushButton* BtnAdd_ = nullptr;
    QPushButton* BtnSave_ = nullptr;
    QPushButton* BtnDelete_ = nullptr;
    // Port/Proxy settings
    QRadioButton* RbNoProxy_ = nullptr;
    QRadioButton* RbStaticProxy_ = nullptr;
    QLineEdit* EdProxyServer_ = nullptr;
    QLineEdit* EdProxyPort_ = nullptr;
    QLineEdit* EdProxyUser_ = nullptr;
    QLineEdit* EdProxyPassword_ = nullptr;
    QRadioButton* RbUsePort_ = nullptr;
    QRadioButton* RbDetectPort_ = nullptr;
    QComboBox* CbxPort_ = nullptr;
    // Options
    QCheckBox* CbConnectPanel_ = nullptr;
    QCheckBox* CbExtendedLogging_ = nullptr;
    QCheckBox* CbDnsCheck_ = nullptr;
    QCheckBox* CbPortCheck_ = nullptr;
    QCheckBox* CbConnectAfterStart_ = nullptr;
    QCheckBox* CbOverrideIEProxy_ = nullptr;
    QCheckBox* CbL2ovl3_ = nullptr;
    QCheckBox* CbL2ovl3Log_ = nullptr;
    // virtual COM port settings
    TVcomControls Vcom1_;
    TVcomControls Vcom2_;
    QCheckBox* CbVcomOverwrite_ = nullptr;
    QPushButton* BtnOK_ = nullptr;
    QPushButton* BtnCancel_ = nullptr;
};
