/*
 * Holds the state and logic of the network configuration wizard. The window draws the model m_
 * whenever Changed is emitted. A scan picks a network adapter, switches the engine's server on and
 * collects each reported unit through ScanCallback. After five timer ticks it ends in TimeOutScan,
 * which picks the config file matching the searched device and marks the matching device rows. On
 * page 1, TransferConfiguration loops over TransferStep to read the firmware, send and activate
 * the file, reboot the device and poll until it answers. A failure state from 201 to 206 marks one
 * step row failed and ends the loop. Messages, logging, settings and page scripts all go through
 * IConfigUnitHost.
 */
#include "client/devconfig/u_config_unit.h"

#include "client/config/U_parameter.h"
#include "client/config/U_wait.h"
#include "client/devconfig/U_Communication.h"
#include "client/devconfig/config_files.h"
#include "client/devconfig/firmware.h"
#include "client/devconfig/telegram.h"

#include <QFileInfo>
#include <QTimer>

using namespace devconfig;

namespace {
// Both progress values count up to this. The scan timer fires once per second, so a scan lasts
// about five seconds plus the final delay.
constexpr int kProgressMax = 5;
// State 6 marks the last row done and returns kStateStop, which ends the transfer loop.
constexpr int kStateFinished = 6;
constexpr int kStateStop = 255;
} // namespace

TConfigUnit::TConfigUnit(TCommunication& com, tGlobal& global, IConfigUnitHost& host, QObject* parent)
    : QObject(parent), com_(com), g_(global), host_(host) {
    scanTimer_ = new QTimer(this);
    scanTimer_->setSingleShot(true);
    scanTimer_->setInterval(1000);
    connect(scanTimer_, &QTimer::timeout, this, &TConfigUnit::ScanTimerTick);
    transferTimer_ = new QTimer(this);
    // During a transfer, this timer moves transferProgress through 0 to 5 every half second,
    // wrapping from 5 back to 0.
    transferTimer_->setInterval(500);
    connect(transferTimer_, &QTimer::timeout, this, [this] {
        m_.transferProgress = (m_.transferProgress + 1) % (kProgressMax + 1);
        emit Changed();
    });
    // Clears the six step rows, so the model is consistent before the first Show.
    InitConfigTransferDialog();
}

QString TConfigUnit::BindIP() const {
    // A selected adapter in range wins. Otherwise the saved bind address is used, for example
    // before any adapter list has been loaded.
    if (vSelectedNetworkInterface >= 0 && vSelectedNetworkInterface < vNetworkInterfaceList.size())
        return vNetworkInterfaceList[vSelectedNetworkInterface].AddrIP;
    return g_.ConfigBindIP;
}

QString TConfigUnit::DevicePanel() const {
    return Search_Unitname + QStringLiteral(", Type = ") + Search_Unittype +
           QStringLiteral(", Serialnumber = ") + Search_UnitSerial;
}

// --- entry points ----------------------------------------------------------------------------

void TConfigUnit::ScanDevices() {
    // A plain scan clears the search target, so the search panel shows "all" and TimeOutScan looks
    // for the entry "||".
    Search_Unitname.clear();
    Search_UnitSerial.clear();
    Search_Unittype.clear();
    Search_ConftoolOff = false;
    // The window opens only when an adapter was found; otherwise LoadNetworkAdapters has already
    // shown the error.
    if (ScanNetwork())
        Show();
}

void TConfigUnit::ConfigureDevice(const QString& configName, const QString& serial, const QString& devicetype,
                                  bool conftoolOff) {
    Search_Unitname = configName;
    Search_UnitSerial = serial;
    Search_Unittype = devicetype;
    Search_ConftoolOff = conftoolOff;
    m_.configurePanel = DevicePanel();
    if (ScanNetwork())
        Show();
}

void TConfigUnit::Show() {
    m_.page = 0;
    m_.backEnabled = true;
    m_.goEnabled = false;
    m_.goCaption = QStringLiteral("go >>");
    m_.startEnabled = true;
    // Runs after ScanNetwork has started the scan, and TimeOutScan later picks the file index from
    // this freshly loaded list.
    LoadConfigFiles();
    LoadNetworkAdapters();
    InitConfigTransferDialog();
    m_.filesEnabled = true;
    m_.visible = true;
    emit Changed();
}

void TConfigUnit::Hide() {
    // A second Hide returns here, so the page script and the server switch-off run once per shown
    // window.
    if (!m_.visible)
        return;
    m_.visible = false;
    host_.RunPageScript(QStringLiteral("clearTransparent();"));
    com_.ServerActive(false, BindIP());
    emit Changed();
}

// --- lists -----------------------------------------------------------------------------------

void TConfigUnit::LoadConfigFiles() {
    m_.files = LoadConfigFileEntries(g_.ApplicationDataPath);
    // -1 marks an empty list; SelectFile and SelectDevice2Config check the range before using the
    // index.
    m_.fileIndex = m_.files.isEmpty() ? -1 : 0;
}

bool TConfigUnit::LoadNetworkAdapters() {
    tNetworkInterfaceList all;
    GetNetworkInterfaceList(all);
    vNetworkInterfaceList = UsableAdapters(all);
    m_.adapters.clear();
    for (const tNetworkInterface& a : vNetworkInterfaceList)
        m_.adapters << AdapterEntry(a);
    // ChooseAdapter gives the index, whether the bind address must be saved, and which warning to
    // show; index -1 means no usable adapter.
    const TAdapterChoice c = ChooseAdapter(vNetworkInterfaceList, g_.ConfigBindIP);
    vSelectedNetworkInterface = c.index;
    m_.adapterIndex = c.index;
    if (c.index < 0) {
        host_.ErrorMessages(QStringLiteral(
            "There is no network adapater found on your computer. Please check your network settings!"));
        return false;
    }
    if (c.save) {
        g_.ConfigBindIP = c.bindIP;
        host_.SaveConfiguration();
    }
    if (c.warning == TAdapterWarning::NotFound)
        host_.WarningMessages(QStringLiteral("Your previous selected network adapater was not found any "
                                             "more. We selected the first valid adapter now!"));
    else if (c.warning == TAdapterWarning::FirstTime)
        host_.WarningMessages(QStringLiteral(
            "You are using this software the first time. We selected the first valid network adapter now!"));
    // c.index is valid here because the negative case has already returned.
    com_.SetBroadcastIP(vNetworkInterfaceList[c.index].Broadcast);
    return true;
}

void TConfigUnit::InitConfigTransferDialog() {
    m_.steps.fill(TStepState::None);
}

void TConfigUnit::SelectNetworkadapter(int index) {
    // Ignores indices out of range, such as -1 from a combo box being cleared.
    if (vNetworkInterfaceList.isEmpty() || index < 0 || index >= vNetworkInterfaceList.size())
        return;
    vSelectedNetworkInterface = index;
    m_.adapterIndex = index;
    // A manual choice becomes the saved bind address at once through SaveConfiguration.
    g_.ConfigBindIP = vNetworkInterfaceList[index].AddrIP;
    com_.SetBroadcastIP(vNetworkInterfaceList[index].Broadcast);
    host_.SaveConfiguration();
    emit Changed();
}

void TConfigUnit::SelectFile(int index) {
    if (index < 0 || index >= m_.files.size())
        return;
    m_.fileIndex = index;
    SelectDevice2Config();
    emit Changed();
}

// --- scan ------------------------------------------------------------------------------------

bool TConfigUnit::ScanNetwork() {
    if (!LoadNetworkAdapters())
        return false;
    m_.scanEnabled = false;
    // The panel names the device only when type, name and serial are all set; a partial target
    // shows "all".
    m_.searchPanel = !Search_Unitname.isEmpty() && !Search_Unittype.isEmpty() && !Search_UnitSerial.isEmpty()
                         ? DevicePanel()
                         : QStringLiteral("all");
    host_.RunPageScript(QStringLiteral("makeTransparent();"));
    m_.status = {QStringLiteral("Search.."), QString(), QString()};
    m_.busy = true;
    m_.searchProgress = 0;
    m_.devices.clear();
    m_.selectedDevice = -1;
    m_.adaptersEnabled = false;
    // The server is switched on before the scan request, and each unit the engine reports is
    // appended by ScanCallback.
    com_.ServerActive(true, BindIP());
    com_.ScanNetwork([this](const tunitdata& u) { ScanCallback(u); });
    host_.Log(QStringLiteral("CONFIG: [ScanNetwork], adapter ") + BindIP());
    // The single-shot timer is restarted by each tick until searchProgress reaches kProgressMax.
    scanTimer_->start();
    emit Changed();
    return true;
}

void TConfigUnit::ScanCallback(const tunitdata& unit) {
    // A new row starts unmatched, and SelectDevice2Config sets its match flag when the scan ends.
    m_.devices << TDeviceRow{unit, false};
    emit Changed();
}

void TConfigUnit::ScanTimerTick() {
    scanTimer_->stop();
    ++m_.searchProgress;
    emit Changed();
    if (m_.searchProgress < kProgressMax) {
        scanTimer_->start();
        return;
    }
    Delay(800);
    TimeOutScan();
}

void TConfigUnit::TimeOutScan() {
    // CancelClick also calls this, so the server is switched off and the controls re-enabled
    // whether or not the scan ran to its end.
    m_.searchProgress = kProgressMax;
    com_.ServerActive(false, BindIP());
    m_.busy = false;
    m_.status = {QStringLiteral("Ready"),
                 QString::number(m_.devices.size()) + QStringLiteral(" Devices found"), QString()};
    m_.searchProgress = 0;
    // Entries are compared as type|serial|name without regard to case; for example, type A, serial
    // 7, name x matches the entry "a|7|X".
    const QString wanted =
        Search_Unittype + QLatin1Char('|') + Search_UnitSerial + QLatin1Char('|') + Search_Unitname;
    int found = -1;
    for (int i = 0; i < m_.files.size() && found < 0; ++i) {
        if (m_.files[i].compare(wanted, Qt::CaseInsensitive) == 0)
            found = i;
    }
    // Without a match, the first file is chosen, so a non-empty list always has a selection.
    if (found >= 0)
        m_.fileIndex = found;
    else if (!m_.files.isEmpty())
        m_.fileIndex = 0;
    // The file choice stays locked while page 1 is shown.
    if (m_.page == 0)
        m_.filesEnabled = true;
    m_.scanEnabled = true;
    m_.adaptersEnabled = true;
    host_.Log(QStringLiteral("CONFIG: [TimeOutScan], ") + m_.status[1]);
    SelectDevice2Config();
    emit Changed();
}

void TConfigUnit::SelectDevice2Config() {
    if (m_.fileIndex < 0 || m_.fileIndex >= m_.files.size())
        return;
    const TConfigEntry e = SplitConfigEntry(m_.files[m_.fileIndex]);
    int selected = -1;
    for (int i = 0; i < m_.devices.size(); ++i) {
        TDeviceRow& row = m_.devices[i];
        // Every row is checked again, and when several rows match, the last one becomes the
        // selected device.
        row.match = DeviceMatches(e, row.unit.serialnumber, row.unit.unittype);
        if (row.match)
            selected = i;
    }
    // The target takes the name and serial of the chosen entry, while its type comes from the
    // selected device row in SelectDevice.
    Search_Unitname = e.name;
    Search_UnitSerial = e.serial;
    if (selected >= 0)
        SelectDevice(selected);
    else
        m_.selectedDevice = -1;
}

void TConfigUnit::SelectDevice(int row) {
    if (row < 0 || row >= m_.devices.size())
        return;
    m_.selectedDevice = row;
    // Go is enabled only for a matching row, whose type and serial then become the transfer
    // target; a row that does not match leaves the previous target in place.
    if (m_.devices[row].match) {
        m_.goEnabled = true;
        Search_Unittype = m_.devices[row].unit.unittype;
        Configure_Serialnumber = m_.devices[row].unit.serialnumber;
    } else {
        m_.goEnabled = false;
    }
    emit Changed();
}

// --- buttons ---------------------------------------------------------------------------------

void TConfigUnit::GoClick() {
    // Row 6 is steps[5]; once it is done, the Go button, captioned "Finished", closes the wizard.
    if (m_.page == 1 && m_.steps[5] == TStepState::Done) {
        Hide();
        return;
    }
    if (m_.page == 0)
        m_.page = 1;
    else
        InitConfigTransferDialog();
    m_.filesEnabled = m_.page == 0;
    m_.adaptersEnabled = m_.page == 0;
    m_.configurePanel = DevicePanel();
    emit Changed();
}

void TConfigUnit::BackClick() {
    if (m_.page > 0)
        --m_.page;
    m_.filesEnabled = m_.page == 0;
    m_.adaptersEnabled = m_.page == 0;
    emit Changed();
}

void TConfigUnit::ScanClick() {
    ScanNetwork();
}

void TConfigUnit::FilesClick() {
    host_.OpenDataFolder();
}

void TConfigUnit::CancelClick() {
    scanTimer_->stop();
    TimeOutScan();
    Cancel_Transfer = true;
    Hide();
}

void TConfigUnit::StartTransferClick() {
    m_.status = {QStringLiteral("Transfer.."), Search_UnitSerial, Configure_Serialnumber};
    InitConfigTransferDialog();
    m_.busy = true;
    m_.transferProgress = 0;
    m_.startEnabled = false;
    m_.backEnabled = false;
    m_.goEnabled = false;
    emit Changed();
    // The whole transfer runs inside this call, and the buttons are enabled again only after it
    // returns.
    TransferConfiguration(Search_Unitname, Search_UnitSerial, Search_Unittype, Configure_Serialnumber,
                          Search_ConftoolOff);
    m_.startEnabled = true;
    m_.backEnabled = true;
    m_.goEnabled = true;
    m_.busy = false;
    emit Changed();
}

// --- transfer --------------------------------------------------------------------------------

void TConfigUnit::TransferConfiguration(const QString& configName, const QString& serial,
                                        const QString& devicetype, const QString& configureSerialnumber,
                                        bool conftoolOff) {
    Cancel_Transfer = false;
    pollFailures_ = 0;
    transferTimer_->start();
    m_.adaptersEnabled = false;
    host_.Log(QStringLiteral("CONFIG: [TransferConfiguration], device ") +
              EscapeDeviceText(configureSerialnumber) + QStringLiteral(", configuration ") + devicetype +
              QLatin1Char('.') + serial + QLatin1Char('.') + configName);
    // state is the step to run and next is its result, shown in the status as, for example,
    // "Transfer..3".
    int state = 0;
    for (;;) {
        const int next =
            TransferStep(state, configName, serial, devicetype, configureSerialnumber, conftoolOff);
        m_.status[0] = QStringLiteral("Transfer..") + QString::number(next);
        emit Changed();
        Delay(1);
        // The test uses state, not next, so a terminal state runs once before the loop breaks.
        // Success goes 0 to 6, and state 6 returns 255. A failure such as 201 returns 255, so one
        // more pass runs the default case before the loop breaks.
        if (state == kStateFinished || state == kStateStop || Cancel_Transfer)
            break;
        state = next;
    }
    if (Cancel_Transfer)
        host_.Log(QStringLiteral("CONFIG: [TransferConfiguration], canceled after state ") +
                  QString::number(state));
    com_.ServerActive(false, BindIP());
    transferTimer_->stop();
}

int TConfigUnit::Fail(int row, const QString& text) {
    // row is 1-based; for example, Fail(2, ...) marks steps[1].
    m_.steps[static_cast<size_t>(row - 1)] = TStepState::Failed;
    host_.Log(QStringLiteral("CONFIG: [TransferConfiguration], failed: ") +
              QString(text).replace(QStringLiteral("\r\n"), QStringLiteral(" ")));
    emit Changed();
    host_.ErrorMessages(text);
    return kStateStop;
}

int TConfigUnit::TransferStep(int state, const QString& configName, const QString& serial,
                              const QString& devicetype, const QString& target, bool conftoolOff) {
    const auto step = [this](int row, TStepState s) { m_.steps[static_cast<size_t>(row - 1)] = s; };
    switch (state) {
    case 0:
        step(1, TStepState::Running);
        return 1;
    case 1: {
        com_.ServerActive(true, BindIP());
        firmwareText_.clear();
        com_.CMD_RD_Firmware(target, firmwareText_);
        const TFirmwareVersion v = decodeFirmwareVersion(firmwareText_);
        // A class of 0 or below leads to state 201 and stops the transfer.
        configClass_ = getvalidFirmwareVersion(v.number, Search_Unittype);
        host_.Log(QStringLiteral("CONFIG: [TransferConfiguration], firmware ") + QString::number(v.number) +
                  QStringLiteral(", class ") + QString::number(configClass_));
        if (configClass_ > 0) {
            step(1, TStepState::Done);
            return 2;
        }
        return 201;
    }
    case 2:
        step(2, TStepState::Running);
        transferFile_ = TransferFilePath(g_.ApplicationDataPath, devicetype, serial, configName);
        // The file is checked here before sending and checked again in state 3.
        if (!QFileInfo::exists(transferFile_))
            return 202;
        com_.ServerActive(true, BindIP());
        if (!com_.FileTransfer(target, transferFile_))
            return 203;
        step(2, TStepState::Done);
        return 3;
    case 3: {
        step(3, TStepState::Running);
        if (!QFileInfo::exists(transferFile_))
            return 202;
        QString response;
        com_.ServerActive(true, BindIP());
        if (!com_.ActivateConfig(target, devicetype, transferFile_, configClass_, response))
            return 204;
        step(3, TStepState::Done);
        return 4;
    }
    case 4: {
        step(4, TStepState::Running);
        QString lan;
        com_.ServerActive(true, BindIP());
        // The LAN read must succeed with at least 4 characters before the reboot is sent;
        // otherwise state 206 asks for a manual reboot.
        if (!com_.CMD_RD_LAN(target, lan) || lan.size() < 4)
            return 206;
        com_.ServerActive(true, BindIP());
        com_.CMD_Reboot(target);
        emit Changed();
        Delay(g_.ConfigRebootPause);
        step(4, TStepState::Done);
        return 5;
    }
    case 5: {
        step(5, TStepState::Running);
        // With conftoolOff set, the device is not polled after the reboot and step 5 completes at
        // once.
        if (conftoolOff) {
            step(5, TStepState::Done);
            return 6;
        }
        QString answer;
        com_.ServerActive(true, BindIP());
        if (com_.CMD_RD_Serialnumber(target, answer)) {
            step(5, TStepState::Done);
            return 6;
        }
        // Each failed read returns state 5 again, so the loop keeps polling until ConfigWaitPolls
        // failures. With a limit of 3, the third failed read gives 205, since pollFailures_ starts
        // at 0 for each transfer.
        if (++pollFailures_ >= g_.ConfigWaitPolls)
            return 205;
        return 5;
    }
    case kStateFinished:
        step(6, TStepState::Done);
        m_.goCaption = QStringLiteral("Finished");
        // Sets the progress bar to full after the busy animation.
        m_.transferProgress = kProgressMax;
        com_.ServerActive(false, BindIP());
        host_.Log(QStringLiteral("CONFIG: [TransferConfiguration], Finished"));
        return kStateStop;
    case 201:
        return Fail(1, QStringLiteral("The device has an older firmware version. (") +
                           EscapeDeviceText(firmwareText_) +
                           QStringLiteral(")\r\nPlease update the device to the newest version first!"));
    case 202:
        return Fail(2, QStringLiteral("The config does not exists here.\r\nPlease check file = ") +
                           transferFile_);
    case 203:
        return Fail(
            2, QStringLiteral("An error occured while transfering the configuration file.\r\nPlease check if "
                              "the device is powered on!"));
    case 204:
        return Fail(
            3, QStringLiteral("An error occured while activating the configuration.\r\nPlease check if the "
                              "device is powered on!"));
    case 205:
        return Fail(
            5, QStringLiteral("An error occured while waiting for the device to come up.\r\nPlease check if "
                              "the device is powered on and plugged to the network!"));
    case 206:
        return Fail(4,
                    QStringLiteral("An error occured while getting the IP-Address of the device.\r\nPlease "
                                   "initiate the reboot manually."));
    // Reached with kStateStop on the pass after a failure, and for any state not listed above.
    default:
        com_.ServerActive(false, BindIP());
        return kStateStop;
    }
}
