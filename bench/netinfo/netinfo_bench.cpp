// The connections view at scale: 20,000 TCP sockets (10,000 connections over
// loopback) in a network namespace of the program's own, then side by side,
// each several times: a full build of the view with owners, `ss -tanp`,
// `netstat -tanp`, `ss -tan` (the socket dump alone), and an in-place refresh
// after 1% of the sockets changed.
// Run as root: build/bin/netinfo_bench [--pairs N] [--runs N]

#include "client/netinfo/netinfo_model.h"
#include "client/netinfo/netinfo_source.h"
#include "client/netinfo/netinfo_views.h"

#include <algorithm>
#include <arpa/inet.h>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <netinet/in.h>
#include <sched.h>
#include <spawn.h>
#include <string>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

// Passed to posix_spawn so the tools inherit this process's environment.
extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

double msSince(Clock::time_point t) {
    return std::chrono::duration<double, std::milli>(Clock::now() - t).count();
}

// Upper median of a copy. An empty set gives 0.
double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

// One connection is two sockets: the client end and the end accept returns. 10,000 pairs make
// 20,000 sockets.
struct Pair {
    int client = -1, server = -1;
};

// connect completes through the listener's backlog before accept is called, so one thread can open
// both ends.
bool openPair(int listener, const sockaddr_in& a, Pair& p) {
    p.client = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (p.client < 0 || ::connect(p.client, reinterpret_cast<const sockaddr*>(&a), sizeof a) != 0)
        return false;
    p.server = ::accept(listener, nullptr, nullptr);
    return p.server >= 0;
}

void closePair(Pair& p) {
    // An abortive close: no TIME_WAIT entries pile up between runs.
    linger l{1, 0};
    ::setsockopt(p.client, SOL_SOCKET, SO_LINGER, &l, sizeof l);
    ::close(p.client);
    ::close(p.server);
    // Resets both descriptors to -1 after closing.
    p = {};
}

// A process holding `pairs` connections to a listener of its own (the
// descriptor limit does not allow 20,000 sockets in one process). On each
// number it reads it replaces that many connections by new ones; 0 ends it.
struct Worker {
    pid_t pid = -1;
    // cmd is the parent's write end for counts, and ack is its read end for the worker's one-byte
    // replies.
    int cmd = -1, ack = -1;
};

// The listener port is 9000 plus index, so workers never collide. One ack byte is written after
// all connections are open and one after each command. A read failure or n <= 0 ends the loop and
// closes everything.
void workerLoop(int index, int pairs, int cmdFd, int ackFd) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<std::uint16_t>(9000 + index));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const int l = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (::bind(l, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(l, 4096) != 0)
        ::_exit(3);
    std::vector<Pair> conns(static_cast<std::size_t>(pairs));
    for (auto& c : conns)
        if (!openPair(l, a, c))
            ::_exit(4);
    std::size_t next = 0;
    char ok = 1;
    for (;;) {
        if (::write(ackFd, &ok, 1) != 1)
            ::_exit(5);
        int n = 0;
        if (::read(cmdFd, &n, sizeof n) != sizeof n || n <= 0)
            break;
        // Replacement goes round-robin: with 2,500 connections and 25 per command, the first
        // command replaces 0 to 24, the next 25 to 49, wrapping at the end.
        for (int i = 0; i < n; ++i, next = (next + 1) % conns.size()) {
            closePair(conns[next]);
            if (!openPair(l, a, conns[next]))
                ::_exit(6);
        }
    }
    for (auto& c : conns)
        closePair(c);
    ::_exit(0);
}

// The child closes the ends it does not use and never returns, since workerLoop ends in _exit. The
// parent waits for the first ack, which comes only once every connection is open.
bool startWorker(Worker& w, int index, int pairs) {
    int c[2], k[2];
    if (::pipe(c) != 0 || ::pipe(k) != 0)
        return false;
    w.pid = ::fork();
    if (w.pid == 0) {
        ::close(c[1]);
        ::close(k[0]);
        workerLoop(index, pairs, c[0], k[1]);
    }
    ::close(c[0]);
    ::close(k[1]);
    w.cmd = c[1];
    w.ack = k[0];
    char ok = 0;
    return w.pid > 0 && ::read(w.ack, &ok, 1) == 1;
}

// For n of 0 no ack is awaited, because the worker then exits without writing one.
bool tell(const Worker& w, int n) {
    char ok = 0;
    return ::write(w.cmd, &n, sizeof n) == sizeof n && (n == 0 || ::read(w.ack, &ok, 1) == 1);
}

// Runs a tool with its output to /dev/null; its wall-clock time in ms.
double runTool(const char* path, const char* arg) {
    // stdout and stderr go to /dev/null, so terminal output is not part of the tool's time.
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
    char* const argv[] = {const_cast<char*>(path), const_cast<char*>(arg), nullptr};
    const auto t = Clock::now();
    pid_t pid = 0;
    if (::posix_spawn(&pid, path, &fa, nullptr, argv, environ) != 0) {
        posix_spawn_file_actions_destroy(&fa);
        return -1;
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    const double ms = msSince(t);
    posix_spawn_file_actions_destroy(&fa);
    // A failed spawn or a non-zero exit gives -1, and that -1 enters the median like any other
    // time.
    return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? ms : -1;
}

} // namespace

int main(int argc, char** argv) {
    int pairs = 10000, runs = 5;
    // Options are read as flag and value pairs. A trailing flag without a value is ignored.
    for (int i = 1; i + 1 < argc; i += 2) {
        if (!std::strcmp(argv[i], "--pairs"))
            pairs = std::atoi(argv[i + 1]);
        else if (!std::strcmp(argv[i], "--runs"))
            runs = std::atoi(argv[i + 1]);
    }
    // unshare gives this process, and the workers it forks later, a network namespace of its own.
    // Only lo is brought up.
    if (::geteuid() != 0 || ::unshare(CLONE_NEWNET) != 0 || std::system("ip link set lo up") != 0) {
        std::fprintf(stderr, "needs root (a network namespace of its own)\n");
        return 2;
    }
    // This widens the ephemeral port range for 10,000 client connections over loopback. The result
    // is not checked.
    std::system("sysctl -qw net.ipv4.ip_local_port_range='10000 65000'");
    constexpr int kWorkers = 4;
    std::vector<Worker> workers(kWorkers);
    for (int i = 0; i < kWorkers; ++i)
        if (!startWorker(workers[static_cast<std::size_t>(i)], i, pairs / kWorkers)) {
            std::fprintf(stderr, "worker %d could not open its connections\n", i);
            return 2;
        }
    std::printf("%d TCP sockets (%d connections) in a namespace of its own, %d runs\n", 2 * pairs, pairs,
                runs);

    const QLocale locale;
    const netinfo::RowOptions options{false, -1};
    std::vector<double> full, ss, ssNoOwners, netstat, refresh;
    std::size_t rowsShown = 0, fullLinks = 0, fullFolders = 0;
    netinfo::ConnectionRows keptConnections;
    netinfo::NetinfoModel kept;
    std::vector<netinfo::Row> rows;
    // The kept model is built once before the runs. Each run then refreshes it in place after the
    // changes.
    netinfo::collectRows(netinfo::stConnections, options, keptConnections, locale, rows);
    kept.apply(netinfo::stConnections, std::move(rows));
    // 10,000 pairs give 100 changes, 25 per worker.
    const int changed = std::max(1, pairs / 100); // 1% of the sockets
    for (int r = 0; r < runs; ++r) {
        {
            // A full build uses new ConnectionRows and a new model in each run, so nothing carries
            // over from earlier builds.
            const auto t = Clock::now();
            netinfo::ConnectionRows connections;
            netinfo::NetinfoModel model;
            std::vector<netinfo::Row> fresh;
            const QString err =
                netinfo::collectRows(netinfo::stConnections, options, connections, locale, fresh);
            model.apply(netinfo::stConnections, std::move(fresh));
            full.push_back(msSince(t));
            rowsShown = static_cast<std::size_t>(model.rowCount());
            fullLinks = connections.owners().linksRead();
            fullFolders = connections.owners().foldersListed();
            // The error is checked after timing, so a failed collect ends the program before its
            // time is used.
            if (!err.isEmpty()) {
                std::fprintf(stderr, "collect: %s\n", qPrintable(err));
                return 1;
            }
        }
        // The tools run between the full build and the changes, against the same sockets.
        ss.push_back(runTool("/usr/bin/ss", "-tanp"));
        ssNoOwners.push_back(runTool("/usr/bin/ss", "-tan"));
        netstat.push_back(runTool("/usr/bin/netstat", "-tanp"));
        // 1% changes: connections closed and as many new ones opened.
        for (const auto& w : workers)
            if (!tell(w, changed / kWorkers))
                return 2;
        {
            const auto t = Clock::now();
            std::vector<netinfo::Row> next;
            netinfo::collectRows(netinfo::stConnections, options, keptConnections, locale, next);
            kept.apply(netinfo::stConnections, std::move(next));
            refresh.push_back(msSince(t));
        }
    }
    // Medians over all runs. The ratios are formed from the medians.
    const double f = median(full), s = median(ss), n = median(netstat), u = median(refresh);
    const double d = median(ssNoOwners);
    std::printf("rows in the view: %zu (kept model: %d)\n", rowsShown, kept.rowCount());
    std::printf("full build with owners   %8.1f ms\n", f);
    std::printf("ss -tanp                 %8.1f ms   ratio ss / full build      %.2f\n", s, s / f);
    std::printf("netstat -tanp            %8.1f ms   ratio netstat / full build %.2f\n", n, n / f);
    std::printf("in-place refresh, 1%%     %8.1f ms   ratio full build / refresh %.2f\n", u, f / u);
    std::printf("ss -tan (no owners)      %8.1f ms   (the socket dump a refresh must read)\n", d);
    std::printf("last full build: %zu descriptors read, %zu folders listed\n", fullLinks, fullFolders);
    std::printf("last refresh: %zu rows built, %zu descriptors read, %zu folders listed\n",
                keptConnections.rowsBuilt(), keptConnections.owners().linksRead(),
                keptConnections.owners().foldersListed());
    // A count of 0 ends each worker, and waitpid reaps it.
    for (const auto& w : workers) {
        tell(w, 0);
        ::waitpid(w.pid, nullptr, 0);
    }
    return 0;
}
