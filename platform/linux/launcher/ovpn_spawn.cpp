/*
 * Starts OpenVPN as a child process from a start plan. The configuration copy goes into a memory
 * file, the password line into a pipe, and an optional log descriptor is duplicated; each is first
 * moved to descriptor 10 or above by high(). The argument and environment arrays are built before
 * fork, and the child only rearranges descriptors and execs. A close-on-exec status pipe tells the
 * parent whether exec succeeded, and TFds closes whatever the parent still holds on every return
 * path.
 */
#include "platform/linux/launcher/ovpn_spawn.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace launcher {

namespace {

QString errnoText(int e) {
    return qt_error_string(e);
}

// Loops until every byte is written and retries on EINTR; any other zero or negative result
// reports failure.
bool writeAll(int fd, const char* data, size_t size) {
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        data += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

// A descriptor moved to 10 or above, so that dup2 into 3..5 cannot clobber it.
int high(int fd) {
    if (fd < 0)
        return -1;
    // F_DUPFD_CLOEXEC takes the lowest free descriptor of 10 or above and marks it close-on-exec.
    // The original is closed even when the duplicate fails, and then -1 is returned.
    const int h = ::fcntl(fd, F_DUPFD_CLOEXEC, 10);
    ::close(fd);
    return h;
}

// Descriptors the parent owns during the spawn; -1 marks an empty slot, and the destructor closes
// the rest.
struct TFds {
    int config = -1;
    int pwRead = -1;
    int log = -1;
    int statusRead = -1;
    int statusWrite = -1;
    ~TFds() {
        for (const int fd : {config, pwRead, log, statusRead, statusWrite})
            if (fd >= 0)
                ::close(fd);
    }
};

} // namespace

pid_t SpawnOpenVpn(const QString& program, const TStartPlan& plan, QString* error) {
    TFds fds;
    fds.config = high(::memfd_create("ovpn-config", MFD_CLOEXEC));
    // The write leaves the file offset at the end, and the child's descriptor shares that offset,
    // so it is rewound to 0; otherwise OpenVPN would read an empty file.
    if (fds.config < 0 ||
        !writeAll(fds.config, plan.configText.constData(), static_cast<size_t>(plan.configText.size())) ||
        ::lseek(fds.config, 0, SEEK_SET) != 0) {
        *error = QStringLiteral("cannot prepare the configuration copy: ") + errnoText(errno);
        return -1;
    }
    int pw[2];
    if (::pipe2(pw, O_CLOEXEC) != 0) {
        *error = QStringLiteral("pipe: ") + errnoText(errno);
        return -1;
    }
    fds.pwRead = high(pw[0]);
    // The whole line goes into the pipe buffer before fork, so the child finds it waiting. The
    // write end is closed right after, so a reader sees end of file after the line feed.
    QByteArray line = plan.password + '\n';
    const bool written = writeAll(pw[1], line.constData(), static_cast<size_t>(line.size()));
    // Wipes the local copy of the password once it is in the pipe.
    std::memset(line.data(), 0, static_cast<size_t>(line.size()));
    ::close(pw[1]);
    if (!written || fds.pwRead < 0) {
        *error = QStringLiteral("cannot hand over the management password");
        return -1;
    }
    if (plan.logFd >= 0)
        fds.log = high(::fcntl(plan.logFd, F_DUPFD_CLOEXEC, 10));
    int st[2];
    if (::pipe2(st, O_CLOEXEC) != 0) {
        *error = QStringLiteral("pipe: ") + errnoText(errno);
        return -1;
    }
    fds.statusRead = st[0];
    fds.statusWrite = st[1];

    // Everything the child needs is built before fork.
    std::vector<std::string> argStore;
    argStore.push_back(program.toStdString());
    for (const QString& a : plan.args)
        argStore.push_back(a.toStdString());
    std::vector<char*> argv;
    argv.reserve(argStore.size() + 1);
    for (std::string& a : argStore)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    // This PATH entry is the child's whole environment.
    std::string pathEnv = "PATH=/usr/sbin:/usr/bin:/sbin:/bin";
    char* envp[] = {pathEnv.data(), nullptr};
    // A copy of the program path for execve, made before fork so the child needs no allocation.
    const std::string prog = argStore.front();

    const pid_t pid = ::fork();
    if (pid < 0) {
        *error = QStringLiteral("fork: ") + errnoText(errno);
        return -1;
    }
    if (pid == 0) {
        // Child: async-signal-safe calls only.
        sigset_t none;
        // The signal mask is inherited across fork and exec, so it is emptied for OpenVPN.
        sigemptyset(&none);
        // The child has one thread, and sigprocmask is async-signal-safe.
        ::sigprocmask(SIG_SETMASK, &none, nullptr); // NOLINT(concurrency-mt-unsafe)
        // Handlers do not survive exec, but ignored dispositions do, so these signals are set back
        // to default.
        struct sigaction dfl {};
        dfl.sa_handler = SIG_DFL;
        for (const int sig : {SIGPIPE, SIGTERM, SIGINT, SIGHUP, SIGCHLD})
            ::sigaction(sig, &dfl, nullptr);
        ::setsid();
        // dup2 onto 3, 4 and 5 clears close-on-exec on those targets only; the sources at 10 and
        // above still close at exec. Any failure sends errno up the status pipe and exits with
        // 127.
        const int devnull = ::open("/dev/null", O_RDWR);
        if (devnull < 0 || ::dup2(devnull, 0) < 0 || ::dup2(devnull, 1) < 0 || ::dup2(devnull, 2) < 0 ||
            ::dup2(fds.config, kConfigFd) < 0 || ::dup2(fds.pwRead, kPasswordFd) < 0 ||
            (fds.log >= 0 && ::dup2(fds.log, kLogFd) < 0) || ::chdir("/") != 0) {
            const int e = errno;
            (void)!::write(fds.statusWrite, &e, sizeof e);
            ::_exit(127);
        }
        // Without a log, descriptor 5 is included too. CLOSE_RANGE_CLOEXEC marks every descriptor
        // from there up rather than closing it, so the status pipe stays open until exec succeeds.
        const unsigned int firstClosed = fds.log >= 0 ? kLogFd + 1 : kLogFd;
        ::close_range(firstClosed, ~0U, CLOSE_RANGE_CLOEXEC);
        ::execve(prog.c_str(), argv.data(), envp);
        const int e = errno;
        (void)!::write(fds.statusWrite, &e, sizeof e);
        ::_exit(127);
    }
    ::close(fds.statusWrite);
    fds.statusWrite = -1;
    // With the parent's write end closed, read returns 0 once exec succeeds and the child's copy
    // closes. When setup or exec failed, it returns a whole errno.
    int childErrno = 0;
    ssize_t n;
    do {
        n = ::read(fds.statusRead, &childErrno, sizeof childErrno);
    } while (n < 0 && errno == EINTR);
    // A whole errno means the child exited with 127, so it is reaped to leave no zombie. A short
    // read or end of file counts as started.
    if (n == static_cast<ssize_t>(sizeof childErrno)) {
        int status = 0;
        ::waitpid(pid, &status, 0);
        *error = QStringLiteral("cannot run '%1': %2").arg(program, errnoText(childErrno));
        return -1;
    }
    return pid;
}

} // namespace launcher
