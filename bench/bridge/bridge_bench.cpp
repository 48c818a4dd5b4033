// Frames per second, one-frame latency and CPU per frame of the layer-2 bridge,
// side by side with the kernel's VXLAN tunnel and a minimal libpcap relay, all
// between the same two network namespaces. Run as root:
//     build/bin/bridge_bench [--quick]
// See README.md in this folder for the set-up and how to read the numbers.
#include "l2ovl3.h"
#include "net_harness.h"
#include "pcap_relay.h"
#include "traffic.h"

#include <arpa/inet.h>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <sched.h>
#include <string>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

using namespace bridgetest;
using namespace bench;

namespace {

// Namespace A (the workstation) is the one the program runs in; B is the far side.
constexpr char kVethA[] = "10.90.0.1";
constexpr char kVethB[] = "10.90.0.2";
constexpr char kBridgeTapAddr[] = "10.91.0.1";
constexpr char kBridgeTap[] = "tapb";
constexpr char kPcapTap[] = "tapp";
constexpr char kVxlanTap[] = "tapv";

QString farNamespace(const QString& ns) {
    return ns + QStringLiteral("-b");
}

bool setUp(const QString& a) {
    const QString b = farNamespace(a);
    if (Ip({"netns", "add", b}) != 0)
        return false;
    const QList<QStringList> steps = {
        {"-n", a, "link", "set", "lo", "up"},
        {"-n", b, "link", "set", "lo", "up"},
        {"-n", a, "link", "add", "va", "mtu", "1600", "type", "veth", "peer", "name", "vb", "mtu", "1600",
         "netns", b},
        {"-n", a, "addr", "add", "10.90.0.1/24", "dev", "va"},
        {"-n", b, "addr", "add", "10.90.0.2/24", "dev", "vb"},
        {"-n", a, "link", "set", "va", "up"},
        {"-n", b, "link", "set", "vb", "up"},
        {"-n", b, "route", "add", "10.91.0.0/24", "via", kVethA},
        // The bridge's TAP adapter.
        {"-n", a, "tuntap", "add", "mode", "tap", "name", kBridgeTap},
        {"-n", a, "link", "set", kBridgeTap, "alias", "Bench TAP Adapter"},
        {"-n", a, "addr", "add", "10.91.0.1/24", "dev", kBridgeTap},
        {"-n", a, "link", "set", kBridgeTap, "up"},
        // The libpcap relay's TAP.
        {"-n", a, "tuntap", "add", "mode", "tap", "name", kPcapTap},
        {"-n", a, "link", "set", kPcapTap, "up"},
        // VXLAN: the TAP and the tunnel on one kernel bridge.
        {"-n", a, "tuntap", "add", "mode", "tap", "name", kVxlanTap},
        {"-n", a, "link", "add", "vx0", "type", "vxlan", "id", "42", "dstport", "4789", "local", kVethA,
         "remote", kVethB, "dev", "va"},
        {"-n", a, "link", "add", "br0", "type", "bridge"},
        {"-n", a, "link", "set", kVxlanTap, "master", "br0"},
        {"-n", a, "link", "set", "vx0", "master", "br0"},
        {"-n", a, "link", "set", kVxlanTap, "up"},
        {"-n", a, "link", "set", "vx0", "up"},
        {"-n", a, "link", "set", "br0", "up"},
    };
    for (const QStringList& s : steps)
        if (Ip(s) != 0)
            return false;
    for (const QString& ns : {a, b})
        RunProgram({"/usr/sbin/ip", "netns", "exec", ns, "/usr/sbin/sysctl", "-q", "-w",
                    "net.ipv6.conf.all.disable_ipv6=1", "net.ipv6.conf.default.disable_ipv6=1"});
    return true;
}

sockaddr_in address(const char* ip, std::uint16_t port) {
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(port);
    ::inet_pton(AF_INET, ip, &sa.sin_addr);
    return sa;
}

// Runs make() with this thread in namespace ns, then returns to the own one.
template <typename T> T inNamespace(const QString& ns, const std::function<T()>& make) {
    const int self = ::open("/proc/self/ns/net", O_RDONLY | O_CLOEXEC);
    const int other = ::open(qPrintable(QStringLiteral("/run/netns/") + ns), O_RDONLY | O_CLOEXEC);
    if (other < 0 || ::setns(other, CLONE_NEWNET) != 0) {
        std::fprintf(stderr, "cannot enter %s\n", qPrintable(ns));
        std::exit(1);
    }
    T value = make();
    ::setns(self, CLONE_NEWNET);
    ::close(self);
    ::close(other);
    return value;
}

struct PathUnderTest {
    const char* name;
    Source tapIn; // TAP -> UDP: frames written here...
    Sink udpOut;  // ...arrive here
    Source udpIn; // UDP -> TAP: datagrams sent here...
    Sink tapOut;  // ...arrive here
    Source dismissIn;
};

struct Figures {
    double pdr[2][2] = {}; // [direction][size]
    Latency lat[2];        // [direction], 64-byte frames
};

const int kSizes[2] = {64, 1500};
const char* kDirections[2] = {"TAP -> UDP", "UDP -> TAP"};

bool g_sweep = false;

// --sweep: the loss at a few fixed rates instead of the search.
void sweep(const PathUnderTest& p, bool vxlan) {
    for (int s = 0; s < 2; ++s)
        for (int d = 0; d < 2; ++d)
            for (const double rate : {20e3, 50e3, 100e3, 200e3, 400e3}) {
                const TrialResult r =
                    d == 0 ? RunTrial(p.tapIn, p.udpOut, MakeFrame(kSizes[s], false, 0x0B), rate, 0.5)
                           : RunTrial(p.udpIn, p.tapOut, MakeFrame(kSizes[s], vxlan, 0xB1), rate, 0.5);
                std::printf(
                    "  %-14s %4d B %-10s offered %7.0f fps: sent %7llu received %7llu (%.2f%% lost)\n",
                    p.name, kSizes[s], kDirections[d], r.rate(), static_cast<unsigned long long>(r.sent),
                    static_cast<unsigned long long>(r.received),
                    100.0 * (1.0 - static_cast<double>(r.received) / static_cast<double>(r.sent)));
                std::fflush(stdout);
            }
}

Figures measure(const PathUnderTest& p, bool vxlan, bool quick) {
    if (g_sweep) {
        sweep(p, vxlan);
        return {};
    }
    Figures f;
    const int steps = quick ? 5 : 9;
    const double seconds = quick ? 0.25 : 0.5;
    for (int s = 0; s < 2; ++s) {
        f.pdr[0][s] =
            FindNoDropRate(p.tapIn, p.udpOut, MakeFrame(kSizes[s], false, 0x0B), 1.2e6, steps, seconds);
        f.pdr[1][s] =
            FindNoDropRate(p.udpIn, p.tapOut, MakeFrame(kSizes[s], vxlan, 0xB1), 1.2e6, steps, seconds);
        std::printf("  %-12s %4d B: TAP->UDP %8.0f fps, UDP->TAP %8.0f fps\n", p.name, kSizes[s], f.pdr[0][s],
                    f.pdr[1][s]);
        std::fflush(stdout);
    }
    const int samples = quick ? 500 : 2000;
    f.lat[0] = MeasureLatency(p.tapIn, p.udpOut, MakeFrame(64, false, 0x0B), samples);
    f.lat[1] = MeasureLatency(p.udpIn, p.tapOut, MakeFrame(64, vxlan, 0xB1), samples);
    return f;
}

void report(const std::vector<std::pair<const char*, Figures>>& all) {
    const Figures& vx = all.front().second;
    std::printf("\nNo-drop rate (frames/s, <= 0.1%% loss) and ratio to VXLAN\n");
    std::printf("%-14s %-11s %12s %12s\n", "path", "direction", "64 B", "1500 B");
    for (const auto& [name, f] : all)
        for (int d = 0; d < 2; ++d)
            std::printf("%-14s %-11s %8.0f %4.2fx %8.0f %4.2fx\n", name, kDirections[d], f.pdr[d][0],
                        vx.pdr[d][0] > 0 ? f.pdr[d][0] / vx.pdr[d][0] : 0, f.pdr[d][1],
                        vx.pdr[d][1] > 0 ? f.pdr[d][1] / vx.pdr[d][1] : 0);
    std::printf("\nOne 64-byte frame, one way (us): median / p99, and median added over VXLAN\n");
    for (const auto& [name, f] : all)
        for (int d = 0; d < 2; ++d)
            std::printf("%-14s %-11s %7.1f / %7.1f  +%6.1f  (lost %d)\n", name, kDirections[d],
                        f.lat[d].p50us, f.lat[d].p99us, f.lat[d].p50us - vx.lat[d].p50us, f.lat[d].lost);
}

int runBenchmark(bool quick) {
    const QString a = QString::fromLocal8Bit(std::getenv("DVT_NETNS"));
    const QString b = farNamespace(a);

    TapDevice bridgeTap(kBridgeTap), pcapTap(kPcapTap), vxlanTap(kVxlanTap);
    if (!bridgeTap.IsOpen() || !pcapTap.IsOpen() || !vxlanTap.IsOpen()) {
        std::fprintf(stderr, "cannot open the TAP devices\n");
        return 1;
    }
    // Far side sockets (namespace B).
    auto partner =
        inNamespace<std::shared_ptr<UdpSocket>>(b, [] { return std::make_shared<UdpSocket>(kVethB, 7801); });
    auto relayPeer =
        inNamespace<std::shared_ptr<UdpSocket>>(b, [] { return std::make_shared<UdpSocket>(kVethB, 7802); });
    auto vxlanSink =
        inNamespace<std::shared_ptr<UdpSocket>>(b, [] { return std::make_shared<UdpSocket>(kVethB, 4789); });
    auto vxlanGen =
        inNamespace<std::shared_ptr<UdpSocket>>(b, [] { return std::make_shared<UdpSocket>(kVethB, 0); });
    UdpSocket relaySocket(kVethA, 7802);
    for (const auto* s : {partner.get(), relayPeer.get(), vxlanSink.get(), vxlanGen.get(), &relaySocket})
        if (!s->IsOpen()) {
            std::fprintf(stderr, "cannot open the UDP sockets\n");
            return 1;
        }

    const PathUnderTest vxlan{"vxlan (kernel)",           {vxlanTap.Fd(), false, {}, 0},
                              {vxlanSink->Fd(), true, 8}, {vxlanGen->Fd(), true, address(kVethA, 4789), 8},
                              {vxlanTap.Fd(), false, 0},  {}};
    const PathUnderTest relay{"pcap relay",
                              {pcapTap.Fd(), false, {}, 0},
                              {relayPeer->Fd(), true, 0},
                              {relayPeer->Fd(), true, address(kVethA, 7802), 0},
                              {pcapTap.Fd(), false, 0},
                              {}};
    const PathUnderTest ours{"bridge",
                             {bridgeTap.Fd(), false, {}, 0},
                             {partner->Fd(), true, 0},
                             {partner->Fd(), true, address(kBridgeTapAddr, 7801), 0},
                             {bridgeTap.Fd(), false, 0},
                             {bridgeTap.Fd(), false, {}, 0}};

    std::vector<std::pair<const char*, Figures>> all;
    std::printf("Measuring (2 directions x 2 frame sizes per path)...\n");
    all.emplace_back("vxlan", measure(vxlan, true, quick));

    PcapRelay pcapRelay;
    std::string error;
    if (!pcapRelay.Start(kPcapTap, relaySocket.Fd(), address(kVethB, 7802), error)) {
        std::fprintf(stderr, "pcap relay: %s\n", error.c_str());
        return 1;
    }
    all.emplace_back("pcap relay", measure(relay, false, quick));
    pcapRelay.Stop();

    TForm_L2ovL3 bridge;
    bridge.Init();
    const int rc = bridge.StartTAPAdapter(QString::fromLatin1(kVethB), QStringLiteral("7801"),
                                          QString::fromLatin1(kVethB), 0, QString(), false);
    if (rc != 101) {
        std::fprintf(stderr, "bridge start: %d %s\n", rc, qPrintable(bridge.LastCaptureError()));
        return 1;
    }
    all.emplace_back("bridge", measure(ours, false, quick));
    bridge.Stop();
    report(all);

    // CPU per frame the bridge dismisses (another EtherType at a fixed rate),
    // beyond what the system spends on the frame anyway (bridge stopped).
    const double rate = 100000, seconds = quick ? 0.5 : 1.0;
    const Frame other = MakeFrame(64, false, 0x0C, 0x88B5);
    const double frames = rate * seconds;
    const double base = CpuWhileOffering(ours.dismissIn, other, rate, seconds);
    std::printf(
        "\nCPU per dismissed frame (64 B, EtherType 0x88B5, %.0f fps), beyond the system's own %.2f us:\n",
        rate, base / frames * 1e6);
    for (const bool filter : {true, false}) {
        bridge.SetKernelFilter(filter);
        if (bridge.StartTAPAdapter(QString::fromLatin1(kVethB), QStringLiteral("7801"),
                                   QString::fromLatin1(kVethB), 0, QString(), false) != 101)
            return 1;
        const double cpu = CpuWhileOffering(ours.dismissIn, other, rate, seconds);
        bridge.Stop();
        std::printf("  kernel filter %-3s  %6.3f us per frame\n", filter ? "on" : "off",
                    (cpu - base) / frames * 1e6);
    }
    // And per forwarded frame, for comparison.
    bridge.SetKernelFilter(true);
    bridge.StartTAPAdapter(QString::fromLatin1(kVethB), QStringLiteral("7801"), QString::fromLatin1(kVethB),
                           0, QString(), false);
    const double fwd = CpuWhileOffering(ours.tapIn, MakeFrame(64, false, 0x0B), rate, seconds);
    bridge.Stop();
    std::printf("  a forwarded frame   %6.3f us per frame (TAP -> UDP, incl. the kernel's UDP send)\n",
                (fwd - base) / frames * 1e6);
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    bool quick = false;
    for (int i = 1; i < argc; ++i)
        quick = quick || std::strcmp(argv[i], "--quick") == 0,
        g_sweep = g_sweep || std::strcmp(argv[i], "--sweep") == 0;
    if (::geteuid() != 0) {
        std::fprintf(stderr, "bridge_bench needs root (network namespaces, TAP devices, capture)\n");
        return 2;
    }
    if (!InsideOwnNamespace()) {
        const auto rc = RunInsideOwnNamespace("bridgebench", argc, argv, setUp);
        Ip({"netns", "del", farNamespace(QStringLiteral("dvt-bridgebench-%1").arg(::getpid()))});
        return rc.value_or(1);
    }
    return runBenchmark(quick);
}
