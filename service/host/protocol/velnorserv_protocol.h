#pragma once
// The line protocol of Velnorserv's command port (127.0.0.1:7800) as both ends
// use it: the command words the service reads, the commands the client builds
// and the replies the client reads. One line per command, ended by CR LF.

#include <QString>
#include <cstdint>
#include <optional>
#include <vector>

namespace velnorproto {

// Command words (the service matches them at the start of a line).
inline constexpr char kRoute[] = "route";
inline constexpr char kL2ovL3Start[] = "l2ovl3_start";
inline constexpr char kL2ovL3Stop[] = "l2ovl3_stop";
inline constexpr char kL2ovL3GetMacs[] = "l2ovl3_getmacs";
// USB over IP: "usb_check", "usb_attach", "usb_detach", "usb_status".
inline constexpr char kUsbPrefix[] = "usb_";
inline constexpr char kUsbCheck[] = "usb_check";
inline constexpr char kUsbStatus[] = "usb_status";

// Reply words: "OK", "OK,<data>", "OK, <output>", "FAIL" or "FAIL,<code>".
inline constexpr char kOk[] = "OK";
inline constexpr char kFail[] = "FAIL";

// "route <arguments>", e.g. "route delete 10.1.0.0 mask 255.255.0.0 10.0.1.1".
QString RouteCommand(const QString& arguments);

// "l2ovl3_start tap,<partner ip>,<partner port>,<router ip>,<filter type>,<filter text>,<logging>".
QString L2ovL3StartCommand(const QString& partnerIp, const QString& partnerPort, const QString& routerIp,
                           const QString& filterType, const QString& filterText, const QString& logging);

QString L2ovL3StopCommand();

// "usb_attach <ipv4> <tcp port> <bus id>" and "usb_detach <vhci port>".
QString UsbAttachCommand(const QString& address, int tcpPort, const QString& busId);
QString UsbDetachCommand(int vhciPort);

// One attachment in the answer to "usb_status".
struct TUsbAttachment {
    int vhciPort = -1;
    QString address; // dotted IPv4
    std::uint16_t port = 0;
    QString busId;
};
// "OK" followed by ",<vhci port> <ipv4> <tcp port> <bus id>" per attachment.
QString UsbStatusReply(const std::vector<TUsbAttachment>& attachments);
// The attachments of a "usb_status" answer; nullopt for anything that is not
// one (no answer, a failure, another command's reply): numbers decimal without
// leading zeros (vhci port 0..65535, TCP port 1..65535), the address dotted
// IPv4, the bus id not empty.
std::optional<std::vector<TUsbAttachment>> ParseUsbStatusReply(const QString& reply);

// Result of "l2ovl3_start": 1 when the reply holds no "FAIL,"; otherwise the
// text after the first "FAIL," with everything but digits, '+', '-' and '.'
// removed, read as an integer, or -255 when that is not one.
int L2ovL3StartResult(const QString& reply);

} // namespace velnorproto
