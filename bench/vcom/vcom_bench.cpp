// Throughput (application -> device, device -> application) and the 1-byte
// round trip through the whole virtual COM path: an application on the pty
// link, TVcomLan with its framing and TCP connection, a device on loopback
// that speaks the frame format. Side by side in the same run: a bare socat
// relay between a pty and TCP, with a device that speaks plain bytes.
//   vcom_bench [--rounds N] [--mib M] [--pings P]
#include "client/config/U_wait.h"
#include "client/vcom/U_vcomlan.h"

#include <QCoreApplication>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>
#include <algorithm>
#include <arpa/inet.h>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <string>
#include <sys/socket.h>
#include <termios.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
// Compares the virtual COM path with a socat relay, running both once per round and printing
// medians. kDevice, an address in the 127/8 loopback range, is where both device sockets bind and
// where TVcomLan connects. A TUdpDevice thread answers serial channel control requests over UDP,
// while TVcomLan keeps one port open across all rounds. Each round, a fresh TCP listener plays the
// device, TVcomLan connects to it, and Measure drives the pty link from a worker thread. Socat
// then links a new pty to a new listener, and the same Measure runs over plain bytes.
constexpr const char* kDevice = "127.0.0.77";

// A direction whose transfer stopped short reports 0 MB/s.
struct TResult {
    double upMBs = 0;   // application -> device
    double downMBs = 0; // device -> application
    double rttP50 = 0;  // microseconds
    double rttP99 = 0;
};

// Retries on EINTR and continues after partial writes. Any other error, or a zero return, gives
// false.
bool WriteAll(int fd, const char* p, size_t n) {
    while (n > 0) {
        const ssize_t w = ::write(fd, p, n);
        if (w < 0 && errno == EINTR)
            continue;
        if (w <= 0)
            return false;
        p += w;
        n -= static_cast<size_t>(w);
    }
    return true;
}

// The same loop for reading; end of file before n bytes also gives false.
bool ReadAll(int fd, char* p, size_t n) {
    while (n > 0) {
        const ssize_t r = ::read(fd, p, n);
        if (r < 0 && errno == EINTR)
            continue;
        if (r <= 0)
            return false;
        p += r;
        n -= static_cast<size_t>(r);
    }
    return true;
}

// Port 0 left in a makes the kernel pick a free port, which getsockname reads back into port. Bind
// and listen errors are only printed.
int Listen(uint16_t& port) {
    const int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int one = 1;
    ::setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    ::inet_pton(AF_INET, kDevice, &a.sin_addr);
    if (::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(s, 4) != 0)
        std::perror("listen");
    socklen_t len = sizeof a;
    ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &len);
    port = ntohs(a.sin_port);
    return s;
}

// TCP_NODELAY keeps Nagle's algorithm from holding back the small one-byte echo frames.
int Accept(int listener) {
    const int c = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    int one = 1;
    ::setsockopt(c, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    return c;
}

// The device's side of one connection: framed (our path) or plain bytes (socat).
class TDevice {
public:
    // The fd stays owned by the caller, which closes it after Measure.
    TDevice(int fd, bool framed) : fd_(fd), framed_(framed) {}
    // Data bytes of the next read, skipping frames without data.
    size_t Receive(std::vector<char>& buf) {
        if (!framed_) {
            const ssize_t r = ::read(fd_, buf.data(), buf.size());
            return r > 0 ? static_cast<size_t>(r) : 0;
        }
        // In the frame header, bytes 0 and 1 hold the data length, high byte first, and byte 2 is
        // ignored. A header with length 0 carries no data and is skipped. buf grows to the frame
        // length, so one call returns one whole frame.
        for (;;) {
            unsigned char h[3];
            if (!ReadAll(fd_, reinterpret_cast<char*>(h), 3))
                return 0;
            const size_t n = (static_cast<size_t>(h[0]) << 8) | h[1];
            if (n == 0)
                continue;
            if (buf.size() < n)
                buf.resize(n);
            return ReadAll(fd_, buf.data(), n) ? n : 0;
        }
    }
    bool Send(const char* p, size_t n) {
        if (!framed_)
            return WriteAll(fd_, p, n);
        // Example: 8192 data bytes give the header 0x20 0x00 0x00. Header and data are joined so
        // they leave in a single WriteAll call.
        char h[3] = {static_cast<char>(n >> 8), static_cast<char>(n & 0xff), 0};
        std::string f(h, 3);
        f.append(p, n);
        return WriteAll(fd_, f.data(), f.size());
    }

private:
    int fd_;
    bool framed_;
};

int OpenApp(const QString& link) {
    // O_NOCTTY keeps the pty from becoming this process's controlling terminal. Raw mode turns off
    // echo, line buffering and character translation, so bytes pass unchanged and a single byte
    // can be read at once.
    const int fd = ::open(link.toLocal8Bit().constData(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
        return -1;
    termios t{};
    ::tcgetattr(fd, &t);
    ::cfmakeraw(&t);
    ::tcsetattr(fd, TCSANOW, &t);
    return fd;
}

// app is the pty end and dev the device end of the same path. bytes is the amount moved in each
// direction, and pings is the number of one-byte round trips.
TResult Measure(int app, TDevice& dev, size_t bytes, int pings) {
    TResult r;
    const size_t chunk = 64 * 1024;
    std::vector<char> data(chunk);
    // Fills the buffer with a byte pattern; the receiving side counts bytes and does not check
    // their content.
    for (size_t i = 0; i < chunk; ++i)
        data[i] = static_cast<char>(i * 131);
    // Application -> device.
    {
        auto t0 = Clock::now();
        // The writer has its own thread because the pty and socket buffers fill long before all
        // bytes are written, so writing and reading on one thread would block.
        std::thread writer([&] {
            for (size_t sent = 0; sent < bytes; sent += chunk)
                WriteAll(app, data.data(), std::min(chunk, bytes - sent));
        });
        std::vector<char> buf(chunk);
        size_t got = 0;
        while (got < bytes) {
            const size_t n = dev.Receive(buf);
            if (n == 0)
                break;
            got += n;
        }
        const double s = std::chrono::duration<double>(Clock::now() - t0).count();
        writer.join();
        // MB here means 10^6 bytes: 32 MiB (33554432 bytes) in 2 s gives 16.8 MB/s.
        r.upMBs = got == bytes ? static_cast<double>(bytes) / s / 1e6 : 0;
    }
    // Device -> application.
    {
        auto t0 = Clock::now();
        std::thread writer([&] {
            // The device sends 8192-byte pieces; on the framed path each piece is one frame.
            for (size_t sent = 0; sent < bytes; sent += 8192)
                dev.Send(data.data(), std::min<size_t>(8192, bytes - sent));
        });
        std::vector<char> buf(chunk);
        size_t got = 0;
        while (got < bytes) {
            const ssize_t n = ::read(app, buf.data(), buf.size());
            if (n <= 0)
                break;
            got += static_cast<size_t>(n);
        }
        const double s = std::chrono::duration<double>(Clock::now() - t0).count();
        writer.join();
        r.downMBs = got == bytes ? static_cast<double>(bytes) / s / 1e6 : 0;
    }
    // Round trip: one byte out, echoed by the device, back in.
    std::vector<double> us;
    std::vector<char> buf(16);
    for (int i = 0; i < pings; ++i) {
        const char c = static_cast<char>('a' + i % 26);
        auto t0 = Clock::now();
        WriteAll(app, &c, 1);
        // The device echoes the received bytes straight back, so each sample covers both
        // directions of the whole path.
        const size_t n = dev.Receive(buf);
        dev.Send(buf.data(), n);
        char back = 0;
        ReadAll(app, &back, 1);
        us.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
    }
    std::sort(us.begin(), us.end());
    if (!us.empty()) {
        r.rttP50 = us[us.size() / 2];
        // With 2000 pings, the p99 index is 1980 out of 0..1999.
        r.rttP99 = us[std::min(us.size() - 1, us.size() * 99 / 100)];
    }
    return r;
}

// Answers the serial channel control requests of channel 1.
class TUdpDevice {
public:
    // Binds UDP port 25400 on kDevice. The 200 ms time-out lets Run notice stop_, so the
    // destructor's join returns. The thread starts even if bind failed, and the destructor joins
    // it in that case too.
    TUdpDevice() {
        fd_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(25400);
        ::inet_pton(AF_INET, kDevice, &a.sin_addr);
        ok_ = ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
        timeval tv{0, 200000};
        ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
        thread_ = std::thread([this] { Run(); });
    }
    ~TUdpDevice() {
        stop_ = true;
        thread_.join();
        ::close(fd_);
    }
    bool Ok() const { return ok_; }

private:
    void Run() {
        // a4 = 1: with TreiberMulti 0.1 the send delay is 0 ms, data leaves at once.
        static const char driver[] =
            "Name: Bench,BENCH,Lab,1.0\n A: 7 - 0 - 0,1,1,1,1,1,1\n B: 7 - 0 - 0,1,1,1,1,1,1\n";
        while (!stop_) {
            char b[64];
            sockaddr_in from{};
            socklen_t len = sizeof from;
            const ssize_t n = ::recvfrom(fd_, b, sizeof b, 0, reinterpret_cast<sockaddr*>(&from), &len);
            if (n <= 0)
                continue;
            // The reply depends on the first byte of the request: 'B' gets "0", 'T' gets the
            // driver description, and anything else gets "OK".
            const char* answer = b[0] == 'B' ? "0" : b[0] == 'T' ? driver : "OK";
            ::sendto(fd_, answer, std::strlen(answer), 0, reinterpret_cast<sockaddr*>(&from), len);
        }
    }
    int fd_ = -1;
    bool ok_ = false;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

// Answers every question with yes so no prompt holds up the connection; errors go to stderr and
// log text is dropped.
struct TBenchHost : vcom::IVcomHost {
    void ErrorMessages(const QString& text) override {
        std::fprintf(stderr, "error: %s\n", qPrintable(text));
    }
    bool AskYesNo(const QString&) override { return true; }
    void Log(const QString&) override {}
};

// Runs f on a worker thread while the main thread keeps the event loop going.
template <typename F> TResult OffLoop(F f) {
    TResult r;
    std::atomic<bool> done{false};
    // r and done are captured by reference, and joining before the return makes the worker's
    // result visible to the caller.
    std::thread t([&] {
        r = f();
        done = true;
    });
    // Waits up to 600000 ms, which is ten minutes. The main thread stays in WaitUntil during the
    // measurement instead of blocking in a read.
    WaitUntil([&] { return done.load(); }, 600000);
    t.join();
    return r;
}

// Takes the upper middle value for an even count: {1, 2, 3, 4} gives 3.
double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication qapp(argc, argv);
    int rounds = 3;
    size_t mib = 32;
    int pings = 2000;
    // Options come in pairs, and unknown names are ignored.
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string k = argv[i];
        if (k == "--rounds")
            rounds = std::atoi(argv[i + 1]);
        else if (k == "--mib")
            mib = static_cast<size_t>(std::atoi(argv[i + 1]));
        else if (k == "--pings")
            pings = std::atoi(argv[i + 1]);
    }
    const size_t bytes = mib * 1024 * 1024;
    QTemporaryDir dir;
    // The UDP device is running before the port is opened or any connection is made.
    TUdpDevice udp;
    if (!udp.Ok()) {
        std::fprintf(stderr, "cannot bind %s:25400\n", kDevice);
        return 1;
    }
    TBenchHost host;
    vcom::TVcomSettings s;
    s.folder = dir.path();
    // Sets NODELAY on channel 1 to match the device side's TCP_NODELAY and socat's nodelay option.
    s.channel[0].TCPNODELAY = true;
    vcom::TVcomLan lan(host, s);
    lan.VClient.IP = QString::fromLatin1(kDevice);
    // One port stays open for all rounds; each round only connects and disconnects TCP.
    if (!lan.VP_OpenPort1(QStringLiteral("COM9")))
        return 1;

    std::vector<double> ours[4], socat[4];
    for (int round = 0; round < rounds; ++round) {
        // Our path.
        uint16_t port = 0;
        const int lis = Listen(port);
        lan.VClient.COM[0].TCPPort = QString::number(port);
        int conn = -1;
        // accept runs on another thread because TCP_Connect1 and the wait after it need the main
        // thread.
        std::thread acc([&] { conn = Accept(lis); });
        lan.TCP_Connect1();
        WaitUntil([&] { return lan.TCP_ConnectionOK1(); }, 5000);
        acc.join();
        // The pty path that the application side opens for channel 1.
        const QString link = lan.PortLink(1);
        TResult r = OffLoop([&] {
            const int app = OpenApp(link);
            TDevice dev(conn, true);
            const TResult m = Measure(app, dev, bytes, pings);
            ::close(app);
            return m;
        });
        // Disconnects and waits for the connection to report down before the device socket is
        // closed, with a short Delay added in between.
        lan.TCP_DisConnect1();
        WaitUntil([&] { return !lan.TCP_ConnectionOK1(); }, 5000);
        Delay(100);
        ::close(conn);
        ::close(lis);
        ours[0].push_back(r.upMBs);
        ours[1].push_back(r.downMBs);
        ours[2].push_back(r.rttP50);
        ours[3].push_back(r.rttP99);

        // socat between a pty and TCP.
        const int lis2 = Listen(port);
        const QString slink = dir.filePath(QStringLiteral("socat-pty"));
        QProcess socatProc;
        // socat creates a raw pty without echo, links it at slink, and connects to the new
        // listener with nodelay, so both paths use the same socket options.
        socatProc.start(QStringLiteral("/usr/bin/socat"),
                        {QStringLiteral("PTY,link=%1,raw,echo=0").arg(slink),
                         QStringLiteral("TCP:%1:%2,nodelay").arg(QString::fromLatin1(kDevice)).arg(port)});
        // Blocks until socat connects. The link may appear later, hence the wait before it is
        // opened.
        const int conn2 = Accept(lis2);
        WaitUntil([&] { return QFile::exists(slink); }, 5000);
        r = OffLoop([&] {
            const int app = OpenApp(slink);
            TDevice dev(conn2, false);
            const TResult m = Measure(app, dev, bytes, pings);
            ::close(app);
            return m;
        });
        // socat is stopped before the device socket is closed.
        socatProc.terminate();
        socatProc.waitForFinished(3000);
        ::close(conn2);
        ::close(lis2);
        socat[0].push_back(r.upMBs);
        socat[1].push_back(r.downMBs);
        socat[2].push_back(r.rttP50);
        socat[3].push_back(r.rttP99);
        std::printf("round %d: vcom %.1f/%.1f MB/s %.0f us, socat %.1f/%.1f MB/s %.0f us\n", round + 1,
                    ours[0].back(), ours[1].back(), ours[2].back(), socat[0].back(), socat[1].back(),
                    socat[2].back());
        std::fflush(stdout);
    }
    const char* names[4] = {"app -> device MB/s", "device -> app MB/s", "round trip p50 us",
                            "round trip p99 us"};
    std::printf("\n%-22s %10s %10s %8s\n", "median", "vcom", "socat", "ratio");
    for (int i = 0; i < 4; ++i) {
        const double a = Median(ours[i]);
        const double b = Median(socat[i]);
        // The ratio is vcom divided by socat. Above 1, the first two rows mean more throughput,
        // but the last two mean a slower round trip. A socat median of 0 prints 0.
        std::printf("%-22s %10.1f %10.1f %8.2f\n", names[i], a, b, b > 0 ? a / b : 0.0);
    }
    // Closes the port that was opened before the rounds.
    lan.VP_Clean_up1();
    return 0;
}
