/*
 * dumpEndpoints runs the socket dumps in a fixed order: TCPv4, TCPv6, then optionally UDP.
 * ConnectionRows keeps a cache of rows keyed by Identity. Each refresh advances a generation
 * number and stamps every socket it shows with it. Rows are built only for identities not already
 * cached, and cached rows not stamped in this refresh are dropped at the end. collect asks the
 * kernel only for the shown TCP states unless all endpoints are wanted.
 */
#include "client/netinfo/connection_rows.h"

#include "client/netinfo/netlink_query.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unordered_set>

namespace netinfo {

namespace {

// The highest state covered by the state mask built in collect.
constexpr int kTcpNewSynRecv = 12; // request sockets, shown as SYN_RECEIVED

} // namespace

std::string dumpEndpoints(bool withUdp, std::vector<SocketEntry>& out, std::uint32_t tcpStates) {
    const int order[][2] = {
        {AF_INET, IPPROTO_TCP}, {AF_INET6, IPPROTO_TCP}, {AF_INET, IPPROTO_UDP}, {AF_INET6, IPPROTO_UDP}};
    // Two kinds take only the TCP entries of the order table. The TCP kinds get tcpStates, while
    // UDP is always asked for every state.
    const std::size_t kinds = withUdp ? 4 : 2;
    for (std::size_t k = 0; k < kinds; ++k) {
        // The first error stops the dump. Entries from earlier kinds stay in out.
        std::string err = dumpSockets(order[k][0], order[k][1], out, k < 2 ? tcpStates : ~0U);
        if (!err.empty())
            return err;
    }
    return {};
}

std::size_t ConnectionRows::IdentityHash::operator()(const Identity& id) const {
    // FNV-1a over the fields (not over the padding between them).
    std::uint64_t h = 14695981039346656037ULL;
    auto mix = [&h](const void* data, std::size_t n) {
        const auto* p = static_cast<const std::uint8_t*>(data);
        for (std::size_t i = 0; i < n; ++i)
            h = (h ^ p[i]) * 1099511628211ULL;
    };
    // Protocol and family are not mixed in. Identities that differ only there share a hash, but
    // operator== still tells them apart.
    mix(&id.inode, sizeof id.inode);
    mix(&id.localPort, sizeof id.localPort);
    mix(&id.remotePort, sizeof id.remotePort);
    mix(&id.state, 1);
    mix(&id.ownerSerial, sizeof id.ownerSerial);
    // The addresses matter for sockets without inode (TIME_WAIT, requests).
    if (id.inode == 0) {
        mix(id.local.data(), id.local.size());
        mix(id.remote.data(), id.remote.size());
    }
    return static_cast<std::size_t>(h);
}

std::string ConnectionRows::collect(bool allEndpoints, std::vector<Row>& rows) {
    std::vector<SocketEntry> sockets;
    // Reserves about one eighth more than the last refresh's row count.
    sockets.reserve(rows_.size() + rows_.size() / 8);
    // Without "All Endpoints" the kernel is asked only for the states shown:
    // it then skips its tables of listening and of merely bound sockets.
    std::uint32_t shownStates = 0;
    // On Linux this sets bits 1 to 12 except TCP_CLOSE (7) and TCP_LISTEN (10): bits 1–6, 8, 9, 11
    // and 12.
    for (int state = TCP_ESTABLISHED; state <= kTcpNewSynRecv; ++state)
        if (state != TCP_LISTEN && state != TCP_CLOSE)
            shownStates |= 1U << state;
    // With all endpoints, UDP and every TCP state are read.
    std::string err = dumpEndpoints(allEndpoints, sockets, allEndpoints ? ~0U : shownStates);
    if (!err.empty())
        return err;
    std::unordered_set<std::uint32_t> live;
    live.reserve(sockets.size());
    for (const auto& s : sockets)
        if (s.inode != 0)
            live.insert(s.inode);
    // The owners are refreshed before build, so the ownerOf look-ups see the current processes.
    owners_.refresh(live);
    build(
        sockets, allEndpoints, [this](std::uint32_t inode) { return owners_.find(inode); }, rows);
    return {};
}

void ConnectionRows::build(std::vector<SocketEntry>& sockets, bool allEndpoints,
                           const std::function<const ProcessInfo*(std::uint32_t)>& ownerOf,
                           std::vector<Row>& rows) {
    // The generation is advanced first. Every row shown in this pass is stamped with it, and
    // erase_if at the end removes cached entries with an older stamp, that is sockets that are
    // gone or whose identity changed.
    ++generation_;
    rowsBuilt_ = 0;
    rows.clear();
    rows.reserve(sockets.size());
    std::unordered_map<std::uint64_t, QString> processTexts; // by owner serial
    for (auto& s : sockets) {
        // Filtering here keeps the result of build the same however the sockets were read.
        if (!allEndpoints && !shownWithoutAllEndpoints(s))
            continue;
        const ProcessInfo* owner = ownerOf(s.inode);
        Identity id;
        id.local = s.local.bytes;
        id.remote = s.remote.bytes;
        // The owner's serial is part of the identity, so a socket that now belongs to a different
        // process gets a new row.
        id.ownerSerial = owner ? owner->serial : 0;
        id.inode = s.inode;
        id.localPort = s.localPort;
        id.remotePort = s.remotePort;
        id.protocol = static_cast<std::uint8_t>(s.protocol);
        id.family = static_cast<std::uint8_t>(s.local.family);
        id.state = s.linuxState;
        // try_emplace inserts an empty entry only for an unseen identity. A cached row is reused
        // unchanged.
        const auto [cached, isNew] = rows_.try_emplace(id);
        if (isNew) {
            ++rowsBuilt_;
            // The process text is made once per owner serial in each refresh and shared by all of
            // that owner's sockets. Ownerless sockets share the text under serial 0.
            auto text = processTexts.find(id.ownerSerial);
            if (text == processTexts.end())
                text = processTexts
                           .emplace(id.ownerSerial,
                                    owner ? processText(owner->pid, owner->exeName, owner->exePath)
                                          : processText(0, {}, {}))
                           .first;
            // The pid is written into the socket entry because connectionRow builds the row from
            // the entry.
            s.pid = owner ? owner->pid : 0;
            cached->second.row = connectionRow(s, text->second);
        }
        cached->second.seen = generation_;
        rows.push_back(cached->second.row);
    }
    std::erase_if(rows_, [this](const auto& e) { return e.second.seen != generation_; });
}

} // namespace netinfo
