#pragma once
// The VPN engine's service channel as the USB library's link to the
// privileged attach step in the local service.

#include "client/usb/usbip_library.h"

#include <functional>

class TOvpnConnector;

class TUsbServiceLink : public IUsbServiceChannel {
public:
    explicit TUsbServiceLink(std::function<TOvpnConnector*()> engine) : engine_(std::move(engine)) {}
    QString UsbServiceCommand(const QString& line) override;

private:
    std::function<TOvpnConnector*()> engine_;
    bool waiting_ = false; // a command waits for its answer
};
