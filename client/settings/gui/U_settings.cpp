/*
 * Settings dialog over the shared tGlobal and the server list. Each Execute first runs FormShow,
 * which fills every control from ValuesFromGlobal and loads editor_ from servers_. Add, Save and
 * Delete work only on editor_'s working copy and rebuild the list from it. BtnOKClick collects the
 * controls into TSettingsValues and passes them, together with editor_.Working(), to WriteValues
 * and then saver_. Cancel closes the dialog without writing anything.
 */
#include "client/settings/gui/U_settings.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFileDialog>
#include <QFileInfo>
#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTabWidget>
#include <QTreeWidget>

namespace {

enum Column { ColName, ColServer, ColCheckIP, ColUser, ColServerfile, ColVersion, ColPassword };

QString chooseOvpnFile(QWidget* parent) {
    return QFileDialog::getOpenFileName(parent, QStringLiteral("Import"), QString(),
                                        QStringLiteral("Serverfile (*.ovpn)"));
}

} // namespace

// chooser_ and saver_ default to a file dialog and to SaveConfiguration; BtnImportClick and
// BtnOKClick check them for emptiness before calling them.
TForm_settings::TForm_settings(tGlobal& global, tServerList& servers, const settings::TMessageSink& messages,
                               QWidget* parent)
    : QDialog(parent), global_(global), servers_(servers), messages_(messages), editor_(messages),
      chooser_(chooseOvpnFile), saver_([] { return SaveConfiguration(); }) {
    BuildWindow();
}

int TForm_settings::Execute() {
    // Refilling before exec means each opening starts from the stored values, so input from an
    // earlier cancelled session is gone.
    FormShow();
    return exec();
}

void TForm_settings::FormShow() {
    Pages_->setCurrentWidget(PageServer_);
    // Save and Delete stay disabled until a list row is clicked, because both act on
    // selectedName().
    setSaveDeleteEnabled(false);

    const settings::TSettingsValues v = settings::ValuesFromGlobal(global_);
    EdProxyServer_->setText(v.proxy_name);
    EdProxyUser_->setText(v.proxy_username);
    EdProxyPassword_->setText(v.proxy_password);
    EdProxyPort_->setText(v.proxy_port);
    // Radio buttons of one group: clearing both needs the group's exclusivity off.
    RbNoProxy_->setAutoExclusive(false);
    RbStaticProxy_->setAutoExclusive(false);
    RbNoProxy_->setChecked(v.noProxy);
    RbStaticProxy_->setChecked(v.staticProxy);
    RbNoProxy_->setAutoExclusive(true);
    RbStaticProxy_->setAutoExclusive(true);

    // findText gives -1 for a version that is not among the items, which leaves the combo with no
    // selection.
    CbxMethod_->setCurrentIndex(CbxMethod_->findText(v.version, Qt::MatchExactly));

    CbConnectPanel_->setChecked(v.dont_show_connectpanel);
    CbExtendedLogging_->setChecked(v.extended_logging);
    CbDnsCheck_->setChecked(v.dont_dnscheck);
    CbPortCheck_->setChecked(v.dont_portcheck);
    CbConnectAfterStart_->setChecked(v.connect_after_programstart);
    CbOverrideIEProxy_->setChecked(v.OverrideIEProxy);

    // A stored index outside the list, e.g. 7 with 5 entries, becomes -1 (no selection);
    // BtnOKClick would then write -1 back as the port.
    CbxPort_->setCurrentIndex(v.port >= 0 && v.port < CbxPort_->count() ? v.port : -1);
    RbUsePort_->setAutoExclusive(false);
    RbDetectPort_->setAutoExclusive(false);
    RbUsePort_->setChecked(v.usePort);
    RbDetectPort_->setChecked(v.detectPort);
    RbUsePort_->setAutoExclusive(true);
    RbDetectPort_->setAutoExclusive(true);
    // When neither radio button is set, the port combo keeps whatever enabled state it had.
    if (v.usePort)
        CbxPort_->setEnabled(true);
    else if (v.detectPort)
        CbxPort_->setEnabled(false);

    fillServerFiles(QString());
    CbxServerfile_->setCurrentIndex(-1);
    // servers_ is read here and otherwise reaches the code only through WriteValues in BtnOKClick.
    editor_.Load(servers_);

    RefreshComPortList(global_.ApplicationDataPath);
    fillVcom(Vcom1_, v.VCOM1);
    fillVcom(Vcom2_, v.VCOM2);
    CbVcomOverwrite_->setChecked(v.VCOM_overwrite_connection);

    CbL2ovl3_->setChecked(v.L2ovl3_enable);
    CbL2ovl3Log_->setChecked(v.L2ovl3_Log_enable);
    LadeLV();
}

void TForm_settings::fillVcom(TVcomControls& c, const tVCOMSet& set) {
    c.port->setText(set.port);
    c.inactive->setChecked(set.inactive);
    c.combo->clear();
    // ComPortChoices gets the stored port and an existence check. When the stored name is not
    // among the choices, the first entry is selected.
    c.combo->addItems(settings::ComPortChoices(set.com, [](int n) { return ComPortExists(n); }));
    const int i = c.combo->findText(set.com, Qt::MatchExactly);
    c.combo->setCurrentIndex(i >= 0 ? i : 0);
    // A channel that is not present has its six widgets hidden, but they are still read in
    // BtnOKClick.
    for (QWidget* w :
         std::initializer_list<QWidget*>{c.caption, c.portLabel, c.port, c.combo, c.inactive, c.line})
        w->setVisible(set.present);
}

void TForm_settings::fillServerFiles(const QString& select) {
    QStringList current;
    for (int i = 0; i < CbxServerfile_->count(); ++i)
        current.append(CbxServerfile_->itemText(i));
    // The combo's current entries are passed to ListFileDir along with the config directory, and
    // the combo is refilled from its result.
    const QStringList files = settings::ListFileDir(global_.config_path, current);
    CbxServerfile_->clear();
    CbxServerfile_->addItems(files);
    // An empty or unlisted name leaves no server file selected.
    CbxServerfile_->setCurrentIndex(select.isEmpty() ? -1
                                                     : CbxServerfile_->findText(select, Qt::MatchExactly));
}

void TForm_settings::LadeLV() {
    LVServer_->clear();
    // Only used slots become rows, and each slot indexes Working(); row order follows UsedSlots.
    for (int slot : editor_.UsedSlots()) {
        const tServer& s = editor_.Working()[static_cast<size_t>(slot)];
        auto* item = new QTreeWidgetItem(LVServer_);
        item->setText(ColName, s.name);
        item->setText(ColServer, s.servername);
        item->setText(ColCheckIP, s.checkip);
        item->setText(ColUser, s.username);
        item->setText(ColServerfile, s.serverfile);
        item->setText(ColVersion, s.version);
        // The password is kept in a column so that LVServerClick can fill both password fields
        // from the row.
        item->setText(ColPassword, s.password);
    }
}

void TForm_settings::LVServerClick(QTreeWidgetItem* item) {
    if (!item)
        return;
    LVServer_->setCurrentItem(item);
    EdName_->setText(item->text(ColName));
    EdServer_->setText(item->text(ColServer));
    EdCheckIP_->setText(item->text(ColCheckIP));
    EdUser_->setText(item->text(ColUser));
    CbxMethod_->setCurrentIndex(CbxMethod_->findText(item->text(ColVersion), Qt::MatchExactly));
    EdPassword_->setText(item->text(ColPassword));
    EdRepeatPassword_->setText(item->text(ColPassword));
    CbxServerfile_->setCurrentIndex(CbxServerfile_->findText(item->text(ColServerfile), Qt::MatchExactly));
    setSaveDeleteEnabled(true);
}

settings::TServerEdit TForm_settings::editFields() const {
    settings::TServerEdit e;
    e.name = EdName_->text();
    e.servername = EdServer_->text();
    e.checkip = EdCheckIP_->text();
    e.username = EdUser_->text();
    e.password = EdPassword_->text();
    e.repeatPassword = EdRepeatPassword_->text();
    // With no selection the server file is empty, instead of any text the combo still shows.
    e.serverfile = CbxServerfile_->currentIndex() >= 0 ? CbxServerfile_->currentText() : QString();
    e.webport = EdWebPort_->text();
    e.version = CbxMethod_->currentText();
    return e;
}

void TForm_settings::setEditFields(const settings::TServerEdit& e) {
    // Only these two fields are copied back from the editor's result; every other field keeps what
    // the user typed.
    EdCheckIP_->setText(e.checkip);
    EdRepeatPassword_->setText(e.repeatPassword);
}

QString TForm_settings::selectedName() const {
    const QTreeWidgetItem* item = LVServer_->currentItem();
    // A current item that is not selected counts as none, so Save and Delete receive an empty
    // name.
    return item && item->isSelected() ? item->text(ColName) : QString();
}

void TForm_settings::setSaveDeleteEnabled(bool on) {
    BtnSave_->setEnabled(on);
    BtnDelete_->setEnabled(on);
}

bool TForm_settings::CheckFields() {
    settings::TServerEdit e = editFields();
    // The editor may change e, for example its check IP, and setEditFields shows those changes
    // even when the check fails.
    const bool ok = editor_.CheckFields(e, global_.vpnServerCheckIP);
    setEditFields(e);
    return ok;
}

void TForm_settings::BtnAddClick() {
    settings::TServerEdit e = editFields();
    const bool ok = editor_.Add(e, global_.vpnServerCheckIP);
    setEditFields(e);
    // The list is rebuilt only when the editor accepted the entry.
    if (ok)
        LadeLV();
}

void TForm_settings::BtnSaveClick() {
    settings::TServerEdit e = editFields();
    const bool ok = editor_.Save(e, selectedName(), global_.vpnServerCheckIP);
    setEditFields(e);
    if (!ok)
        return;
    LadeLV();
    // The rebuilt list has no selection, so the buttons are disabled until the next click.
    setSaveDeleteEnabled(false);
}

void TForm_settings::BtnDeleteClick() {
    if (!editor_.Delete(selectedName()))
        return;
    LadeLV();
    setSaveDeleteEnabled(false);
}

void TForm_settings::BtnImportClick() {
    const QString chosen = chooser_ ? chooser_(this) : QString();
    // A cancelled dialog gives an empty name, and a vanished file ends the import as well.
    if (chosen.isEmpty() || !QFileInfo::exists(chosen))
        return;
    const settings::TImportResult r =
        settings::ImportServerFile(chosen, EdName_->text(), global_.config_path);
    if (!r.message.isEmpty() && messages_)
        messages_(settings::TMessageKind::Warning, r.message);
    if (!r.refusedWhy.isEmpty() && messages_)
        messages_(settings::TMessageKind::Warning, settings::ImportRefusedText(r.target, r.refusedWhy));
    // Refills the list and selects the import target; a target that is not listed leaves no
    // selection.
    fillServerFiles(r.target);
}

void TForm_settings::BtnOKClick() {
    // Only the fields set below come from the controls; all other fields keep TSettingsValues's
    // defaults.
    settings::TSettingsValues v;
    v.proxy_name = EdProxyServer_->text();
    v.noProxy = RbNoProxy_->isChecked();
    v.staticProxy = RbStaticProxy_->isChecked();
    v.OverrideIEProxy = CbOverrideIEProxy_->isChecked();
    v.proxy_username = EdProxyUser_->text();
    v.proxy_password = EdProxyPassword_->text();
    v.proxy_port = EdProxyPort_->text();
    v.dont_show_connectpanel = CbConnectPanel_->isChecked();
    v.extended_logging = CbExtendedLogging_->isChecked();
    v.dont_dnscheck = CbDnsCheck_->isChecked();
    v.dont_portcheck = CbPortCheck_->isChecked();
    v.connect_after_programstart = CbConnectAfterStart_->isChecked();
    v.version = CbxMethod_->currentText();
    v.port = CbxPort_->currentIndex();
    v.usePort = RbUsePort_->isChecked();
    v.detectPort = RbDetectPort_->isChecked();
    v.VCOM_overwrite_connection = CbVcomOverwrite_->isChecked();
    v.VCOM1.com = Vcom1_.combo->currentText();
    v.VCOM2.com = Vcom2_.combo->currentText();
    v.VCOM1.inactive = Vcom1_.inactive->isChecked();
    v.VCOM2.inactive = Vcom2_.inactive->isChecked();
    v.VCOM1.port = Vcom1_.port->text();
    v.VCOM2.port = Vcom2_.port->text();
    v.L2ovl3_enable = CbL2ovl3_->isChecked();
    v.L2ovl3_Log_enable = CbL2ovl3Log_->isChecked();
    settings::WriteValues(v, editor_.Working(), global_, servers_);
    // A failed save shows an error, but the dialog is still accepted, and WriteValues has already
    // run.
    if (saver_ && !saver_() && messages_)
        messages_(settings::TMessageKind::Error, QStringLiteral("The settings could not be saved."));
    accept();
}

void TForm_settings::BtnCancelClick() {
    // Nothing is written here: editor_'s working copy is discarded and reloaded at the next
    // FormShow.
    reject();
}
