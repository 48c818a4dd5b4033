/*
 * Runs system tools and opens raw Linux network endpoints for the bridge tests. RunProgram forks,
 * execs a command and returns its exit code. RunInsideOwnNamespace uses ip netns to create a
 * private namespace, lets a setup callback fill it, re-executes the same test binary inside it and
 * deletes it afterwards. DVT_NETNS marks the re-executed process so it runs its tests instead of
 * nesting again. TapDevice and UdpSocket wrap nonblocking descriptors whose reads poll against one
 * overall deadline.
 */
#include "tests/bridge/net_harness.h"

#include <arpa/inet.h>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <linux/if_tun.h>
#include <net/if.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace bridgetest {

namespace {

constexpr char kNsEnv[] = "DVT_NETNS";
// Written by the parent and read in the signal handler, hence volatile sig_atomic_t. 0 means there
// is no child to forward to.
volatile sig_atomic_t g_child = 0;

// Passes SIGTERM or SIGINT to the re-executed test, so the parent survives to reap it and delete
// the namespace.
void forwardSignal(int sig) {
    if (g_child > 0)
        ::kill(g_child, sig);
}

bool waitReadable(int fd, Clock::time_point deadline) {
    // Recomputed on each call, so repeated waits in a loop share one deadline instead of each
    // getting the full timeout.
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0)
        return false;
    pollfd p{fd, POLLIN, 0};
    return ::poll(&p, 1, static_cast<int>(left)) > 0 && (p.revents & POLLIN);
}

} // namespace

int RunProgram(const QStringList& argv) {
    // The byte arrays must live until execv because args holds raw pointers into them. argv[0]
    // must be a full path, since execv does no PATH search.
    std::vector<QByteArray> store;
    for (const QString& a : argv)
        store.push_back(a.toLocal8Bit());
    std::vector<char*> args;
    for (QByteArray& s : store)
        args.push_back(s.data());
    args.push_back(nullptr);
    const pid_t pid = ::fork();
    if (pid < 0)
        return -1;
    if (pid == 0) {
        ::execv(args[0], args.data());
        // _Exit skips the atexit handlers and static destructors copied from the parent. 127 marks
        // a failed exec.
        std::_Exit(127);
    }
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    // Returns -1 for a failed fork or a child ended by a signal, otherwise the exit status.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

int Ip(const QStringList& args) {
    return RunProgram(QStringList{QStringLiteral("/usr/sbin/ip")} + args);
}

bool InsideOwnNamespace() {
    const char* ns = std::getenv(kNsEnv);
    return ns && *ns;
}

std::optional<int> RunInsideOwnNamespace(const char* area, int argc, char** argv,
                                         const std::function<bool(const QString& ns)>& setup) {
    // Listing tests needs no namespace. std::nullopt tells the caller to run in the current
    // process, as it also does when already inside or not root.
    for (int i = 1; i < argc; ++i)
        if (std::strncmp(argv[i], "--gtest_list_tests", 18) == 0)
            return std::nullopt;
    if (InsideOwnNamespace() || ::geteuid() != 0)
        return std::nullopt;

    // The pid keeps parallel runs apart, e.g. dvt-bridge-4242 for area "bridge" and pid 4242.
    const QString ns = QStringLiteral("dvt-%1-%2").arg(QLatin1String(area)).arg(::getpid());
    if (Ip({QStringLiteral("netns"), QStringLiteral("add"), ns}) != 0) {
        std::fprintf(stderr, "cannot create network namespace %s\n", qPrintable(ns));
        return 1;
    }
    int rc = 1;
    if (setup(ns)) {
        char self[4096] = {};
        // readlink does not terminate the text, so one byte is kept free and the length n is used.
        const ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
        if (n > 0) {
            QStringList args{QStringLiteral("/usr/sbin/ip"), QStringLiteral("netns"), QStringLiteral("exec"),
                             ns, QString::fromLocal8Bit(self, static_cast<qsizetype>(n))};
            for (int i = 1; i < argc; ++i)
                args.append(QString::fromLocal8Bit(argv[i]));
            ::setenv(kNsEnv, qPrintable(ns), 1);
            std::vector<QByteArray> store;
            for (const QString& a : args)
                store.push_back(a.toLocal8Bit());
            std::vector<char*> cargs;
            for (QByteArray& s : store)
                cargs.push_back(s.data());
            cargs.push_back(nullptr);
            // Installed before fork. Until g_child holds the pid, a signal is caught and dropped
            // instead of ending the parent.
            std::signal(SIGTERM, forwardSignal);
            std::signal(SIGINT, forwardSignal);
            const pid_t pid = ::fork();
            if (pid == 0) {
                ::execv(cargs[0], cargs.data());
                std::_Exit(127);
            }
            g_child = pid;
            int status = 0;
            while (pid > 0 && ::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
            }
            g_child = 0;
            // A failed fork or an abnormal end gives 1, otherwise the test binary's own exit code.
            rc = pid > 0 && WIFEXITED(status) ? WEXITSTATUS(status) : 1;
        }
    } else {
        std::fprintf(stderr, "cannot set up network namespace %s\n", qPrintable(ns));
    }
    // Runs on every path once the namespace exists, including a failed setup.
    Ip({QStringLiteral("netns"), QStringLiteral("del"), ns});
    return rc;
}

bool SetUpBridgeNamespace(const QString& ns) {
    const QString n = QStringLiteral("-n");
    const QList<QStringList> steps = {
        {n, ns, "link", "set", "lo", "up"},
        {n, ns, "tuntap", "add", "mode", "tap", "name", kTapName},
        {n, ns, "link", "set", kTapName, "alias", kTapAlias},
        {n, ns, "addr", "add", kTapPrefix, "dev", kTapName},
        {n, ns, "link", "set", kTapName, "up"},
        {n, ns, "link", "add", kFakeName, "type", "veth", "peer", "name", "dvfake1"},
        {n, ns, "link", "set", kFakeName, "alias", kFakeAlias},
        {n, ns, "addr", "add", QStringLiteral("%1/32").arg(QLatin1String(kPartnerAddress)), "dev", "lo"},
        {n, ns, "addr", "add", QStringLiteral("%1/32").arg(QLatin1String(kRouterAddress)), "dev", "lo"},
    };
    // Steps run in order and the first failure stops the setup. The TAP must exist before its
    // alias, address and link state are set.
    for (const QStringList& s : steps)
        if (Ip(s) != 0)
            return false;
    // No IPv6 chatter (router solicitations) on the TAP.
    return RunProgram({QStringLiteral("/usr/sbin/ip"), QStringLiteral("netns"), QStringLiteral("exec"), ns,
                       QStringLiteral("/usr/sbin/sysctl"), QStringLiteral("-q"), QStringLiteral("-w"),
                       QStringLiteral("net.ipv6.conf.%1.disable_ipv6=1").arg(QLatin1String(kTapName))}) == 0;
}

TapDevice::TapDevice(const char* name) {
    fd_ = ::open("/dev/net/tun", O_RDWR | O_NONBLOCK | O_CLOEXEC);
    if (fd_ < 0)
        return;
    ifreq req{};
    // The zeroed ifreq keeps the name terminated even when it is cut to IFNAMSIZ - 1 bytes.
    std::strncpy(req.ifr_name, name, IFNAMSIZ - 1);
    // IFF_NO_PI gives bare Ethernet frames on read and write, with no packet-information prefix.
    req.ifr_flags = IFF_TAP | IFF_NO_PI;
    if (::ioctl(fd_, TUNSETIFF, &req) != 0) {
        ::close(fd_);
        fd_ = -1;
    }
}

TapDevice::~TapDevice() {
    if (fd_ >= 0)
        ::close(fd_);
}

bool TapDevice::Write(const QByteArray& frame) {
    return ::write(fd_, frame.constData(), static_cast<size_t>(frame.size())) == frame.size();
}

std::optional<QByteArray> TapDevice::Read(const std::function<bool(const QByteArray&)>& wanted,
                                          std::chrono::milliseconds timeout) {
    const auto deadline = Clock::now() + timeout;
    char buf[65536];
    while (waitReadable(fd_, deadline)) {
        const ssize_t n = ::read(fd_, buf, sizeof buf);
        // A wakeup with nothing to read on the nonblocking descriptor just polls again.
        if (n <= 0)
            continue;
        QByteArray frame(buf, static_cast<qsizetype>(n));
        // Frames the filter rejects are dropped. An empty filter accepts the first frame.
        if (!wanted || wanted(frame))
            return frame;
    }
    return std::nullopt;
}

UdpSocket::UdpSocket(const char* address, std::uint16_t port, bool broadcast, const char* device) {
    fd_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd_ < 0)
        return;
    const int one = 1;
    ::setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    if (broadcast)
        ::setsockopt(fd_, SOL_SOCKET, SO_BROADCAST, &one, sizeof one);
    if (device)
        ::setsockopt(fd_, SOL_SOCKET, SO_BINDTODEVICE, device, static_cast<socklen_t>(std::strlen(device)));
    // SO_RCVBUFFORCE can exceed the system buffer limit when privileged. Its result is ignored, so
    // the default size stays on failure.
    const int big = 4 * 1024 * 1024;
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVBUFFORCE, &big, sizeof big);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(port);
    ::inet_pton(AF_INET, address, &sa.sin_addr);
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) {
        ::close(fd_);
        fd_ = -1;
    }
}

UdpSocket::~UdpSocket() {
    if (fd_ >= 0)
        ::close(fd_);
}

// Reports the port actually bound, which matters when port 0 let the kernel pick one.
std::uint16_t UdpSocket::Port() const {
    sockaddr_in sa{};
    socklen_t len = sizeof sa;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&sa), &len);
    return ntohs(sa.sin_port);
}

bool UdpSocket::SendTo(const QByteArray& data, const char* address, std::uint16_t port) {
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    ::inet_pton(AF_INET, address, &to.sin_addr);
    return ::sendto(fd_, data.constData(), static_cast<size_t>(data.size()), 0,
                    reinterpret_cast<sockaddr*>(&to), sizeof to) == data.size();
}

std::optional<QByteArray> UdpSocket::Receive(std::chrono::milliseconds timeout, QString* from) {
    const auto deadline = Clock::now() + timeout;
    char buf[65536];
    while (waitReadable(fd_, deadline)) {
        sockaddr_in sa{};
        socklen_t len = sizeof sa;
        const ssize_t n = ::recvfrom(fd_, buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&sa), &len);
        if (n < 0)
            continue;
        if (from) {
            char a[INET_ADDRSTRLEN] = {};
            ::inet_ntop(AF_INET, &sa.sin_addr, a, sizeof a);
            *from = QStringLiteral("%1:%2").arg(QLatin1String(a)).arg(ntohs(sa.sin_port));
        }
        return QByteArray(buf, static_cast<qsizetype>(n));
    }
    return std::nullopt;
}

} // namespace bridgetest
