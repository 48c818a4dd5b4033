/*
 * Builds the frameless wizard dialog over a TConfigUnit core. It holds two stacked pages for the
 * device search and the configuration transfer, shared file and adapter choices, navigation
 * buttons and a status bar. Widget signals go straight to the core's slots, and the core's Changed
 * signal calls Render, which copies the core's model into the widgets. The hidden Debug button and
 * the Ctrl+Shift+Alt+D shortcut show the communication debug window when one was given.
 */
#include "client/devconfig/gui/TForm_Config_Unit.h"

#include "client/devconfig/gui/TFrm_Communication.h"
#include "client/devconfig/telegram.h"

#include <QApplication>
#include <QComboBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QShortcut>
#include <QSignalBlocker>
#include <QStackedWidget>
#include <QStatusBar>
#include <QStyle>
#include <QTreeWidget>
#include <QVBoxLayout>

namespace {
// None gives an empty icon, which clears the step's mark.
QIcon StepIcon(const QStyle* style, TStepState s) {
    switch (s) {
    case TStepState::Running:
        return style->standardIcon(QStyle::SP_MediaPlay);
    case TStepState::Done:
        return style->standardIcon(QStyle::SP_DialogApplyButton);
    case TStepState::Failed:
        return style->standardIcon(QStyle::SP_DialogCancelButton);
    case TStepState::None:
        break;
    }
    return {};
}

// Auto-default is off, so Return only triggers the button that Render marks as default.
QPushButton* Button(const QString& text, const char* name, QWidget* parent) {
    auto* b = new QPushButton(text, parent);
    b->setObjectName(QLatin1String(name));
    b->setAutoDefault(false);
    return b;
}
} // namespace

TForm_Config_Unit::TForm_Config_Unit(TCommunication& com, tGlobal& global, IConfigUnitHost& host,
                                     TFrm_Communication* debug, QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::FramelessWindowHint), core_(com, global, host), debug_(debug) {
    setObjectName(QStringLiteral("TForm_Config_Unit"));
    setWindowTitle(QStringLiteral("Unit on network...."));

    CmbFiles = new QComboBox(this);
    CmbFiles->setObjectName(QStringLiteral("CmbFiles"));
    auto* btnFiles = Button(QStringLiteral("Files"), "BtnFiles", this);
    CmbAdapters = new QComboBox(this);
    CmbAdapters->setObjectName(QStringLiteral("CmbAdapters"));
    auto* top = new QGridLayout;
    top->addWidget(new QLabel(QStringLiteral("select local configuration file"), this), 0, 0);
    top->addWidget(CmbFiles, 0, 1);
    top->addWidget(btnFiles, 0, 2);
    top->addWidget(new QLabel(QStringLiteral("select network adapter"), this), 1, 0);
    top->addWidget(CmbAdapters, 1, 1, 1, 2);
    top->setColumnStretch(1, 1);

    // Page 1: device search.
    auto* search = new QWidget(this);
    ProgressSearch = new QProgressBar(search);
    // Both bars run from 0 to 5 and take the model's progress values as they are.
    ProgressSearch->setRange(0, 5);
    ProgressSearch->setTextVisible(false);
    PanelSearch = new QLabel(search);
    PanelSearch->setObjectName(QStringLiteral("PanelSearch"));
    PanelSearch->setFrameShape(QFrame::StyledPanel);
    BtnScan = Button(QStringLiteral("scan"), "BtnScan", search);
    ListDevices = new QTreeWidget(search);
    ListDevices->setObjectName(QStringLiteral("ListDevices"));
    ListDevices->setHeaderLabels({QStringLiteral("Serialnumber"), QStringLiteral("Name"),
                                  QStringLiteral("Type"), QStringLiteral("IP-Address"),
                                  QStringLiteral("Subnetmask"), QStringLiteral("MAC")});
    const int widths[] = {120, 100, 100, 100, 100, 150};
    for (int i = 0; i < 6; ++i)
        ListDevices->setColumnWidth(i, widths[i]);
    ListDevices->setRootIsDecorated(false);
    ListDevices->setSelectionBehavior(QAbstractItemView::SelectRows);
    ListDevices->setEditTriggers(QAbstractItemView::NoEditTriggers);
    ListDevices->setAlternatingRowColors(true);
    auto* searchRow = new QHBoxLayout;
    searchRow->addWidget(new QLabel(QStringLiteral("searching for device:"), search));
    searchRow->addWidget(PanelSearch, 1);
    searchRow->addWidget(BtnScan);
    auto* searchLayout = new QVBoxLayout(search);
    searchLayout->addWidget(ProgressSearch);
    searchLayout->addLayout(searchRow);
    searchLayout->addWidget(ListDevices, 1);

    // Page 2: configuration.
    auto* config = new QWidget(this);
    ProgressConfig = new QProgressBar(config);
    ProgressConfig->setRange(0, 5);
    ProgressConfig->setTextVisible(false);
    PanelConfig = new QLabel(config);
    PanelConfig->setObjectName(QStringLiteral("PanelConfig"));
    PanelConfig->setFrameShape(QFrame::StyledPanel);
    ListSteps = new QTreeWidget(config);
    ListSteps->setObjectName(QStringLiteral("ListSteps"));
    ListSteps->setColumnCount(2);
    ListSteps->setHeaderLabels({QStringLiteral("Result"), QStringLiteral("Comment")});
    ListSteps->setHeaderHidden(true);
    ListSteps->setRootIsDecorated(false);
    ListSteps->setColumnWidth(0, 60);
    ListSteps->setIconSize(QSize(32, 32));
    // Adds one row per kConfigSteps entry, in order; Render later sets only the column-0 icon of
    // each row, by index.
    for (const QString& s : kConfigSteps)
        new QTreeWidgetItem(ListSteps, {QString(), s});
    BtnStart = Button(QStringLiteral("start configuration transfer"), "BtnStart", config);
    QFont bold = BtnStart->font();
    bold.setBold(true);
    bold.setPointSizeF(bold.pointSizeF() * 1.4);
    BtnStart->setFont(bold);
    BtnStart->setMinimumHeight(48);
    auto* configRow = new QHBoxLayout;
    configRow->addWidget(new QLabel(QStringLiteral("configure device:"), config));
    configRow->addWidget(PanelConfig, 1);
    auto* configLayout = new QVBoxLayout(config);
    configLayout->addWidget(ProgressConfig);
    configLayout->addLayout(configRow);
    configLayout->addWidget(ListSteps, 1);
    configLayout->addWidget(BtnStart);

    Pages = new QStackedWidget(this);
    Pages->addWidget(search);
    Pages->addWidget(config);

    BtnBack = Button(QStringLiteral("<< back"), "BtnBack", this);
    BtnGo = Button(QStringLiteral("go >>"), "BtnGo", this);
    BtnCancel = Button(QStringLiteral("CANCEL"), "BtnCancel", this);
    BtnDebug = Button(QStringLiteral("Debug"), "BtnDebug", this);
    BtnDebug->hide();
    auto* bottom = new QHBoxLayout;
    bottom->addWidget(BtnDebug);
    bottom->addStretch(1);
    bottom->addWidget(BtnBack);
    bottom->addWidget(BtnGo);
    bottom->addWidget(BtnCancel);

    StatusBar = new QStatusBar(this);
    StatusBar->setSizeGripEnabled(false);
    // Only the third panel (index 2) stretches; the others keep their size.
    for (size_t i = 0; i < StatusPanels.size(); ++i) {
        StatusPanels[i] = new QLabel(StatusBar);
        StatusPanels[i]->setObjectName(QStringLiteral("StatusPanel%1").arg(i));
        StatusBar->addWidget(StatusPanels[i], i == 2 ? 1 : 0);
    }

    auto* layout = new QVBoxLayout(this);
    layout->addLayout(top);
    layout->addWidget(Pages, 1);
    layout->addLayout(bottom);
    layout->addWidget(StatusBar);
    setStyleSheet(QStringLiteral("TForm_Config_Unit { border: 1px solid #6b7280; }"));
    resize(720, 460);

    connect(&core_, &TConfigUnit::Changed, this, &TForm_Config_Unit::Render);
    // currentIndexChanged passes the new index, or -1 when the combo is cleared. Render blocks
    // these signals while it refills and sets the index, so only user changes reach the core.
    connect(CmbFiles, &QComboBox::currentIndexChanged, &core_, &TConfigUnit::SelectFile);
    connect(CmbAdapters, &QComboBox::currentIndexChanged, &core_, &TConfigUnit::SelectNetworkadapter);
    // Only the first selected row is passed on; an emptied selection is not reported.
    connect(ListDevices, &QTreeWidget::itemSelectionChanged, this, [this] {
        const QList<QTreeWidgetItem*> sel = ListDevices->selectedItems();
        if (!sel.isEmpty())
            core_.SelectDevice(ListDevices->indexOfTopLevelItem(sel.first()));
    });
    connect(btnFiles, &QPushButton::clicked, &core_, &TConfigUnit::FilesClick);
    connect(BtnScan, &QPushButton::clicked, &core_, &TConfigUnit::ScanClick);
    connect(BtnGo, &QPushButton::clicked, &core_, &TConfigUnit::GoClick);
    connect(BtnBack, &QPushButton::clicked, &core_, &TConfigUnit::BackClick);
    connect(BtnCancel, &QPushButton::clicked, &core_, &TConfigUnit::CancelClick);
    connect(BtnStart, &QPushButton::clicked, &core_, &TConfigUnit::StartTransferClick);
    connect(BtnDebug, &QPushButton::clicked, this, &TForm_Config_Unit::OpenDebug);
    auto* debugKey = new QShortcut(QKeySequence(QStringLiteral("Ctrl+Shift+Alt+D")), this);
    connect(debugKey, &QShortcut::activated, this, &TForm_Config_Unit::OpenDebug);
    // The first Render shows the model before any Changed signal arrives.
    Render();
}

void TForm_Config_Unit::ScanDevices() {
    core_.ScanDevices();
}

void TForm_Config_Unit::ConfigureDevice(const QString& configName, const QString& serial, bool conftoolOff,
                                        const QString& devicetype) {
    core_.ConfigureDevice(configName, serial, devicetype, conftoolOff);
}

// Escape and close requests go to the core's cancel instead of closing the dialog; the dialog
// hides only when Render sees the model's visible flag turn false.
void TForm_Config_Unit::reject() {
    core_.CancelClick();
}

void TForm_Config_Unit::OpenDebug() {
    if (debug_ != nullptr) {
        debug_->show();
        debug_->raise();
    }
}

// Rebuilds the widgets from the model and may run many times, so the combos, the cursor and the
// visibility are changed only when they differ from the model.
void TForm_Config_Unit::Render() {
    const TConfigUnitModel& m = core_.Model();
    {
        const QSignalBlocker b1(CmbFiles), b2(CmbAdapters), b3(ListDevices);
        // Refills only when the count or the first item text differs from the model's list.
        if (CmbFiles->count() != m.files.size() ||
            (m.files.size() > 0 && CmbFiles->itemText(0) != m.files.first())) {
            CmbFiles->clear();
            CmbFiles->addItems(m.files);
        }
        CmbFiles->setCurrentIndex(m.fileIndex);
        CmbFiles->setEnabled(m.filesEnabled);
        if (CmbAdapters->count() != m.adapters.size() ||
            (m.adapters.size() > 0 && CmbAdapters->itemText(0) != m.adapters.first())) {
            CmbAdapters->clear();
            CmbAdapters->addItems(m.adapters);
        }
        CmbAdapters->setCurrentIndex(m.adapterIndex);
        CmbAdapters->setEnabled(m.adaptersEnabled);

        const QIcon yes = style()->standardIcon(QStyle::SP_DialogApplyButton);
        const QIcon no = style()->standardIcon(QStyle::SP_DialogNoButton);
        // Surplus rows are removed from the end and missing ones created, so existing items are
        // rewritten in place. The selection follows selectedDevice, and -1 selects no row.
        while (ListDevices->topLevelItemCount() > m.devices.size())
            delete ListDevices->takeTopLevelItem(ListDevices->topLevelItemCount() - 1);
        for (int i = 0; i < m.devices.size(); ++i) {
            QTreeWidgetItem* item = ListDevices->topLevelItem(i);
            if (item == nullptr)
                item = new QTreeWidgetItem(ListDevices);
            const tunitdata& u = m.devices[i].unit;
            const QStringList cols{u.serialnumber, u.name, u.unittype, u.ip, u.mask, u.mac};
            for (int c = 0; c < cols.size(); ++c)
                item->setText(c, devconfig::EscapeDeviceText(cols[c]));
            item->setIcon(0, m.devices[i].match ? yes : no);
            item->setSelected(i == m.selectedDevice);
        }
    }
    Pages->setCurrentIndex(m.page);
    ProgressSearch->setValue(m.searchProgress);
    ProgressConfig->setValue(m.transferProgress);
    PanelSearch->setText(devconfig::EscapeDeviceText(m.searchPanel));
    PanelConfig->setText(devconfig::EscapeDeviceText(m.configurePanel));
    // Stops at the shorter of the row count and the model's step list.
    for (int i = 0; i < ListSteps->topLevelItemCount() && i < static_cast<int>(m.steps.size()); ++i)
        ListSteps->topLevelItem(i)->setIcon(0, StepIcon(style(), m.steps[static_cast<size_t>(i)]));
    for (size_t i = 0; i < StatusPanels.size(); ++i)
        StatusPanels[i]->setText(m.status[i]);
    BtnScan->setEnabled(m.scanEnabled);
    BtnBack->setEnabled(m.backEnabled);
    BtnGo->setEnabled(m.goEnabled);
    BtnGo->setText(m.goCaption);
    BtnStart->setEnabled(m.startEnabled);
    // Return follows the flow: "go >>" on the search page and after the
    // transfer, "start configuration transfer" before it.
    QPushButton* next =
        m.page == 1 && m.startEnabled && m.goCaption != QLatin1String("Finished") ? BtnStart : BtnGo;
    BtnGo->setDefault(next == BtnGo);
    BtnStart->setDefault(next == BtnStart);
    // The override cursor is set or restored only when busy differs from whether any override is
    // active, so repeated renders never stack cursors.
    if (m.busy != (QApplication::overrideCursor() != nullptr)) {
        if (m.busy)
            QApplication::setOverrideCursor(Qt::WaitCursor);
        else
            QApplication::restoreOverrideCursor();
    }
    // Acts only on a change of the visible flag. When the dialog is shown, it centres itself over
    // the parent, comes to the front and takes focus.
    if (m.visible && !wasVisible_) {
        if (parentWidget() != nullptr)
            move(parentWidget()->geometry().center() - rect().center());
        show();
        raise();
        activateWindow();
    } else if (!m.visible && wasVisible_) {
        hide();
    }
    wasVisible_ = m.visible;
}
