#pragma once
// The USB-over-network client library as the USB-over-IP manager uses it: the
// calls the manager relies on, with the library's results. One implementation
// talks USB/IP (usbip_library.h); tests use a fake.
//
// Devices are addressed by an enumeration handle (one server's shared devices)
// and an index into it. A device's "network setting" is "<host>:<port>" for a
// device shared on a TCP port. States: 0 not connected, 2 connected here; other
// values mean the device is in use elsewhere, with the user's host as text.

#include <QString>
#include <QStringList>
#include <cstdint>
#include <functional>

class IUsbLibrary {
public:
    using THandle = std::uint32_t;
    using TCallback = std::function<void()>;

    virtual ~IUsbLibrary() = default;

    // True when the library's USB service is installed and running.
    virtual bool CheckUsbService() = 0;
    // Called (on any thread) whenever the device list or a device's state
    // changes; an empty function removes the callback.
    virtual void SetCallBackOnChangeDevList(TCallback callback) = 0;
    // Enumerates the devices shared by `server`; true and a non-zero handle on success.
    virtual bool ClientEnumAvailRemoteDevOnServer(const QString& server, THandle& handle) = 0;
    virtual void ClientRemoveEnumOfRemoteDev(THandle handle) = 0;
    // True and the name for indexes 0 to count-1; false beyond.
    virtual bool ClientGetRemoteDevName(THandle handle, int index, QString& name) = 0;
    virtual bool ClientGetRemoteDevNetSettings(THandle handle, int index, QString& setting) = 0;
    // True when the device is known to the local set.
    virtual bool ClientGetStateRemoteDev(THandle handle, int index, int& state, QString& host) = 0;
    virtual bool ClientAddRemoteDev(THandle handle, int index) = 0;
    virtual bool ClientStartRemoteDev(THandle handle, int index) = 0;
    virtual bool ClientStopRemoteDev(THandle handle, int index) = 0;
    virtual bool ClientRemoveRemoteDev(THandle handle, int index) = 0;

    // The TCP ports the next enumerations look at besides the library's own
    // default: USB/IP has one server per port, so the ports the portal names
    // must be known before a server's devices can be listed.
    virtual void SetSearchPorts(const QStringList& ports) = 0;
};
