// The forwarding decision, the adapter address arithmetic and the partner list.
#include "service/bridge/bridge_rules.h"
#include "tests/bridge/frames.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>

using namespace bridge;
using namespace bridgetest;

namespace {

TBridgeAddresses addresses() {
    TBridgeAddresses a;
    EXPECT_TRUE(ComputeAddresses(QStringLiteral("10.77.0.2"), QStringLiteral("255.255.255.0"),
                                 QStringLiteral("10.77.0.2"), a));
    return a;
}

// Each call overwrites the one static copy, so a TPacketInfo returned earlier must be used up
// before decode is called again.
TPacketInfo decode(const QByteArray& frame) {
    static QByteArray keep; // the info points into the frame
    keep = frame;
    TPacketInfo info;
    TDecodeSettings s;
    DecodeFrame(reinterpret_cast<const std::uint8_t*>(keep.constData()),
                static_cast<std::size_t>(keep.size()), keep.size(), s, info);
    return info;
}

TEST(AddressTest, DirectedAndLimitedBroadcast) {
    struct Case {
        const char *ip, *mask, *bcast, *direct, *limit;
    };
    const Case cases[] = {
        // No broadcast configured: the library reports the address itself.
        {"10.77.0.2", "255.255.255.0", "10.77.0.2", "10.77.0.255", "255.255.255.255"},
        {"10.77.0.2", "255.255.255.0", "0.0.0.0", "10.77.0.255", "255.255.255.255"},
        {"10.77.0.2", "255.255.255.0", "10.77.0.255", "10.77.0.255", "10.77.0.255"},
        {"172.16.4.9", "255.255.240.0", "", "172.16.15.255", "255.255.255.255"},
        {"192.168.1.7", "", "", "255.255.255.255", "255.255.255.255"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.ip);
        TBridgeAddresses a;
        ASSERT_TRUE(ComputeAddresses(QString::fromLatin1(c.ip), QString::fromLatin1(c.mask),
                                     QString::fromLatin1(c.bcast), a));
        EXPECT_EQ(a.AdapterIPText, QString::fromLatin1(c.ip));
        EXPECT_EQ(a.DirectBroadcastText, QString::fromLatin1(c.direct));
        EXPECT_EQ(a.LimitBroadcastText, QString::fromLatin1(c.limit));
        EXPECT_EQ(a.MulticastText, QStringLiteral("224.0.23.61"));
    }
}

// All-zero, empty and three-part dotted addresses must make ComputeAddresses return false.
TEST(AddressTest, NoUsableAddressIsRefused) {
    TBridgeAddresses a;
    EXPECT_FALSE(ComputeAddresses(QStringLiteral("0.0.0.0"), QStringLiteral("0.0.0.0"), QString(), a));
    EXPECT_FALSE(ComputeAddresses(QString(), QString(), QString(), a));
    EXPECT_FALSE(ComputeAddresses(QStringLiteral("10.1.2"), QStringLiteral("255.0.0.0"), QString(), a));
}

// routerPort stays 0 for every case that is not sent to the router.
struct ForwardCase {
    const char* name;
    QByteArray frame;
    TFrameClass cls;
    TForwardAction action;
    int routerPort = 0;
};

// gtest calls this to name a failing parameter, so failures show the case name and not a dump of
// the frame bytes.
void PrintTo(const ForwardCase& c, std::ostream* os) {
    *os << c.name;
}

const Mac kLocal = MacN(0x01);
const Mac kPartner = MacN(0xA0);
const Mac kUnknown = MacN(0x99);
const QByteArray kPayload("disc");

class ForwardTest : public ::testing::TestWithParam<ForwardCase> {};

// Only kPartner is learned, so unicast to kPartner counts as partner traffic and unicast to
// kUnknown does not.
TEST_P(ForwardTest, Decision) {
    const ForwardCase& c = GetParam();
    TPartnerList partners;
    partners.Add(kPartner);
    const TForwardDecision d = DecideFrame(decode(c.frame), addresses(), partners);
    // The enums are compared as ints so gtest can print them when they differ.
    EXPECT_EQ(static_cast<int>(d.Class), static_cast<int>(c.cls));
    EXPECT_EQ(static_cast<int>(d.Action), static_cast<int>(c.action));
    EXPECT_EQ(d.RouterPort, c.routerPort);
}

using C = TFrameClass;
using A = TForwardAction;

// Layer-2 types 8892, 88CC, 8100 and 000A go to the partner when sent to a group, broadcast or
// partner address, but never to an unknown unicast address or from the partner itself. ARP, IPv6
// and other types are dismissed. For UDP from the adapter, 27127 on the limited broadcast goes to
// the partner. 44818 on the limited broadcast goes to the router with RouterPort 44818, the
// destination port. 48899 directed and 40000 multicast use the source port instead (50003, 50004).
// Any other port, source or protocol is dismissed.
INSTANTIATE_TEST_SUITE_P(
    Frames, ForwardTest,
    ::testing::Values(
        ForwardCase{"ProfinetToGroup", EtherFrame(kProfinetGroup, kLocal, 0x8892, 60), C::Layer2,
                    A::ToPartner},
        ForwardCase{"LldpToGroup", EtherFrame(kLldpGroup, kLocal, 0x88CC, 60), C::Layer2, A::ToPartner},
        ForwardCase{"VlanToBroadcast", EtherFrame(kBroadcast, kLocal, 0x8100, 64), C::Layer2, A::ToPartner},
        ForwardCase{"Type000AToPartner", EtherFrame(kPartner, kLocal, 0x000A, 60), C::Layer2, A::ToPartner},
        ForwardCase{"ProfinetToUnknownUnicast", EtherFrame(kUnknown, kLocal, 0x8892, 60), C::Layer2,
                    A::NotForPartner},
        ForwardCase{"FromPartnerNeverBack", EtherFrame(kProfinetGroup, kPartner, 0x8892, 60), C::Layer2,
                    A::NotForPartner},
        ForwardCase{"FromPartnerToPartner", EtherFrame(kPartner, kPartner, 0x88CC, 60), C::Layer2,
                    A::NotForPartner},
        ForwardCase{"ArpBroadcast", EtherFrame(kBroadcast, kLocal, 0x0806, 60), C::Dismiss, A::None},
        ForwardCase{"Ipv6Multicast", EtherFrame(kProfinetGroup, kLocal, 0x86DD, 60), C::Dismiss, A::None},
        ForwardCase{"OtherTypeToPartner", EtherFrame(kPartner, kLocal, 0x88B5, 60), C::Dismiss, A::None},
        ForwardCase{"LimitedBroadcast27127",
                    UdpFrame(kBroadcast, kLocal, "10.77.0.2", "255.255.255.255", 50001, 27127, kPayload),
                    C::BctSchneiderLB, A::ToPartner},
        ForwardCase{"LimitedBroadcast44818",
                    UdpFrame(kBroadcast, kLocal, "10.77.0.2", "255.255.255.255", 50002, 44818, kPayload),
                    C::BctRockwell, A::ToRouter, 44818},
        ForwardCase{"DirectedBroadcast48899",
                    UdpFrame(kBroadcast, kLocal, "10.77.0.2", "10.77.0.255", 50003, 48899, kPayload), C::Bct,
                    A::ToRouter, 50003},
        ForwardCase{"Multicast40000",
                    UdpFrame(kBroadcast, kLocal, "10.77.0.2", "224.0.23.61", 50004, 40000, kPayload), C::Bct,
                    A::ToRouter, 50004},
        ForwardCase{"DirectedBroadcastWrongPort",
                    UdpFrame(kBroadcast, kLocal, "10.77.0.2", "10.77.0.255", 50003, 44818, kPayload),
                    C::Dismiss, A::None},
        ForwardCase{"LimitedBroadcast48899",
                    UdpFrame(kBroadcast, kLocal, "10.77.0.2", "255.255.255.255", 50003, 48899, kPayload),
                    C::Dismiss, A::None},
        ForwardCase{"BroadcastFromOtherSource",
                    UdpFrame(kBroadcast, kLocal, "10.77.0.9", "255.255.255.255", 50002, 44818, kPayload),
                    C::Dismiss, A::None},
        ForwardCase{"UnicastUdpFromAdapter",
                    UdpFrame(kUnknown, kLocal, "10.77.0.2", "10.77.0.5", 50002, 44818, kPayload), C::Dismiss,
                    A::None},
        ForwardCase{"TcpToBroadcastPort",
                    Ipv4Frame(kBroadcast, kLocal, "10.77.0.2", "255.255.255.255", 6, QByteArray(20, '\0')),
                    C::Dismiss, A::None}),
    [](const ::testing::TestParamInfo<ForwardCase>& p) { return std::string(p.param.name); });

TEST(ForwardTest, ReportedLimitedBroadcastAlsoCounts) {
    TBridgeAddresses a;
    ASSERT_TRUE(ComputeAddresses(QStringLiteral("10.77.0.2"), QStringLiteral("255.255.255.0"),
                                 QStringLiteral("10.77.0.255"), a));
    const TPartnerList none;
    for (const char* dst : {"10.77.0.255", "255.255.255.255"}) {
        SCOPED_TRACE(dst);
        const TForwardDecision d = DecideFrame(
            decode(UdpFrame(kBroadcast, kLocal, "10.77.0.2", dst, 50002, 44818, kPayload)), a, none);
        EXPECT_EQ(static_cast<int>(d.Class), static_cast<int>(C::BctRockwell));
    }
}

// MacN(n) renders as 02-00-5E-10-20-nn. Texts keeps learning order (3, 1, 2) and does not sort. A
// repeated address returns Known without being stored twice. Group and broadcast addresses return
// Group and are never stored.
TEST(PartnerListTest, LearningOrderWithoutDuplicatesOrGroups) {
    TPartnerList list;
    using R = TPartnerList::AddResult;
    EXPECT_EQ(list.Add(MacN(3)), R::Added);
    EXPECT_EQ(list.Add(MacN(1)), R::Added);
    EXPECT_EQ(list.Add(MacN(3)), R::Known);
    EXPECT_EQ(list.Add(kProfinetGroup), R::Group);
    EXPECT_EQ(list.Add(kLldpGroup), R::Group);
    EXPECT_EQ(list.Add(kBroadcast), R::Group);
    EXPECT_EQ(list.Add(MacN(2)), R::Added);
    EXPECT_EQ(list.Texts(),
              QStringList({QStringLiteral("02-00-5E-10-20-03"), QStringLiteral("02-00-5E-10-20-01"),
                           QStringLiteral("02-00-5E-10-20-02")}));
    EXPECT_TRUE(list.Contains(MacN(1)));
    EXPECT_FALSE(list.Contains(kProfinetGroup));
    list.Clear();
    EXPECT_EQ(list.Size(), 0u);
    EXPECT_FALSE(list.Contains(MacN(1)));
}

// Distinct locally administered addresses 02-00-00-xx-yy-zz are built from the low three bytes of
// i, filling the list exactly. One more address is refused with Full and the size does not grow.
TEST(PartnerListTest, BoundedSize) {
    TPartnerList list;
    for (std::size_t i = 0; i < TPartnerList::kMaxEntries; ++i) {
        const Mac m{0x02,
                    0,
                    0,
                    static_cast<std::uint8_t>(i >> 16),
                    static_cast<std::uint8_t>(i >> 8),
                    static_cast<std::uint8_t>(i)};
        ASSERT_EQ(list.Add(m), TPartnerList::AddResult::Added);
    }
    EXPECT_EQ(list.Add(MacN(0xEE, 0x06)), TPartnerList::AddResult::Full);
    EXPECT_EQ(list.Size(), TPartnerList::kMaxEntries);
}

} // namespace
