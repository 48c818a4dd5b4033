// The rows of each view built from the collected tables: cell texts and the
// key a refresh finds a row by. Pure: no system calls except the service
// name look-up of "By Name".
#pragma once

#include "client/netinfo/netinfo_types.h"
#include "client/netinfo/snmp_stats.h"

#include <QLocale>
#include <QString>
#include <QStringList>
#include <optional>
#include <vector>

namespace netinfo {

struct Row {
    QString key;
    QStringList cells; // the first one is the caption (or the Name column)
};

// Numbers with the locale's thousands separator.
QString numberText(const QLocale& locale, std::uint64_t value);
// "00-1b-2c-3d-4e-5f"; empty for no address.
QString macText(const std::vector<std::uint8_t>& mac);
// "a.b.c.d:port", "[v6]:port"; "?" when the address cannot be converted.
QString endpointText(const IpAddress& address, std::uint16_t port);
// The netmask of an IPv4 prefix length.
QString ipv4Netmask(int prefixLength);
// "CLOSED" .. "DELETE_TCB" by the state number 1..12, empty otherwise.
QString tcpStateName(int number);
QString neighStateName(NeighState state);

std::vector<Row> nicRows(const QLocale& locale, const std::vector<LinkEntry>& links);
std::vector<Row> arpRows(const std::vector<NeighEntry>& neighbours);
std::vector<Row> addressRows(const std::vector<AddrEntry>& addresses);
// Only routes of the main and local tables are shown.
std::vector<Row> routeRows(const std::vector<RouteEntry>& routes, const std::vector<AddrEntry>& addresses);
// False for listening and closed TCP sockets and for UDP: those only
// "All Endpoints" shows.
bool shownWithoutAllEndpoints(const SocketEntry& socket);
// The Process cell: path (or name) and pid, "?:0" without owner.
QString processText(int pid, const std::string& exeName, const std::string& exePath);
// The row of one endpoint with its Process cell.
Row connectionRow(const SocketEntry& socket, const QString& process);
// Without `allEndpoints`: no listening or closed TCP sockets and no UDP.
std::vector<Row> connectionRows(const std::vector<SocketEntry>& sockets, bool allEndpoints);
std::vector<Row> statRows(const QLocale& locale, const std::vector<StatRow>& stats, bool withCaption);

// The TCPv4 connection a "TCPv4" row's key names (for closing it); nothing for
// other rows.
std::optional<SocketEntry> tcpv4FromKey(const QString& key);

// True for connection rows the "All Endpoints" option alone shows: state
// "CLOSED", "LISTENING" or none.
bool isEndpointOnlyRow(const Row& row);

} // namespace netinfo
