/*
 * Reads the kernel's SNMP counter files /proc/net/snmp and /proc/net/snmp6 into maps from counter
 * name to value, then turns those maps into the rows of the IP, ICMP, TCP and UDP statistics.
 * readSnmpCounters reads and parses both files; the IPv4 map keys are "Group.Name" (e.g.
 * "Ip.InReceives") while the IPv6 map keys are the bare names the file uses (e.g.
 * "Ip6InReceives"). The row builders look names up through get, which reads absent counters as 0,
 * and add IPv6 rows only when the IPv6 map is not empty.
 */
#include "client/netinfo/snmp_stats.h"

#include <cerrno>
#include <charconv>
#include <cstring>
#include <fstream>
#include <sstream>
#include <system_error>

namespace netinfo {

namespace {

// Spaces, tabs and carriage returns all separate words, and runs of them give no empty words: "Ip:
// 1  2\r" gives "Ip:", "1" and "2".
std::vector<std::string_view> splitWords(std::string_view line) {
    std::vector<std::string_view> w;
    std::size_t i = 0;
    while (i < line.size()) {
        while (i < line.size() && (line[i] == ' ' || line[i] == '\t' || line[i] == '\r'))
            ++i;
        const std::size_t start = i;
        while (i < line.size() && line[i] != ' ' && line[i] != '\t' && line[i] != '\r')
            ++i;
        if (i > start)
            w.push_back(line.substr(start, i - start));
    }
    return w;
}

// Returns views into `text`, which must outlive them. A trailing newline adds no empty last line
// ("a\nb\n" gives "a" and "b"); blank lines in the middle stay as empty views.
std::vector<std::string_view> splitLines(std::string_view text) {
    std::vector<std::string_view> lines;
    while (!text.empty()) {
        const std::size_t nl = text.find('\n');
        lines.push_back(text.substr(0, nl));
        if (nl == std::string_view::npos)
            break;
        text.remove_prefix(nl + 1);
    }
    return lines;
}

// Counters are unsigned except a few (Tcp MaxConn is -1): those read as 0.
bool parseValue(std::string_view s, std::uint64_t& v) {
    // A negative number must still parse completely as int64 but is stored as 0: "-1" gives 0 and
    // true, "-x" gives false.
    if (!s.empty() && s[0] == '-') {
        std::int64_t neg = 0;
        const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), neg);
        v = 0;
        return ec == std::errc() && end == s.data() + s.size();
    }
    // The whole word must be digits: "12a" fails.
    const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    return ec == std::errc() && end == s.data() + s.size();
}

std::uint64_t get(const SnmpCounters& c, const std::string& name) {
    const auto it = c.find(name);
    return it == c.end() ? 0 : it->second;
}

// On failure `error` gets the path and a message and the result is empty; callers test `error`,
// because a readable empty file also gives empty text.
std::string readFile(const char* path, std::string& error) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        error = std::string(path) + ": " + std::generic_category().message(errno);
        return {};
    }
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

} // namespace

bool parseSnmp(std::string_view text, SnmpCounters& out) {
    // Pairs of lines: "<Group>: <names...>" then "<Group>: <values...>".
    const auto lines = splitLines(text);
    std::size_t i = 0;
    while (i < lines.size()) {
        const auto head = splitWords(lines[i]);
        if (head.empty()) {
            ++i;
            continue;
        }
        // A header line with nothing after it makes the whole text malformed.
        if (i + 1 >= lines.size())
            return false;
        const auto vals = splitWords(lines[i + 1]);
        // Header and values must have the same word count and the same first word ending in ':',
        // e.g. "Tcp: RtoAlgorithm ..." followed by "Tcp: 1 ...".
        if (vals.size() != head.size() || head[0] != vals[0] || head[0].back() != ':')
            return false;
        // "Tcp:" becomes "Tcp", so counters are stored as "Tcp.RtoAlgorithm"; `out` is not
        // cleared, and on a failure the pairs parsed before it stay in it.
        const std::string group(head[0].substr(0, head[0].size() - 1));
        for (std::size_t k = 1; k < head.size(); ++k) {
            std::uint64_t v = 0;
            if (!parseValue(vals[k], v))
                return false;
            // A name seen again overwrites the earlier value.
            out[group + "." + std::string(head[k])] = v;
        }
        i += 2;
    }
    return true;
}

bool parseSnmp6(std::string_view text, SnmpCounters& out) {
    for (const auto line : splitLines(text)) {
        const auto w = splitWords(line);
        if (w.empty())
            continue;
        std::uint64_t v = 0;
        // Each non-blank line must be exactly a name and a value.
        if (w.size() != 2 || !parseValue(w[1], v))
            return false;
        out[std::string(w[0])] = v;
    }
    return true;
}

std::vector<StatRow> ipRows(const SnmpCounters& v4, const SnmpCounters& v6) {
    // Description, /proc/net/snmp name, /proc/net/snmp6 name. Linux keeps no
    // count of routing discards: that row is 0.
    static const char* const rows[][3] = {
        {"Packets Received", "InReceives", "Ip6InReceives"},
        {"Received Header Errors", "InHdrErrors", "Ip6InHdrErrors"},
        {"Received Address Errors", "InAddrErrors", "Ip6InAddrErrors"},
        {"Datagrams Forwarded", "ForwDatagrams", "Ip6OutForwDatagrams"},
        {"Unknown Protocols Received", "InUnknownProtos", "Ip6InUnknownProtos"},
        {"Received Packets Discarded", "InDiscards", "Ip6InDiscards"},
        {"Received Packets Delivered", "InDelivers", "Ip6InDelivers"},
        {"Output Requests", "OutRequests", "Ip6OutRequests"},
        {"Routing Discards", "", ""},
        {"Discarded Output Packets", "OutDiscards", "Ip6OutDiscards"},
        {"Output Packet No Route", "OutNoRoutes", "Ip6OutNoRoutes"},
        {"Reassembly Required", "ReasmReqds", "Ip6ReasmReqds"},
        {"Reassembly Successful", "ReasmOKs", "Ip6ReasmOKs"},
        {"Reassembly Failures", "ReasmFails", "Ip6ReasmFails"},
        {"Datagrams Successfully Fragmented", "FragOKs", "Ip6FragOKs"},
        {"Datagrams Failing Fragmentation", "FragFails", "Ip6FragFails"},
        {"Fragments Created", "FragCreates", "Ip6FragCreates"},
    };
    std::vector<StatRow> out;
    for (const auto& r : rows)
        out.push_back({"IPv4", r[0], *r[1] ? get(v4, std::string("Ip.") + r[1]) : 0, std::nullopt});
    // IPv6 rows appear only when /proc/net/snmp6 yielded counters.
    if (!v6.empty())
        for (const auto& r : rows)
            out.push_back({"IPv6", r[0], *r[2] ? get(v6, r[2]) : 0, std::nullopt});
    return out;
}

std::vector<StatRow> icmpRows(const SnmpCounters& v4, const SnmpCounters& v6) {
    struct TypeRow {
        const char* description;
        int type;
    };
    static const TypeRow rows4[] = {
        {"Destination Unreachable", 3},
        {"Time Exceeded", 11},
        {"Parameter Problems", 12},
        {"Source Quenchs", 4},
        {"Redirects", 5},
        {"Echos", 8},
        {"Echo Replies", 0},
        {"Timestamps", 13},
        {"Timestamp Replies", 14},
        {"Address Masks", 17},
        {"Address Mask Replies", 18},
        {"Router Solicitations", 10},
        {"Router Advertisements", 9},
    };
    // "Router Renumberings" counts ICMPv6 type 138, the router renumbering message.
    static const TypeRow rows6[] = {
        {"Destination Unreachable", 1},
        {"Packet Too Big", 2},
        {"Time Exceeded", 3},
        {"Parameter Problems", 4},
        {"Echos", 128},
        {"Echo Replies", 129},
        {"MLD Queries", 130},
        {"MLD Reports", 131},
        {"MLD Dones", 132},
        {"Router Solicitations", 133},
        {"Router Advertisements", 134},
        {"Neighbor Solicitations", 135},
        {"Neighbor Advertisements", 136},
        {"Redirects", 137},
        {"Router Renumberings", 138},
    };
    std::vector<StatRow> out;
    // These rows carry received and sent values; statRows shows the sent column for ICMP captions.
    out.push_back({"ICMPv4", "Messages", get(v4, "Icmp.InMsgs"), get(v4, "Icmp.OutMsgs")});
    out.push_back({"ICMPv4", "Errors", get(v4, "Icmp.InErrors"), get(v4, "Icmp.OutErrors")});
    for (const auto& r : rows4)
        out.push_back({"ICMPv4", r.description, get(v4, "IcmpMsg.InType" + std::to_string(r.type)),
                       get(v4, "IcmpMsg.OutType" + std::to_string(r.type))});
    if (v6.empty())
        return out;
    out.push_back({"ICMPv6", "Messages", get(v6, "Icmp6InMsgs"), get(v6, "Icmp6OutMsgs")});
    out.push_back({"ICMPv6", "Errors", get(v6, "Icmp6InErrors"), get(v6, "Icmp6OutErrors")});
    for (const auto& r : rows6)
        out.push_back({"ICMPv6", r.description, get(v6, "Icmp6InType" + std::to_string(r.type)),
                       get(v6, "Icmp6OutType" + std::to_string(r.type))});
    return out;
}

std::vector<StatRow> tcpRows(const SnmpCounters& v4) {
    // Linux counts TCP over both families together in one set of counters.
    static const char* const rows[][2] = {
        {"Active Opens", "ActiveOpens"},
        {"Passive Opens", "PassiveOpens"},
        {"Failed Connection Attempts", "AttemptFails"},
        {"Reset Connections", "EstabResets"},
        {"Current Connections", "CurrEstab"},
        {"Segments Received", "InSegs"},
        {"Segments Sent", "OutSegs"},
        {"Segments Retransmitted", "RetransSegs"},
    };
    std::vector<StatRow> out;
    for (const auto& r : rows)
        out.push_back({"TCPv4", r[0], get(v4, std::string("Tcp.") + r[1]), std::nullopt});
    return out;
}

std::vector<StatRow> udpRows(const SnmpCounters& v4, const SnmpCounters& v6) {
    static const char* const rows[][3] = {
        {"Datagrams Received", "InDatagrams", "Udp6InDatagrams"},
        {"No Ports", "NoPorts", "Udp6NoPorts"},
        {"Receive Errors", "InErrors", "Udp6InErrors"},
        {"Datagrams Sent", "OutDatagrams", "Udp6OutDatagrams"},
    };
    std::vector<StatRow> out;
    for (const auto& r : rows)
        out.push_back({"UDPv4", r[0], get(v4, std::string("Udp.") + r[1]), std::nullopt});
    if (!v6.empty())
        for (const auto& r : rows)
            out.push_back({"UDPv6", r[0], get(v6, r[2]), std::nullopt});
    return out;
}

std::string readSnmpCounters(SnmpCounters& v4, SnmpCounters& v6) {
    std::string error;
    // An unreadable /proc/net/snmp is returned as error text; an empty result means success.
    const std::string text4 = readFile("/proc/net/snmp", error);
    if (!error.empty())
        return error;
    // After a format failure `v4` may still hold the counters parsed before it.
    if (!parseSnmp(text4, v4))
        return "/proc/net/snmp: unexpected format";
    // Without IPv6 the file is missing: the IPv6 rows are left out.
    std::string error6;
    const std::string text6 = readFile("/proc/net/snmp6", error6);
    // A read error on /proc/net/snmp6 is ignored and leaves `v6` untouched, so the IPv6 rows drop
    // out; only a malformed file is reported.
    if (error6.empty() && !parseSnmp6(text6, v6))
        return "/proc/net/snmp6: unexpected format";
    return {};
}

} // namespace netinfo
