#pragma once
// The device scan and configuration transfer wizard as plain logic: what the
// window TForm_Config_Unit shows (TConfigUnitModel) and what its controls do.
// The window renders the model after every Changed() and forwards clicks here;
// device traffic goes through TCommunication.

#include "client/devconfig/devconfig_types.h"
#include "platform/netif.h"

#include <QObject>
#include <QStringList>
#include <array>

class QTimer;
class TCommunication;
struct tGlobal;

// What the wizard needs from the rest of the client.
class IConfigUnitHost {
public:
    virtual ~IConfigUnitHost() = default;
    virtual void ErrorMessages(const QString& text) = 0;
    virtual void WarningMessages(const QString& text) = 0;
    virtual void SaveConfiguration() = 0;
    // "makeTransparent();" / "clearTransparent();" in the portal page.
    virtual void RunPageScript(const QString& script) = 0;
    virtual void OpenDataFolder() = 0;
    virtual void Log(const QString& line) = 0;
};

enum class TStepState { None, Running, Done, Failed };

struct TDeviceRow {
    tunitdata unit;
    bool match = false;
};

struct TConfigUnitModel {
    bool visible = false;
    int page = 0; // 0: device search, 1: configuration
    QStringList files;
    int fileIndex = -1;
    bool filesEnabled = true;
    QStringList adapters;
    int adapterIndex = -1;
    bool adaptersEnabled = true;
    QList<TDeviceRow> devices;
    int selectedDevice = -1;
    std::array<TStepState, 6> steps{};
    int searchProgress = 0;   // 0..5
    int transferProgress = 0; // 0..5
    QString searchPanel;
    QString configurePanel;
    std::array<QString, 3> status{QStringLiteral("Ready"), QString(), QString()};
    bool scanEnabled = true;
    bool backEnabled = true;
    bool goEnabled = false;
    QString goCaption = QStringLiteral("go >>");
    bool startEnabled = true;
    bool busy = false; // hourglass cursor
};

inline const QStringList kConfigSteps{
    QStringLiteral("checking firmwareversion"), QStringLiteral("transfer configuration file"),
    QStringLiteral("activate configuration"),   QStringLiteral("reboot device"),
    QStringLiteral("wait for device"),          QStringLiteral("finished")};

class TConfigUnit : public QObject {
    Q_OBJECT
public:
    TConfigUnit(TCommunication& com, tGlobal& global, IConfigUnitHost& host, QObject* parent = nullptr);

    const TConfigUnitModel& Model() const { return m_; }

    // Entry points of the main window.
    void ScanDevices();
    void ConfigureDevice(const QString& configName, const QString& serial, const QString& devicetype,
                         bool conftoolOff);

    // Controls.
    void SelectFile(int index);
    void SelectNetworkadapter(int index);
    void SelectDevice(int row);
    void GoClick();
    void BackClick();
    void ScanClick();
    void FilesClick();
    void CancelClick();
    void StartTransferClick();
    void Hide();

    bool ScanNetwork();
    bool LoadNetworkAdapters();
    void LoadConfigFiles();
    void InitConfigTransferDialog();
    void SelectDevice2Config();
    void TimeOutScan();
    void TransferConfiguration(const QString& configName, const QString& serial, const QString& devicetype,
                               const QString& configureSerialnumber, bool conftoolOff);

    // Wizard state.
    QString Search_Unitname;
    QString Search_UnitSerial;
    QString Search_Unittype;
    QString Configure_Serialnumber;
    bool Search_ConftoolOff = false;
    bool Cancel_Transfer = false;
    tNetworkInterfaceList vNetworkInterfaceList;
    int vSelectedNetworkInterface = -1;

signals:
    void Changed();

private:
    void Show();
    void ScanTimerTick();
    void ScanCallback(const tunitdata& unit);
    QString BindIP() const;
    QString DevicePanel() const;
    // One state of the transfer; returns the next state.
    int TransferStep(int state, const QString& configName, const QString& serial, const QString& devicetype,
                     const QString& configureSerialnumber, bool conftoolOff);
    int Fail(int row, const QString& text);

    TCommunication& com_;
    tGlobal& g_;
    IConfigUnitHost& host_;
    TConfigUnitModel m_;
    QTimer* scanTimer_ = nullptr;
    QTimer* transferTimer_ = nullptr;
    int configClass_ = 0;
    QString firmwareText_;
    QString transferFile_;
    int pollFailures_ = 0;
};
