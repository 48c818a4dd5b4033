#include "client/netinfo/proc_owners.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <unordered_set>

namespace netinfo {

namespace {

bool allDigits(const char* s) {
    if (*s == '\0')
        return false;
    for (; *s; ++s)
        if (*s < '0' || *s > '9')
            return false;
    return true;
}

std::string readLink(int dirFd, const char* name) {
    char buf[4096];
    const ssize_t n = ::readlinkat(dirFd, name, buf, sizeof buf);
    return n > 0 ? std::string(buf, static_cast<std::size_t>(n)) : std::string();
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

void OwnerIndex::updateWith(const std::vector<std::uint32_t>& liveList,
                            const std::function<bool(std::uint32_t)>& live) {
    linksRead_ = 0;
    inodeToPid_.clear();
    for (auto& [pid, p] : processes_)
        p.seen = false;
    DIR* proc = ::opendir("/proc");
    if (!proc)
        return;
    std::vector<int> current;
    // readdir is safe on a stream that only this function reads.
    while (const dirent* d = ::readdir(proc)) { // NOLINT(concurrency-mt-unsafe)
        if (!allDigits(d->d_name))
            continue;
        const std::string path = std::string("/proc/") + d->d_name + "/fd";
        const int fdDir = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fdDir < 0)
            continue; // gone, or another user's process without the right to look
        DIR* fds = ::fdopendir(fdDir);
        if (!fds) {
            ::close(fdDir);
            continue;
        }
        const int pid = std::atoi(d->d_name);
        Process& p = processes_[pid];
        if (p.info.pid != pid)
            p = Process{{}, processInfo(pid), false};
        p.seen = true;
        current.clear();
        while (const dirent* f = ::readdir(fds)) { // NOLINT(concurrency-mt-unsafe)
            if (f->d_name[0] == '.')
                continue;
            const int fd = std::atoi(f->d_name);
            current.push_back(fd);
            auto it = p.fds.find(fd);
            // Still the same socket, or (checked again below when needed) not a socket.
            if (it != p.fds.end() && (it->second == 0 || live(it->second)))
                continue;
            char buf[64];
            const ssize_t n = ::readlinkat(fdDir, f->d_name, buf, sizeof buf);
            ++linksRead_;
            const auto inode = n > 0 ? socketInodeFromLink(std::string_view(buf, static_cast<std::size_t>(n)))
                                     : std::nullopt;
            p.fds[fd] = inode.value_or(0);
        }
        ::closedir(fds);
        // Descriptors closed since the last refresh.
        if (p.fds.size() != current.size()) {
            std::sort(current.begin(), current.end());
            for (auto it = p.fds.begin(); it != p.fds.end();)
                it = std::binary_search(current.begin(), current.end(), it->first) ? std::next(it)
                                                                                   : p.fds.erase(it);
        }
        for (const auto& [fd, inode] : p.fds)
            if (inode != 0)
                inodeToPid_.emplace(inode, pid); // the first holder is shown
    }
    ::closedir(proc);
    for (auto it = processes_.begin(); it != processes_.end();)
        it = it->second.seen ? std::next(it) : processes_.erase(it);

    // A live socket without owner that was not already ownerless last time:
    // a descriptor that held no socket may hold it now. Read those again.
    std::unordered_set<std::uint32_t> unresolved;
    bool newlyUnresolved = false;
    for (const std::uint32_t inode : liveList)
        if (inode != 0 && !inodeToPid_.count(inode)) {
            unresolved.insert(inode);
            newlyUnresolved = newlyUnresolved || !unresolved_.count(inode);
        }
    if (newlyUnresolved) {
        for (auto& [pid, p] : processes_) {
            char path[64];
            std::snprintf(path, sizeof path, "/proc/%d/fd", pid);
            const int fdDir = ::open(path, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
            if (fdDir < 0)
                continue;
            for (auto& [fd, inode] : p.fds) {
                if (inode != 0)
                    continue;
                char name[16], buf[64];
                std::snprintf(name, sizeof name, "%d", fd);
                const ssize_t n = ::readlinkat(fdDir, name, buf, sizeof buf);
                ++linksRead_;
                const auto found =
                    n > 0 ? socketInodeFromLink(std::string_view(buf, static_cast<std::size_t>(n)))
                          : std::nullopt;
                inode = found.value_or(0);
                if (inode != 0) {
                    inodeToPid_.emplace(inode, pid);
                    unresolved.erase(inode);
                }
            }
            ::close(fdDir);
        }
    }
    unresolved_ = std::move(unresolved);
}

ProcessInfo OwnerIndex::processInfo(int pid) {
    ProcessInfo info;
    info.pid = pid;
    char path[64];
    std::snprintf(path, sizeof path, "/proc/%d", pid);
    const int dir = ::open(path, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir >= 0) {
        std::string exe = readLink(dir, "exe");
        // A replaced executable still runs; the kernel marks its path.
        constexpr std::string_view deleted = " (deleted)";
        if (exe.size() > deleted.size() && exe.ends_with(deleted))
            exe.resize(exe.size() - deleted.size());
        if (!exe.empty()) {
            info.exePath = exe;
            info.exeName = exe.substr(exe.rfind('/') + 1);
        } else {
            // Another user's process: its name is readable, its path is not.
            const int c = ::openat(dir, "comm", O_RDONLY | O_CLOEXEC);
            if (c >= 0) {
                char buf[64];
                const ssize_t n = ::read(c, buf, sizeof buf);
                ::close(c);
                if (n > 0)
                    info.exeName.assign(buf, static_cast<std::size_t>(n));
                while (!info.exeName.empty() && info.exeName.back() == '\n')
                    info.exeName.pop_back();
            }
        }
        ::close(dir);
    }
    if (info.exeName.empty())
        info.exeName = "?";
    return info;
}

ProcessInfo OwnerIndex::owner(std::uint32_t inode) const {
    const auto it = inode == 0 ? inodeToPid_.end() : inodeToPid_.find(inode);
    if (it == inodeToPid_.end())
        return {};
    return processes_.at(it->second).info;
}

} // namespace netinfo
