#pragma once
// The texts of the kernel's virtual host controller (vhci_hcd) in sysfs:
//   status  one line per port: "<hub> <port> <sta> <spd> <dev> <sockfd> <local busid>"
//           after a header line, hub "hs" (high speed and below) or "ss" (super speed)
//   attach  takes "<port> <sockfd> <devid> <speed>"
//   detach  takes "<port>"
// Pure functions over those texts.

#include <QString>
#include <cstdint>
#include <vector>

namespace usbip {

inline constexpr int kVhciPortFree = 4; // VDEV_ST_NULL
inline constexpr int kVhciPortUsed = 6; // VDEV_ST_USED
inline constexpr int kMaxVhciPort = 1023;

struct TVhciPort {
    bool superSpeedHub = false;
    int port = -1;
    int status = 0;
    int speed = 0;
    std::uint32_t devId = 0;
    int sockfd = 0;
    QString localBusId;
};

// Every well-formed port line; the header and malformed lines are skipped.
std::vector<TVhciPort> ParseVhciStatus(const QString& text);

// The first free port on the hub that fits a device of `speed`, or -1.
int FreeVhciPort(const std::vector<TVhciPort>& ports, std::uint32_t speed);

// The port's line, or nullptr when the status lists no such port.
const TVhciPort* FindVhciPort(const std::vector<TVhciPort>& ports, int port);

QString VhciAttachLine(int port, int sockfd, std::uint32_t devId, std::uint32_t speed);
QString VhciDetachLine(int port);

} // namespace usbip
