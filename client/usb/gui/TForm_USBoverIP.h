#pragma once
// The USB-over-IP window ("USB-over-IP"): the devices a remote server shares,
// "Connect" / "Disconnect" of the selected one and a hidden "Debug" tab with
// "Find" (Ctrl+Shift+Alt+D shows it). A thin window over TUsbOverIpCore; the
// designed operations stay callable here and forward to the core.

#include "client/usb/u_usboverip.h"

#include <QDialog>
#include <functional>

class QLineEdit;
class QPushButton;
class QTabWidget;
class QTreeWidget;
class QWidget;

// What the window asks of the main window.
struct TUsbWindowHost {
    std::function<bool()> deviceRouteActive;           // a route to the device is set
    std::function<void(const QString&)> errorMessages; // ErrorMessages
    std::function<void()> reportUsbState;              // the USB state into the portal page
};

class TForm_USBoverIP : public QDialog {
    Q_OBJECT
public:
    using THost = TUsbWindowHost;

    TForm_USBoverIP(TUsbOverIpCore& core, THost host, QWidget* parent = nullptr);

    bool StartUSBoverIP(const QString& ip, const QString& ports) { return core_.StartUSBoverIP(ip, ports); }
    bool StopSingleUSBoverIP(const QString& port) { return core_.StopSingleUSBoverIP(port); }
    bool StopUSBoverIP() { return core_.StopUSBoverIP(); }
    bool Find(const QString& ip) { return core_.Find(ip); }
    void RefreshList() { core_.RefreshList(); }
    bool Connect2Port(const QString& port) { return core_.Connect2Port(port); }
    bool DisConnect2Port(const QString& port) { return core_.DisConnect2Port(port); }
    bool DisConnectAll() { return core_.DisConnectAll(); }
    QString GetHostFromPort(const QString& port) { return core_.GetHostFromPort(port); }
    int FindPortFromList(const QString& port) const { return core_.FindPortFromList(port); }
    int GetConnectionsCount() { return core_.GetConnectionsCount(); }
    bool GetServerFound() const { return core_.GetServerFound(); }

    // Controls, for the window's tests.
    QTreeWidget* LV_Devices() const { return list_; }
    QPushButton* BtnConnect() const { return connect_; }
    QPushButton* BtnDisconnect() const { return disconnect_; }
    QTabWidget* Tabs() const { return tabs_; }
    bool DebugTabVisible() const;
    void ShowDebugTab();
    QLineEdit* DebugAddress() const { return address_; }
    QPushButton* BtnFind() const { return find_; }

    void BtnConnectClick();
    void BtnDisconnectClick();

protected:
    void showEvent(QShowEvent* event) override;

private:
    void fillRows();
    void updateButtons();
    QString selectedPort() const;

    TUsbOverIpCore& core_;
    THost host_;
    QTabWidget* tabs_ = nullptr;
    QWidget* debugTab_ = nullptr;
    QTreeWidget* list_ = nullptr;
    QPushButton* connect_ = nullptr;
    QPushButton* disconnect_ = nullptr;
    QLineEdit* address_ = nullptr;
    QPushButton* find_ = nullptr;
};
