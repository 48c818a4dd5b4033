// The controls of the settings dialog and their layout.

#include "client/settings/gui/U_settings.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFrame>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTabWidget>
#include <QTreeWidget>
#include <QVBoxLayout>

namespace {

// Sets w's object name and returns the same pointer, so a widget can be created, named and stored
// in one expression.
template <typename W> W* named(W* w, const char* name) {
    w->setObjectName(QLatin1String(name));
    return w;
}

// A named line edit owned by parent. With masked true it echoes password characters instead of the
// text; every password field of the dialog is made this way.
QLineEdit* edit(QWidget* parent, const char* name, bool masked = false) {
    auto* e = named(new QLineEdit(parent), name);
    if (masked)
        e->setEchoMode(QLineEdit::Password);
    return e;
}

} // namespace

// Builds the dialog's frame: the four tabs in the order Serverlist, Port/Proxy settings, Options,
// virtual COM port settings, then the OK/CANCEL row below them. Each Build...Page call also fills
// the control pointers of its page, so this must run before any method that uses those members.
void TForm_settings::BuildWindow() {
    setObjectName(QStringLiteral("TForm_settings"));
    setWindowTitle(QStringLiteral("Settings"));
    setModal(true);
    Pages_ = named(new QTabWidget(this), "Pages");
    // PageServer_ keeps the server page; the other pages are reachable only through Pages_.
    PageServer_ = BuildServerPage();
    Pages_->addTab(PageServer_, QStringLiteral("Serverlist"));
    Pages_->addTab(BuildProxyPage(), QStringLiteral("Port/Proxy settings"));
    Pages_->addTab(BuildOptionsPage(), QStringLiteral("Options"));
    Pages_->addTab(BuildVcomPage(), QStringLiteral("virtual COM port settings"));

    BtnOK_ = named(new QPushButton(QStringLiteral("OK"), this), "BtnOK");
    BtnCancel_ = named(new QPushButton(QStringLiteral("CANCEL"), this), "BtnCancel");
    // As the default button, OK is triggered by Enter in an edit field, which calls BtnOKClick.
    BtnOK_->setDefault(true);
    connect(BtnOK_, &QPushButton::clicked, this, &TForm_settings::BtnOKClick);
    connect(BtnCancel_, &QPushButton::clicked, this, &TForm_settings::BtnCancelClick);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(BtnOK_);
    buttons->addWidget(BtnCancel_);
    auto* layout = new QVBoxLayout(this);
    // Stretch factor 1 gives the tab widget all extra height, so the button row keeps its natural
    // size.
    layout->addWidget(Pages_, 1);
    layout->addLayout(buttons);
    resize(760, 600);
}

// Puts the server table above the edit group. Clicking a row calls LVServerClick, and the group's
// Import, Add, Save and Delete buttons call their handlers.
QWidget* TForm_settings::BuildServerPage() {
    auto* page = new QWidget(this);
    LVServer_ = named(new QTreeWidget(page), "LVServer");
    LVServer_->setRootIsDecorated(false);
    // Only whole rows can be selected, one at a time, and cells cannot be edited in place, so rows
    // change only through the edit group's buttons.
    LVServer_->setSelectionBehavior(QAbstractItemView::SelectRows);
    LVServer_->setSelectionMode(QAbstractItemView::SingleSelection);
    LVServer_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    LVServer_->setAlternatingRowColors(true);
    LVServer_->setStyleSheet(QStringLiteral("QTreeWidget::item { border-right: 1px solid #d0d0d0; "
                                            "border-bottom: 1px solid #d0d0d0; }"));
    LVServer_->setHeaderLabels({QStringLiteral("Name"), QStringLiteral("Server"), QStringLiteral("Check IP"),
                                QStringLiteral("User"), QStringLiteral("Serverfile"),
                                QStringLiteral("Serversion"), QStringLiteral("Password")});
    // One width per header label, seven of each; the loop bound must match both if a column is
    // added.
    const int widths[] = {150, 150, 80, 100, 130, 1, 1};
    for (int i = 0; i < 7; ++i)
        LVServer_->setColumnWidth(i, widths[i]);
    // "Serversion" and "Password" only carry the row's values (1 px in the
    // original); hidden, so no part of a password shows.
    LVServer_->setColumnHidden(5, true);
    LVServer_->setColumnHidden(6, true);
    // The last column is not stretched to the header's width, so the widths above stay as set.
    LVServer_->header()->setStretchLastSection(false);
    // itemClicked fires for mouse clicks, so moving the selection with the keyboard does not call
    // LVServerClick.
    connect(LVServer_, &QTreeWidget::itemClicked, this,
            [this](QTreeWidgetItem* item) { LVServerClick(item); });

    auto* group = named(new QGroupBox(QStringLiteral("Serverlist"), page), "GrpServerlist");
    EdName_ = edit(group, "EdName");
    EdServer_ = edit(group, "EdServer");
    EdCheckIP_ = edit(group, "EdCheckIP");
    EdUser_ = edit(group, "EdUser");
    EdPassword_ = edit(group, "EdPassword", true);
    EdRepeatPassword_ = edit(group, "EdRepeatPassword", true);
    EdWebPort_ = edit(group, "EdWebPort");
    // The web port edit is placed in the grid but hidden; Add and Save clear the webport value
    // before storing an entry.
    EdWebPort_->hide();
    CbxServerfile_ = named(new QComboBox(group), "CbxServerfile");
    CbxMethod_ = named(new QComboBox(group), "CbxMethod");
    CbxMethod_->addItems({QStringLiteral("1"), QStringLiteral("2")});
    BtnImport_ = named(new QPushButton(QStringLiteral("Import"), group), "BtnImport");
    BtnAdd_ = named(new QPushButton(QStringLiteral("Add"), group), "BtnAdd");
    BtnSave_ = named(new QPushButton(QStringLiteral("Save"), group), "BtnSave");
    BtnDelete_ = named(new QPushButton(QStringLiteral("Delete"), group), "BtnDelete");
    connect(BtnImport_, &QPushButton::clicked, this, &TForm_settings::BtnImportClick);
    connect(BtnAdd_, &QPushButton::clicked, this, &TForm_settings::BtnAddClick);
    connect(BtnSave_, &QPushButton::clicked, this, &TForm_settings::BtnSaveClick);
    connect(BtnDelete_, &QPushButton::clicked, this, &TForm_settings::BtnDeleteClick);

    auto* g = new QGridLayout(group);
    // Puts a label in column c and its control in c + 1, with the label as the control's buddy.
    // Rows use columns 0-1 and 2-3, so each grid row holds two label/control pairs.
    const auto row = [&](int r, int c, const QString& label, QWidget* w) {
        auto* l = new QLabel(label, group);
        l->setBuddy(w);
        g->addWidget(l, r, c);
        g->addWidget(w, r, c + 1);
    };
    row(0, 0, QStringLiteral("Name"), EdName_);
    row(0, 2, QStringLiteral("Server DNS or IP"), EdServer_);
    row(1, 0, QStringLiteral("Check IP"), EdCheckIP_);
    row(1, 2, QStringLiteral("User"), EdUser_);
    row(2, 0, QStringLiteral("Password"), EdPassword_);
    row(2, 2, QStringLiteral("Repeat Password"), EdRepeatPassword_);
    row(3, 0, QStringLiteral("Serverfile"), CbxServerfile_);
    // Import sits unlabelled in column 2 of the Serverfile row, to the right of the file combo.
    g->addWidget(BtnImport_, 3, 2);
    row(4, 0, QStringLiteral("Server Authentification Method"), CbxMethod_);
    g->addWidget(EdWebPort_, 4, 3);
    auto* b = new QHBoxLayout;
    b->addStretch(1);
    b->addWidget(BtnAdd_);
    b->addWidget(BtnSave_);
    b->addWidget(BtnDelete_);
    // The Add/Save/Delete row spans all four grid columns and is pushed right by the stretch.
    g->addLayout(b, 5, 0, 1, 4);

    auto* v = new QVBoxLayout(page);
    v->addWidget(LVServer_, 1);
    v->addWidget(group);
    return page;
}

// Radio buttons are exclusive per parent widget, so the two proxy buttons in the Proxy box form
// one choice and the two port buttons in the Port box form another.
QWidget* TForm_settings::BuildProxyPage() {
    auto* page = new QWidget(this);
    auto* proxy = new QGroupBox(QStringLiteral("Proxy"), page);
    RbNoProxy_ = named(new QRadioButton(QStringLiteral("no Proxy"), proxy), "RbNoProxy");
    RbStaticProxy_ =
        named(new QRadioButton(QStringLiteral("use this Proxy settings"), proxy), "RbStaticProxy");
    EdProxyServer_ = edit(proxy, "EdProxyServer");
    EdProxyPort_ = edit(proxy, "EdProxyPort");
    EdProxyUser_ = edit(proxy, "EdProxyUser");
    EdProxyPassword_ = edit(proxy, "EdProxyPassword", true);
    auto* pg = new QGridLayout(proxy);
    pg->addWidget(RbNoProxy_, 0, 0, 1, 2);
    pg->addWidget(RbStaticProxy_, 1, 0, 1, 2);
    pg->addWidget(new QLabel(QStringLiteral("Proxy Server"), proxy), 2, 0);
    pg->addWidget(EdProxyServer_, 2, 1);
    pg->addWidget(new QLabel(QStringLiteral("Port"), proxy), 3, 0);
    pg->addWidget(EdProxyPort_, 3, 1);
    pg->addWidget(new QLabel(QStringLiteral("User"), proxy), 4, 0);
    pg->addWidget(EdProxyUser_, 4, 1);
    pg->addWidget(new QLabel(QStringLiteral("Password"), proxy), 5, 0);
    pg->addWidget(EdProxyPassword_, 5, 1);

    auto* port = new QGroupBox(QStringLiteral("Port"), page);
    RbUsePort_ = named(new QRadioButton(QStringLiteral("Use this port"), port), "RbUsePort");
    RbDetectPort_ = named(new QRadioButton(QStringLiteral("Detect automatically"), port), "RbDetectPort");
    CbxPort_ = named(new QComboBox(port), "CbxPort");
    // Per the header, TSettingsValues::port holds this combo's index: 0 is TCP 1194, 1 is TCP 80
    // and 2 is TCP 443.
    CbxPort_->addItems({QStringLiteral("TCP 1194"), QStringLiteral("TCP 80"), QStringLiteral("TCP 443")});
    // toggled is emitted both on check and on uncheck. Acting only on true sets the combo once per
    // switch: enabled for a fixed port, disabled for detection.
    connect(RbUsePort_, &QRadioButton::toggled, this, [this](bool on) {
        if (on)
            CbxPort_->setEnabled(true);
    });
    connect(RbDetectPort_, &QRadioButton::toggled, this, [this](bool on) {
        if (on)
            CbxPort_->setEnabled(false);
    });
    auto* tg = new QGridLayout(port);
    tg->addWidget(RbUsePort_, 0, 0);
    tg->addWidget(CbxPort_, 0, 1);
    tg->addWidget(RbDetectPort_, 1, 0);

    auto* v = new QVBoxLayout(page);
    v->addWidget(proxy);
    v->addWidget(port);
    v->addStretch(1);
    return page;
}

QWidget* TForm_settings::BuildOptionsPage() {
    auto* page = new QWidget(this);
    auto* v = new QVBoxLayout(page);
    // Check boxes are stacked in creation order, and the final stretch keeps them at the top.
    const auto box = [&](const char* name, const QString& text) {
        auto* c = named(new QCheckBox(text, page), name);
        v->addWidget(c);
        return c;
    };
    CbConnectPanel_ = box("CbConnectPanel", QStringLiteral("Do not show the connect information panel"));
    CbExtendedLogging_ =
        box("CbExtendedLogging", QStringLiteral("Activate extended logging for the connection"));
    CbDnsCheck_ = box("CbDnsCheck", QStringLiteral("Do not check the DNS name of the server at startup"));
    CbPortCheck_ = box("CbPortCheck", QStringLiteral("Do not check the server ports"));
    // The port check option starts checked and disabled, so the user cannot change it here; this
    // matches TSettingsValues::dont_portcheck defaulting to true.
    CbPortCheck_->setChecked(true);
    CbPortCheck_->setEnabled(false);
    CbConnectAfterStart_ =
        box("CbConnectAfterStart", QStringLiteral("Connect after programstart (username and password must be "
                                                  "specified in the serverlist)"));
    CbOverrideIEProxy_ =
        box("CbOverrideIEProxy", QStringLiteral("Override IE automatic proxy search settings"));
    CbL2ovl3_ = box("CbL2ovl3", QStringLiteral("Enable Brixlane function"));
    CbL2ovl3Log_ = box("CbL2ovl3Log", QStringLiteral("Enable Brixlane logging"));
    v->addStretch(1);
    return page;
}

// Places one port's caption, combo, label, port edit and inactive box in columns 0 to 4 of a row,
// with a line across the next row, so each call uses two rows. The grid must already be set on its
// page, since parentWidget supplies the parent for the widgets. Object names come from the
// caption: "COM1" gives CbxCOM1, EdCOM1Port and CbCOM1Inactive.
void TForm_settings::BuildVcomControls(QGridLayout* grid, int row, const QString& caption, TVcomControls& c) {
    QWidget* page = grid->parentWidget();
    c.caption = new QLabel(caption, page);
    c.combo = new QComboBox(page);
    c.combo->setObjectName(QStringLiteral("Cbx") + caption);
    c.portLabel = new QLabel(QStringLiteral("network port"), page);
    c.port = new QLineEdit(page);
    c.port->setObjectName(QStringLiteral("Ed") + caption + QStringLiteral("Port"));
    c.inactive = new QCheckBox(QStringLiteral("inactive"), page);
    c.inactive->setObjectName(QStringLiteral("Cb") + caption + QStringLiteral("Inactive"));
    c.line = new QFrame(page);
    c.line->setFrameShape(QFrame::HLine);
    grid->addWidget(c.caption, row, 0);
    grid->addWidget(c.combo, row, 1);
    grid->addWidget(c.portLabel, row, 2);
    grid->addWidget(c.port, row, 3);
    grid->addWidget(c.inactive, row, 4);
    grid->addWidget(c.line, row + 1, 0, 1, 5);
}

// COM1 takes rows 0-1 and COM2 rows 2-3. The overwrite box spans row 4, and stretching the empty
// row 5 keeps the controls at the top.
QWidget* TForm_settings::BuildVcomPage() {
    auto* page = new QWidget(this);
    auto* grid = new QGridLayout(page);
    BuildVcomControls(grid, 0, QStringLiteral("COM1"), Vcom1_);
    BuildVcomControls(grid, 2, QStringLiteral("COM2"), Vcom2_);
    CbVcomOverwrite_ = named(
        new QCheckBox(QStringLiteral("Overwrite connections from other computers"), page), "CbVcomOverwrite");
    grid->addWidget(CbVcomOverwrite_, 4, 0, 1, 5);
    grid->setRowStretch(5, 1);
    return page;
}
