// The lab lock between processes: a holder elsewhere makes Acquire wait (and
// give up after its time limit), a holder among this process's ancestors lets it
// through at once (a `flock /tmp/dvlab.lock ctest ...` around the tests).

#include "tests/lablock/lab_lock.h"

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <ctime>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <string>
#include <sys/file.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace {

using labtest::LabLock;
using labtest::LockHolders;
using Clock = std::chrono::steady_clock;

// Each test uses its own lock file in a fresh mkdtemp directory, never the machine's lab lock.
class LabLockTest : public ::testing::Test {
protected:
    void SetUp() override {
        char dir[] = "/tmp/dvt-lablock-XXXXXX";
        ASSERT_NE(::mkdtemp(dir), nullptr);
        dir_ = dir;
        path_ = dir_ + "/lab.lock";
    }
    // A holder that is still running is killed and reaped before its file and directory are
    // removed.
    void TearDown() override {
        if (holder_ > 0) {
            ::kill(holder_, SIGKILL);
            ::waitpid(holder_, nullptr, 0);
        }
        ::unlink(path_.c_str());
        ::rmdir(dir_.c_str());
    }

    // Another process (not an ancestor) that holds the lock for the given time.
    void StartHolder(int seconds) {
        // The child takes a blocking flock and sleeps. The parent waits up to 10 s until
        // /proc/locks lists exactly that child, so the lock is surely taken before Acquire is
        // called.
        holder_ = ::fork();
        ASSERT_GE(holder_, 0);
        // The child leaves with _exit, so no atexit handlers or static destructors of the test
        // program run in it.
        if (holder_ == 0) {
            const int fd = ::open(path_.c_str(), O_RDONLY | O_CREAT, 0644);
            if (fd < 0 || ::flock(fd, LOCK_EX) != 0)
                ::_exit(1);
            const timespec hold{seconds, 0};
            ::nanosleep(&hold, nullptr);
            ::_exit(0);
        }
        const auto deadline = Clock::now() + std::chrono::seconds(10);
        while (LockHolders(path_) != std::vector<pid_t>{holder_}) {
            ASSERT_LT(Clock::now(), deadline) << "the holder did not take the lock";
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }

    // Whether a fresh descriptor could take the lock right now.
    bool FreeForOthers() const {
        // A new open file description gets a flock of its own, so it conflicts even with this
        // process's lock. The try does not block, and closing the descriptor drops anything it
        // took.
        const int fd = ::open(path_.c_str(), O_RDONLY);
        const bool free = fd >= 0 && ::flock(fd, LOCK_EX | LOCK_NB) == 0;
        if (fd >= 0)
            ::close(fd);
        return free;
    }

    std::string dir_;
    std::string path_;
    pid_t holder_ = 0;
};

TEST_F(LabLockTest, FreeLockIsTakenAndReleased) {
    LabLock lock(path_);
    ASSERT_TRUE(lock.Acquire(5)) << lock.Error();
    EXPECT_EQ(lock.InheritedFrom(), 0);
    EXPECT_EQ(LockHolders(path_), std::vector<pid_t>{::getpid()});
    EXPECT_FALSE(FreeForOthers());
    lock.Release();
    EXPECT_TRUE(FreeForOthers());
}

TEST_F(LabLockTest, WaitsForAnotherHolderThenTakesTheLock) {
    StartHolder(2);
    LabLock lock(path_);
    ::testing::internal::CaptureStderr();
    const auto t0 = Clock::now();
    const bool ok = lock.Acquire(30);
    const auto waited = Clock::now() - t0;
    const std::string said = ::testing::internal::GetCapturedStderr();
    ASSERT_TRUE(ok) << lock.Error();
    // The holder sleeps 2 s from before StartHolder returns, so at least 1 s of waiting is
    // expected.
    EXPECT_GE(waited, std::chrono::milliseconds(1000));
    EXPECT_NE(said.find("waiting for the lab lock held by pid " + std::to_string(holder_)), std::string::npos)
        << said;
    EXPECT_EQ(LockHolders(path_), std::vector<pid_t>{::getpid()});
}

TEST_F(LabLockTest, GivesUpAfterItsTimeLimit) {
    StartHolder(60);
    LabLock lock(path_);
    ::testing::internal::CaptureStderr();
    // A 1 s limit against a holder that keeps the lock for 60 s.
    const bool ok = lock.Acquire(1);
    ::testing::internal::GetCapturedStderr();
    EXPECT_FALSE(ok);
    EXPECT_FALSE(lock.Held());
    EXPECT_NE(lock.Error().find("gave up after 1 s"), std::string::npos) << lock.Error();
    EXPECT_NE(lock.Error().find("still held by pid " + std::to_string(holder_)), std::string::npos)
        << lock.Error();
}

// The child inherits the parent's descriptor through fork, but its LabLock opens a new one whose
// flock conflicts. It then finds the holder, the parent's pid, among its ancestors.
TEST_F(LabLockTest, HolderAmongTheAncestorsLetsItThrough) {
    const int fd = ::open(path_.c_str(), O_RDONLY | O_CREAT | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::flock(fd, LOCK_EX), 0);
    const pid_t self = ::getpid();
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        LabLock lock(path_);
        const bool ok = lock.Acquire(2) && lock.InheritedFrom() == self;
        lock.Release();
        ::_exit(ok ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    // The parent's lock is untouched by the child's release.
    EXPECT_FALSE(FreeForOthers());
    ::close(fd);
    // Once the child has exited, the parent's descriptor is the last one on its lock, so closing
    // it frees the file.
    EXPECT_TRUE(FreeForOthers());
}

} // namespace
