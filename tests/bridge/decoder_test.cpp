// The per-frame decoder: lengths and offsets taken from untrusted headers must
// never lead outside the captured bytes, and the fields follow the headers.
#include "service/bridge/packet_info.h"
#include "tests/bridge/frames.h"

#include <arpa/inet.h>
#include <functional>
#include <gtest/gtest.h>
#include <vector>

using namespace bridge;
using namespace bridgetest;

namespace {

// Feeds hand-built Ethernet frames to DecodeFrame and compares its verdict and the TPacketInfo
// port, length and payload fields with the values each case expects. A case builds its frame and
// may do three other things: cut the captured bytes short, fake the wire length, or adjust
// TDecodeSettings. The test copies exactly the captured bytes into their own buffer, so
// AddressSanitizer catches any read past them. Skip verdicts stop the check early. For every other
// verdict the payload view must lie inside that buffer.
const Mac kDst = MacN(0x01);
const Mac kSrc = MacN(0x02);

// One table row. The defaults describe an Event with no ports and no payload, so a case names only
// what differs, and extra checks fields the shared part does not.
struct DecodeCase {
    const char* name;
    std::function<QByteArray()> frame;
    int capLen = -1;  // bytes handed to the decoder; -1: the whole frame
    int wireLen = -1; // -1: the frame's size
    std::function<void(TDecodeSettings&)> settings = [](TDecodeSettings&) {};
    // Event is the default, so the malformed-header cases expect an Event with every transport
    // field zero. Examples: 0x44 gives a 16-byte header, 0x4F claims 60 header bytes with only 24
    // captured, and 0x65 gives version 6.
    TFrameVerdict verdict = TFrameVerdict::Event;
    int portSrc = 0;
    int portDest = 0;
    // The payload length the headers claim, e.g. 1486 (1500 − 14) in NonIpCaptureCutShort, against
    // 54 viewable bytes (68 − 14).
    int dataLen = 0;
    // The bytes actually viewable. In TotalLengthBeyondCapture the 542-byte frame is cut to 100,
    // so 500 bytes are claimed but only 100 − 42 = 58 are viewable.
    int dataBufSize = 0;
    std::function<void(const TPacketInfo&)> extra = [](const TPacketInfo&) {};
};

// Lets gtest print a failing case by its name instead of as raw struct bytes.
void PrintTo(const DecodeCase& c, std::ostream* os) {
    *os << c.name;
}

QByteArray udp(const QByteArray& payload, const char* src = "10.1.0.2", const char* dst = "10.1.0.255") {
    return UdpFrame(kDst, kSrc, src, dst, 50000, 44818, payload);
}

// Takes the frame by value, so the caller's copy stays untouched. The offset counts from the frame
// start, so 14 is the IPv4 version/header-length byte.
QByteArray patched(QByteArray f, int at, std::uint8_t value) {
    f[at] = static_cast<char>(value);
    return f;
}

// Byte 12's high nibble is the data offset in 32-bit words (0x50 means 20 bytes), and only the low
// byte of flags reaches byte 13. TcpFlagsAndPayload expects 0x5018, bytes 12 and 13 read as one
// value. Offsets 0x20 (8 bytes) and 0xF0 (60 bytes, past the 25 TCP bytes) still yield ports but
// no payload.
QByteArray tcp(std::uint8_t doffByte, std::uint16_t flags, const QByteArray& payload) {
    QByteArray t(20, '\0');
    put16(t, 0, 1234);
    put16(t, 2, 80);
    t[12] = static_cast<char>(doffByte);
    t[13] = static_cast<char>(flags & 0xff);
    return Ipv4Frame(kDst, kSrc, "10.1.0.2", "10.1.0.3", 6, t + payload);
}

class DecodeTest : public ::testing::TestWithParam<DecodeCase> {};

TEST_P(DecodeTest, FieldsFollowHeadersWithinCapturedBytes) {
    const DecodeCase& c = GetParam();
    const QByteArray f = c.frame();
    // Copy into an exactly sized buffer so AddressSanitizer sees any overread.
    const std::size_t cap =
        c.capLen < 0 ? static_cast<std::size_t>(f.size()) : static_cast<std::size_t>(c.capLen);
    // capLen must not exceed the frame size, since the copy takes that many bytes from f.
    std::vector<std::uint8_t> bytes(f.begin(), f.begin() + static_cast<qsizetype>(cap));
    TDecodeSettings s;
    // Set before the case's settings hook runs, so a case can override it. OwnMacSetsSendFlag
    // sends from this address.
    s.OwnMac = MacN(0x77);
    c.settings(s);
    TPacketInfo info;
    // The wire length is passed apart from the captured size; ZeroWireLength sets it to 0.
    const std::int64_t wire = c.wireLen < 0 ? f.size() : c.wireLen;
    const TFrameVerdict v = DecodeFrame(bytes.data(), bytes.size(), wire, s, info);
    // Compared as int so a mismatch prints numbers. ASSERT stops here because the fields of a
    // wrong verdict mean nothing.
    ASSERT_EQ(static_cast<int>(v), static_cast<int>(c.verdict));
    if (v == TFrameVerdict::Skip)
        return;
    EXPECT_EQ(info.PortSrc, c.portSrc);
    EXPECT_EQ(info.PortDest, c.portDest);
    EXPECT_EQ(info.DataLen, c.dataLen);
    EXPECT_EQ(static_cast<int>(info.DataBuf.size()), c.dataBufSize);
    // The view must point into bytes itself, not into f or any other buffer.
    if (!info.DataBuf.empty()) {
        EXPECT_GE(info.DataBuf.data(), bytes.data());
        EXPECT_LE(info.DataBuf.data() + info.DataBuf.size(), bytes.data() + bytes.size());
    }
    c.extra(info);
}

// Five bytes, so the UDP length field is 13 and the IPv4 total length is 33.
const QByteArray kHello("hello");

// Each instance is named after its case, so names must stay unique and use only letters, digits
// and underscores.
INSTANTIATE_TEST_SUITE_P(
    Frames, DecodeTest,
    ::testing::Values(
        DecodeCase{.name = "Runt13Bytes",
                   .frame = [] { return EtherFrame(kDst, kSrc, 0x8892, 14).left(13); },
                   .verdict = TFrameVerdict::Skip},
        DecodeCase{.name = "ZeroWireLength",
                   .frame = [] { return EtherFrame(kDst, kSrc, 0x8892, 60); },
                   .wireLen = 0,
                   .verdict = TFrameVerdict::Skip},
        DecodeCase{.name = "NonIp14BytesCountedNoEvent",
                   .frame = [] { return EtherFrame(kDst, kSrc, 0x8892, 14); },
                   .verdict = TFrameVerdict::Count},
        DecodeCase{.name = "NonIp15Bytes",
                   .frame = [] { return EtherFrame(kDst, kSrc, 0x8892, 15); },
                   .dataLen = 1,
                   .dataBufSize = 1,
                   .extra =
                       [](const TPacketInfo& i) {
                           // Read from header bytes 12–13 in network order. This 15-byte frame
                           // carries one payload byte (15 − 14).
                           EXPECT_EQ(i.EtherProto, 0x8892);
                           EXPECT_EQ(i.EtherDest, kDst);
                           EXPECT_EQ(i.EtherSrc, kSrc);
                           EXPECT_EQ(i.AddrSrc, 0u);
                       }},
        DecodeCase{.name = "NonIpCaptureCutShort",
                   .frame = [] { return EtherFrame(kDst, kSrc, 0x88CC, 1500); },
                   .capLen = 68,
                   .dataLen = 1486,
                   .dataBufSize = 54,
                   .extra = [](const TPacketInfo& i) { EXPECT_EQ(i.CapLen, 68u); }},
        DecodeCase{.name = "IgnoreNonIp",
                   .frame = [] { return EtherFrame(kDst, kSrc, 0x0806, 60); },
                   .settings = [](TDecodeSettings& s) { s.IgnoreNonIP = true; },
                   .verdict = TFrameVerdict::Skip},
        DecodeCase{.name = "UdpPayload",
                   .frame = [] { return udp(kHello); },
                   .portSrc = 50000,
                   .portDest = 44818,
                   .dataLen = 5,
                   .dataBufSize = 5,
                   .extra =
                       [](const TPacketInfo& i) {
                           EXPECT_EQ(i.ProtoType, 17);
                           // Addresses are kept in network order, hence ntohl before comparing
                           // with the host-order Ip().
                           EXPECT_EQ(ntohl(i.AddrSrc), Ip("10.1.0.2"));
                           EXPECT_EQ(ntohl(i.AddrDest), Ip("10.1.0.255"));
                           // The view starts right after the UDP header, at frame offset 42 (14 +
                           // 20 + 8).
                           EXPECT_EQ(QByteArray(reinterpret_cast<const char*>(i.DataBuf.data()), 5), kHello);
                       }},
        DecodeCase{.name = "UdpWithEthernetPadding",
                   .frame = [] { return udp(kHello) + QByteArray(13, '\0'); },
                   .portSrc = 50000,
                   .portDest = 44818,
                   .dataLen = 5,
                   .dataBufSize = 5},
        DecodeCase{.name = "TotalLengthBeyondCapture",
                   .frame = [] { return udp(QByteArray(500, 'x')); },
                   .capLen = 100,
                   .portSrc = 50000,
                   .portDest = 44818,
                   .dataLen = 500,
                   .dataBufSize = 58},
        DecodeCase{.name = "TotalLengthBeyondFrame",
                   .frame =
                       [] {
                           QByteArray f = udp(kHello);
                           // Offset 16 is the IPv4 total length (14 + 2). 1400 far exceeds the 33
                           // real bytes, yet the expected payload stays at the 5 bytes present.
                           put16(f, 16, 1400);
                           return f;
                       },
                   .portSrc = 50000,
                   .portDest = 44818,
                   .dataLen = 5,
                   .dataBufSize = 5},
        DecodeCase{.name = "TotalLengthBelowHeader",
                   .frame =
                       [] {
                           QByteArray f = udp(kHello);
                           // 10 is below the 20-byte IPv4 header, so no ports and no payload are
                           // expected.
                           put16(f, 16, 10);
                           return f;
                       }},
        DecodeCase{.name = "HeaderLengthBelowMinimum",
                   .frame = [] { return patched(udp(kHello), 14, 0x44); },
                   .extra = [](const TPacketInfo& i) { EXPECT_EQ(ntohl(i.AddrSrc), Ip("10.1.0.2")); }},
        DecodeCase{.name = "HeaderLengthBeyondCapture",
                   .frame = [] { return patched(udp(kHello), 14, 0x4F); },
                   .capLen = 14 + 24},
        DecodeCase{.name = "NotVersion4", .frame = [] { return patched(udp(kHello), 14, 0x65); }},
        DecodeCase{.name = "Ipv4HeaderCut",
                   .frame = [] { return udp(kHello); },
                   .capLen = 14 + 10,
                   .extra = [](const TPacketInfo& i) { EXPECT_EQ(i.AddrSrc, 0u); }},
        DecodeCase{.name = "UdpHeaderCut", .frame = [] { return udp(kHello); }, .capLen = 14 + 20 + 4},
        DecodeCase{.name = "UdpHeaderBeyondTotalLength",
                   .frame =
                       [] {
                           QByteArray f = udp(kHello);
                           // A total length of 24 leaves only 4 of the 8 UDP header bytes inside
                           // the packet, so no ports may be read even though the frame holds them.
                           put16(f, 16, 24);
                           return f;
                       }},
        DecodeCase{.name = "LaterFragmentHasNoPorts",
                   .frame =
                       [] {
                           QByteArray f = udp(kHello);
                           // Offset 20 holds IPv4 bytes 6–7, the flags and fragment offset. 0x0010
                           // means fragment offset 16 (× 8 = 128 bytes), so this is not a first
                           // fragment and carries no UDP header.
                           put16(f, 20, 0x0010);
                           return f;
                       }},
        DecodeCase{.name = "TcpFlagsAndPayload",
                   .frame = [] { return tcp(0x50, 0x18, kHello); },
                   .portSrc = 1234,
                   .portDest = 80,
                   .dataLen = 5,
                   .dataBufSize = 5,
                   .extra = [](const TPacketInfo& i) { EXPECT_EQ(i.TcpFlags, 0x5018); }},
        DecodeCase{.name = "TcpDataOffsetBelowMinimum",
                   .frame = [] { return tcp(0x20, 0x02, kHello); },
                   .portSrc = 1234,
                   .portDest = 80},
        DecodeCase{.name = "TcpDataOffsetBeyondPacket",
                   .frame = [] { return tcp(0xF0, 0x02, kHello); },
                   .portSrc = 1234,
                   .portDest = 80},
        DecodeCase{.name = "Icmp",
                   .frame =
                       [] {
                           // Protocol 1 is ICMP. The part starts with type 8 and code 0, and
                           // dataLen counts all 8 bytes, header included.
                           return Ipv4Frame(kDst, kSrc, "10.1.0.2", "10.1.0.3", 1,
                                            QByteArray("\x08\0abcdef", 8));
                       },
                   .dataLen = 8,
                   .dataBufSize = 8,
                   .extra = [](const TPacketInfo& i) { EXPECT_EQ(i.IcmpType, 8); }},
        DecodeCase{
            .name = "OtherProtocolNoPayload",
            .frame = [] { return Ipv4Frame(kDst, kSrc, "10.1.0.2", "10.1.0.3", 47, QByteArray(16, 'g')); }},
        DecodeCase{.name = "IgnoreDataKeepsLength",
                   .frame = [] { return udp(kHello); },
                   .settings = [](TDecodeSettings& s) { s.IgnoreData = true; },
                   .portSrc = 50000,
                   .portDest = 44818,
                   .dataLen = 5,
                   .dataBufSize = 0},
        DecodeCase{.name = "IgnoreLanBothInside",
                   .frame = [] { return udp(kHello, "10.1.0.2", "10.1.0.9"); },
                   .settings =
                       [](TDecodeSettings& s) {
                           s.IgnoreLAN = true;
                           s.Addr = htonl(Ip("10.1.0.1"));
                           s.AddrMask = htonl(Ip("255.255.255.0"));
                       },
                   .verdict = TFrameVerdict::Skip},
        DecodeCase{.name = "IgnoreLanDestinationZero",
                   .frame = [] { return udp(kHello, "192.168.5.5", "0.0.0.0"); },
                   .settings =
                       [](TDecodeSettings& s) {
                           s.IgnoreLAN = true;
                           s.Addr = htonl(Ip("10.1.0.1"));
                           s.AddrMask = htonl(Ip("255.255.255.0"));
                       },
                   .verdict = TFrameVerdict::Skip},
        DecodeCase{.name = "IgnoreLanOneOutside",
                   .frame = [] { return udp(kHello, "10.1.0.2", "10.2.0.9"); },
                   .settings =
                       [](TDecodeSettings& s) {
                           s.IgnoreLAN = true;
                           s.Addr = htonl(Ip("10.1.0.1"));
                           s.AddrMask = htonl(Ip("255.255.255.0"));
                       },
                   .portSrc = 50000,
                   .portDest = 44818,
                   .dataLen = 5,
                   .dataBufSize = 5},
        DecodeCase{.name = "IgnoreListedAddress",
                   .frame = [] { return udp(kHello); },
                   .settings =
                       [](TDecodeSettings& s) {
                           // Static because the settings keep only a pointer, which must outlive
                           // this lambda. The entry matches the frame's source address.
                           static const std::vector<std::uint32_t> list{htonl(Ip("10.1.0.2"))};
                           s.IgnoreList = &list;
                       },
                   .verdict = TFrameVerdict::Skip},
        DecodeCase{.name = "OwnMacSetsSendFlag",
                   .frame = [] { return EtherFrame(kDst, MacN(0x77), 0x8892, 60); },
                   .dataLen = 46,
                   .dataBufSize = 46,
                   .extra = [](const TPacketInfo& i) { EXPECT_TRUE(i.SendFlag); }}),
    [](const ::testing::TestParamInfo<DecodeCase>& p) { return std::string(p.param.name); });

} // namespace
