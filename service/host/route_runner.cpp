/*
 * Implements the spawning runner. Each Run builds posix_spawn file actions and attributes, starts
 * argv[0] with a fixed environment, reads the merged stdout/stderr pipe until end of file or the
 * deadline, then reaps the child. The small RAII holders (Fd, SpawnActions, SpawnAttr) release the
 * pipe ends and spawn objects on every early return. One deadline, set just after the spawn,
 * bounds both the reading and the wait for exit; passing it in either step kills the child with
 * SIGKILL and reaps it.
 */
#include "service/host/route_runner.h"

#include <cerrno>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// Milliseconds until the deadline, clamped at 0; callers treat 0 as expired.
int remainingMs(Clock::time_point deadline) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left > 0 ? static_cast<int>(left) : 0;
}

QString errnoText(int err) {
    return qt_error_string(err);
}

// Owns a file descriptor and closes it once.
struct Fd {
    int fd = -1;
    ~Fd() { reset(); }
    // Can be called more than once: the descriptor is set to -1 after closing, so the destructor
    // does not close it a second time.
    void reset() {
        if (fd >= 0)
            ::close(fd);
        fd = -1;
    }
};

struct SpawnActions {
    posix_spawn_file_actions_t actions;
    // Destroy runs only on an object whose init succeeded.
    bool ok = false;
    SpawnActions() { ok = posix_spawn_file_actions_init(&actions) == 0; }
    ~SpawnActions() {
        if (ok)
            posix_spawn_file_actions_destroy(&actions);
    }
};

struct SpawnAttr {
    posix_spawnattr_t attr;
    bool ok = false;
    SpawnAttr() { ok = posix_spawnattr_init(&attr) == 0; }
    ~SpawnAttr() {
        if (ok)
            posix_spawnattr_destroy(&attr);
    }
};

// Reaps the child; returns true when it ended before the deadline.
bool waitForExit(pid_t pid, Clock::time_point deadline, int& status) {
    // Polls with WNOHANG every 2 ms instead of blocking, so the deadline is checked between tries.
    for (;;) {
        const pid_t r = ::waitpid(pid, &status, WNOHANG);
        if (r == pid)
            return true;
        if (r < 0 && errno != EINTR)
            return true; // nothing left to wait for
        if (remainingMs(deadline) == 0)
            return false;
        ::usleep(2000);
    }
}

} // namespace

TSpawnRouteRunner::TSpawnRouteRunner(QString workingFolder) : workingFolder_(std::move(workingFolder)) {}

TRouteRunResult TSpawnRouteRunner::Run(const QStringList& argv, int timeoutMs) {
    TRouteRunResult res;
    if (argv.isEmpty()) {
        res.error = QStringLiteral("no program given");
        return res;
    }

    // O_CLOEXEC keeps both original ends out of the child; only the dup2 copies on 1 and 2 survive
    // the exec.
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) {
        res.error = errnoText(errno);
        return res;
    }
    Fd readEnd{fds[0]};
    Fd writeEnd{fds[1]};

    SpawnActions fa;
    SpawnAttr attr;
    if (!fa.ok || !attr.ok) {
        res.error = errnoText(ENOMEM);
        return res;
    }
    const QByteArray folder = workingFolder_.toLocal8Bit();
    // Child descriptors: 0 reads /dev/null, and 1 and 2 are both the pipe's write end, so output
    // and errors arrive interleaved in one stream. Every descriptor from 3 up is closed.
    int rc = posix_spawn_file_actions_addopen(&fa.actions, 0, "/dev/null", O_RDONLY, 0);
    if (rc == 0)
        rc = posix_spawn_file_actions_adddup2(&fa.actions, writeEnd.fd, 1);
    if (rc == 0)
        rc = posix_spawn_file_actions_adddup2(&fa.actions, writeEnd.fd, 2);
    if (rc == 0)
        rc = posix_spawn_file_actions_addclosefrom_np(&fa.actions, 3);
    if (rc == 0 && !folder.isEmpty())
        rc = posix_spawn_file_actions_addchdir_np(&fa.actions, folder.constData());
    // The child starts with default signal dispositions and an empty mask.
    sigset_t all;
    sigset_t none;
    sigfillset(&all);
    sigemptyset(&none);
    if (rc == 0)
        rc = posix_spawnattr_setsigdefault(&attr.attr, &all);
    if (rc == 0)
        rc = posix_spawnattr_setsigmask(&attr.attr, &none);
    if (rc == 0)
        rc = posix_spawnattr_setflags(&attr.attr, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
    if (rc != 0) {
        res.error = errnoText(rc);
        return res;
    }

    // argStore owns the 8-bit bytes and args only points into them, so argStore must stay alive
    // until posix_spawn returns.
    std::vector<QByteArray> argStore;
    argStore.reserve(static_cast<size_t>(argv.size()));
    for (const QString& a : argv)
        argStore.push_back(a.toLocal8Bit());
    std::vector<char*> args;
    args.reserve(argStore.size() + 1);
    for (QByteArray& a : argStore)
        args.push_back(a.data());
    args.push_back(nullptr);
    static char envPath[] = "PATH=/usr/sbin:/usr/bin:/sbin:/bin";
    static char envLang[] = "LC_ALL=C";
    char* envp[] = {envPath, envLang, nullptr};

    pid_t pid = -1;
    rc = posix_spawn(&pid, args[0], &fa.actions, &attr.attr, args.data(), envp);
    // The parent's write end is closed right after spawning, so read returns 0 once the child's
    // copies are closed or the child exits. If the parent kept it open, the loop would wait until
    // the deadline.
    writeEnd.reset();
    if (rc != 0) {
        res.error = errnoText(rc);
        return res;
    }
    res.started = true;

    // A timeoutMs of 0 or less gives a deadline of now: the loop ends at once without reading, and
    // the child is killed as timed out.
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs > 0 ? timeoutMs : 0);
    char buf[4096];
    bool eof = false;
    while (!eof) {
        pollfd p{readEnd.fd, POLLIN, 0};
        const int wait = remainingMs(deadline);
        if (wait == 0)
            break;
        const int n = ::poll(&p, 1, wait);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            break;
        }
        if (n == 0)
            break;
        const ssize_t got = ::read(readEnd.fd, buf, sizeof buf);
        if (got < 0) {
            if (errno == EINTR || errno == EAGAIN)
                continue;
            eof = true;
        } else if (got == 0) {
            eof = true;
        } else if (res.output.size() < kOutputCap) {
            res.output.append(
                buf, static_cast<qsizetype>(std::min<qsizetype>(got, kOutputCap - res.output.size())));
        }
    }

    int status = 0;
    // A child that closed its output but has not exited by the deadline is also treated as timed
    // out.
    if (!eof || !waitForExit(pid, deadline, status)) {
        res.timedOut = true;
        ::kill(pid, SIGKILL);
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        return res;
    }
    // A child ended by a signal leaves exitCode at -1.
    if (WIFEXITED(status))
        res.exitCode = WEXITSTATUS(status);
    return res;
}
