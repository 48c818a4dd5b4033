/*
 * A dialog showing TUsbOverIpCore's device rows, with Connect and Disconnect for the selected one.
 * The core's listRefreshed signal drives fillRows, which rebuilds the tree and sets the buttons
 * through updateButtons. The click handlers call the core and then RefreshList, which emits
 * listRefreshed again. Every show hides the Debug tab, returns to the Display tab and refreshes
 * the states; only the shortcut reveals the Debug tab until the next show. Errors and state
 * reports go out through THost's optional callbacks.
 */
#include "client/usb/gui/TForm_USBoverIP.h"

#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QShortcut>
#include <QStyle>
#include <QTabWidget>
#include <QTreeWidget>
#include <QVBoxLayout>

namespace {

constexpr int kColumnHost = 3;
// Each row's state is stored under this role, so updateButtons can read it back without parsing
// text.
constexpr int kStateRole = Qt::UserRole + 1;

// The state image: not connected, connected, in use elsewhere.
QIcon stateIcon(const QStyle* style, int state) {
    // State 0 is not connected and 2 is connected; 1 and every other value get the warning icon.
    if (state == 0)
        return style->standardIcon(QStyle::SP_DialogNoButton);
    if (state == 2)
        return style->standardIcon(QStyle::SP_DialogYesButton);
    return style->standardIcon(QStyle::SP_MessageBoxWarning);
}

} // namespace

TForm_USBoverIP::TForm_USBoverIP(TUsbOverIpCore& core, THost host, QWidget* parent)
    : QDialog(parent), core_(core), host_(std::move(host)) {
    setObjectName(QStringLiteral("TForm_USBoverIP"));
    setWindowTitle(QStringLiteral("USB-over-IP"));
    resize(560, 360);

    tabs_ = new QTabWidget(this);
    auto* display = new QWidget(tabs_);
    auto* group = new QGroupBox(QStringLiteral("Shared Devices"), display);
    list_ = new QTreeWidget(group);
    list_->setObjectName(QStringLiteral("LV_Devices"));
    list_->setRootIsDecorated(false);
    list_->setColumnCount(4);
    list_->setHeaderLabels({QStringLiteral("Name"), QStringLiteral("IP"), QStringLiteral("Port"), QString()});
    // The fourth column (who uses the device) is kept but not shown.
    list_->setColumnHidden(kColumnHost, true);
    list_->header()->setSectionResizeMode(0, QHeaderView::Stretch);
    auto* groupLayout = new QVBoxLayout(group);
    groupLayout->addWidget(list_);
    connect_ = new QPushButton(QStringLiteral("Connect"), display);
    disconnect_ = new QPushButton(QStringLiteral("Disconnect"), display);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(connect_);
    buttons->addWidget(disconnect_);
    auto* displayLayout = new QVBoxLayout(display);
    displayLayout->addWidget(group);
    displayLayout->addLayout(buttons);
    tabs_->addTab(display, QStringLiteral("Display"));

    debugTab_ = new QWidget(tabs_);
    address_ = new QLineEdit(debugTab_);
    address_->setAccessibleName(QStringLiteral("Address"));
    find_ = new QPushButton(QStringLiteral("Find"), debugTab_);
    auto* debugLayout = new QHBoxLayout(debugTab_);
    debugLayout->addWidget(new QLabel(QStringLiteral("Address"), debugTab_));
    debugLayout->addWidget(address_);
    debugLayout->addWidget(find_);
    tabs_->addTab(debugTab_, QStringLiteral("Debug"));
    // Index 1 is the Debug tab; DebugTabVisible, ShowDebugTab and showEvent all depend on that
    // index.
    tabs_->setTabVisible(1, false);

    auto* ok = new QPushButton(QStringLiteral("OK"), this);
    auto* bottom = new QHBoxLayout;
    bottom->addStretch();
    bottom->addWidget(ok);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(tabs_);
    layout->addLayout(bottom);

    auto* debugKey = new QShortcut(QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::ALT | Qt::Key_D), this);
    QObject::connect(debugKey, &QShortcut::activated, this, &TForm_USBoverIP::ShowDebugTab);
    QObject::connect(find_, &QPushButton::clicked, this, [this] { Find(address_->text()); });
    QObject::connect(connect_, &QPushButton::clicked, this, &TForm_USBoverIP::BtnConnectClick);
    QObject::connect(disconnect_, &QPushButton::clicked, this, &TForm_USBoverIP::BtnDisconnectClick);
    // OK only hides the dialog; it is neither accepted nor rejected.
    QObject::connect(ok, &QPushButton::clicked, this, &QDialog::hide);
    QObject::connect(list_, &QTreeWidget::itemSelectionChanged, this, &TForm_USBoverIP::updateButtons);
    QObject::connect(&core_, &TUsbOverIpCore::listRefreshed, this, &TForm_USBoverIP::fillRows);
    // The first fill comes from rows the core already holds; later fills follow listRefreshed.
    fillRows();
}

bool TForm_USBoverIP::DebugTabVisible() const {
    return tabs_->isTabVisible(1);
}

void TForm_USBoverIP::ShowDebugTab() {
    tabs_->setTabVisible(1, true);
}

void TForm_USBoverIP::showEvent(QShowEvent* event) {
    // The shortcut has to be pressed again after each show; RefreshList then triggers fillRows
    // through listRefreshed.
    tabs_->setTabVisible(1, false);
    tabs_->setCurrentIndex(0);
    RefreshList();
    QDialog::showEvent(event);
}

void TForm_USBoverIP::fillRows() {
    // The selection is saved before clear() destroys the items and is restored only when the same
    // index still holds the same port. Port "7575" selected at row 1 stays selected if row 1 still
    // reads "7575", but is dropped when the list shrank or shifted.
    const QString selected = selectedPort();
    const int selectedRow = list_->currentItem() ? list_->indexOfTopLevelItem(list_->currentItem()) : -1;
    list_->clear();
    const std::vector<TUsbDeviceRow>& rows = core_.Devices();
    for (const TUsbDeviceRow& row : rows) {
        auto* item = new QTreeWidgetItem(list_, {row.name, row.ip, row.port, row.host});
        item->setIcon(0, stateIcon(style(), row.state));
        item->setData(0, kStateRole, row.state);
        item->setToolTip(0, QStringLiteral("State %1").arg(row.state));
    }
    // The same row stays selected across a refresh.
    if (selectedRow >= 0 && selectedRow < list_->topLevelItemCount() &&
        list_->topLevelItem(selectedRow)->text(2) == selected)
        list_->setCurrentItem(list_->topLevelItem(selectedRow));
    // Runs even when nothing was reselected, which leaves both buttons disabled.
    updateButtons();
}

void TForm_USBoverIP::updateButtons() {
    const QTreeWidgetItem* item = list_->selectedItems().isEmpty() ? nullptr : list_->selectedItems().first();
    const int state = item ? item->data(0, kStateRole).toInt() : -1;
    // With no selection the state is -1, so both buttons stay disabled.
    connect_->setEnabled(item && state == 0);
    disconnect_->setEnabled(item && state > 0);
}

QString TForm_USBoverIP::selectedPort() const {
    const QList<QTreeWidgetItem*> items = list_->selectedItems();
    return items.isEmpty() ? QString() : items.first()->text(2);
}

void TForm_USBoverIP::BtnConnectClick() {
    // The route check is skipped when the host supplied no callback.
    if (host_.deviceRouteActive && !host_.deviceRouteActive()) {
        if (host_.errorMessages)
            host_.errorMessages(
                QStringLiteral("Unable to connect, there is no active connection to the device. "
                               "Connect first to the device!"));
        return;
    }
    const QString port = selectedPort();
    // The empty ip makes the core's Find refuse, so the connection relies on the server an earlier
    // Find reached. Without one, StartUSBoverIP returns false and the error is reported if the
    // callback exists.
    if (!port.isEmpty() && !StartUSBoverIP(QString(), port) && host_.errorMessages)
        host_.errorMessages(QStringLiteral("Failed to connect to Port ") + port);
    // Refreshes even after a failure, so the tree shows the library's current states before
    // reportUsbState runs.
    RefreshList();
    if (host_.reportUsbState)
        host_.reportUsbState();
}

void TForm_USBoverIP::BtnDisconnectClick() {
    const QString port = selectedPort();
    if (!port.isEmpty() && !StopSingleUSBoverIP(port) && host_.errorMessages)
        host_.errorMessages(QStringLiteral("Failed to disconnect to Port ") + port);
    RefreshList();
    if (host_.reportUsbState)
        host_.reportUsbState();
}
