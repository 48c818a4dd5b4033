// Which process owns a socket: /proc/<pid>/fd/* links read "socket:[<inode>]".
// The map is kept between refreshes and read again only when a socket's
// inode is not in it (or its process has gone).
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace netinfo {

struct ProcessInfo {
    int pid = 0;
    std::string exeName; // file name of the executable ("?" when not readable)
    std::string exePath; // full path; empty when /proc/<pid>/exe is not readable
};

// "socket:[12345]" -> 12345; nothing for any other link text.
std::optional<std::uint32_t> socketInodeFromLink(std::string_view link);

// The owners of the sockets of one refresh. /proc is read once per refresh;
// between refreshes each process's descriptor table is remembered, and only
// descriptors that are new, were not sockets, or pointed to a socket that is
// gone are read again (a descriptor whose socket still exists is assumed to
// still hold it). Descriptors that held no socket are read again only when a
// socket turns up whose owner is not found otherwise.
class OwnerIndex {
public:
    // Reads /proc for the sockets `liveInodes` of this refresh.
    void refresh(const std::unordered_set<std::uint32_t>& liveInodes) {
        const std::vector<std::uint32_t> list(liveInodes.begin(), liveInodes.end());
        updateWith(list, [&](std::uint32_t inode) { return liveInodes.count(inode) != 0; });
    }
    // The owner of the socket with this inode; pid 0 when none was found.
    ProcessInfo owner(std::uint32_t inode) const;
    // Descriptors read in the last refresh (for tests and the benchmark).
    std::size_t linksRead() const { return linksRead_; }

private:
    void updateWith(const std::vector<std::uint32_t>& liveList,
                    const std::function<bool(std::uint32_t)>& live);
    ProcessInfo processInfo(int pid);

    struct Process {
        std::unordered_map<int, std::uint32_t> fds; // descriptor -> socket inode, 0 = not a socket
        ProcessInfo info;
        bool seen = false;
    };
    std::unordered_map<int, Process> processes_;
    std::unordered_map<std::uint32_t, int> inodeToPid_;
    std::unordered_set<std::uint32_t> unresolved_; // live sockets without owner last time
    std::size_t linksRead_ = 0;
};

} // namespace netinfo
