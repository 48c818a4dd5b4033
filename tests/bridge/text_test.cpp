// The traffic log texts: exact formats other tools and people read.
#include "service/bridge/bridge_text.h"
#include "tests/bridge/frames.h"

#include <QDateTime>
#include <gtest/gtest.h>

using namespace bridge;
using namespace bridgetest;

namespace {

// Only 0800, 0806 and 86DD get names. Every other type is printed as four upper-case hex digits
// with zero padding, for example 000A and 0000.
TEST(BridgeTextTest, MacAndEtherTypeNames) {
    EXPECT_EQ(MacText(TMacAddr{0x01, 0x0e, 0xcf, 0x00, 0xab, 0x09}), QStringLiteral("01-0E-CF-00-AB-09"));
    const std::pair<std::uint16_t, const char*> names[] = {
        {0x0800, "IP"},   {0x0806, "ARP"},  {0x86DD, "IPV6"}, {0x8892, "8892"},
        {0x88CC, "88CC"}, {0x8100, "8100"}, {0x000A, "000A"}, {0x0000, "0000"},
    };
    for (const auto& [type, name] : names)
        EXPECT_EQ(EtherTypeName(type), QString::fromLatin1(name)) << type;
}

// A known port on either side names the service, in either direction (44818 as source or
// destination). Without one, each case here prints the smaller of the two ports in angle brackets,
// for example 512 rather than 27127.
TEST(BridgeTextTest, ServiceNames) {
    struct Case {
        int src, dst;
        const char* name;
    };
    const Case cases[] = {
        {50002, 44818, "ethernet-ip-2"}, {50004, 40000, "safetynetp"}, {68, 67, "bootpc"},
        {50003, 48899, "<48899>"},       {512, 27127, "<512>"},        {50001, 27127, "<27127>"},
        {44818, 50002, "ethernet-ip-2"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ServiceName(c.src, c.dst), QString::fromLatin1(c.name)) << c.src << " " << c.dst;
}

// An empty list gives an empty string. Plain items are joined by bare commas. An item containing a
// space, quote or comma is wrapped in quotes, with inner quotes doubled.
TEST(BridgeTextTest, CommaTextQuotesLikeTheClassLibrary) {
    EXPECT_EQ(CommaText({}), QString());
    EXPECT_EQ(CommaText({QStringLiteral("02-00-00-00-00-01"), QStringLiteral("02-00-00-00-00-02")}),
              QStringLiteral("02-00-00-00-00-01,02-00-00-00-00-02"));
    EXPECT_EQ(
        CommaText({QStringLiteral("eth0"), QStringLiteral("Velnor TAP Adapter"), QStringLiteral("a\"b,c")}),
        QStringLiteral("eth0,\"Velnor TAP Adapter\",\"a\"\"b,c\""));
}

// The header starts and ends with CRLF. The sent and received lines print "Len =" with no blank
// before the number. The received line uses " < " where the sent line uses " > ".
TEST(BridgeTextTest, FixedLines) {
    EXPECT_EQ(AsteriskLine(), QString(71, QLatin1Char('*')));
    EXPECT_EQ(
        ColumnHeaderLine(),
        QStringLiteral("\r\nTime         Prot Plen  Source IP:Port         Dest IP:Port         Service      "
                       "Dlen Packet Data\r\n"));
    EXPECT_EQ(CaptureStartedLine(QStringLiteral("Velnor TAP Adapter"), QStringLiteral("10.8.0.6"),
                                 QStringLiteral("10.8.0.255"), QStringLiteral("255.255.255.255"),
                                 QStringLiteral("224.0.23.61")),
              QStringLiteral("Capture Started - Velnor TAP Adapter on 10.8.0.6 Direct-Broadcast = 10.8.0.255 "
                             "Limited-Broadcast = 255.255.255.255, Multicast = 224.0.23.61"));
    EXPECT_EQ(L2SentLine("L3 < L2: ", QStringLiteral("02-00-00-00-00-01"),
                         QStringLiteral("01-0E-CF-00-00-00"), QStringLiteral("8892"), 46),
              QStringLiteral("L3 < L2: 02-00-00-00-00-01 > 01-0E-CF-00-00-00 Proto = 8892 Len =46"));
    EXPECT_EQ(L2SentLine("L3 < BCT-Rockwell: ", QStringLiteral("10.8.0.6"), QStringLiteral("255.255.255.255"),
                         QStringLiteral("IP"), 4),
              QStringLiteral("L3 < BCT-Rockwell: 10.8.0.6 > 255.255.255.255 Proto = IP Len =4"));
    EXPECT_EQ(L2ReceivedLine(QStringLiteral("01-0E-CF-00-00-00"), QStringLiteral("02-00-00-00-00-0A"),
                             QStringLiteral("8892"), 44),
              QStringLiteral("L3 > L2: 01-0E-CF-00-00-00 < 02-00-00-00-00-0A Proto = 8892 Len =44"));
}

// The frame is kept as a member because the decoded info points into its bytes, so it must live as
// long as the test uses info.
struct LineFixture : ::testing::Test {
    QByteArray frame;
    TPacketInfo info;
    QString time;

    void decode(const QByteArray& f) {
        frame = f;
        TDecodeSettings s;
        ASSERT_EQ(DecodeFrame(reinterpret_cast<const std::uint8_t*>(frame.constData()),
                              static_cast<std::size_t>(frame.size()), frame.size(), s, info),
                  TFrameVerdict::Event);
        // The time is built in local time, so the expected clock text 09:53:10:042 holds in any
        // time zone the test runs in. Milliseconds follow a colon as three digits.
        const QDateTime at(QDate(2026, 12, 11), QTime(9, 53, 10, 42), Qt::LocalTime);
        info.PacketDT =
            std::chrono::system_clock::time_point(std::chrono::milliseconds(at.toMSecsSinceEpoch()));
        time = QStringLiteral("09:53:10:042");
    }
};

// pad(text, width): the text left-justified in width characters.
QString pad(const char* text, int width) {
    return QString::fromLatin1(text).leftJustified(width, QLatin1Char(' '));
}

// 20 bytes are 14 header bytes plus 6 payload bytes, so Plen is 20 and Dlen is 6. The data column
// shows printable bytes and turns the newline and the two zero bytes into blanks, giving [PN   z].
// The service column is 12 blanks.
TEST_F(LineFixture, Layer2Line) {
    QByteArray f = EtherFrame(kProfinetGroup, MacN(0x01), 0x8892, 20);
    f[14] = 'P';
    f[15] = 'N';
    f[16] = '\n';
    f[19] = 'z';
    decode(f);
    EXPECT_EQ(FrameLogLine(info, TLogLineKind::Layer2),
              time + QStringLiteral(" 8892   20  ") + pad("02-00-5E-10-20-01", 20) + QStringLiteral(" > ") +
                  pad("01-0E-CF-00-00-00", 20) + QLatin1Char(' ') + pad("", 12) +
                  QStringLiteral("    6 [PN   z]"));
}

// The literal is split so the \x01 escape does not swallow the following c. Plen 46 is 14+20+8+4.
// The 21-character destination and the 13-character service exceed their widths (20 and 12), so
// they are not padded. The control byte prints as a blank.
TEST_F(LineFixture, UdpLineWithService) {
    decode(UdpFrame(kBroadcast, MacN(0x01), "10.8.0.6", "255.255.255.255", 50002, 44818,
                    QByteArray("ab\x01"
                               "c")));
    EXPECT_EQ(FrameLogLine(info, TLogLineKind::Udp),
              time + QStringLiteral(" UDP    46  ") + pad("10.8.0.6:50002", 20) +
                  QStringLiteral(" > 255.255.255.255:44818 ethernet-ip-2    4 [ab c]"));
}

// Plen 42 is 14+20+8. With no payload the line ends with Dlen 0 and a single blank, without
// brackets.
TEST_F(LineFixture, UdpLineWithoutPayload) {
    decode(UdpFrame(kBroadcast, MacN(0x01), "10.8.0.6", "10.8.0.255", 50003, 48899, QByteArray()));
    EXPECT_EQ(FrameLogLine(info, TLogLineKind::Udp), time + QStringLiteral(" UDP    42  ") +
                                                         pad("10.8.0.6:50003", 20) + QStringLiteral(" > ") +
                                                         pad("10.8.0.255:48899", 20) + QLatin1Char(' ') +
                                                         pad("<48899>", 12) + QStringLiteral("    0 "));
}

} // namespace
