// The bridge on a real TAP adapter inside a network namespace of its own: frames
// written onto the TAP's wire, datagrams of a partner socket, and what each side
// receives. Runs as root; the binary re-executes itself inside the namespace.
#include "service/bridge/bridge_text.h"
#include "service/bridge/l2ovl3.h"
#include "service/bridge/monitor_pcap.h"
#include "tests/bridge/frames.h"
#include "tests/bridge/net_harness.h"
#include "tests/bridge/proc_counts.h"

#include <QFile>
#include <QTemporaryDir>
#include <arpa/inet.h>
#include <condition_variable>
#include <gtest/gtest.h>
#include <mutex>
#include <netinet/in.h>
#include <sys/socket.h>
#include <thread>
#include <vector>

using namespace bridgetest;

namespace {

// kLocal is the station on the TAP's wire, and the logs show it as 02-00-5E-10-20-01. kX, kY and
// kZ are stations behind the partner, which the bridge learns from frames it injects.
const Mac kLocal = MacN(0x01);
const Mac kX = MacN(0xA0);
const Mac kY = MacN(0xA1);
const Mac kZ = MacN(0xA2);
// The same port is passed as text to StartTAPAdapter and is the one taken by the squatter in
// RefusedStarts.
constexpr std::uint16_t kTunnelPort = 7801;

// A file that cannot be opened reads as empty, so the checks built on it just fail.
QString readText(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
}

// The traffic logs are written after sending: wait until a text shows up.
bool logShows(const QString& path, const QString& text) {
    // Polls every 2 ms for up to 3 s; the do-while checks at least once even when the deadline has
    // already passed.
    const auto deadline = Clock::now() + std::chrono::seconds(3);
    do {
        if (readText(path).contains(text))
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    } while (Clock::now() < deadline);
    return false;
}

// Each test gets a fresh temporary folder holding the data and L2 traffic logs, a bridge, the TAP
// device and the partner's UDP socket on the tunnel port.
class BridgeOnTap : public ::testing::Test {
protected:
    QTemporaryDir dir;
    QString dataLog, l2Log;
    TForm_L2ovL3 bridge;
    std::unique_ptr<TapDevice> tap;
    std::unique_ptr<UdpSocket> partner;
    int markerSeq = 0;

    // The logs are opened before Init and any start, so every start, refusal and traffic line of
    // the test lands in the files.
    void SetUp() override {
        if (!InsideOwnNamespace())
            GTEST_SKIP() << "needs root: runs inside a network namespace of its own";
        dataLog = dir.filePath(QStringLiteral("l2ovl3data.txt"));
        l2Log = dir.filePath(QStringLiteral("l2ovl3_l2.txt"));
        bridge.LogDOpen(dataLog);
        bridge.LogLOpen(l2Log);
        tap = std::make_unique<TapDevice>(kTapName);
        ASSERT_TRUE(tap->IsOpen());
        partner = std::make_unique<UdpSocket>(kPartnerAddress, kTunnelPort);
        ASSERT_TRUE(partner->IsOpen());
        ASSERT_TRUE(bridge.Init());
    }

    // Stop comes before the logs are closed, because a closed log writes nothing and the stop line
    // would be lost.
    void TearDown() override {
        bridge.Stop();
        bridge.LogDClose();
        bridge.LogLClose();
    }

    // Returns 101 on success; the tests show -254, -252, -154 and -151 for the refused cases.
    int start(bool logging = true) {
        return bridge.StartTAPAdapter(QString::fromLatin1(kPartnerAddress), QStringLiteral("7801"),
                                      QString::fromLatin1(kRouterAddress), 0, QString(), logging);
    }

    // A PROFINET frame to the group address with a unique payload; it is always
    // forwarded, so once the partner has it, every frame written before it has
    // been dealt with.
    QByteArray marker() {
        // Overwrites the start of the payload, just past the 14-byte Ethernet header, with a
        // running number so each marker differs from every frame and every other marker.
        QByteArray f = EtherFrame(kProfinetGroup, kLocal, 0x8892, 60);
        f.replace(14, 8, QByteArray::number(1000000 + ++markerSeq));
        return f;
    }

    // Writes the frames and a marker; returns what the partner received up to
    // and including the marker.
    QList<QByteArray> forwardedOf(const QList<QByteArray>& frames) {
        // Relies on the bridge forwarding in order: whatever arrives before the marker came from
        // the frames written ahead of it.
        for (const QByteArray& f : frames)
            EXPECT_TRUE(tap->Write(f));
        const QByteArray m = marker();
        EXPECT_TRUE(tap->Write(m));
        QList<QByteArray> got;
        while (auto d = partner->Receive()) {
            got.append(*d);
            if (*d == m)
                return got;
        }
        ADD_FAILURE() << "marker frame never reached the partner";
        return got;
    }

    bool isForwarded(const QByteArray& frame) {
        const QList<QByteArray> got = forwardedOf({frame});
        // Two datagrams means the frame and the marker; one means only the marker arrived.
        return got.size() == 2 && got.first() == frame;
    }

    // The partner sends a frame; returns it as injected onto the TAP's wire.
    std::optional<QByteArray> inject(const QByteArray& frame) {
        // The predicate picks the injected frame out of whatever else the TAP's wire carries.
        EXPECT_TRUE(partner->SendTo(frame, kTapAddress, kTunnelPort));
        return tap->Read([&](const QByteArray& f) { return f == frame; });
    }
};

// A second start while the monitor runs returns -254 and logs the refusal without disturbing the
// first. Stop writes "Capture Stopped" as the data log's last line.
TEST_F(BridgeOnTap, StartsOnTheTapAdapterAndLogsTheStart) {
    ASSERT_EQ(start(), 101) << bridge.LastCaptureError().toStdString();
    EXPECT_TRUE(bridge.MonLive());
    EXPECT_EQ(bridge.PartnerMACsCommaText(), QString());
    EXPECT_EQ(start(), -254);
    EXPECT_TRUE(bridge.Stop());
    EXPECT_FALSE(bridge.MonLive());
    const QString text = readText(dataLog);
    EXPECT_TRUE(
        text.contains(QStringLiteral("\r\nCapture Started - Dvt TAP Adapter on 10.77.0.2 Direct-Broadcast = "
                                     "10.77.0.255 Limited-Broadcast = 255.255.255.255, Multicast = "
                                     "224.0.23.61\r\n\r\nTime         Prot Plen  Source IP:Port         Dest "
                                     "IP:Port         Service      Dlen Packet Data\r\n\r\n")))
        << text.toStdString();
    EXPECT_TRUE(text.contains(QStringLiteral("Could not StartTAPAdapter, Monitor is still running\r\n")));
    EXPECT_TRUE(text.endsWith(QStringLiteral("\r\nCapture Stopped\r\n")));
}

// Both the smallest and the largest Ethernet frame sizes are used. "Len =46" in the L2 line is the
// 60-byte frame minus its 14-byte header.
TEST_F(BridgeOnTap, ProfinetToGroupAddressIsForwardedWithNoPartnerKnown) {
    ASSERT_EQ(start(), 101);
    for (const int len : {60, 1514}) {
        const QByteArray f = EtherFrame(kProfinetGroup, kLocal, 0x8892, len);
        EXPECT_TRUE(isForwarded(f)) << len;
    }
    EXPECT_TRUE(isForwarded(EtherFrame(kLldpGroup, kLocal, 0x88CC, 60)));
    EXPECT_TRUE(isForwarded(EtherFrame(kBroadcast, kLocal, 0x000A, 60)));
    EXPECT_TRUE(logShows(
        l2Log, QStringLiteral("L3 < L2: 02-00-5E-10-20-01 > 01-0E-CF-00-00-00 Proto = 8892 Len =46\r\n")));
}

// Unicast frames to a MAC the bridge has not learned stay on the wire, whatever their EtherType,
// and the data log names both addresses.
TEST_F(BridgeOnTap, UnicastToUnknownMacIsNotForwarded) {
    ASSERT_EQ(start(), 101);
    EXPECT_FALSE(isForwarded(EtherFrame(MacN(0x99), kLocal, 0x8892, 60)));
    EXPECT_FALSE(isForwarded(EtherFrame(MacN(0x99), kLocal, 0x88CC, 60)));
    EXPECT_TRUE(logShows(
        dataLog,
        QStringLiteral("Is not for UDP Partner, Scr:02-00-5E-10-20-01 and Dest:02-00-5E-10-20-99\r\n")));
}

// One injected frame from X makes X a partner station. After that, unicast frames to X are
// forwarded, VLAN-tagged ones included, while frames whose source is X are never sent back to the
// partner.
TEST_F(BridgeOnTap, LearnedPartnerGetsItsFramesAndNeverItsOwnBack) {
    ASSERT_EQ(start(), 101);
    const QByteArray fromX = EtherFrame(kLocal, kX, 0x8892, 60);
    ASSERT_TRUE(inject(fromX).has_value());
    EXPECT_EQ(bridge.PartnerMACsCommaText(), QStringLiteral("02-00-5E-10-20-A0"));

    EXPECT_TRUE(isForwarded(EtherFrame(kX, kLocal, 0x8892, 60)));
    EXPECT_TRUE(isForwarded(EtherFrame(kX, kLocal, 0x8100, 64)));
    // Frames from X, as if they came back from the wire, stay here.
    EXPECT_FALSE(isForwarded(EtherFrame(kProfinetGroup, kX, 0x8892, 60)));
    EXPECT_FALSE(isForwarded(EtherFrame(kX, kX, 0x88CC, 60)));
    // A multicast frame from X injected by the bridge is not sent back either.
    ASSERT_TRUE(inject(EtherFrame(kProfinetGroup, kX, 0x8892, 60)).has_value());
    // Only the marker arrives, so the injected multicast frame was not sent back.
    EXPECT_EQ(forwardedOf({}).size(), 1);
    EXPECT_TRUE(logShows(
        l2Log, QStringLiteral("L3 > L2: 02-00-5E-10-20-01 < 02-00-5E-10-20-A0 Proto = 8892 Len =44\r\n")));
}

// Runs once with the kernel filter on and once with it off; both must give the same result.
class NeverForwarded : public BridgeOnTap, public ::testing::WithParamInterface<bool> {};

TEST_P(NeverForwarded, ArpAndOrdinaryIpv4) {
    bridge.SetKernelFilter(GetParam());
    ASSERT_EQ(start(), 101);
    // ARP, IPv6 to the PROFINET group, a limited broadcast from an address other than the TAP's,
    // unicast to an unknown MAC, and a directed broadcast to port 27127. Each of these is dropped,
    // although nearby variants in BroadcastForwarding are forwarded.
    const QList<QByteArray> frames = {
        EtherFrame(kBroadcast, kLocal, 0x0806, 60),
        EtherFrame(kProfinetGroup, kLocal, 0x86DD, 60),
        UdpFrame(kBroadcast, kLocal, "10.77.0.9", "255.255.255.255", 50002, 44818, "x"),
        UdpFrame(MacN(0x55), kLocal, kTapAddress, "10.77.0.5", 50002, 44818, "x"),
        UdpFrame(kBroadcast, kLocal, kTapAddress, "10.77.0.255", 50002, 27127, "x"),
    };
    EXPECT_EQ(forwardedOf(frames).size(), 1);
}

INSTANTIATE_TEST_SUITE_P(KernelFilter, NeverForwarded, ::testing::Values(true, false),
                         [](const ::testing::TestParamInfo<bool>& p) { return p.param ? "On" : "Off"; });

struct BroadcastCase {
    const char* name;
    const char* dst;
    std::uint16_t sport;
    std::uint16_t dport;
    // When targetPort is the tunnel port, the partner socket itself is the receiver.
    const char* target; // where the whole frame must arrive
    std::uint16_t targetPort;
    const char* l2Line;
};

// Lets gtest print the case by its name in failure messages instead of dumping its bytes.
void PrintTo(const BroadcastCase& c, std::ostream* os) {
    *os << c.name;
}

class BroadcastForwarding : public BridgeOnTap, public ::testing::WithParamInterface<BroadcastCase> {};

TEST_P(BroadcastForwarding, WholeFrameGoesToItsTarget) {
    const BroadcastCase& c = GetParam();
    ASSERT_EQ(start(), 101);
    std::unique_ptr<UdpSocket> target;
    UdpSocket* receiver = partner.get();
    if (c.targetPort != kTunnelPort) {
        target = std::make_unique<UdpSocket>(c.target, c.targetPort);
        ASSERT_TRUE(target->IsOpen());
        receiver = target.get();
    }
    // Sent by this host's own stack from the adapter's address, so the frame
    // leaves through the TAP as an engineering tool's telegram would.
    UdpSocket tool(kTapAddress, c.sport, true, kTapName);
    ASSERT_TRUE(tool.IsOpen());
    if (QByteArray(c.dst).startsWith("224.")) {
        in_addr ifaddr{};
        ::inet_pton(AF_INET, kTapAddress, &ifaddr);
        ::setsockopt(tool.Fd(), IPPROTO_IP, IP_MULTICAST_IF, &ifaddr, sizeof ifaddr);
    }
    const QByteArray payload("discover-0123456789");
    ASSERT_TRUE(tool.SendTo(payload, c.dst, c.dport));
    // The expected size is 14 + 20 + 8 + 19 = 61 bytes. Bytes 26 and 30 are the IPv4 source and
    // destination addresses, which sit 12 and 16 bytes into the IP header after the Ethernet
    // header.
    const auto got = receiver->Receive();
    ASSERT_TRUE(got.has_value());
    // The datagram is the whole Ethernet frame: header, IPv4, UDP, payload.
    ASSERT_EQ(got->size(), 14 + 20 + 8 + payload.size());
    EXPECT_EQ(got->mid(12, 2), QByteArray("\x08\x00", 2));
    in_addr src{}, dst{};
    std::memcpy(&src, got->constData() + 26, 4);
    std::memcpy(&dst, got->constData() + 30, 4);
    EXPECT_STREQ(inet_ntoa(src), kTapAddress);
    EXPECT_STREQ(inet_ntoa(dst), c.dst);
    EXPECT_EQ(got->right(payload.size()), payload);
    // "Len =19" in each case's L2 line is the payload length. The data log closes the entry with a
    // row of 71 stars and a blank line.
    EXPECT_TRUE(logShows(l2Log, QString::fromLatin1(c.l2Line))) << readText(l2Log).toStdString();
    const QString stars = QString(71, QLatin1Char('*'));
    EXPECT_TRUE(logShows(dataLog, stars + QStringLiteral("\r\n\r\n")));
    EXPECT_TRUE(readText(dataLog).contains(QStringLiteral("%1:%2").arg(QLatin1String(c.dst)).arg(c.dport)));
}

// Rockwell broadcasts go to the router on 44818, SchneiderLB ones to the partner on the tunnel
// port, and directed and multicast telegrams to the router on the sender's source port.
INSTANTIATE_TEST_SUITE_P(
    Cases, BroadcastForwarding,
    ::testing::Values(BroadcastCase{"Rockwell", "255.255.255.255", 50002, 44818, kRouterAddress, 44818,
                                    "L3 < BCT-Rockwell: 10.77.0.2 > 255.255.255.255 Proto = IP Len =19\r\n"},
                      BroadcastCase{
                          "SchneiderLB", "255.255.255.255", 50001, 27127, kPartnerAddress, kTunnelPort,
                          "L3 < BCT-SchneiderLB: 10.77.0.2 > 255.255.255.255 Proto = IP Len =19\r\n"},
                      BroadcastCase{"Directed", "10.77.0.255", 50003, 48899, kRouterAddress, 50003,
                                    "L3 < BCT: 10.77.0.2 > 10.77.0.255 Proto = IP Len =19\r\n"},
                      BroadcastCase{"Multicast", "224.0.23.61", 50004, 40000, kRouterAddress, 50004,
                                    "L3 < BCT: 10.77.0.2 > 224.0.23.61 Proto = IP Len =19\r\n"}),
    [](const ::testing::TestParamInfo<BroadcastCase>& p) { return std::string(p.param.name); });

TEST_F(BridgeOnTap, PartnerMacsInLearningOrderGroupSourcesInjectedNotLearned) {
    ASSERT_EQ(start(), 101);
    // The frame length 60 + last MAC byte (220 for kX) makes each frame distinct, so inject's
    // equality test finds the right one. The expected list holds each station once, in first-seen
    // order, and leaves out group and broadcast sources.
    for (const Mac& src : {kX, kY, kX, kProfinetGroup, kBroadcast, kZ, kY}) {
        const QByteArray f = EtherFrame(kLocal, src, 0x8892, 60 + src[5]);
        ASSERT_TRUE(inject(f).has_value()) << bridge::MacText(src).toStdString();
    }
    EXPECT_EQ(bridge.PartnerMACsCommaText(),
              QStringLiteral("02-00-5E-10-20-A0,02-00-5E-10-20-A1,02-00-5E-10-20-A2"));
    // Stop keeps the list; the next start clears it.
    bridge.Stop();
    EXPECT_EQ(bridge.PartnerMACsCommaText(),
              QStringLiteral("02-00-5E-10-20-A0,02-00-5E-10-20-A1,02-00-5E-10-20-A2"));
    ASSERT_EQ(start(), 101);
    EXPECT_EQ(bridge.PartnerMACsCommaText(), QString());
}

// The datagrams are a 5000-byte frame over the 4096-byte limit, 13 bytes (shorter than an Ethernet
// header), and a well-formed frame from an address that is not the partner. None is injected, so
// the first 0x8892 frame on the wire is the good one and only X gets learned.
TEST_F(BridgeOnTap, BadDatagramsAreDroppedAndLogged) {
    ASSERT_EQ(start(), 101);
    QByteArray big = EtherFrame(kLocal, kY, 0x8892, 5000);
    EXPECT_TRUE(partner->SendTo(big, kTapAddress, kTunnelPort));
    EXPECT_TRUE(partner->SendTo(QByteArray(13, '\x02'), kTapAddress, kTunnelPort));
    UdpSocket stranger(kRouterAddress, 0);
    EXPECT_TRUE(stranger.SendTo(EtherFrame(kLocal, kZ, 0x8892, 60), kTapAddress, kTunnelPort));
    // A good one afterwards arrives, and it is the first thing injected.
    const QByteArray good = EtherFrame(kLocal, kX, 0x8892, 60);
    EXPECT_TRUE(partner->SendTo(good, kTapAddress, kTunnelPort));
    const auto first =
        tap->Read([](const QByteArray& f) { return f.mid(12, 2) == QByteArray("\x88\x92", 2); });
    ASSERT_TRUE(first.has_value());
    EXPECT_EQ(*first, good);
    EXPECT_EQ(bridge.PartnerMACsCommaText(), QStringLiteral("02-00-5E-10-20-A0"));
    const QString text = readText(l2Log);
    EXPECT_TRUE(
        text.contains(QStringLiteral("L3 > L2: dropped datagram of 5000 bytes from 10.78.0.2:7801, longer "
                                     "than 4096 bytes\r\n")))
        << text.toStdString();
    EXPECT_TRUE(text.contains(QStringLiteral("L3 > L2: dropped datagram of 13 bytes from 10.78.0.2:7801")));
    EXPECT_TRUE(text.contains(QStringLiteral("L3 > L2: rejected datagram of 60 bytes from 10.78.0.1:")));
}

// With logging off, the Bridge-flavour logs still get their open and close markers, so each file
// holds exactly those two lines.
TEST_F(BridgeOnTap, LoggingOffWritesNoTrafficLines) {
    ASSERT_EQ(start(false), 101);
    EXPECT_TRUE(isForwarded(EtherFrame(kProfinetGroup, kLocal, 0x8892, 60)));
    ASSERT_TRUE(inject(EtherFrame(kLocal, kX, 0x8892, 60)).has_value());
    bridge.Stop();
    bridge.LogDClose();
    bridge.LogLClose();
    for (const QString& log : {dataLog, l2Log}) {
        const QStringList lines = readText(log).split(QStringLiteral("\r\n"), Qt::SkipEmptyParts);
        ASSERT_EQ(lines.size(), 2) << log.toStdString();
        EXPECT_TRUE(lines[0].endsWith(QStringLiteral(": Geöffnet")));
        EXPECT_TRUE(lines[1].endsWith(QStringLiteral(": Beendet")));
    }
}

// The baseline is taken after one full cycle, so only growth across repeated cycles counts. The
// ten cycles alternate logging on and off.
TEST_F(BridgeOnTap, StartStopCyclesLeaveNoThreadsOrDescriptors) {
    ASSERT_EQ(start(), 101);
    bridge.Stop();
    const int fds = OpenFdCount();
    const int threads = ThreadCount();
    for (int i = 0; i < 10; ++i) {
        ASSERT_EQ(start(i % 2 == 0), 101) << i;
        EXPECT_TRUE(isForwarded(EtherFrame(kProfinetGroup, kLocal, 0x8892, 60)));
        ASSERT_TRUE(inject(EtherFrame(kLocal, kX, 0x8892, 60)).has_value());
        EXPECT_TRUE(bridge.Stop());
        EXPECT_FALSE(bridge.MonLive());
    }
    EXPECT_EQ(OpenFdCount(), fds);
    EXPECT_EQ(ThreadCount(), threads);
}

// Taking the link down and up must not end the capture; forwarding and injection both still work
// afterwards.
TEST_F(BridgeOnTap, CaptureGoesOnAfterTheAdapterWasDown) {
    ASSERT_EQ(start(), 101);
    EXPECT_TRUE(isForwarded(EtherFrame(kProfinetGroup, kLocal, 0x8892, 60)));
    ASSERT_EQ(Ip({"link", "set", kTapName, "down"}), 0);
    ASSERT_EQ(Ip({"link", "set", kTapName, "up"}), 0);
    EXPECT_TRUE(bridge.MonLive());
    EXPECT_TRUE(isForwarded(EtherFrame(kProfinetGroup, kLocal, 0x8892, 60)));
    ASSERT_TRUE(inject(EtherFrame(kLocal, kX, 0x8892, 60)).has_value());
}

// Each refusal restores what it changed, so the final start succeeding shows that no refused start
// leaves anything behind.
TEST_F(BridgeOnTap, RefusedStarts) {
    // The alias no longer matches: no TAP adapter (the veth's alias matches, but
    // it is no TAP interface).
    ASSERT_EQ(Ip({"link", "set", kTapName, "alias", "Something else"}), 0);
    EXPECT_EQ(start(), -252);
    const QString text = readText(dataLog);
    EXPECT_TRUE(text.contains(QStringLiteral("Could not find TAP Adapter. Here is what we have: ")));
    EXPECT_TRUE(text.contains(QStringLiteral("\"Something else\"")));
    EXPECT_TRUE(text.contains(QStringLiteral("\"Fake TAP Adapter\"")));
    ASSERT_EQ(Ip({"link", "set", kTapName, "alias", kTapAlias}), 0);

    // No IPv4 address on the adapter.
    ASSERT_EQ(Ip({"addr", "del", kTapPrefix, "dev", kTapName}), 0);
    EXPECT_EQ(start(), -154);
    EXPECT_TRUE(readText(dataLog).contains(QStringLiteral("Could not set IP/Mask for Adapter\r\n")));
    ASSERT_EQ(Ip({"addr", "add", kTapPrefix, "dev", kTapName}), 0);

    // Port 7801 on the adapter's address already taken: nothing keeps running.
    {
        UdpSocket squatter(kTapAddress, kTunnelPort);
        ASSERT_TRUE(squatter.IsOpen());
        const int threads = ThreadCount();
        // The thread count is unchanged after the failed bind, so nothing stays running.
        EXPECT_EQ(start(), -151);
        EXPECT_FALSE(bridge.MonLive());
        EXPECT_EQ(ThreadCount(), threads);
        EXPECT_TRUE(readText(dataLog).contains(QStringLiteral("Failed to Start Monitor - bind: ")));
    }
    // A partner address that is none.
    EXPECT_EQ(bridge.StartTAPAdapter(QStringLiteral("partner.example"), QStringLiteral("7801"),
                                     QString::fromLatin1(kRouterAddress), 0, QString(), true),
              -151);
    EXPECT_EQ(start(), 101);
}

// The capture component on its own: events, totals, injection, refusals.
TEST(MonitorOnTap, CapturesCountsInjectsAndRefuses) {
    if (!InsideOwnNamespace())
        GTEST_SKIP() << "needs root: runs inside a network namespace of its own";
    TapDevice wire(kTapName);
    ASSERT_TRUE(wire.IsOpen());
    bridge::TMonitorPcap m;
    ASSERT_TRUE(m.AdapterNameList().contains(QString::fromLatin1(kTapName)));
    const qsizetype idx = m.AdapterNameList().indexOf(QString::fromLatin1(kTapName));
    EXPECT_EQ(m.AdapterDescList().at(idx), QString::fromLatin1(kTapAlias));
    EXPECT_TRUE(m.PacketVersion().startsWith(QStringLiteral("libpcap version")));

    QStringList ip, mask, bcast;
    // Returns 1 and fills ten slots; the TAP's address comes first and unused slots read 0.0.0.0.
    // An unknown adapter returns 0 and sets LastError.
    EXPECT_EQ(m.GetIPAddresses(QString::fromLatin1(kTapName), ip, mask, bcast), 1);
    ASSERT_EQ(ip.size(), 10);
    EXPECT_EQ(ip[0], QString::fromLatin1(kTapAddress));
    EXPECT_EQ(mask[0], QStringLiteral("255.255.255.0"));
    EXPECT_EQ(ip[1], QStringLiteral("0.0.0.0"));
    EXPECT_EQ(m.GetIPAddresses(QStringLiteral("nosuchif0"), ip, mask, bcast), 0);
    EXPECT_FALSE(m.LastError().isEmpty());

    std::mutex mutex;
    std::condition_variable cv;
    std::vector<std::pair<std::uint16_t, int>> events; // EtherType, DataLen
    m.MonAdapter = QString::fromLatin1(kTapName);
    m.IgnoreNonIP = false;
    // The lock and condition variable are there because the callback may run on another thread
    // than the test.
    m.OnPacketEvent = [&](const bridge::TPacketInfo& info) {
        std::lock_guard lock(mutex);
        events.emplace_back(info.EtherProto, info.DataLen);
        cv.notify_all();
    };
    m.StartMonitor();
    ASSERT_TRUE(m.Connected()) << m.LastError().toStdString();
    m.StartMonitor();
    EXPECT_EQ(m.LastError(), QStringLiteral("PCap Driver Already Running"));

    ASSERT_TRUE(wire.Write(EtherFrame(kProfinetGroup, kLocal, 0x8892, 60)));
    // Counted in the totals but yields no event, so only two events are awaited. The DataLen
    // values are the frame lengths minus 14: 60 gives 46 and 100 gives 86.
    ASSERT_TRUE(wire.Write(EtherFrame(kProfinetGroup, kLocal, 0x8892, 14))); // counted, no event
    ASSERT_TRUE(wire.Write(EtherFrame(kLldpGroup, kLocal, 0x88CC, 100)));
    {
        std::unique_lock lock(mutex);
        ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(3), [&] { return events.size() >= 2; }));
        EXPECT_EQ(events[0], std::make_pair(std::uint16_t(0x8892), 46));
        EXPECT_EQ(events[1], std::make_pair(std::uint16_t(0x88CC), 86));
    }
    EXPECT_EQ(m.TotRecvPackets(), 3u);
    EXPECT_EQ(m.TotRecvBytes(), 60u + 14u + 100u);

    const QByteArray out = EtherFrame(kLocal, kX, 0x8892, 60);
    EXPECT_EQ(
        m.SendData(reinterpret_cast<const std::uint8_t*>(out.constData()), static_cast<int>(out.size())), 1);
    EXPECT_EQ(wire.Read([&](const QByteArray& f) { return f == out; }), out);
    m.StopMonitor();
    EXPECT_FALSE(m.Connected());
    EXPECT_EQ(
        m.SendData(reinterpret_cast<const std::uint8_t*>(out.constData()), static_cast<int>(out.size())), 0);

    m.MonAdapter = QStringLiteral("nosuchif0");
    m.StartMonitor();
    EXPECT_FALSE(m.Connected());
    EXPECT_TRUE(m.LastError().startsWith(QStringLiteral("Cannot Open Adapter \"nosuchif0\"")))
        << m.LastError().toStdString();
}

} // namespace

int main(int argc, char** argv) {
    // A value from RunInsideOwnNamespace is the exit code to return at once; without one, this
    // process goes on to run the tests.
    if (const auto rc = RunInsideOwnNamespace("bridge", argc, argv, SetUpBridgeNamespace))
        return *rc;
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
