#pragma once
// What Linux tells about a network interface beyond libpcap: its description
// (the interface alias, else its name; libpcap leaves TAP descriptions empty),
// whether it is a TAP interface, and its MAC address.

#include "packet_info.h"

#include <QString>

namespace bridge {

// /sys/class/net/<if>/ifalias when set, else the name itself.
QString AdapterDescription(const QString& ifName);
// /sys/class/net/<if>/tun_flags has IFF_TAP (0x0002).
bool IsTapInterface(const QString& ifName);
// The interface's hardware address (SIOCGIFHWADDR); false when unknown.
bool AdapterMac(const QString& ifName, TMacAddr& mac);
// The interface exists in this network namespace.
bool IsNetworkInterface(const QString& ifName);

} // namespace bridge
