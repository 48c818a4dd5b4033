// Which process owns a socket: /proc/<pid>/fd/* links read "socket:[<inode>]".
// The index is kept between refreshes: owners of sockets that still exist are
// kept as long as their process runs the same program, and /proc is searched
// only for sockets without an owner, the likely places first.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace netinfo {

struct ProcessInfo {
    int pid = 0;
    std::string exeName; // file name of the executable ("?" when not readable)
    std::string exePath; // full path; empty when /proc/<pid>/exe is not readable
    // Another value whenever the index reads the process anew (a reused pid,
    // another program after exec): rows built for the old one are stale.
    std::uint64_t serial = 0;
};

// "socket:[12345]" -> 12345; nothing for any other link text.
std::optional<std::uint32_t> socketInodeFromLink(std::string_view link);

// Who runs under a pid, from /proc/<pid>/stat: the start time (clock ticks
// after boot) tells a reused pid, the command name a new program after exec.
struct ProcessStamp {
    std::uint64_t startTime = 0;
    std::string comm;
    char state = 0; // 'Z' for a process that has exited but is not reaped yet
    friend bool operator==(const ProcessStamp& a, const ProcessStamp& b) {
        return a.startTime == b.startTime && a.comm == b.comm;
    }
};
// The stamp in the text of /proc/<pid>/stat; nothing when it is malformed.
std::optional<ProcessStamp> parseProcStat(std::string_view text);

// The owners of the sockets of one refresh. A refresh
// - forgets the sockets that are gone (their descriptor numbers are where new
//   sockets most likely turn up: the kernel hands out the lowest free number),
// - checks that each process holding a live socket still runs the same program
//   (else its sockets are looked for again and its name read anew), and that
//   the holders found last time still hold their socket (a server that hands a
//   new connection to a child closes its own copy right away),
// - and only when sockets are left without owner: tries the likely descriptor
//   numbers of known processes, then lists processes not seen before, then
//   (only for sockets that were not already ownerless last time) lists every
//   readable process again. Each stage stops once every socket has an owner.
// A socket held by several processes shows the first holder found, as long as
// that one runs.
class OwnerIndex {
public:
    // Finds the owners of the sockets `liveInodes` of this refresh.
    void refresh(const std::unordered_set<std::uint32_t>& liveInodes);
    // The owner of the socket with this inode; nullptr when none was found.
    // Valid until the next refresh.
    const ProcessInfo* find(std::uint32_t inode) const;
    // The same as a copy; pid 0 when none was found.
    ProcessInfo owner(std::uint32_t inode) const;

    // What the last refresh read (tests and the benchmark).
    std::size_t linksRead() const { return linksRead_; }
    std::size_t foldersListed() const { return foldersListed_; }

private:
    struct Process {
        ProcessStamp stamp;
        ProcessInfo info;
        std::unordered_map<int, std::uint32_t> fds; // descriptor -> socket inode, 0 = not a socket
        std::vector<int> candidates;                // lowest free and freed descriptor numbers
        int maxFd = -1;
        std::size_t liveSockets = 0; // live sockets this process is shown as the owner of
        std::uint64_t checked = 0;   // generation of the last stamp check
    };
    struct Holder {
        int pid = 0;
        int fd = 0;
        std::uint64_t seen = 0;    // generation of the last refresh that saw the socket
        std::uint64_t claimed = 0; // generation of the refresh that found this holder
    };
    struct Search; // the state of one refresh's search

    bool checkStamp(int pid, Process& p);
    void dropProcess(int pid, Search& s);
    bool addProcess(int pid, Search& s);
    void readSlot(int dirFd, int pid, Process& p, int fd, Search& s);
    void claim(std::uint32_t inode, int fd, int pid, Process& p, Search& s);
    void confirmNewHolders(Search& s);
    void probe(int pid, Process& p, Search& s);
    void list(int pid, Process& p, bool rereadOthers, Search& s);

    std::unordered_map<int, Process> processes_;
    std::unordered_map<std::uint32_t, Holder> holders_;
    std::unordered_set<std::uint32_t> unresolved_; // live sockets without owner after the last refresh
    std::uint64_t generation_ = 0;
    std::uint64_t nextSerial_ = 0;
    std::size_t linksRead_ = 0;
    std::size_t foldersListed_ = 0;
};

} // namespace netinfo
