#pragma once
// What the system tells about network interfaces beyond libpcap: descriptions
// (the interface alias, else its name; libpcap leaves TAP descriptions empty)
// and which interfaces are TAP interfaces, from the platform's adapter list;
// and an interface's MAC address.

#include "service/bridge/packet_info.h"

#include <QHash>
#include <QString>

namespace bridge {

struct TAdapterFacts {
    QString Description;
    bool IsTap = false;
};
// By interface name; empty when the system's table cannot be read.
QHash<QString, TAdapterFacts> ReadAdapterFacts();
// The interface's hardware address (SIOCGIFHWADDR); false when unknown.
bool AdapterMac(const QString& ifName, TMacAddr& mac);
// The interface exists in this network namespace.
bool IsNetworkInterface(const QString& ifName);

} // namespace bridge
