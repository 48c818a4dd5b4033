#pragma once
// The USB library on USB/IP. How the library's model maps onto USB/IP:
//
// - A server's shared devices are the devices that the USB/IP servers at the
//   server's address export, one USB/IP server per TCP port. The ports looked
//   at are the library's default port (3240) and the ports named by the portal
//   (SetSearchPorts). Each exported device becomes one entry; its network
//   setting is "<address>:<tcp port>", so the portal's port list selects
//   devices by the TCP port of the USB/IP server that exports them.
// - Listing (OP_REQ_DEVLIST) happens here, as the desktop user, on a worker
//   thread: the caller (the user-interface thread) waits for it through the
//   client's wait helper, so the window keeps painting and handling input
//   while a server that drops packets runs into its time limits. Importing
//   (OP_REQ_IMPORT) and attaching to vhci_hcd need root: they are asked of the
//   local service ("usb_attach", "usb_detach", "usb_status", "usb_check").
// - States: 2 while the service reports the device attached (it forgets an
//   attachment the kernel has let go, e.g. when the server went away); 3 after the
//   server refused an import because the device is in use by another host
//   (USB/IP names no host: the text is "another host"); 0 otherwise. A device
//   is "known" (in the local set) once added or while attached.

#include "client/usb/usb_library.h"

#include <QString>
#include <QStringList>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <vector>

// The local service's command channel as the library uses it: one command
// line out, the reply line back (empty when the service did not answer).
class IUsbServiceChannel {
public:
    virtual ~IUsbServiceChannel() = default;
    virtual QString UsbServiceCommand(const QString& line) = 0;
};

class TUsbIpLibrary : public IUsbLibrary {
public:
    static constexpr std::uint16_t kDefaultPort = 3240;
    static constexpr int kDefaultTimeoutMs = 2000;

    explicit TUsbIpLibrary(IUsbServiceChannel& service, int timeoutMs = kDefaultTimeoutMs);

    bool CheckUsbService() override;
    void SetCallBackOnChangeDevList(TCallback callback) override;
    bool ClientEnumAvailRemoteDevOnServer(const QString& server, THandle& handle) override;
    void ClientRemoveEnumOfRemoteDev(THandle handle) override;
    bool ClientGetRemoteDevName(THandle handle, int index, QString& name) override;
    bool ClientGetRemoteDevNetSettings(THandle handle, int index, QString& setting) override;
    bool ClientGetStateRemoteDev(THandle handle, int index, int& state, QString& host) override;
    bool ClientAddRemoteDev(THandle handle, int index) override;
    bool ClientStartRemoteDev(THandle handle, int index) override;
    bool ClientStopRemoteDev(THandle handle, int index) override;
    bool ClientRemoveRemoteDev(THandle handle, int index) override;
    void SetSearchPorts(const QStringList& ports) override;

    // Lists the devices one USB/IP server exports; false when it did not
    // answer with a valid list (error says why). Blocks the calling thread for
    // up to the time limit per step (connect, send, each read); touches no
    // state of the library, so it may run on any thread.
    struct TRemoteDevice {
        QString address;
        std::uint16_t port = 0;
        QString busId;
        QString name;
    };
    bool ListServer(const QString& address, std::uint16_t port, std::vector<TRemoteDevice>& out,
                    QString& error) const;

private:
    // The devices of every port's server at `server`, listed on a worker
    // thread; false when no server answered or another listing is running.
    bool listAll(const QString& server, const std::vector<std::uint16_t>& ports,
                 std::vector<TRemoteDevice>& out);

    struct TEntry {
        TRemoteDevice device;
        bool known = false;
        bool busy = false; // the last import was refused: used by another host
        int vhciPort = -1; // the service's attachment as it last reported it
    };
    TEntry* entry(THandle handle, int index);
    // The service's attachment of the entry's device, or -1. When the service
    // gives no status answer (no channel, another command's wait) the last
    // one it gave stands: no answer says nothing about the kernel's ports.
    int attachedVhciPort(TEntry& e);
    void changed();

    IUsbServiceChannel& service_;
    int timeoutMs_;
    std::vector<std::uint16_t> searchPorts_;
    std::map<THandle, std::vector<TEntry>> enums_;
    THandle nextHandle_ = 1;
    bool listing_ = false; // a listing runs; the caller waits with events running
    std::mutex callbackMutex_;
    TCallback callback_;
};
