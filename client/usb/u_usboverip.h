#pragma once
// The USB-over-IP manager: lists the USB devices a remote server shares,
// connects and disconnects them by their network port and counts the connected
// ones. A plain class over IUsbLibrary; the window TForm_USBoverIP shows its
// device list and the main window drives it for the portal.

#include "client/usb/usb_library.h"

#include <QObject>
#include <QString>
#include <QStringList>
#include <functional>
#include <vector>

// One row of the device list, in the library's index order.
struct TUsbDeviceRow {
    QString name; // "Unknown" when empty, "callback:" appended for non-network shares
    QString ip;   // host part of the network setting, "0.0.0.0" without ":"
    QString port; // port part, "0" without ":"
    QString host; // the text the library returns with the state (who uses it)
    int state = 0;
};

class TUsbOverIpCore : public QObject {
    Q_OBJECT
public:
    using TLogFn = std::function<void(const QString&)>;

    TUsbOverIpCore(IUsbLibrary& library, TLogFn log, QObject* parent = nullptr);
    ~TUsbOverIpCore() override;

    // Asks the library whether its service runs and registers the change
    // callback; false when the service is missing (VUSBoverIPNotRunning).
    bool Init();

    bool StartUSBoverIP(const QString& ip, const QString& ports);
    bool StopSingleUSBoverIP(const QString& port);
    bool StopUSBoverIP();
    bool Find(const QString& ip);
    void RefreshList();

    bool Connect2Port(const QString& port);
    bool DisConnect2Port(const QString& port);
    bool DisConnectAll();
    QString GetHostFromPort(const QString& port);
    int FindPortFromList(const QString& port) const;
    int GetConnectionsCount();
    bool GetServerFound() const { return HandleClient != 0; }

    void FillDeviceList();
    bool ReadDeviceEntry(int index);

    // The device list changed in the library: refresh and note it for the
    // portal. Runs on this object's thread.
    void DeviceListChanged();

    // Re-reads the states while devices are attached here: a device the
    // kernel has let go (its server went away, the tunnel dropped) shows as
    // not connected, VUSBStateChanged is set for the portal and, when none
    // is left, VUSBoverIPConnected cleared. Skipped while an operation runs
    // (this may be called from inside its wait). True when a device was lost.
    bool CheckConnections();

    const std::vector<TUsbDeviceRow>& Devices() const { return LV_Devices; }

    IUsbLibrary::THandle HandleClient = 0;
    bool VUSBoverIPConnected = false;
    bool VUSBoverIPNotRunning = false;
    bool VUSBStateChanged = false;
    QStringList VUSBoverIP_Ports;

    // Splits a port list: commas and blanks separate, double quotes group.
    static QStringList SplitPorts(const QString& text);

signals:
    // The rows or their states were re-read.
    void listRefreshed();

private:
    // Marks a running operation (they nest: StartUSBoverIP calls Find, ...).
    class TBusy {
    public:
        explicit TBusy(TUsbOverIpCore& core);
        ~TBusy();
        TBusy(const TBusy&) = delete;
        TBusy& operator=(const TBusy&) = delete;

    private:
        TUsbOverIpCore& core_;
    };

    void log(const QString& text) const;

    IUsbLibrary& lib_;
    TLogFn log_;
    std::vector<TUsbDeviceRow> LV_Devices;
    bool callbackSet_ = false;
    int depth_ = 0;               // operations running (nested)
    bool refreshPending_ = false; // a change came in while one ran
    bool finding_ = false;        // Find waits for the library's listing
};
