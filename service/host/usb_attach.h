#pragma once
// The privileged half of USB over IP: importing a device from a USB/IP server
// and handing the imported socket to the kernel's virtual host controller
// (vhci_hcd), and giving it back. The client lists and decides; it asks for
// these steps with the command lines
//
//   usb_check                              -> "OK" when vhci_hcd is there, else "FAIL"
//   usb_attach <ipv4> <tcp port> <bus id>  -> "OK,<vhci port>" or "FAIL,<reason>"
//   usb_detach <vhci port>                 -> "OK" or "FAIL,<reason>"
//   usb_status                             -> "OK" + ",<vhci port> <ipv4> <tcp port> <bus id>" per attachment
//
// The attachments are checked against vhci's status file: a port that the
// status has shown in use and now shows free was let go by the kernel (the
// server went away, the connection broke); its attachment is forgotten, its
// socket closed and the fact logged once.
//
// Input discipline: every word is checked against a strict shape (dotted IPv4,
// decimal port, bus id "<n>-<n>[.<n>...]", decimal vhci port); nothing is run
// through a shell and nothing from the client or the network becomes part of
// a path. Only ports this service attached can be detached. The folder of
// vhci_hcd is a service setting.

#include <QString>
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

namespace usbcmd {

inline constexpr char kDefaultVhciRoot[] = "/sys/devices/platform/vhci_hcd.0";
// Connecting, importing and the reply together; below the client's wait for
// the service's answer.
inline constexpr int kDefaultTimeoutMs = 1500;

struct TAttachRequest {
    QString address;
    std::uint16_t port = 0;
    QString busId;
};

// "usb_attach <ipv4> <port> <bus id>" with exactly single blanks; nullopt and
// the reason otherwise.
std::optional<TAttachRequest> ParseAttachCommand(const QString& line, QString& why);
// "usb_detach <vhci port>".
std::optional<int> ParseDetachCommand(const QString& line, QString& why);

// Dotted IPv4 of a unicast host: four decimal parts 0..255 without leading
// zeros, not 0.0.0.0, not multicast or broadcast.
bool IsHostAddress(const QString& text);
// Decimal 1..65535 without sign or leading zeros.
std::optional<std::uint16_t> ParsePort(const QString& text);

class TUsbAttach {
public:
    using LogFn = std::function<void(const QString&)>;

    TUsbAttach(LogFn log, QString vhciRoot, int timeoutMs = kDefaultTimeoutMs);
    ~TUsbAttach();
    TUsbAttach(const TUsbAttach&) = delete;
    TUsbAttach& operator=(const TUsbAttach&) = delete;

    // The reply line (without line end) for one usb_* command line.
    QString Command(const QString& line);

    bool Available() const;

private:
    struct TAttachment {
        int vhciPort = -1;
        TAttachRequest source;
        int fd = -1;            // the imported socket, kept until the port is detached
        bool seenInUse = false; // vhci's status has shown the port in use
    };

    QString attach(const TAttachRequest& req);
    QString detach(int vhciPort);
    QString status();
    // Connects and imports; the connected socket or -1 with the reason.
    int import(const TAttachRequest& req, std::uint32_t& devId, std::uint32_t& speed, QString& why) const;
    bool writeSysfs(const char* name, const QString& text, QString& why) const;
    QString readStatus() const;
    // Forgets the attachments whose ports the kernel has let go.
    void forgetReleased();
    void log(const QString& text) const;

    LogFn log_;
    QString root_;
    int timeoutMs_;
    std::vector<TAttachment> attached_;
};

} // namespace usbcmd
