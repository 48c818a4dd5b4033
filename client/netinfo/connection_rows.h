// The connections view between refreshes: the owners of the sockets and the
// rows built for them. A refresh reads the socket tables again but builds rows
// only for sockets that are new or changed (state, addresses or owner); the
// rows of unchanged sockets are reused as they are.
#pragma once

#include "client/netinfo/proc_owners.h"
#include "client/netinfo/row_builder.h"

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <unordered_map>
#include <vector>

namespace netinfo {

class ConnectionRows {
public:
    // The rows of the TCP endpoints (with `allEndpoints` also listening and
    // closed ones and UDP) in the order the system returns them. An empty
    // string on success, else the system's error text.
    std::string collect(bool allEndpoints, std::vector<Row>& rows);

    // The rows of `sockets` (as read from the kernel) with the owners
    // `ownerOf` names: what collect() does after reading.
    void build(std::vector<SocketEntry>& sockets, bool allEndpoints,
               const std::function<const ProcessInfo*(std::uint32_t)>& ownerOf, std::vector<Row>& rows);

    const OwnerIndex& owners() const { return owners_; }
    // Rows built anew in the last refresh (the others were reused).
    std::size_t rowsBuilt() const { return rowsBuilt_; }

private:
    // What a connection row shows, as plain bytes: equal identities give
    // equal rows.
    struct Identity {
        std::array<std::uint8_t, 16> local{}, remote{};
        std::uint64_t ownerSerial = 0;
        std::uint32_t inode = 0;
        std::uint16_t localPort = 0, remotePort = 0;
        std::uint8_t protocol = 0, family = 0, state = 0;
        friend bool operator==(const Identity&, const Identity&) = default;
    };
    struct IdentityHash {
        std::size_t operator()(const Identity& id) const;
    };

    struct Cached {
        Row row;
        std::uint64_t seen = 0; // generation of the last refresh that showed it
    };

    OwnerIndex owners_;
    std::unordered_map<Identity, Cached, IdentityHash> rows_;
    std::uint64_t generation_ = 0;
    std::size_t rowsBuilt_ = 0;
};

// TCP over IPv4, then over IPv6, then (with `withUdp`) UDP over IPv4 and IPv6,
// without owners. `tcpStates` as for dumpSockets.
std::string dumpEndpoints(bool withUdp, std::vector<SocketEntry>& out, std::uint32_t tcpStates = ~0U);

} // namespace netinfo
