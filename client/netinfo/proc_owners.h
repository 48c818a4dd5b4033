// Which process owns a socket: /proc/<pid>/fd/* links read "socket:[<inode>]".
// The map is kept between refreshes and read again only when a socket's
// inode is not in it (or its process has gone).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>

namespace netinfo {

struct ProcessInfo {
    int pid = 0;
    std::string exeName; // file name of the executable ("?" when not readable)
    std::string exePath; // full path; empty when /proc/<pid>/exe is not readable
};

// "socket:[12345]" -> 12345; nothing for any other link text.
std::optional<std::uint32_t> socketInodeFromLink(std::string_view link);

class OwnerIndex {
public:
    // The owner of the socket with this inode; pid 0 when none is found.
    ProcessInfo owner(std::uint32_t inode);
    // Drops the cached map so that the next look-up reads /proc again.
    void invalidate() { scanned_ = false; }
    // Reads /proc again once for a refresh when an inode is missing.
    void beginRefresh() { rescannedThisRefresh_ = false; }

private:
    void scan();
    ProcessInfo processInfo(int pid);

    std::unordered_map<std::uint32_t, int> inodeToPid_;
    std::unordered_map<int, ProcessInfo> processes_;
    bool scanned_ = false;
    bool rescannedThisRefresh_ = false;
};

} // namespace netinfo
