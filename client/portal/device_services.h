#pragma once
// The device services the portal exchange starts and stops: the virtual COM
// channels (TCP data channels to the device's serial service) and USB over IP.
// The exchange uses them through these interfaces; the main window implements
// them over the virtual COM controller and the USB-over-IP manager.

#include <QString>
#include <functional>

// The virtual COM controller as the exchange drives it.
class IVcomController {
public:
    virtual ~IVcomController() = default;
    struct TChannel {
        QString tcpPort; // TCP port of the device's serial service
        QString com;     // virtual COM port name
        bool active = false;
    };
    // The channel settings and the device's LAN address for the next connects.
    virtual void SetChannels(const TChannel& ch1, const TChannel& ch2, const QString& deviceAddress) = 0;
    virtual bool TCP_ConnectionOK1() const = 0;
    virtual bool TCP_ConnectionOK2() const = 0;
    virtual void TCP_Connect1() = 0;
    virtual void TCP_Connect2() = 0;
    virtual void TCP_DisConnect1() = 0;
    virtual void TCP_DisConnect2() = 0;
};

// The USB-over-IP manager as the exchange drives it.
class IUsbOverIp {
public:
    virtual ~IUsbOverIp() = default;
    // Attach the device's ports (port text from the portal) at address.
    virtual bool StartUSBoverIP(const QString& address, const QString& portText) = 0;
    virtual void StopSingleUSBoverIP(const QString& port) = 0;
    virtual void StopUSBoverIP() = 0;
    // Enumerate the devices shared at address.
    virtual void Find(const QString& address) = 0;
    // A USB-over-IP connection exists.
    virtual bool VUSBoverIPConnected() const = 0;
};

using TLogFn = std::function<void(const QString&)>;
