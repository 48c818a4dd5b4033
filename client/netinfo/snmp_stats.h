// The protocol counters of /proc/net/snmp and /proc/net/snmp6 and the rows of
// the IP, ICMP, TCP and UDP statistics views built from them. Parsing is pure:
// the texts come from the caller.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace netinfo {

// Counter name -> value. /proc/net/snmp gives "<Group>.<Name>" ("Ip.InReceives",
// "IcmpMsg.InType3"); /proc/net/snmp6 its own names ("Ip6InReceives").
using SnmpCounters = std::map<std::string, std::uint64_t, std::less<>>;

// false when the text is not in the expected shape (a header line without its
// value line, a value that is not a number); what parsed so far stays.
bool parseSnmp(std::string_view text, SnmpCounters& out);
bool parseSnmp6(std::string_view text, SnmpCounters& out);

struct StatRow {
    std::string caption;     // "IPv4", "ICMPv6", ...
    std::string description; // "Packets Received", ...
    std::uint64_t value = 0; // the received count in the ICMP view
    std::optional<std::uint64_t> sent;
};

// The rows of a view; the IPv6 rows are left out when `v6` is empty.
std::vector<StatRow> ipRows(const SnmpCounters& v4, const SnmpCounters& v6);
std::vector<StatRow> icmpRows(const SnmpCounters& v4, const SnmpCounters& v6);
std::vector<StatRow> tcpRows(const SnmpCounters& v4);
std::vector<StatRow> udpRows(const SnmpCounters& v4, const SnmpCounters& v6);

// Reads both files of the calling thread's network namespace; an empty
// string on success, else the error text.
std::string readSnmpCounters(SnmpCounters& v4, SnmpCounters& v6);

} // namespace netinfo
