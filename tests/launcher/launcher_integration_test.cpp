// The real ovpn-launcher with the real /usr/sbin/openvpn (root). Each test runs
// its own launcher instance under a name of its own (socket, pidfile, TAP) with
// a private default data folder (--data-root); OpenVPN is pointed at a closed
// loopback port and only has to start and hold on its management console.
// Requests of other users come from forked children that take on the ids of the
// system accounts nobody (65534, primary group nogroup) and daemon (1, group 1).
#include "platform/linux/launcher/launcher_request.h"
#include "platform/linux/launcher/protocol/launcher_message.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QThread>
#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <functional>
#include <grp.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#ifndef DV_LAUNCHER_PATH
#error "DV_LAUNCHER_PATH must name the ovpn-launcher executable"
#endif

namespace {

using Clock = std::chrono::steady_clock;

// Re-evaluates the predicate every 10 ms and gives up only once the deadline has passed. The
// predicate runs before the deadline check, so a condition already true returns true even with ms
// 0, and the predicate is checked once more after each sleep.
bool waitFor(const std::function<bool()>& done, int ms) {
    const auto end = Clock::now() + std::chrono::milliseconds(ms);
    while (!done()) {
        if (Clock::now() > end)
            return false;
        QThread::msleep(10);
    }
    return true;
}

// Listening on port 0 makes the kernel choose an unused loopback port. The number is read back,
// and the server closes when it goes out of scope, which leaves the port free for OpenVPN's
// management console to bind.
int freePort() {
    QTcpServer s;
    s.listen(QHostAddress::LocalHost, 0);
    return s.serverPort();
}

// The state letter follows the command name in parentheses. Since the name itself may contain ')',
// the last one is used. For "1234 (openvpn) S ...", ')' is at 13 and the state 'S' is at 15. A
// zombie ('Z') and an unreadable or absent stat file both count as not alive.
bool processAlive(pid_t pid) {
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return false;
    const QByteArray t = stat.readAll();
    const qsizetype close = t.lastIndexOf(')');
    return close > 0 && close + 2 < t.size() && t.at(close + 2) != 'Z';
}

// /proc cmdline holds the arguments separated by NUL, with a NUL after the last one. Splitting
// therefore leaves an empty final element, which is dropped. An unreadable file gives an empty
// list.
QList<QByteArray> cmdline(pid_t pid) {
    QFile f(QStringLiteral("/proc/%1/cmdline").arg(pid));
    if (!f.open(QIODevice::ReadOnly))
        return {};
    QList<QByteArray> args = f.readAll().split('\0');
    if (!args.isEmpty() && args.last().isEmpty())
        args.removeLast();
    return args;
}

// Children of a process (the OpenVPN processes a launcher runs).
QList<pid_t> childrenOf(pid_t pid) {
    // Each thread of the process has its own children file listing the pids it started, separated
    // by spaces, so the lists of all threads are merged. Blank pieces from the trailing separator
    // are skipped.
    QList<pid_t> out;
    const QDir task(QStringLiteral("/proc/%1/task").arg(pid));
    for (const QString& t : task.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile f(task.filePath(t) + QStringLiteral("/children"));
        if (f.open(QIODevice::ReadOnly))
            for (const QByteArray& p : f.readAll().split(' '))
                if (!p.trimmed().isEmpty())
                    out.append(static_cast<pid_t>(p.trimmed().toInt()));
    }
    return out;
}

// Writes each UTF-16 code unit low byte first, so 'A' (0x0041) becomes 0x41 0x00. QString iterates
// code units, so a surrogate pair comes out as two units. This lets a test build a raw message
// without going through the encoder.
QByteArray utf16le(const QString& text) {
    QByteArray b;
    for (const QChar c : text) {
        b.append(static_cast<char>(c.unicode() & 0xFF));
        b.append(static_cast<char>(c.unicode() >> 8));
    }
    return b;
}

// A sequenced-packet socket keeps message boundaries, so one send is one request and one recv is
// one whole reply. On connect failure the descriptor is closed and -1 is returned.
int connectUnix(const QString& path) {
    const int fd = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
    struct sockaddr_un a {};
    a.sun_family = AF_UNIX;
    const QByteArray p = path.toLocal8Bit();
    std::memcpy(a.sun_path, p.constData(), static_cast<size_t>(p.size()));
    if (::connect(fd, reinterpret_cast<struct sockaddr*>(&a), sizeof a) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// Sends one message and returns the reply (empty on time-out or close).
QByteArray exchange(int fd, const QByteArray& msg, int timeoutMs = 8000) {
    // A partial send counts as failure, because the launcher would see a truncated message.
    if (::send(fd, msg.constData(), static_cast<size_t>(msg.size()), MSG_NOSIGNAL) != msg.size())
        return {};
    struct pollfd p {
        fd, POLLIN, 0
    };
    // Both a time-out (0) and a poll error (-1) yield an empty reply.
    if (::poll(&p, 1, timeoutMs) <= 0)
        return {};
    // The buffer is sized to the largest reply the protocol allows, so one recv takes the whole
    // packet. A return of 0 means the launcher closed the connection and also gives an empty
    // reply.
    QByteArray buf(ovpn::kMaxReplyBytes, '\0');
    const ssize_t n = ::recv(fd, buf.data(), static_cast<size_t>(buf.size()), 0);
    return n > 0 ? buf.left(n) : QByteArray();
}

// A console client: reads until the text appears.
class Console {
public:
    // Opens a fresh TCP socket on each call so that it can be retried inside waitFor until OpenVPN
    // starts listening on its console port.
    bool connectTo(int port) {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        struct sockaddr_in a {};
        a.sin_family = AF_INET;
        a.sin_port = htons(static_cast<uint16_t>(port));
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        return ::connect(fd_, reinterpret_cast<struct sockaddr*>(&a), sizeof a) == 0;
    }
    // Received bytes accumulate in seen_ and are never cleared, so text that arrived during an
    // earlier call still matches a later one. The remaining time is recomputed before each poll,
    // so the whole call is bounded by ms.
    bool waitFor(const QByteArray& text, int ms = 5000) {
        const auto end = Clock::now() + std::chrono::milliseconds(ms);
        while (!seen_.contains(text)) {
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()).count();
            struct pollfd p {
                fd_, POLLIN, 0
            };
            if (left <= 0 || ::poll(&p, 1, static_cast<int>(left)) <= 0)
                return false;
            char buf[4096];
            const ssize_t n = ::read(fd_, buf, sizeof buf);
            if (n <= 0)
                return false;
            seen_.append(buf, n);
        }
        return true;
    }
    // The "(void)!" form discards write's result in a way that still silences unused-result
    // warnings.
    void send(const QByteArray& line) {
        (void)!::write(fd_, line.constData(), static_cast<size_t>(line.size()));
    }
    ~Console() {
        if (fd_ >= 0)
            ::close(fd_);
    }

private:
    int fd_ = -1;
    QByteArray seen_;
};

class LauncherTest : public ::testing::Test {
protected:
    // Without root the test is skipped. Creating a TAP device and dropping to other uids both need
    // it.
    void SetUp() override {
        if (::geteuid() != 0)
            GTEST_SKIP() << "needs root";
        // The static counter gives each test in this process a different name. With the pid
        // reduced to five digits, pid 123456 and counter 0 give "dvt23456l0", and the TAP name
        // "dvt23456l0-tap0" is 15 characters, the Linux limit for interface names, while the
        // counter stays below 10.
        static int counter = 0;
        name_ = QStringLiteral("dvt%1l%2").arg(::getpid() % 100000).arg(counter++);
        tap_ = name_.toLower() + QStringLiteral("-tap0");
        // QTemporaryDir creates its folder with mode 0700. The chmod to 0755 that follows lets
        // children running as nobody or daemon traverse it.
        ASSERT_TRUE(tmp_.isValid());
        ::chmod(qPrintable(tmp_.path()), 0755);
        data_ = tmp_.path() + QStringLiteral("/data");
        config_ = data_ + QStringLiteral("/ovpn/config");
        ASSERT_TRUE(QDir().mkpath(config_));
        // mkpath applies the umask, so every level is opened to 0755 explicitly. Otherwise
        // unprivileged requesters could not reach the configuration files.
        for (const QString& d : {data_, data_ + QStringLiteral("/ovpn"), config_})
            ::chmod(qPrintable(d), 0755);
        writeFile(QStringLiteral("good.ovpn"), kConfig);
        writeFile(QStringLiteral("up.ovpn"), QByteArray(kConfig) + "up /bin/touch\n");
        // Relative to the config folder (data/ovpn/config), this lands at the top of the temporary
        // folder, outside the data folder. The symlink below points link.ovpn at this file for the
        // link case.
        writeFile(QStringLiteral("../../outside.ovpn"), kConfig);
        ASSERT_EQ(::symlink(qPrintable(tmp_.path() + QStringLiteral("/outside.ovpn")),
                            qPrintable(config_ + QStringLiteral("/link.ovpn"))),
                  0);
        // socket_ and pidfile_ are the paths the launcher is expected to create from the name it
        // is given. SetUp waits for both before any test runs.
        port_ = freePort();
        socket_ = QStringLiteral("/run/openvpn-%1/service").arg(name_);
        pidfile_ = QStringLiteral("/run/OpenVPNServiceInteractive@%1.service.pid").arg(name_);
        launcher_.setProgram(QStringLiteral(DV_LAUNCHER_PATH));
        // The name must come last; --data-root and any subclass options come before it.
        launcher_.setArguments(QStringList{QStringLiteral("--data-root"), data_} + extraArgs() +
                               QStringList{name_});
        logPath_ = tmp_.path() + QStringLiteral("/launcher.log");
        // stderr is captured in a file so that TearDown can print it on failure and the logging
        // tests can inspect it.
        launcher_.setStandardErrorFile(logPath_);
        launcher_.start();
        ASSERT_TRUE(launcher_.waitForStarted(5000));
        // The pidfile follows the listening socket, so a ready launcher has both.
        ASSERT_TRUE(waitFor([this] { return QFile::exists(socket_) && QFile::exists(pidfile_); }, 5000))
            << "no socket " << socket_.toStdString() << " or pidfile " << pidfile_.toStdString();
    }

    // SIGTERM lets the launcher end OpenVPN and remove its socket and pidfile. The forced kill
    // after 10 s is only a fallback.
    void TearDown() override {
        if (launcher_.state() != QProcess::NotRunning) {
            ::kill(static_cast<pid_t>(launcher_.processId()), SIGTERM);
            if (!launcher_.waitForFinished(10000))
                launcher_.kill();
        }
        if (HasFailure())
            std::fprintf(stderr, "--- launcher log ---\n%s", launcherLog().constData());
        // The TAP device outlives the launcher, as SigtermEndsOpenVpnAndCleansUp checks, so it is
        // deleted here to keep runs from piling up devices.
        QProcess::execute(QStringLiteral("/usr/sbin/ip"),
                          {QStringLiteral("link"), QStringLiteral("del"), tap_});
    }

    // The path is relative to the config folder and may climb with "..". The chmod after writing
    // sets the exact mode regardless of the umask, and the default 0644 lets nobody read the file.
    void writeFile(const QString& rel, const QByteArray& content, mode_t mode = 0644) {
        const QString path = config_ + QLatin1Char('/') + rel;
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(content);
        f.close();
        ::chmod(qPrintable(path), mode);
    }

    // Port 9 with tcp-client makes OpenVPN try a connection that is refused, while "--management
    // ... stdin" makes it take the console password from standard input. The first test checks
    // that the launcher replaces stdin with /dev/fd/4 and drops --ip-win32.
    QString options(const QString& config) const {
        return QStringLiteral(
                   "--config %1 --remote 127.0.0.1 --port 9 --proto tcp-client --log-append \"\" "
                   "--ip-win32 adaptive --tls-cipher \"DEFAULT:@SECLEVEL=0\" --management 127.0.0.1 %2 stdin")
            .arg(config)
            .arg(port_);
    }

    // The default password is the one the first test then types into the management console.
    QByteArray startMessage(const QString& config, const QString& pw = QStringLiteral("Pw12345678ab")) const {
        return ovpn::EncodeStartupMessage(ovpn::TStartupMessage{config_, options(config), pw});
    }

    pid_t launcherPid() { return static_cast<pid_t>(launcher_.processId()); }

    // Options of the launcher beside --data-root and the name.
    virtual QStringList extraArgs() const { return {}; }

    // Returns an empty array when the log cannot be read, for example before the launcher has
    // written to it.
    QByteArray launcherLog() const {
        QFile f(logPath_);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }

    // Sends the message from a child with the given ids (root: the test's own)
    // and returns the reply; the child's connection closes when it exits.
    ovpn::TLauncherReply askAs(uid_t uid, gid_t gid, const QByteArray& msg) {
        // The pipe carries the reply bytes from the child back to the parent, because the child
        // exits with _exit and cannot return anything itself.
        int pipefd[2];
        if (::pipe(pipefd) != 0)
            return {};
        const pid_t child = ::fork();
        if (child == 0) {
            ::close(pipefd[0]);
            // setgroups and setgid must come before setuid: after setuid the process no longer has
            // the privilege to change groups. setgroups leaves gid as the only supplementary
            // group. Any failure exits with code 2, which sends no bytes and so gives an empty
            // reply.
            if (uid != 0 && (::setgroups(1, &gid) != 0 || ::setgid(gid) != 0 || ::setuid(uid) != 0))
                ::_exit(2);
            const int fd = connectUnix(socket_);
            const QByteArray reply = fd >= 0 ? exchange(fd, msg) : QByteArray();
            (void)!::write(pipefd[1], reply.constData(), static_cast<size_t>(reply.size()));
            ::_exit(0);
        }
        ::close(pipefd[1]);
        QByteArray reply;
        char buf[4096];
        ssize_t n;
        // read reaches end of file only when every write end is closed. That is why the parent
        // closes its own copy first; the child's copy closes when it exits.
        while ((n = ::read(pipefd[0], buf, sizeof buf)) > 0)
            reply.append(buf, n);
        ::close(pipefd[0]);
        int status = 0;
        ::waitpid(child, &status, 0);
        return ovpn::ParseLauncherReply(reply);
    }

    // OpenVPN is given up to 6 s to end after the requester's connection has closed.
    bool noOpenVpnLeft() {
        return waitFor([&] { return childrenOf(launcherPid()).isEmpty(); }, 6000);
    }

    static constexpr uid_t kNobody = 65534;
    static constexpr gid_t kNogroup = 65534;
    static constexpr uid_t kDaemon = 1;
    static constexpr gid_t kDaemonGroup = 1;

    // management-hold and management-query-passwords make OpenVPN stop at its console, ask for the
    // password and then wait for hold release. "dev tap" is why the launcher supplies the TAP
    // device.
    static constexpr char kConfig[] =
        "client\ndev tap\nproto "
        "tcp-client\nnobind\nauth-user-pass\nmanagement-hold\nmanagement-query-passwords\n"
        "verb 3\n<ca>\n-----BEGIN CERTIFICATE-----\nMIIB\n-----END CERTIFICATE-----\n</ca>\n";

    QTemporaryDir tmp_;
    QString name_, tap_, data_, config_, socket_, pidfile_, logPath_;
    int port_ = 0;
    QProcess launcher_;
};

TEST_F(LauncherTest, StartsOpenVpnHoldingOnItsConsoleAndKillsItOnRequest) {
    // SetUp already waited for the pidfile; the check is repeated here so that this test states it
    // explicitly.
    EXPECT_TRUE(QFile::exists(pidfile_));
    QFile alias(QStringLiteral("/sys/class/net/%1/ifalias").arg(tap_));
    ASSERT_TRUE(alias.open(QIODevice::ReadOnly));
    EXPECT_EQ(alias.readAll().trimmed(), (name_ + QStringLiteral(" TAP Adapter")).toUtf8());
    struct stat st {};
    ASSERT_EQ(::stat(qPrintable(socket_), &st), 0);
    // The socket is open to every local user (0666). Whether a peer may start OpenVPN is decided
    // per request, as the group tests show.
    EXPECT_EQ(st.st_mode & 0777, 0666u);

    const int fd = connectUnix(socket_);
    ASSERT_GE(fd, 0);
    const ovpn::TLauncherReply r =
        ovpn::ParseLauncherReply(exchange(fd, startMessage(QStringLiteral("good.ovpn"))));
    ASSERT_EQ(r.status, 0) << r.second.toStdString();
    ASSERT_TRUE(r.pid.has_value());
    const pid_t pid = static_cast<pid_t>(*r.pid);
    EXPECT_TRUE(processAlive(pid));
    // Exactly one child is expected, and it is the pid the reply named.
    EXPECT_EQ(childrenOf(launcherPid()), QList<pid_t>{pid});

    const QList<QByteArray> args = cmdline(pid);
    const QByteArray joined = args.join(' ');
    // The launcher rewrites the command line. Scripts are disabled, the TAP device is fixed, the
    // configuration arrives through descriptor 3 and the console password through descriptor 4, so
    // the password never appears among the arguments.
    EXPECT_TRUE(joined.contains("--script-security 0")) << joined.constData();
    EXPECT_TRUE(joined.contains("--dev " + tap_.toUtf8() + " --dev-type tap")) << joined.constData();
    EXPECT_TRUE(joined.contains("--config /dev/fd/3")) << joined.constData();
    EXPECT_TRUE(joined.contains("--management 127.0.0.1 " + QByteArray::number(port_) + " /dev/fd/4"));
    EXPECT_FALSE(joined.contains("Pw12345678ab"));
    EXPECT_FALSE(joined.contains("ip-win32"));

    // The password handed over through the pipe opens the console.
    Console console;
    // OpenVPN may not have bound the console port yet, so connecting is retried.
    ASSERT_TRUE(waitFor([&] { return console.connectTo(port_); }, 5000));
    ASSERT_TRUE(console.waitFor("ENTER PASSWORD:"));
    console.send("Pw12345678ab\r\n");
    EXPECT_TRUE(console.waitFor("SUCCESS: password is correct"));
    EXPECT_TRUE(console.waitFor(">HOLD:Waiting for hold release"));

    // Kill: answered once the process is gone.
    const ovpn::TLauncherReply k = ovpn::ParseLauncherReply(exchange(fd, ovpn::EncodeKillRequest(pid)));
    EXPECT_EQ(k.status, 0);
    EXPECT_EQ(k.pid.value_or(0), pid);
    EXPECT_FALSE(processAlive(pid));
    // A second kill of the ended process is fine; another process is not ours.
    EXPECT_EQ(ovpn::ParseLauncherReply(exchange(fd, ovpn::EncodeKillRequest(pid))).status, 0);
    // The test's own pid is not a process this launcher started, so killing it is refused and the
    // process survives.
    EXPECT_EQ(ovpn::ParseLauncherReply(exchange(fd, ovpn::EncodeKillRequest(::getpid()))).status,
              launcher::kErrKillRefused);
    EXPECT_TRUE(processAlive(::getpid()));
    ::close(fd);
}

TEST_F(LauncherTest, ClosingTheConnectionEndsOpenVpnAndOneRunsAtATime) {
    const int fd = connectUnix(socket_);
    const ovpn::TLauncherReply r =
        ovpn::ParseLauncherReply(exchange(fd, startMessage(QStringLiteral("good.ovpn"))));
    ASSERT_EQ(r.status, 0) << r.second.toStdString();
    const pid_t pid = static_cast<pid_t>(r.pid.value_or(0));
    ASSERT_TRUE(processAlive(pid));

    // A second connection cannot start another OpenVPN while this one runs.
    const int other = connectUnix(socket_);
    // Only one OpenVPN runs per launcher. A start from another connection gets kErrBusy while the
    // first one is alive.
    EXPECT_EQ(ovpn::ParseLauncherReply(exchange(other, startMessage(QStringLiteral("good.ovpn")))).status,
              launcher::kErrBusy);
    // Nor kill a process it did not start.
    EXPECT_EQ(ovpn::ParseLauncherReply(exchange(other, ovpn::EncodeKillRequest(pid))).status,
              launcher::kErrKillRefused);
    EXPECT_TRUE(processAlive(pid));

    ::close(fd);
    // Closing the connection that started OpenVPN is enough for the launcher to end it.
    EXPECT_TRUE(waitFor([&] { return !processAlive(pid); }, 6000));
    // Now the other connection may start one.
    const ovpn::TLauncherReply again =
        ovpn::ParseLauncherReply(exchange(other, startMessage(QStringLiteral("good.ovpn"))));
    EXPECT_EQ(again.status, 0) << again.second.toStdString();
    ::close(other);
    // After the second connection closes, no OpenVPN process may remain.
    EXPECT_TRUE(waitFor([&] { return childrenOf(launcherPid()).isEmpty(); }, 6000));
}

TEST_F(LauncherTest, RefusedRequestsStartNothing) {
    struct Case {
        const char* name;
        QByteArray message;
        quint32 code;
    };
    // twoLines is assembled by hand, with a NUL after each field. Its stdin field "pw\nx\n"
    // carries two lines, and it is sent as UTF-16LE through utf16le.
    const QString nul(QChar(0));
    const QString twoLines =
        config_ + nul + options(QStringLiteral("good.ovpn")) + nul + QStringLiteral("pw\nx\n") + nul;
    // Each case must fail with its own error code. The "working folder elsewhere" case names the
    // same good.ovpn file, but from a folder that is not an ovpn/config folder.
    const Case cases[] = {
        {"option outside the allow-list",
         ovpn::EncodeStartupMessage(
             {config_, options(QStringLiteral("good.ovpn")) + QStringLiteral(" --up /bin/touch"),
              QStringLiteral("pw")}),
         launcher::kErrOptionRefused},
        {"directive outside the allow-list", startMessage(QStringLiteral("up.ovpn")),
         launcher::kErrConfigRefused},
        {"configuration through a link", startMessage(QStringLiteral("link.ovpn")),
         launcher::kErrPathRefused},
        {"configuration outside the folder", startMessage(QStringLiteral("../../outside.ovpn")),
         launcher::kErrPathRefused},
        {"missing configuration", startMessage(QStringLiteral("none.ovpn")), launcher::kErrPathRefused},
        {"working folder elsewhere",
         ovpn::EncodeStartupMessage(
             {tmp_.path(), options(QStringLiteral("data/ovpn/config/good.ovpn")), QStringLiteral("pw")}),
         launcher::kErrPathRefused},
        {"stdin with a line break", utf16le(twoLines), launcher::kErrMalformed},
        {"not UTF-16", QByteArray("abc"), launcher::kErrMalformed},
        {"empty password", startMessage(QStringLiteral("good.ovpn"), QString()), launcher::kErrMalformed},
    };
    // Each case uses a fresh connection and must return a non-empty reason and leave no OpenVPN
    // child behind.
    for (const Case& c : cases) {
        const int fd = connectUnix(socket_);
        const ovpn::TLauncherReply r = ovpn::ParseLauncherReply(exchange(fd, c.message));
        EXPECT_EQ(r.status, c.code) << c.name << ": " << r.second.toStdString();
        EXPECT_FALSE(r.second.isEmpty()) << c.name;
        EXPECT_TRUE(childrenOf(launcherPid()).isEmpty()) << c.name;
        ::close(fd);
    }
    // The launcher still serves after all of that.
    const int fd = connectUnix(socket_);
    // A valid start after all the refusals shows that none of them disturbed the launcher.
    EXPECT_EQ(ovpn::ParseLauncherReply(exchange(fd, startMessage(QStringLiteral("good.ovpn")))).status, 0);
    ::close(fd);
}

TEST_F(LauncherTest, SigtermEndsOpenVpnAndCleansUp) {
    const int fd = connectUnix(socket_);
    const ovpn::TLauncherReply r =
        ovpn::ParseLauncherReply(exchange(fd, startMessage(QStringLiteral("good.ovpn"))));
    // A running OpenVPN is required so that the SIGTERM path has a child to end.
    ASSERT_EQ(r.status, 0);
    const pid_t pid = static_cast<pid_t>(r.pid.value_or(0));
    ::kill(launcherPid(), SIGTERM);
    ASSERT_TRUE(launcher_.waitForFinished(10000));
    EXPECT_EQ(launcher_.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(launcher_.exitCode(), 0);
    // After the launcher exits cleanly, its OpenVPN child, socket and pidfile must all be gone.
    EXPECT_FALSE(processAlive(pid));
    EXPECT_FALSE(QFile::exists(socket_));
    EXPECT_FALSE(QFile::exists(pidfile_));
    // The TAP interface stays (persistent, like the adapter of a driver).
    EXPECT_TRUE(QFile::exists(QStringLiteral("/sys/class/net/") + tap_));
    ::close(fd);
}

// Only root and members of the VPN users group may start OpenVPN. The default
// group has no member among the system accounts, so nobody is refused here.
TEST_F(LauncherTest, OnlyRootAndVpnGroupMembersStartOpenVpn) {
    // nobody is not a member of the default group, so it is refused. The reply must name the group
    // that was required.
    const ovpn::TLauncherReply refused = askAs(kNobody, kNogroup, startMessage(QStringLiteral("good.ovpn")));
    EXPECT_EQ(refused.status, launcher::kErrNotPermitted) << refused.second.toStdString();
    EXPECT_TRUE(refused.second.contains(QStringLiteral("'dravik'"))) << refused.second.toStdString();
    EXPECT_TRUE(childrenOf(launcherPid()).isEmpty());
    bool logged = false;
    // At least one log line must tie the refused uid to the refusal and to the group name.
    for (const QByteArray& line : launcherLog().split('\n'))
        logged = logged || (line.contains("uid 65534") && line.contains("start refused") &&
                            line.contains("group 'dravik'"));
    EXPECT_TRUE(logged) << launcherLog().constData();

    // Root (uid 0, keeping the test's own ids) is allowed without any group membership.
    const ovpn::TLauncherReply root = askAs(0, 0, startMessage(QStringLiteral("good.ovpn")));
    EXPECT_EQ(root.status, 0) << root.second.toStdString();
    EXPECT_TRUE(noOpenVpnLeft());
}

// Text of a request reaches the log escaped: one refusal line per request, no
// raw control character, no line of the requester's making.
TEST_F(LauncherTest, RequestTextIsLoggedEscaped) {
    // Both cases are refused, so the launcher logs their text. The expected escaped form writes
    // each control byte as "\x" plus two lowercase hex digits, so carriage return becomes "\x0d".
    const QString pw = QStringLiteral("Pw12345678ab");
    struct Case {
        const char* name;
        ovpn::TStartupMessage msg;
        QByteArray escaped;
    };
    const Case cases[] = {
        {"working folder",
         {config_ + QStringLiteral("\r\n2026-01-01 00:00:00 ovpn-launcher[x]: FORGED\x1b[2J"),
          options(QStringLiteral("good.ovpn")), pw},
         "\\x0d\\x0a2026-01-01 00:00:00 ovpn-launcher[x]: FORGED\\x1b[2J"},
        {"option",
         {config_, options(QStringLiteral("good.ovpn")) + QStringLiteral(" --\x1b]0;FORGED\x07"), pw},
         "--\\x1b]0;FORGED\\x07"},
    };
    for (const Case& c : cases) {
        const ovpn::TLauncherReply r = askAs(0, 0, ovpn::EncodeStartupMessage(c.msg));
        EXPECT_NE(r.status, 0) << c.name;
    }
    const QByteArray log = launcherLog();
    // No raw carriage return, escape or bell byte may reach the log.
    for (const char raw : {'\r', '\x1b', '\x07'})
        EXPECT_FALSE(log.contains(raw)) << log.constData();
    // Every line that carries request text is one of the launcher's own.
    const QByteArray ownPrefix = " ovpn-launcher[" + name_.toUtf8() + "]: ";
    for (const QByteArray& line : log.split('\n'))
        if (line.contains("FORGED")) {
            // Every line mentioning FORGED must carry the launcher's own prefix at offset 19. Text
            // injected after a line break would start a line of its own and fail this check.
            EXPECT_EQ(line.mid(19, ownPrefix.size()), ownPrefix) << line.constData();
        }
    // Each case must produce exactly one refusal line containing its escaped text, neither split
    // across lines nor repeated.
    for (const Case& c : cases) {
        qsizetype refusals = 0;
        for (const QByteArray& line : log.split('\n'))
            refusals += line.contains("start refused") && line.contains(c.escaped) ? 1 : 0;
        EXPECT_EQ(refusals, 1) << c.name << "\n" << log.constData();
    }
}

// The VPN users group is nogroup here: nobody is a member through its primary
// group without the group database being changed; daemon is not.
class LauncherNogroupTest : public LauncherTest {
protected:
    // The launcher is told to use nogroup as the VPN users group, which is nobody's primary group
    // in the account database.
    QStringList extraArgs() const override {
        return {QStringLiteral("--vpn-group"), QStringLiteral("nogroup")};
    }
};

// Membership is that of the account database for the peer's uid, not the
// groups the peer's process happens to carry.
TEST_F(LauncherNogroupTest, MembershipComesFromTheAccountDatabase) {
    // The third case shows that carrying nogroup as the process group does not admit daemon,
    // because membership is taken from the account database entry for the peer's uid.
    struct Case {
        const char* name;
        uid_t uid;
        gid_t gid;
        quint32 code;
    };
    const Case cases[] = {
        {"nobody, primary group nogroup", kNobody, kNogroup, 0},
        {"daemon, not a member", kDaemon, kDaemonGroup, launcher::kErrNotPermitted},
        {"daemon running with nogroup as its group", kDaemon, kNogroup, launcher::kErrNotPermitted},
    };
    for (const Case& c : cases) {
        const ovpn::TLauncherReply r = askAs(c.uid, c.gid, startMessage(QStringLiteral("good.ovpn")));
        EXPECT_EQ(r.status, c.code) << c.name << ": " << r.second.toStdString();
        if (c.code != 0) {
            // A refusal must name the configured group.
            EXPECT_TRUE(r.second.contains(QStringLiteral("'nogroup'"))) << c.name;
        }
        // Each case must leave no OpenVPN running before the next one starts.
        EXPECT_TRUE(noOpenVpnLeft()) << c.name;
    }
}

// The launcher opens a requester's files with the requester's rights: a file
// the requester cannot read is refused even though the launcher runs as root.
TEST_F(LauncherNogroupTest, RequesterRightsApply) {
    // The file is owned by root with mode 0600, so nobody cannot read it. The launcher must refuse
    // even though it runs as root itself.
    writeFile(QStringLiteral("rootonly.ovpn"), kConfig, 0600);
    writeFile(QStringLiteral("shared.ovpn"), kConfig, 0644);
    EXPECT_EQ(askAs(kNobody, kNogroup, startMessage(QStringLiteral("rootonly.ovpn"))).status,
              launcher::kErrPathRefused);
    EXPECT_TRUE(childrenOf(launcherPid()).isEmpty());
    // With a readable file the same requester succeeds. Its connection closed when askAs's child
    // exited, so OpenVPN should end as well.
    EXPECT_EQ(askAs(kNobody, kNogroup, startMessage(QStringLiteral("shared.ovpn"))).status, 0);
    // The requester's connection closed with its process: OpenVPN ends too.
    EXPECT_TRUE(noOpenVpnLeft());
}

// The data folder named by the start message (the working folder less
// "ovpn/config", e.g. below a custom XDG_DATA_HOME) serves when the requester
// owns it and reaches it without links; otherwise the default folder
// (--data-root here) applies, which does not hold the asked-for folder.
TEST_F(LauncherNogroupTest, DataFolderOfTheStartMessage) {
    // Two separate trees get the same subfolder and file. One stays owned by root; the other is
    // handed to nobody.
    const QString sub = QStringLiteral("/Quenlar/Dravik/ovpn/config");
    const QString roots = tmp_.path() + QStringLiteral("/xdg-root");
    const QString nobodys = tmp_.path() + QStringLiteral("/xdg-nobody");
    for (const QString& top : {roots, nobodys}) {
        ASSERT_TRUE(QDir().mkpath(top + sub));
        QFile f(top + sub + QStringLiteral("/good.ovpn"));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(kConfig);
    }
    // a+rX makes files readable and folders traversable for everyone, so only ownership separates
    // the cases.
    ASSERT_EQ(QProcess::execute(QStringLiteral("/bin/chmod"),
                                {QStringLiteral("-R"), QStringLiteral("a+rX"), roots, nobodys}),
              0);
    // The numeric ids 65534:65534 make nobody and nogroup the owners of the whole tree.
    ASSERT_EQ(QProcess::execute(QStringLiteral("/bin/chown"),
                                {QStringLiteral("-R"), QStringLiteral("65534:65534"), nobodys}),
              0);
    // The link reaches root's tree, so only the link itself distinguishes this case from "root's
    // own folder".
    const QString viaLink = tmp_.path() + QStringLiteral("/via-link");
    ASSERT_EQ(::symlink(qPrintable(roots), qPrintable(viaLink)), 0);

    struct Case {
        const char* name;
        uid_t uid;
        gid_t gid;
        QString work;
        QString config;
        quint32 code;
    };
    const QString good = QStringLiteral("good.ovpn");
    // A folder is accepted only when the requester owns it and reaches it without links. In the
    // last case the working folder lacks the ovpn/config ending, so it is refused even though its
    // relative path names the same file.
    const Case cases[] = {
        {"root's own folder", 0, 0, roots + sub, good, 0},
        {"nobody's own folder", kNobody, kNogroup, nobodys + sub, good, 0},
        {"root's folder asked for by nobody", kNobody, kNogroup, roots + sub, good,
         launcher::kErrPathRefused},
        {"nobody's folder asked for by root", 0, 0, nobodys + sub, good, launcher::kErrPathRefused},
        {"own folder reached through a link", 0, 0, viaLink + sub, good, launcher::kErrPathRefused},
        {"not an ovpn/config folder", 0, 0, roots + QStringLiteral("/Quenlar/Dravik"),
         QStringLiteral("ovpn/config/good.ovpn"), launcher::kErrPathRefused},
    };
    for (const Case& c : cases) {
        const QByteArray msg =
            ovpn::EncodeStartupMessage({c.work, options(c.config), QStringLiteral("Pw12345678ab")});
        const ovpn::TLauncherReply r = askAs(c.uid, c.gid, msg);
        EXPECT_EQ(r.status, c.code) << c.name << ": " << r.second.toStdString();
        EXPECT_TRUE(noOpenVpnLeft()) << c.name;
    }
    // The default folder still serves.
    EXPECT_EQ(askAs(0, 0, startMessage(good)).status, 0);
    EXPECT_TRUE(noOpenVpnLeft());
}

} // namespace
