// Load client for Velnorserv: many concurrent connections sending a mix of
// commands (help, time, version, system, who, unknown, route lines that fail
// validation), each waiting for its complete reply before the next command.
// Reports commands per second, reply latency percentiles, wrong or missing
// replies, and the service's resident memory over the run.
//
//   velnorserv_load [--netns NAME] [--clients N] [--seconds S] [--pid PID] [--port P]
//
// With --netns the client enters that network namespace first (root).

#include <algorithm>
#include <arpa/inet.h>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <mutex>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <random>
#include <sched.h>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// Opens --clients loopback TCP connections to the service port and checks each greeting against
// this banner. Every connected client then loops over randomly chosen commands, sending one line
// and validating its whole reply before sending the next. Each client thread keeps its own Stats
// and merges them into a shared total under a mutex when it ends. The main thread releases all
// clients together with the go flag, samples the service's VmRSS at eleven points when --pid is
// given, and ends the run with the stop flag. The exit status is 1 when any reply was wrong or
// missing, any connection failed, or memory grew in the second half.
const std::string kBanner = "Welcome to Velnor server\r\n";
// Ten CR LF lines. readReply reads exactly ten lines for help and compares their concatenation
// with this text, so the line count here must match what the service sends.
const std::string kHelp =
    "Commands are:\r\n  exit\r\n  who\r\n  time\r\n  version\r\n  system\r\n"
    "  l2ovl3_start \r\n  l2ovl3_stop \r\n  l2ovl3_getmacs \r\n  route [add, delete]\r\n";

// Defaults apply when an option is absent; pid 0 turns off both the memory sampling and the
// flatness check.
struct Options {
    std::string netns;
    int clients = 200;
    int seconds = 20;
    int pid = 0;
    int port = 7800;
};

enum class Kind { Help, Time, Version, System, Who, Unknown, RouteFail };

struct Command {
    Kind kind;
    std::string line;
};

// Entries are picked uniformly by rng() % size, so the four route entries make up about 40 % of
// the load. Each route line differs from a valid one in one place: an unknown verb, a
// non-contiguous mask, a three-part address, or extra characters after the address.
const std::vector<Command> kMix = {
    {Kind::Help, "help"},
    {Kind::Time, "time"},
    {Kind::Version, "version"},
    {Kind::System, "system"},
    {Kind::Who, "who"},
    {Kind::Unknown, "no such command"},
    {Kind::RouteFail, "route change 10.1.0.0 mask 255.255.0.0 10.0.1.1"},
    {Kind::RouteFail, "route add 10.1.0.0 mask 255.0.255.0 10.0.1.1"},
    {Kind::RouteFail, "route add 1.2.3 mask 255.255.0.0 10.0.1.1"},
    {Kind::RouteFail, "route add 10.1.0.0;id mask 255.255.0.0 10.0.1.1"},
};

// Per-thread counters. latenciesUs holds one entry in microseconds for each command whose reply
// was read, right or wrong.
struct Stats {
    std::vector<double> latenciesUs;
    long commands = 0;
    long wrong = 0;
    long failedConnections = 0;
};

class Conn {
public:
    // On socket or connect failure fd_ stays -1, ok() reports false and the destructor closes
    // nothing.
    explicit Conn(int port) {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd_ < 0)
            return;
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(static_cast<uint16_t>(port));
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
            ::close(fd_);
            fd_ = -1;
            return;
        }
        int one = 1;
        ::setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        // With a 10 s receive time-out, a missing reply makes line() return an empty string, which
        // readReply counts as wrong, instead of blocking the thread past the end of the run.
        timeval tv{10, 0};
        ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    }
    ~Conn() {
        if (fd_ >= 0)
            ::close(fd_);
    }
    bool ok() const { return fd_ >= 0; }

    // Loops because send may accept only part of the buffer. MSG_NOSIGNAL turns a write to a
    // closed peer into an error return instead of SIGPIPE.
    bool send(const std::string& s) {
        size_t off = 0;
        while (off < s.size()) {
            const ssize_t n = ::send(fd_, s.data() + off, s.size() - off, MSG_NOSIGNAL);
            if (n <= 0)
                return false;
            off += static_cast<size_t>(n);
        }
        return true;
    }
    // One CR LF line (with its line end); empty on close or time-out.
    std::string line() {
        for (;;) {
            // Bytes after the first line end stay in buf_ for the next call, so several reply
            // lines arriving in one segment are returned one at a time.
            const size_t p = buf_.find("\r\n");
            if (p != std::string::npos) {
                std::string out = buf_.substr(0, p + 2);
                buf_.erase(0, p + 2);
                return out;
            }
            char tmp[8192];
            const ssize_t n = ::recv(fd_, tmp, sizeof tmp, 0);
            if (n <= 0)
                return {};
            buf_.append(tmp, static_cast<size_t>(n));
        }
    }

private:
    int fd_ = -1;
    std::string buf_;
};

// Reads exactly as many lines as each command's reply should have, then checks them. Reading too
// few would leave lines in buf_, and the next command would take them as its reply.
bool readReply(Conn& c, const Command& cmd) {
    switch (cmd.kind) {
    case Kind::Help: {
        std::string all;
        for (int i = 0; i < 10; ++i)
            all += c.line();
        return all == kHelp;
    }
    case Kind::Version:
        return c.line() == "2.1.0\r\n";
    case Kind::Unknown:
        return c.line() == "Unknown command: '" + cmd.line + "'\r\n";
    case Kind::RouteFail:
        return c.line() == "FAIL\r\n";
    case Kind::Time:
    case Kind::System:
        // These replies change with the clock and host, so only a line with more than its two
        // line-end bytes is required.
        return c.line().size() > 2;
    case Kind::Who: {
        const std::string head = c.line();
        // The header gives the user count, followed by one line per connected client, each
        // starting with its loopback address. A count below 1 is wrong because this client is
        // itself connected.
        int n = -1;
        if (std::sscanf(head.c_str(), "There are %d connected users:", &n) != 1 || n < 1)
            return false;
        for (int i = 0; i < n; ++i)
            if (c.line().rfind("127.0.0.1:", 0) != 0)
                return false;
        return true;
    }
    }
    return false;
}

// Scans /proc/PID/status token by token and skips the rest of the line for any key other than
// VmRSS:. Returns the value in KiB, or -1 when the file cannot be read or has no such line.
long rssKb(int pid) {
    std::ifstream f("/proc/" + std::to_string(pid) + "/status");
    std::string key;
    while (f >> key) {
        if (key == "VmRSS:") {
            long v = 0;
            f >> v;
            return v;
        }
        std::string rest;
        std::getline(f, rest);
    }
    return -1;
}

// Options come in name/value pairs. A trailing name without a value is ignored, and atoi turns a
// non-numeric value into 0.
Options parse(int argc, char** argv) {
    Options o;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string k = argv[i];
        const char* v = argv[i + 1];
        if (k == "--netns")
            o.netns = v;
        else if (k == "--clients")
            o.clients = std::atoi(v);
        else if (k == "--seconds")
            o.seconds = std::atoi(v);
        else if (k == "--pid")
            o.pid = std::atoi(v);
        else if (k == "--port")
            o.port = std::atoi(v);
        else {
            std::fprintf(stderr, "unknown option %s\n", k.c_str());
            std::exit(2);
        }
    }
    return o;
}

double percentile(std::vector<double>& v, double p) {
    if (v.empty())
        return 0;
    // The index is p times the count, clamped to the last element. With 1000 samples, p 0.99 gives
    // 990, and p 1.0 gives 1000, clamped to 999, which is the maximum. nth_element only partly
    // reorders v, which is harmless here because each call partitions it anew.
    const size_t idx = std::min(v.size() - 1, static_cast<size_t>(p * static_cast<double>(v.size())));
    std::nth_element(v.begin(), v.begin() + static_cast<long>(idx), v.end());
    return v[idx];
}

} // namespace

int main(int argc, char** argv) {
    const Options o = parse(argc, argv);
    if (!o.netns.empty()) {
        const std::string path = "/run/netns/" + o.netns;
        const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        // The namespace is entered before any thread or socket exists, so every loopback
        // connection goes to the service inside that namespace.
        if (fd < 0 || ::setns(fd, CLONE_NEWNET) != 0) {
            std::fprintf(stderr, "cannot enter %s: %s\n", path.c_str(), std::strerror(errno));
            return 1;
        }
        ::close(fd);
    }

    std::atomic<bool> go{false};
    std::atomic<bool> stop{false};
    std::atomic<int> connected{0};
    std::mutex mergeMutex;
    Stats total;

    std::vector<std::thread> threads;
    for (int t = 0; t < o.clients; ++t) {
        threads.emplace_back([&, t] {
            Stats s;
            // The seed is fixed per thread, so runs with the same client count send the same
            // command sequences while each thread's sequence differs from the others.
            std::mt19937 rng(static_cast<unsigned>(t) * 7919u + 1u);
            Conn c(o.port);
            // A failed connect or a wrong or missing banner counts as one failed connection; the
            // thread still merges its Stats below.
            if (!c.ok() || c.line() != kBanner) {
                s.failedConnections = 1;
            } else {
                ++connected;
                // Connected clients wait here so that all of them start loading the service at the
                // same moment.
                while (!go.load())
                    std::this_thread::sleep_for(std::chrono::milliseconds(1));
                while (!stop.load()) {
                    const Command& cmd = kMix[rng() % kMix.size()];
                    // The measured latency covers sending the line and reading the whole reply.
                    const auto t0 = Clock::now();
                    if (!c.send(cmd.line + "\r\n")) {
                        ++s.wrong;
                        break;
                    }
                    const bool right = readReply(c, cmd);
                    const auto us = std::chrono::duration<double, std::micro>(Clock::now() - t0).count();
                    ++s.commands;
                    s.latenciesUs.push_back(us);
                    // After a wrong reply the stream may be out of step with the commands, so the
                    // client stops here; its latency has already been recorded.
                    if (!right) {
                        ++s.wrong;
                        break;
                    }
                }
            }
            std::lock_guard lock(mergeMutex);
            total.commands += s.commands;
            total.wrong += s.wrong;
            total.failedConnections += s.failedConnections;
            total.latenciesUs.insert(total.latenciesUs.end(), s.latenciesUs.begin(), s.latenciesUs.end());
        });
    }
    // All clients connected (or failed) before the clock starts.
    const auto waitStart = Clock::now();
    // connected counts only clients that received the banner, so if any client fails, this loop
    // waits the full 20 s before the run starts.
    while (connected.load() < o.clients && Clock::now() - waitStart < std::chrono::seconds(20))
        std::this_thread::sleep_for(std::chrono::milliseconds(10));

    std::vector<long> rss;
    if (o.pid > 0)
        rss.push_back(rssKb(o.pid));
    const auto t0 = Clock::now();
    go = true;
    // One RSS sample is taken before go, then ten evenly spaced ones; with 20 s these fall at 2,
    // 4, up to 20 s. sleep_until uses absolute times, so a slow /proc read does not shift later
    // samples.
    const int samples = 10;
    for (int i = 1; i <= samples; ++i) {
        std::this_thread::sleep_until(t0 + std::chrono::milliseconds(o.seconds * 1000L * i / samples));
        if (o.pid > 0)
            rss.push_back(rssKb(o.pid));
    }
    stop = true;
    for (auto& th : threads)
        th.join();
    // Measured after the joins, so the duration includes each client finishing its current
    // command.
    const double secs = std::chrono::duration<double>(Clock::now() - t0).count();

    std::printf("clients:            %d (connected %d, failed %ld)\n", o.clients, connected.load(),
                total.failedConnections);
    std::printf("duration:           %.1f s\n", secs);
    std::printf("commands:           %ld (%.0f per second)\n", total.commands,
                static_cast<double>(total.commands) / secs);
    std::printf("wrong/missing:      %ld\n", total.wrong);
    std::vector<double>& lat = total.latenciesUs;
    std::printf("reply latency:      p50 %.2f ms, p99 %.2f ms, max %.2f ms\n", percentile(lat, 0.50) / 1000.0,
                percentile(lat, 0.99) / 1000.0, percentile(lat, 1.0) / 1000.0);
    if (!rss.empty()) {
        std::printf("service RSS (KiB):  ");
        for (const long r : rss)
            std::printf("%ld ", r);
        std::printf("\n");
        // Flat: over the second half of the run the memory grows by at most
        // 5 % (or 1 MiB); allocator warm-up happens in the first half.
        const long mid = rss[rss.size() / 2];
        const long last = rss.back();
        const bool flat = last - mid <= std::max(1024L, mid / 20);
        std::printf("memory flat:        %s (at half time %ld KiB, at end %ld KiB)\n", flat ? "yes" : "NO",
                    mid, last);
        if (!flat)
            return 1;
    }
    // Exit 0 only when every reply was right and every client connected; a failed memory check has
    // already returned 1 above.
    return (total.wrong == 0 && total.failedConnections == 0) ? 0 : 1;
}
