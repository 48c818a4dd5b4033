#pragma once
// The local IPv4 adapters, in the order the system lists them.

#include <QList>
#include <QString>

namespace platform {

// Text an adapter's description must contain to be the VPN's TAP adapter; it is
// always combined with the TAP test (isTap).
inline constexpr char kTapAdapterMatchText[] = "TAP Adapter";

// Name of the TAP interface the launcher creates for an application name:
// lower-case name + "-tap0", at most 15 characters ("Velnor" -> "velnor-tap0").
QString TapInterfaceName(const QString& applicationName);
// Its alias (= description): applicationName + " TAP Adapter".
QString TapAdapterAlias(const QString& applicationName);

} // namespace platform

struct tNetworkInterface {
    QString Adaptername; // description: the interface alias, else its name (<= 131 chars)
    QString AddrIP;      // first IPv4 address
    QString SubnetMask;  // mask of that address
    QString Gateway;     // first gateway address (default route via this interface), or empty
    QString Broadcast;   // (address AND mask) OR (NOT mask)
    // Linux additions
    QString IfName;     // kernel interface name
    bool isTap = false; // /sys/class/net/<if>/tun_flags has IFF_TAP
};
using tNetworkInterfaceList = QList<tNetworkInterface>;

// Fills the list from the system's adapters: every interface except loopback, in
// the order of their interface indexes, whether up or not (the TAP interface is
// down until OpenVPN uses it). An interface without an IPv4 address shows
// "0.0.0.0" as address and mask, as the Windows adapter table does. False when
// the system tables cannot be read (the list is then empty).
bool GetNetworkInterfaceList(tNetworkInterfaceList& list);
// The broadcast rule, exposed for tests: (address AND mask) OR (NOT mask).
QString BroadcastAddress(const QString& address, const QString& mask);
// The first adapter whose description contains the match text and which is a TAP
// adapter, or nullptr.
const tNetworkInterface* FindTapAdapter(const tNetworkInterfaceList& list);
