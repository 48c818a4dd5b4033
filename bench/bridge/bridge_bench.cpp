// Frames per second, one-frame latency and CPU per frame of the layer-2 bridge,
// side by side with the kernel's VXLAN tunnel and a minimal libpcap relay, all
// between the same two network namespaces. Run as root:
//     build/bin/bridge_bench [--quick]
// See README.md in this folder for the set-up and how to read the numbers.
#include "bench/bridge/pcap_relay.h"
#include "bench/bridge/traffic.h"
#include "service/bridge/l2ovl3.h"
#include "tests/bridge/net_harness.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <sched.h>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace bridgetest;
using namespace bench;

namespace {

// Namespace A (the workstation) is the one the program runs in; B is the far side.
constexpr char kVethA[] = "10.90.0.1";
// The far namespace's veth address. The bridge's partner, the relay's peer and the VXLAN remote
// all use it, on ports 7801, 7802 and 4789.
constexpr char kVethB[] = "10.90.0.2";
constexpr char kBridgeTapAddr[] = "10.91.0.1";
// One TAP per path under test, so each path's frames are written to and read from a device of its
// own.
constexpr char kBridgeTap[] = "tapb";
constexpr char kPcapTap[] = "tapp";
constexpr char kVxlanTap[] = "tapv";

// B's name is derived from A's: A plus "-b". main relies on the same rule to delete B afterwards.
QString farNamespace(const QString& ns) {
    return ns + QStringLiteral("-b");
}

// Builds the test network, given A's name. It creates B and a veth pair with MTU 1600, which
// leaves room for a 1500-byte frame plus 14 + 8 + 8 + 20 bytes of Ethernet, VXLAN, UDP and IP
// headers. It then adds the bridge and relay TAPs, and a kernel bridge that joins the VXLAN TAP to
// a VXLAN tunnel with VNI 42 towards B.
bool setUp(const QString& a) {
    const QString b = farNamespace(a);
    // B must exist before the veth peer can be moved into it.
    if (Ip({"netns", "add", b}) != 0)
        return false;
    // Order matters here. The route needs vb addressed and up. Each TAP and vx0 must exist before
    // being given br0 as master.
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
    // The first step that returns non-zero ends the set-up with false. Steps already done are not
    // undone here.
    for (const QStringList& s : steps)
        if (Ip(s) != 0)
            return false;
    // IPv6 is disabled in both namespaces. The exit status is not checked, so this never stops the
    // run.
    for (const QString& ns : {a, b})
        RunProgram({"/usr/sbin/ip", "netns", "exec", ns, "/usr/sbin/sysctl", "-q", "-w",
                    "net.ipv6.conf.all.disable_ipv6=1", "net.ipv6.conf.default.disable_ipv6=1"});
    return true;
}

// The port is given in host order and converted. The inet_pton result is not checked, and every
// caller shown passes one of the address constants.
sockaddr_in address(const char* ip, std::uint16_t port) {
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(port);
    ::inet_pton(AF_INET, ip, &sa.sin_addr);
    return sa;
}

// Runs make() with this thread in namespace ns, then returns to the own one.
template <typename T> T inNamespace(const QString& ns, const std::function<T()>& make) {
    // setns acts on the calling thread only. Sockets created by make() therefore belong to ns,
    // while the thread returns to A afterwards.
    const int self = ::open("/proc/self/ns/net", O_RDONLY | O_CLOEXEC);
    const int other = ::open(qPrintable(QStringLiteral("/run/netns/") + ns), O_RDONLY | O_CLOEXEC);
    // Entering ns is required: without B's sockets no path can be measured, so failure ends the
    // process.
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

// Four endpoints per path, because the two directions use different ends. VXLAN frames leave
// through vxlanSink on port 4789 but enter through vxlanGen, which sends to A's port 4789.
struct PathUnderTest {
    const char* name;
    Source tapIn; // TAP -> UDP: frames written here...
    Sink udpOut;  // ...arrive here
    Source udpIn; // UDP -> TAP: datagrams sent here...
    Sink tapOut;  // ...arrive here
    // contenders() uses this to give UDP -> TAP frames the 8-byte VXLAN header.
    bool vxlan;   // datagrams carry a VXLAN header
};

// Index s picks from kSizes and index d picks from kDirections. Direction 0 is TAP -> UDP
// everywhere.
const int kSizes[2] = {64, 1500};
const char* kDirections[2] = {"TAP -> UDP", "UDP -> TAP"};

// Builds one contender per path, in the order of paths, so cs[k] and its result belong to
// paths[k]. UDP -> TAP frames carry the VXLAN header only where the path expects it.
std::vector<Contender> contenders(const std::vector<PathUnderTest>& paths, int direction, int size) {
    std::vector<Contender> cs;
    for (const PathUnderTest& p : paths) {
        if (direction == 0)
            cs.push_back({p.tapIn, p.udpOut, MakeFrame(size, false, 0x0B)});
        else
            cs.push_back({p.udpIn, p.tapOut, MakeFrame(size, p.vxlan, 0xB1)});
    }
    return cs;
}

// --sweep: the loss at a few fixed rates instead of the search.
void sweep(const std::vector<PathUnderTest>& paths) {
    // 2 sizes by 2 directions by 5 rates gives 20 points. At each point every path runs a 0.5 s
    // trial in turn.
    for (int s = 0; s < 2; ++s)
        for (int d = 0; d < 2; ++d)
            for (const double rate : {20e3, 50e3, 100e3, 200e3, 400e3}) {
                std::vector<Contender> cs = contenders(paths, d, kSizes[s]);
                for (std::size_t k = 0; k < cs.size(); ++k) {
                    const TrialResult r = RunTrial(cs[k].src, cs[k].sink, cs[k].frame, rate, 0.5);
                    // Loss in percent: 10,000 sent and 9,950 received print 0.50%.
                    std::printf(
                        "  %-14s %4d B %-10s offered %7.0f fps: sent %7llu received %7llu (%.2f%% lost)\n",
                        paths[k].name, kSizes[s], kDirections[d], r.rate(),
                        static_cast<unsigned long long>(r.sent), static_cast<unsigned long long>(r.received),
                        100.0 * (1.0 - static_cast<double>(r.received) / static_cast<double>(r.sent)));
                    // The flush shows each line at once, even when stdout is a pipe.
                    std::fflush(stdout);
                }
            }
}

// Upper median: sorted {1, 2, 3, 4} gives 3, and an empty set gives 0. v is taken by value, so the
// caller's order is kept.
double median(std::vector<double> v) {
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// Rounds of: the latency, then the no-drop rate of each path per direction and
// size; the table shows medians over the rounds, ratios per round first.
void compare(const std::vector<PathUnderTest>& paths, bool quick, int rounds) {
    // Quick mode runs 6 bisection steps of 0.25 s per path, direction and size instead of 10 of
    // 0.5 s.
    const int steps = quick ? 6 : 10;
    const double seconds = quick ? 0.25 : 0.5;
    const std::size_t n = paths.size();
    // [direction][size][path] -> per round
    std::vector<double> pdr[2][2][8], ratio[2][2][8], p50[2][8], p99[2][8];
    for (int r = 0; r < rounds; ++r) {
        // Latency first: right after the full-rate trials the forwarding threads
        // have used more than their share of the CPU, and on a busy machine the
        // scheduler makes them wait for a while - that would be measured too.
        if (r > 0)
            std::this_thread::sleep_for(std::chrono::seconds(2));
        // Latency uses 64-byte frames only, per direction, with 500 or 2000 samples.
        for (int d = 0; d < 2; ++d) {
            std::vector<Contender> cs = contenders(paths, d, 64);
            const std::vector<Latency> lat = MeasureLatencies(cs, quick ? 500 : 2000);
            for (std::size_t k = 0; k < n; ++k) {
                p50[d][k].push_back(lat[k].p50us);
                p99[d][k].push_back(lat[k].p99us);
            }
        }
        for (int d = 0; d < 2; ++d)
            for (int s = 0; s < 2; ++s) {
                std::vector<Contender> cs = contenders(paths, d, kSizes[s]);
                // Searches between 2,000 and 1.5 million frames/s and writes the rate found into
                // each cs[k].result.
                FindNoDropRates(cs, 2000, 1.5e6, steps, seconds);
                for (std::size_t k = 0; k < n; ++k) {
                    pdr[d][s][k].push_back(cs[k].result);
                    // The ratio is taken to cs[0], which is VXLAN in runBenchmark's order. A zero
                    // VXLAN result gives a ratio of 0.
                    ratio[d][s][k].push_back(cs[0].result > 0 ? cs[k].result / cs[0].result : 0);
                }
            }
        // ratio[..][n - 1] belongs to the last path, the bridge, so each round's line shows bridge
        // over VXLAN.
        std::printf("  round %d of %d: bridge/VXLAN", r + 1, rounds);
        for (int d = 0; d < 2; ++d)
            for (int s = 0; s < 2; ++s)
                std::printf("  %s %dB %.2fx", d == 0 ? "TAP->UDP" : "UDP->TAP", kSizes[s],
                            ratio[d][s][n - 1].back());
        std::printf("\n");
        std::fflush(stdout);
    }

    std::printf(
        "\nNo-drop rate (frames/s, at most 0.1%% lost) and its ratio to VXLAN, medians of %d rounds\n",
        rounds);
    std::printf("%-14s %-11s %15s %15s\n", "path", "direction", "64 B", "1500 B");
    for (std::size_t k = 0; k < n; ++k)
        for (int d = 0; d < 2; ++d)
            std::printf("%-14s %-11s %9.0f %4.2fx %9.0f %4.2fx\n", paths[k].name, kDirections[d],
                        median(pdr[d][0][k]), median(ratio[d][0][k]), median(pdr[d][1][k]),
                        median(ratio[d][1][k]));
    std::printf("\nOne 64-byte frame, one way (us): median / p99, and the median added over VXLAN\n");
    // Added latency is the path's median minus VXLAN's, at index 0, so VXLAN's own rows show +0.0.
    for (std::size_t k = 0; k < n; ++k)
        for (int d = 0; d < 2; ++d)
            std::printf("%-14s %-11s %7.1f / %7.1f  %+7.1f\n", paths[k].name, kDirections[d],
                        median(p50[d][k]), median(p99[d][k]), median(p50[d][k]) - median(p50[d][0]));
}

// Passes B's veth address and port 7801, where the partner socket in B is bound. Callers treat 101
// as started.
int startBridge(TForm_L2ovL3& bridge) {
    return bridge.StartTAPAdapter(QString::fromLatin1(kVethB), QStringLiteral("7801"),
                                  QString::fromLatin1(kVethB), 0, QString(), false);
}

// A's name comes from DVT_NETNS, and B's name follows from it by farNamespace.
int runBenchmark(bool quick, bool sweepOnly, bool kernelFilter, int rounds) {
    const QString a = QString::fromLocal8Bit(std::getenv("DVT_NETNS"));
    const QString b = farNamespace(a);

    TapDevice bridgeTap(kBridgeTap), pcapTap(kPcapTap), vxlanTap(kVxlanTap);
    // All three TAPs must open before any socket is made.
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
    // The relay's own end, in A, on the same port as relayPeer.
    UdpSocket relaySocket(kVethA, 7802);
    for (const auto* s : {partner.get(), relayPeer.get(), vxlanSink.get(), vxlanGen.get(), &relaySocket})
        if (!s->IsOpen()) {
            std::fprintf(stderr, "cannot open the UDP sockets\n");
            return 1;
        }

    // The order is fixed. VXLAN comes first because compare divides by it, and the bridge comes
    // last because each round prints it. VXLAN's UDP ends have prefix 8, so tags are found behind
    // its header.
    const std::vector<PathUnderTest> paths = {
        {"vxlan (kernel)",
         {vxlanTap.Fd(), false, {}, 0},
         {vxlanSink->Fd(), true, 8},
         {vxlanGen->Fd(), true, address(kVethA, 4789), 8},
         {vxlanTap.Fd(), false, 0},
         true},
        {"pcap relay",
         {pcapTap.Fd(), false, {}, 0},
         {relayPeer->Fd(), true, 0},
         {relayPeer->Fd(), true, address(kVethA, 7802), 0},
         {pcapTap.Fd(), false, 0},
         false},
        {"bridge",
         {bridgeTap.Fd(), false, {}, 0},
         {partner->Fd(), true, 0},
         {partner->Fd(), true, address(kBridgeTapAddr, 7801), 0},
         {bridgeTap.Fd(), false, 0},
         false},
    };

    PcapRelay pcapRelay;
    std::string error;
    // The relay captures on its TAP and sends to relayPeer in B through relaySocket.
    if (!pcapRelay.Start(kPcapTap, relaySocket.Fd(), address(kVethB, 7802), error)) {
        std::fprintf(stderr, "pcap relay: %s\n", error.c_str());
        return 1;
    }
    TForm_L2ovL3 bridge;
    bridge.Init();
    bridge.SetKernelFilter(kernelFilter);
    // Any code other than 101 is printed together with the bridge's last capture error.
    if (const int rc = startBridge(bridge); rc != 101) {
        std::fprintf(stderr, "bridge start: %d %s\n", rc, qPrintable(bridge.LastCaptureError()));
        return 1;
    }
    std::printf("Measuring (the three paths take turns, trial by trial)...\n");
    if (sweepOnly)
        sweep(paths);
    else
        compare(paths, quick, rounds);
    // From here on the relay stays stopped. The bridge is restarted for each CPU measurement
    // below.
    bridge.Stop();
    pcapRelay.Stop();
    if (sweepOnly)
        return 0;

    // CPU per frame the bridge dismisses (another EtherType at a fixed rate),
    // beyond what the system spends on the frame anyway (bridge stopped).
    const double rate = 100000, seconds = quick ? 0.5 : 1.0;
    const double frames = rate * seconds;
    // paths[2] is the bridge. Frames enter at its TAP.
    const Source in = paths[2].tapIn;
    // The EtherType differs from MakeFrame's default, so these are frames the bridge dismisses.
    const Frame other = MakeFrame(64, false, 0x0C, 0x88B5);
    // Taken with the bridge stopped, this is the base that each figure below is reduced by.
    const double base = CpuWhileOffering(in, other, rate, seconds);
    std::printf(
        "\nCPU per frame at %.0f frames/s (64 B), beyond the system's own %.2f us with the bridge stopped:\n",
        rate, base / frames * 1e6);
    // The bridge is restarted with the filter on, then off. Each run is compared to the same base.
    for (const bool filter : {true, false}) {
        bridge.SetKernelFilter(filter);
        if (startBridge(bridge) != 101)
            return 1;
        const double cpu = CpuWhileOffering(in, other, rate, seconds);
        bridge.Stop();
        std::printf("  dismissed (EtherType 0x88B5), kernel filter %-3s %6.3f us\n", filter ? "on" : "off",
                    (cpu - base) / frames * 1e6);
    }
    bridge.SetKernelFilter(true);
    if (startBridge(bridge) != 101)
        return 1;
    // Frames with the default EtherType, which the bridge forwards, so the figure includes the UDP
    // send.
    const double fwd = CpuWhileOffering(in, MakeFrame(64, false, 0x0B), rate, seconds);
    bridge.Stop();
    std::printf("  forwarded TAP -> UDP (PROFINET)              %6.3f us (incl. the kernel's UDP send)\n",
                (fwd - base) / frames * 1e6);
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    bool quick = false, sweepOnly = false, kernelFilter = true;
    // A rounds value of 0, which is also what atoi gives for non-numbers, falls back at the end to
    // 1 in quick mode and 3 otherwise.
    int rounds = 0;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--rounds") == 0 && i + 1 < argc)
            rounds = std::atoi(argv[++i]);
        quick = quick || std::strcmp(argv[i], "--quick") == 0;
        sweepOnly = sweepOnly || std::strcmp(argv[i], "--sweep") == 0;
        // kernelFilter stays true unless --no-kernel-filter appears.
        kernelFilter = kernelFilter && std::strcmp(argv[i], "--no-kernel-filter") != 0;
    }
    if (::geteuid() != 0) {
        std::fprintf(stderr, "bridge_bench needs root (network namespaces, TAP devices, capture)\n");
        return 2;
    }
    // When not yet in its own namespace, the program hands the run to RunInsideOwnNamespace with
    // setUp as its set-up, then deletes B afterwards. B's name is rebuilt from this process's pid
    // and must match the one A was given. No result gives exit code 1.
    if (!InsideOwnNamespace()) {
        const auto rc = RunInsideOwnNamespace("bridgebench", argc, argv, setUp);
        Ip({"netns", "del", farNamespace(QStringLiteral("dvt-bridgebench-%1").arg(::getpid()))});
        return rc.value_or(1);
    }
    return runBenchmark(quick, sweepOnly, kernelFilter, rounds > 0 ? rounds : quick ? 1 : 3);
}
