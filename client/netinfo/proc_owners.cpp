#include "client/netinfo/proc_owners.h"

#include <cerrno>
#include <charconv>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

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

void OwnerIndex::scan() {
    inodeToPid_.clear();
    processes_.clear();
    scanned_ = true;
    DIR* proc = ::opendir("/proc");
    if (!proc)
        return;
    while (const dirent* p = ::readdir(proc)) {
        if (!allDigits(p->d_name))
            continue;
        const std::string path = std::string("/proc/") + p->d_name + "/fd";
        const int fdDir = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fdDir < 0)
            continue; // gone, or another user's process without the right to look
        DIR* fds = ::fdopendir(fdDir);
        if (!fds) {
            ::close(fdDir);
            continue;
        }
        const int pid = std::atoi(p->d_name);
        while (const dirent* f = ::readdir(fds)) {
            if (f->d_name[0] == '.')
                continue;
            char buf[64];
            const ssize_t n = ::readlinkat(fdDir, f->d_name, buf, sizeof buf);
            if (n <= 0)
                continue;
            if (const auto inode = socketInodeFromLink(std::string_view(buf, static_cast<std::size_t>(n))))
                inodeToPid_.emplace(*inode, pid); // the first holder is shown
        }
        ::closedir(fds);
    }
    ::closedir(proc);
}

ProcessInfo OwnerIndex::processInfo(int pid) {
    if (const auto it = processes_.find(pid); it != processes_.end())
        return it->second;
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
    processes_.emplace(pid, info);
    return info;
}

ProcessInfo OwnerIndex::owner(std::uint32_t inode) {
    if (inode == 0)
        return {};
    if (!scanned_) {
        scan();
        rescannedThisRefresh_ = true;
    }
    auto it = inodeToPid_.find(inode);
    if (it == inodeToPid_.end() && !rescannedThisRefresh_) {
        scan();
        rescannedThisRefresh_ = true;
        it = inodeToPid_.find(inode);
    }
    if (it == inodeToPid_.end())
        return {};
    return processInfo(it->second);
}

} // namespace netinfo
