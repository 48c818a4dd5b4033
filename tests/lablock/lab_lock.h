#pragma once
// The machine-wide lock of the network lab, for test programs that use the lab
// (lab/dvlab/lablock.py is the same for Python; lab/lock runs a command under
// it). There is one lab per machine, whichever checkout starts it: a test holds
// an exclusive flock on /tmp/dvlab.lock from before lab/up until after lab/down,
// waiting while another test run, checkout or person (`flock /tmp/dvlab.lock
// <command>`) holds it. When an ancestor of this process holds it, the test
// goes ahead without taking it again (waiting would wait for its own parent).

#include <string>
#include <sys/types.h>
#include <vector>

namespace labtest {

inline constexpr const char* kLabLockFile = "/tmp/dvlab.lock";
// Longer than the whole end-to-end suite another checkout may be running.
inline constexpr int kLabLockTimeoutSeconds = 1800;

class LabLock {
public:
    explicit LabLock(std::string path = kLabLockFile);
    ~LabLock();
    LabLock(const LabLock&) = delete;
    LabLock& operator=(const LabLock&) = delete;

    // Takes the lock, waiting up to timeoutSeconds and saying on stderr whom it
    // waits for. False with Error() set when it gave up.
    bool Acquire(int timeoutSeconds = kLabLockTimeoutSeconds);
    void Release();

    bool Held() const { return fd_ >= 0 || inheritedFrom_ > 0; }
    // The ancestor whose lock this process works under (0 when it took its own).
    pid_t InheritedFrom() const { return inheritedFrom_; }
    const std::string& Error() const { return error_; }

private:
    std::string path_;
    int fd_ = -1;
    pid_t inheritedFrom_ = 0;
    std::string error_;
};

// Processes holding a flock on path (/proc/locks; waiters left out).
std::vector<pid_t> LockHolders(const std::string& path);
// pid's parent, 0 when unknown.
pid_t ParentOf(pid_t pid);

} // namespace labtest
