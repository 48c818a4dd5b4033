#pragma once
// USB over IP in the client: the manager (TUsbOverIpCore) over the USB/IP
// library, which reaches the local service through the VPN engine's service
// channel. The portal exchange drives it through IUsbOverIp.

#include "client/portal/device_services.h"
#include "client/shell/usb_service_link.h"
#include "client/usb/u_usboverip.h"
#include "client/usb/usbip_library.h"

#include <functional>

class TOvpnConnector;

class TUsbOverIpManager : public IUsbOverIp {
public:
    TUsbOverIpManager(std::function<TOvpnConnector*()> engine, TLogFn log);

    TUsbOverIpCore& Core() { return core_; }
    const TUsbOverIpCore& Core() const { return core_; }

    bool StartUSBoverIP(const QString& address, const QString& portText) override {
        return core_.StartUSBoverIP(address, portText);
    }
    void StopSingleUSBoverIP(const QString& port) override { core_.StopSingleUSBoverIP(port); }
    void StopUSBoverIP() override { core_.StopUSBoverIP(); }
    void Find(const QString& address) override { core_.Find(address); }
    bool VUSBoverIPConnected() const override { return core_.VUSBoverIPConnected; }

    // Counts status ticks (one a second) between two looks at the attached
    // devices (TUsbOverIpCore::CheckConnections).
    bool CheckDue() { return ++checkTicks_ >= kCheckTicks; }
    void CheckDone() { checkTicks_ = 0; }

private:
    TUsbServiceLink link_;
    TUsbIpLibrary library_;
    TUsbOverIpCore core_;
    static constexpr int kCheckTicks = 5;
    int checkTicks_ = 0;
};
