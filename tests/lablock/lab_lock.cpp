/*
 * Takes the machine-wide flock of the lab, or finds that an ancestor of this process already holds
 * it. Acquire opens the lock file and tries a non-blocking exclusive flock every 200 ms. After
 * each failed try it reads the holders from /proc/locks through LockHolders and this process's
 * parent chain through ParentOf, and it succeeds without a descriptor of its own when a holder is
 * in that chain. Otherwise it reports on stderr each new holder it sees and gives up at the
 * deadline with the error set. Release closes its own descriptor and forgets any inherited holder;
 * the destructor calls it.
 */
#include "tests/lablock/lab_lock.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <fcntl.h>
#include <sstream>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <thread>
#include <unistd.h>

namespace labtest {

namespace {

constexpr auto kPoll = std::chrono::milliseconds(200);

// Reads until end of file in 4 KiB chunks, because /proc files report a size of 0. A file that
// cannot be opened gives an empty string, and a read error keeps what was read so far.
std::string ReadProcFile(const std::string& path) {
    std::string out;
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return out;
    char buf[4096];
    for (ssize_t n = 0; (n = ::read(fd, buf, sizeof buf)) > 0;)
        out.append(buf, static_cast<size_t>(n));
    ::close(fd);
    return out;
}

// Follows ParentOf from this pid until it reaches 0 (unknown, or above init) or a pid already in
// the chain, which ends any loop.
std::vector<pid_t> Ancestors() {
    std::vector<pid_t> chain;
    for (pid_t p = ::getpid(); p > 0 && std::find(chain.begin(), chain.end(), p) == chain.end();
         p = ParentOf(p))
        chain.push_back(p);
    return chain;
}

// The NULs that separate arguments in cmdline become blanks, trailing blanks go and the text is
// cut to 100 characters. For example, pid 12 running flock on the lock file with make gives "pid
// 12 (flock /tmp/dvlab.lock make)". When cmdline is empty or unreadable, only "pid 12" is
// returned.
std::string Describe(pid_t pid) {
    std::string cmd = ReadProcFile("/proc/" + std::to_string(pid) + "/cmdline");
    std::replace(cmd.begin(), cmd.end(), '\0', ' ');
    while (!cmd.empty() && cmd.back() == ' ')
        cmd.pop_back();
    if (cmd.size() > 100)
        cmd.resize(100);
    return "pid " + std::to_string(pid) + (cmd.empty() ? std::string() : " (" + cmd + ")");
}

} // namespace

// Matches lines by device and inode rather than by path. A file that cannot be stat'ed gives no
// holders. On a waiter line "->" lands in kind, so the line is skipped along with all non-FLOCK
// locks.
std::vector<pid_t> LockHolders(const std::string& path) {
    std::vector<pid_t> holders;
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0)
        return holders;
    std::istringstream locks(ReadProcFile("/proc/locks"));
    std::string line;
    while (std::getline(locks, line)) {
        // "1: FLOCK  ADVISORY  WRITE 4833 fe:00:10955141 0 EOF"; waiters have "->" after the number.
        std::istringstream in(line);
        std::string num;
        std::string kind;
        std::string mode;
        std::string access;
        long pid = 0;
        std::string file;
        if (!(in >> num >> kind >> mode >> access >> pid >> file) || kind != "FLOCK")
            continue;
        unsigned major = 0;
        unsigned minor = 0;
        unsigned long long ino = 0;
        // The sample's fe:00:10955141 parses as major 254, minor 0, inode 10955141.
        if (std::sscanf(file.c_str(), "%x:%x:%llu", &major, &minor, &ino) == 3 &&
            major == ::major(st.st_dev) && minor == ::minor(st.st_dev) && ino == st.st_ino && pid > 0)
            holders.push_back(static_cast<pid_t>(pid));
    }
    return holders;
}

// Missing file or unparsable fields give 0. After the last ')' come the state and then the ppid,
// so "42 (a) b) S 7 ..." gives 7.
pid_t ParentOf(pid_t pid) {
    const std::string stat = ReadProcFile("/proc/" + std::to_string(pid) + "/stat");
    // The command name in parentheses may itself hold blanks and parentheses.
    const auto close = stat.rfind(')');
    if (close == std::string::npos)
        return 0;
    std::istringstream rest(stat.substr(close + 1));
    std::string state;
    long ppid = 0;
    return (rest >> state >> ppid) ? static_cast<pid_t>(ppid) : 0;
}

LabLock::LabLock(std::string path) : path_(std::move(path)) {}

LabLock::~LabLock() {
    Release();
}

bool LabLock::Acquire(int timeoutSeconds) {
    // Already holding, or working under an ancestor's lock, so nothing is done.
    if (Held())
        return true;
    // Read-only like flock(1), so that a file another user created still opens.
    int fd = ::open(path_.c_str(), O_RDONLY | O_CREAT | O_CLOEXEC, 0644);
    // When creating is denied with EACCES, the existing file is opened without O_CREAT instead.
    if (fd < 0 && errno == EACCES)
        fd = ::open(path_.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        error_ = "cannot open the lab lock " + path_ + ": errno " + std::to_string(errno);
        return false;
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(timeoutSeconds);
    pid_t announced = -1;
    for (int tries = 1;; ++tries) {
        // fd_ is set only here. The descriptor stays open, because closing it would drop the lock.
        if (::flock(fd, LOCK_EX | LOCK_NB) == 0) {
            fd_ = fd;
            std::fprintf(stderr, "dvlab: holding the lab lock %s (pid %d)\n", path_.c_str(), ::getpid());
            return true;
        }
        const std::vector<pid_t> holders = LockHolders(path_);
        const std::vector<pid_t> mine = Ancestors();
        for (const pid_t h : holders) {
            // A holder in this process's parent chain means the run is already covered. The new
            // descriptor is closed and the lock is not taken again.
            if (std::find(mine.begin(), mine.end(), h) != mine.end()) {
                ::close(fd);
                inheritedFrom_ = h;
                std::fprintf(stderr,
                             "dvlab: the lab lock %s is held by pid %d, which this process runs under\n",
                             path_.c_str(), h);
                return true;
            }
        }
        // The first listed holder is the one reported; 0 when /proc/locks shows none.
        const pid_t holder = holders.empty() ? 0 : holders.front();
        // The deadline is checked only after a try, so a timeout of 0 still makes one attempt
        // before giving up.
        if (std::chrono::steady_clock::now() >= deadline) {
            ::close(fd);
            error_ = "gave up after " + std::to_string(timeoutSeconds) + " s waiting for the lab lock " +
                     path_ + (holder > 0 ? ", still held by " + Describe(holder) : std::string());
            return false;
        }
        // No holder seen on the first try: it has just let go; try again first.
        if (holder != announced && (holder > 0 || tries > 1)) {
            // announced starts at -1, so the first holder is printed once and a message follows
            // only when the holder changes. For example, with holder 500 throughout, a single
            // waiting line is printed before the final error.
            announced = holder;
            std::fprintf(stderr, "dvlab: waiting for the lab lock held by %s (%s; up to %d s)\n",
                         holder > 0 ? Describe(holder).c_str() : "another process", path_.c_str(),
                         timeoutSeconds);
        }
        std::this_thread::sleep_for(kPoll);
    }
}

// For an inherited lock nothing is closed, so the ancestor keeps its lock. A second call finds fd_
// at -1 and does nothing.
void LabLock::Release() {
    if (fd_ >= 0)
        ::close(fd_); // closing the last descriptor drops the flock
    fd_ = -1;
    inheritedFrom_ = 0;
}

} // namespace labtest
