/*
 * Starts a program fully detached from the caller by a double fork. The caller forks a middle
 * child, which starts a new session, forks the real child and exits at once. The caller reaps the
 * middle child, so the grandchild is re-parented and never becomes the caller's zombie. A
 * close-on-exec pipe carries the grandchild's pid back, followed by execv's errno only if execv
 * fails. The caller tells success from failure by how many bytes arrive before the pipe closes.
 */
#include "platform/process.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace platform {

namespace {

// Reads exactly n bytes unless the writer closed first.
ssize_t readFull(int fd, void* buf, size_t n) {
    size_t got = 0;
    while (got < n) {
        // Interrupted reads are retried; end of file or an error stops early, and the returned
        // count shows how much arrived.
        const ssize_t r = ::read(fd, static_cast<char*>(buf) + got, n - got);
        if (r < 0 && errno == EINTR)
            continue;
        if (r <= 0)
            break;
        got += static_cast<size_t>(r);
    }
    return static_cast<ssize_t>(got);
}

void writeAll(int fd, const void* buf, size_t n) {
    while (n > 0) {
        const ssize_t w = ::write(fd, buf, n);
        if (w < 0 && errno == EINTR)
            continue;
        // A failed or zero-length write gives up silently; the reader then sees a short count.
        if (w <= 0)
            return;
        buf = static_cast<const char*>(buf) + w;
        n -= static_cast<size_t>(w);
    }
}

} // namespace

pid_t SpawnDetached(const QStringList& argv, QString* error) {
    auto fail = [error](const QString& why) {
        if (error)
            *error = why;
        return pid_t(0);
    };
    // execv does no PATH search, so the program must be an absolute path; failure is reported as
    // pid 0.
    if (argv.isEmpty() || !argv.first().startsWith(QLatin1Char('/')))
        return fail(QStringLiteral("program path is not absolute"));

    // Everything the child needs is prepared before fork: after it only
    // async-signal-safe calls are allowed.
    std::vector<QByteArray> storage;
    // storage owns the bytes so the pointers in args stay valid through fork and exec.
    for (const QString& a : argv)
        storage.push_back(a.toLocal8Bit());
    std::vector<char*> args;
    args.reserve(storage.size() + 1);
    for (QByteArray& s : storage)
        args.push_back(s.data());
    args.push_back(nullptr);

    // The grandchild reports its pid, then (only on failure) the errno of exec;
    // the pipe closes on a successful exec.
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0)
        return fail(qt_error_string(errno));

    const pid_t middle = ::fork();
    if (middle < 0) {
        const int e = errno;
        ::close(fds[0]);
        ::close(fds[1]);
        return fail(qt_error_string(e));
    }
    if (middle == 0) {
        ::close(fds[0]);
        ::setsid();
        const pid_t daemon = ::fork();
        // If this second fork fails, nothing writes a pid; the pipe closes when the middle child
        // exits, and the caller reports a start failure.
        if (daemon != 0)
            ::_exit(daemon < 0 ? 1 : 0);
        // The report pipe moves to descriptor 3 (close-on-exec), every other
        // inherited descriptor is closed.
        int report = fds[1];
        if (report != 3) {
            // If dup2 fails, the original descriptor is kept, and the fallback loop below spares
            // it.
            report = ::dup2(fds[1], 3) == 3 ? 3 : fds[1];
            if (report == 3)
                ::fcntl(3, F_SETFD, FD_CLOEXEC);
        }
        const pid_t self = ::getpid();
        // The pid is sent before exec; a successful exec closes descriptor 3 through
        // close-on-exec, so the caller then reads end of file after the pid.
        writeAll(report, &self, sizeof self);
        const int devnull = ::open("/dev/null", O_RDWR);
        if (devnull >= 0) {
            ::dup2(devnull, 0);
            ::dup2(devnull, 1);
            ::dup2(devnull, 2);
        }
        if (report == 3) {
            // close_range closes every descriptor from 4 up; if it fails, a loop up to 65536 does
            // the same.
            if (::close_range(4, ~0U, 0) != 0)
                for (int fd = 4; fd < 65536; ++fd)
                    ::close(fd);
        } else {
            for (int fd = 3; fd < 65536; ++fd)
                if (fd != report)
                    ::close(fd);
        }
        ::execv(args[0], args.data());
        const int e = errno;
        writeAll(report, &e, sizeof e);
        ::_exit(127);
    }

    ::close(fds[1]);
    int status = 0;
    // Waits for the middle child, retrying on EINTR; the few report bytes fit in the pipe buffer,
    // so the grandchild never blocks on them.
    while (::waitpid(middle, &status, 0) < 0 && errno == EINTR) {
    }
    pid_t daemon = 0;
    int execErrno = 0;
    const ssize_t n1 = readFull(fds[0], &daemon, sizeof daemon);
    const ssize_t n2 =
        n1 == static_cast<ssize_t>(sizeof daemon) ? readFull(fds[0], &execErrno, sizeof execErrno) : 0;
    ::close(fds[0]);
    // A short pid means the grandchild never reported, for example because the second fork failed.
    if (n1 != static_cast<ssize_t>(sizeof daemon))
        return fail(QStringLiteral("could not start a process"));
    // A complete errno after the pid means execv returned, so no pid is handed back.
    if (n2 == static_cast<ssize_t>(sizeof execErrno))
        return fail(qt_error_string(execErrno));
    return daemon;
}

} // namespace platform
