#include "client/netinfo/proc_owners.h"

#include "shared/unique_fd.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace netinfo {

namespace {

// Descriptor numbers above the highest known one tried before a folder is
// listed, and free numbers below it remembered per process.
constexpr int kProbeAbove = 64;
constexpr std::size_t kMaxCandidates = 64;

bool allDigits(const char* s) {
    if (*s == '\0')
        return false;
    for (; *s; ++s)
        if (*s < '0' || *s > '9')
            return false;
    return true;
}

int openProcFolder(int pid, const char* sub) {
    char path[64];
    std::snprintf(path, sizeof path, "/proc/%d/%s", pid, sub);
    return ::open(path, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
}

std::optional<ProcessStamp> readStamp(int pid) {
    char path[64];
    std::snprintf(path, sizeof path, "/proc/%d/stat", pid);
    const TUniqueFd fd(::open(path, O_RDONLY | O_CLOEXEC));
    if (fd.get() < 0)
        return std::nullopt;
    char buf[1024];
    const ssize_t n = ::read(fd.get(), buf, sizeof buf);
    if (n <= 0)
        return std::nullopt;
    auto stamp = parseProcStat(std::string_view(buf, static_cast<std::size_t>(n)));
    // An exited process has closed its descriptors, even before it is reaped.
    if (stamp && (stamp->state == 'Z' || stamp->state == 'X'))
        return std::nullopt;
    return stamp;
}

// The executable's path and name; another user's process shows only the
// command name of its stamp.
ProcessInfo readInfo(int pid, const std::string& comm) {
    ProcessInfo info;
    info.pid = pid;
    char path[64], buf[4096];
    std::snprintf(path, sizeof path, "/proc/%d/exe", pid);
    const ssize_t n = ::readlink(path, buf, sizeof buf);
    std::string exe = n > 0 ? std::string(buf, static_cast<std::size_t>(n)) : std::string();
    // A replaced executable still runs; the kernel marks its path.
    constexpr std::string_view deleted = " (deleted)";
    if (exe.size() > deleted.size() && exe.ends_with(deleted))
        exe.resize(exe.size() - deleted.size());
    if (!exe.empty()) {
        info.exeName = exe.substr(exe.rfind('/') + 1);
        info.exePath = std::move(exe);
    } else {
        info.exeName = comm.empty() ? std::string(1, '?') : comm;
    }
    return info;
}

std::vector<int> runningPids() {
    std::vector<int> pids;
    DIR* proc = ::opendir("/proc");
    if (!proc)
        return pids;
    // readdir is safe on a stream that only this function reads.
    while (const dirent* d = ::readdir(proc)) // NOLINT(concurrency-mt-unsafe)
        if (allDigits(d->d_name))
            pids.push_back(std::atoi(d->d_name));
    ::closedir(proc);
    return pids;
}

// The inode of a network namespace link, 0 when it cannot be read (another
// user's process).
ino_t netNamespaceOf(const char* path) {
    struct stat st {};
    return ::stat(path, &st) == 0 ? st.st_ino : 0;
}

} // namespace

std::optional<std::uint32_t> socketInodeFromLink(std::string_view link) {
    constexpr std::string_view prefix = "socket:[";
    if (link.size() < prefix.size() + 2 || link.substr(0, prefix.size()) != prefix || link.back() != ']')
        return std::nullopt;
    const std::string_view digits = link.substr(prefix.size(), link.size() - prefix.size() - 1);
    std::uint32_t v = 0;
    const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), v);
    if (ec != std::errc() || end != digits.data() + digits.size())
        return std::nullopt;
    return v;
}

std::optional<ProcessStamp> parseProcStat(std::string_view text) {
    // "<pid> (<comm>) <state> <ppid> ...": the name may hold spaces and ")",
    // so it ends at the last ")". The start time is the 22nd field.
    const std::size_t open = text.find('(');
    const std::size_t close = text.rfind(')');
    if (open == std::string_view::npos || close == std::string_view::npos || close < open ||
        close - open - 1 > 64)
        return std::nullopt;
    ProcessStamp stamp;
    stamp.comm = std::string(text.substr(open + 1, close - open - 1));
    std::string_view rest = text.substr(close + 1);
    for (int field = 3; field <= 22; ++field) {
        if (rest.empty() || rest.front() != ' ')
            return std::nullopt;
        rest.remove_prefix(1);
        const std::size_t end = std::min(rest.find(' '), rest.size());
        if (end == 0)
            return std::nullopt;
        if (field == 3)
            stamp.state = rest.front();
        if (field == 22) {
            const auto [p, ec] = std::from_chars(rest.data(), rest.data() + end, stamp.startTime);
            if (ec != std::errc() || p != rest.data() + end)
                return std::nullopt;
        }
        rest.remove_prefix(end);
    }
    return stamp;
}

struct OwnerIndex::Search {
    const std::unordered_set<std::uint32_t>& live;
    std::unordered_set<std::uint32_t> missing; // live sockets without owner so far
    bool dropped = false;                      // a process was dropped: other processes may hold its sockets
    // Descriptors this process has open only for the search (its own folder
    // listings): not recorded, their numbers stay free.
    std::vector<int> ownOpen;
    bool ownTransient(int pid, int fd) const {
        return pid == self && std::find(ownOpen.begin(), ownOpen.end(), fd) != ownOpen.end();
    }
    int self = ::getpid();
};

void OwnerIndex::refresh(const std::unordered_set<std::uint32_t>& liveInodes) {
    ++generation_;
    linksRead_ = 0;
    foldersListed_ = 0;
    Search s{liveInodes, {}, false, {}};
    for (const std::uint32_t inode : liveInodes) {
        if (inode == 0)
            continue;
        const auto h = holders_.find(inode);
        if (h == holders_.end())
            s.missing.insert(inode);
        else
            h->second.seen = generation_;
    }
    // Sockets that are gone free their descriptor numbers.
    for (auto h = holders_.begin(); h != holders_.end();) {
        if (h->second.seen == generation_) {
            ++h;
            continue;
        }
        const auto p = processes_.find(h->second.pid);
        if (p != processes_.end()) {
            --p->second.liveSockets;
            p->second.candidates.push_back(h->second.fd);
        }
        h = holders_.erase(h);
    }
    // The holders of live sockets must still run the same program.
    std::vector<int> changed;
    for (auto& [pid, p] : processes_)
        if (p.liveSockets > 0 && !checkStamp(pid, p))
            changed.push_back(pid);
    for (const int pid : changed)
        dropProcess(pid, s);
    confirmNewHolders(s);

    // The likely descriptor numbers of the processes that hold sockets.
    for (auto& [pid, p] : processes_)
        if (p.checked == generation_ && !s.missing.empty())
            probe(pid, p, s);

    // Every process: new ones listed, known ones probed; those in this
    // network namespace first (they hold its sockets, as a rule).
    if (!s.missing.empty()) {
        std::vector<int> pids = runningPids();
        const std::unordered_set<int> present(pids.begin(), pids.end());
        std::vector<int> gone;
        for (const auto& e : processes_)
            if (!present.count(e.first))
                gone.push_back(e.first);
        for (const int pid : gone)
            dropProcess(pid, s); // exited since its check: its sockets are looked for again
        const ino_t ownNet = netNamespaceOf("/proc/thread-self/ns/net");
        std::stable_partition(pids.begin(), pids.end(), [&](int pid) {
            char path[64];
            std::snprintf(path, sizeof path, "/proc/%d/ns/net", pid);
            return ownNet != 0 && netNamespaceOf(path) == ownNet;
        });
        for (const int pid : pids) {
            if (s.missing.empty())
                break;
            const auto it = processes_.find(pid);
            if (it == processes_.end()) {
                addProcess(pid, s);
            } else if (it->second.checked != generation_) {
                if (checkStamp(pid, it->second)) {
                    probe(pid, it->second, s);
                } else {
                    dropProcess(pid, s);
                    addProcess(pid, s);
                }
            }
        }
    }

    // Sockets that were not ownerless last time: list every readable process
    // again, then read its descriptors that held no socket again too.
    const bool newlyMissing = std::any_of(s.missing.begin(), s.missing.end(),
                                          [&](std::uint32_t i) { return !unresolved_.count(i); });
    for (const bool rereadOthers : {false, true}) {
        if (!newlyMissing)
            break;
        for (auto& [pid, p] : processes_) {
            if (s.missing.empty())
                break;
            if (p.checked == generation_)
                list(pid, p, rereadOthers, s);
        }
    }
    unresolved_ = std::move(s.missing);
}

bool OwnerIndex::checkStamp(int pid, Process& p) {
    const auto stamp = readStamp(pid);
    if (!stamp || *stamp != p.stamp)
        return false;
    p.checked = generation_;
    return true;
}

void OwnerIndex::dropProcess(int pid, Search& s) {
    const auto it = processes_.find(pid);
    if (it == processes_.end())
        return;
    for (const auto& [fd, inode] : it->second.fds) {
        const auto h = inode == 0 ? holders_.end() : holders_.find(inode);
        if (h == holders_.end() || h->second.pid != pid)
            continue;
        holders_.erase(h);
        if (s.live.count(inode))
            s.missing.insert(inode);
    }
    processes_.erase(it);
    s.dropped = true;
}

bool OwnerIndex::addProcess(int pid, Search& s) {
    auto stamp = readStamp(pid);
    if (!stamp)
        return false; // gone meanwhile
    Process& p = processes_[pid];
    p = Process{};
    p.info = readInfo(pid, stamp->comm);
    p.info.serial = ++nextSerial_;
    p.stamp = std::move(*stamp);
    p.checked = generation_;
    list(pid, p, true, s);
    return true;
}

void OwnerIndex::claim(std::uint32_t inode, int fd, int pid, Process& p, Search& s) {
    if (!s.missing.erase(inode))
        return; // not a live socket here, or it already has an owner
    holders_[inode] = {pid, fd, generation_, generation_};
    ++p.liveSockets;
}

void OwnerIndex::confirmNewHolders(Search& s) {
    std::unordered_map<int, std::vector<std::uint32_t>> byPid;
    for (const auto& [inode, h] : holders_)
        if (h.claimed + 1 == generation_)
            byPid[h.pid].push_back(inode);
    for (const auto& [pid, inodes] : byPid) {
        const auto p = processes_.find(pid);
        if (p == processes_.end() || p->second.checked != generation_)
            continue;
        const TUniqueFd dir(openProcFolder(pid, "fd"));
        if (dir.get() < 0)
            continue;
        s.ownOpen.push_back(dir.get());
        for (const std::uint32_t inode : inodes) {
            const auto h = holders_.find(inode);
            if (h == holders_.end())
                continue;
            const int fd = h->second.fd;
            readSlot(dir.get(), pid, p->second, fd, s);
            const auto now = p->second.fds.find(fd);
            if (now != p->second.fds.end() && now->second == inode)
                continue;
            // Closed or replaced here: whoever else holds it is looked for.
            holders_.erase(h);
            --p->second.liveSockets;
            p->second.candidates.push_back(fd);
            s.missing.insert(inode);
            s.dropped = true;
        }
        s.ownOpen.pop_back();
    }
}

void OwnerIndex::readSlot(int dirFd, int pid, Process& p, int fd, Search& s) {
    if (s.ownTransient(pid, fd)) {
        p.fds.erase(fd);
        return;
    }
    char name[16], buf[64];
    std::snprintf(name, sizeof name, "%d", fd);
    const ssize_t n = ::readlinkat(dirFd, name, buf, sizeof buf);
    ++linksRead_;
    if (n < 0) {
        if (errno == ENOENT)
            p.fds.erase(fd);
        return;
    }
    const std::uint32_t inode =
        socketInodeFromLink(std::string_view(buf, static_cast<std::size_t>(n))).value_or(0);
    p.fds[fd] = inode;
    if (inode != 0)
        claim(inode, fd, pid, p, s);
}

void OwnerIndex::probe(int pid, Process& p, Search& s) {
    const TUniqueFd dir(openProcFolder(pid, "fd"));
    if (dir.get() < 0)
        return;
    s.ownOpen.push_back(dir.get());
    if (s.dropped) {
        // The descriptors this process had for sockets of a dropped holder.
        std::vector<int> shared;
        for (const auto& [fd, inode] : p.fds)
            if (inode != 0 && s.missing.count(inode))
                shared.push_back(fd);
        for (const int fd : shared)
            readSlot(dir.get(), pid, p, fd, s);
    }
    // New descriptors take the lowest free numbers: once one of those is
    // still free, the numbers above it are unlikely to hold anything new.
    std::sort(p.candidates.begin(), p.candidates.end());
    p.candidates.erase(std::unique(p.candidates.begin(), p.candidates.end()), p.candidates.end());
    bool allTaken = true;
    for (const int fd : p.candidates) {
        if (s.missing.empty())
            break;
        if (!s.ownTransient(pid, fd))
            readSlot(dir.get(), pid, p, fd, s);
        if (!p.fds.count(fd)) {
            allTaken = false;
            break;
        }
    }
    std::erase_if(p.candidates, [&](int fd) { return p.fds.count(fd) != 0; });
    if (p.candidates.size() > kMaxCandidates)
        p.candidates.resize(kMaxCandidates);
    for (int n = 0, fd = p.maxFd + 1; allTaken && n < kProbeAbove && !s.missing.empty(); ++n, ++fd) {
        if (s.ownTransient(pid, fd))
            continue;
        readSlot(dir.get(), pid, p, fd, s);
        if (!p.fds.count(fd))
            break;
        p.maxFd = fd;
    }
    s.ownOpen.pop_back();
}

void OwnerIndex::list(int pid, Process& p, bool rereadOthers, Search& s) {
    const int dirFd = openProcFolder(pid, "fd");
    if (dirFd < 0)
        return; // gone, or another user's process without the right to look
    DIR* dir = ::fdopendir(dirFd);
    if (!dir) {
        ::close(dirFd);
        return;
    }
    ++foldersListed_;
    s.ownOpen.push_back(dirFd);
    std::vector<int> present;
    present.reserve(p.fds.size());
    while (const dirent* d = ::readdir(dir)) { // NOLINT(concurrency-mt-unsafe)
        if (d->d_name[0] == '.')
            continue;
        const int fd = std::atoi(d->d_name);
        if (s.ownTransient(pid, fd))
            continue;
        present.push_back(fd);
        const auto it = p.fds.find(fd);
        // Known: a socket that still exists and has its owner, or (unless
        // asked) something that was no socket.
        if (it != p.fds.end() &&
            (it->second == 0 ? !rereadOthers : s.live.count(it->second) && !s.missing.count(it->second)))
            continue;
        readSlot(dirFd, pid, p, fd, s);
    }
    ::closedir(dir);
    s.ownOpen.pop_back();
    std::sort(present.begin(), present.end());
    if (p.fds.size() != present.size())
        std::erase_if(p.fds, [&](const auto& e) {
            return !std::binary_search(present.begin(), present.end(), e.first);
        });
    p.maxFd = present.empty() ? -1 : present.back();
    p.candidates.clear();
    for (int fd = 0, i = 0; fd < p.maxFd && p.candidates.size() < kMaxCandidates; ++fd) {
        if (i < static_cast<int>(present.size()) && present[static_cast<std::size_t>(i)] == fd)
            ++i;
        else
            p.candidates.push_back(fd);
    }
}

const ProcessInfo* OwnerIndex::find(std::uint32_t inode) const {
    const auto h = inode == 0 ? holders_.end() : holders_.find(inode);
    if (h == holders_.end())
        return nullptr;
    const auto p = processes_.find(h->second.pid);
    return p == processes_.end() ? nullptr : &p->second.info;
}

ProcessInfo OwnerIndex::owner(std::uint32_t inode) const {
    const ProcessInfo* p = find(inode);
    return p ? *p : ProcessInfo{};
}

} // namespace netinfo
