/*
 * Helpers for the collectors' records: tests and prints raw IP addresses, and renumbers the
 * kernel's TCP states into the viewer's own numbering.
 */
#include "client/netinfo/netinfo_types.h"

#include <algorithm>
#include <arpa/inet.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

namespace netinfo {

bool IpAddress::isUnspecified() const {
    // All 16 bytes are tested, so an IPv4 address counts as unspecified only if its 12 unused
    // trailing bytes are zero too, as readAddress leaves them.
    return std::all_of(bytes.begin(), bytes.end(), [](std::uint8_t b) { return b == 0; });
}

std::string IpAddress::toString() const {
    char buf[INET6_ADDRSTRLEN] = {};
    if ((family != AF_INET && family != AF_INET6) || !::inet_ntop(family, bytes.data(), buf, sizeof buf))
        return "?";
    return buf;
}

// Any state not listed below, such as a value a newer kernel adds, maps to 0.
int tcpStateNumber(std::uint8_t linuxState) {
    switch (linuxState) {
    case TCP_CLOSE:
        return 1;
    case TCP_LISTEN:
        return 2;
    case TCP_SYN_SENT:
        return 3;
    case TCP_SYN_RECV:
        return 4;
    case TCP_ESTABLISHED:
        return 5;
    case TCP_FIN_WAIT1:
        return 6;
    case TCP_FIN_WAIT2:
        return 7;
    case TCP_CLOSE_WAIT:
        return 8;
    case TCP_CLOSING:
        return 9;
    case TCP_LAST_ACK:
        return 10;
    case TCP_TIME_WAIT:
        return 11;
    case 12: // TCP_NEW_SYN_RECV: a request socket, shown as a received SYN
        return 4;
    default:
        return 0;
    }
}

} // namespace netinfo
