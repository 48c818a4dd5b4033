// The device configuration protocol's telegrams, replies and scan records.

#include "client/devconfig/telegram.h"

#include <gtest/gtest.h>

using namespace devconfig;

namespace {
// Each int contributes its low 8 bits through the char cast.
QByteArray Bytes(std::initializer_list<int> b) {
    QByteArray out;
    for (int v : b)
        out.append(static_cast<char>(v));
    return out;
}

// Prefixes content with its length in two bytes, high byte first, the layout of each field in a
// scan reply; e.g. 14 bytes of content get 0x00 0x0E in front.
QByteArray Field(const QByteArray& content) {
    QByteArray out;
    out.append(static_cast<char>((content.size() >> 8) & 0xFF));
    out.append(static_cast<char>(content.size() & 0xFF));
    return out + content;
}

// A scan reply 0x01/0xF0 with the given fields (the length field matches).
QByteArray ScanReply(const QList<QByteArray>& fields) {
    QByteArray payload;
    for (const QByteArray& f : fields)
        payload += Field(f);
    // EncodeTelegram adds the header, so the total length field matches the payload.
    return EncodeTelegram(0x01, 0xF0, payload);
}

// Fourteen address bytes, four for the IP, four for the mask and six for the MAC, in the order the
// accepted record shows them.
const QByteArray kAddr = Bytes({192, 168, 0, 10, 255, 255, 255, 0, 0x00, 0x1A, 0x2B, 0x3C, 0x4D, 0x5E});
} // namespace

// Telegram layout as pinned here: a two-byte big-endian length that covers the command byte, the
// sub-command byte and the payload, then those two bytes, then the payload; a keep-alive is a bare
// header with both codes zero.
TEST(DevconfigTelegram, EncodesCommandsBigEndianWithSerialTerminator) {
    EXPECT_EQ(KeepAliveTelegram(), Bytes({0, 2, 0, 0}));
    EXPECT_EQ(EncodeTelegram(0x01, 0xF0), Bytes({0, 2, 1, 0xF0}));
    // SerialPayload puts a zero byte after the serial, so "S1" becomes three payload bytes and the
    // length 5.
    EXPECT_EQ(EncodeTelegram(0x02, 0x05, SerialPayload(QStringLiteral("S1"))),
              Bytes({0, 5, 2, 5, 'S', '1', 0}));
    // A character contributes its low 8 bits.
    EXPECT_EQ(SerialPayload(QString(QChar(0x1E9)), "x"), Bytes({0xE9, 0, 'x'}));
    // 1000 payload bytes plus the two codes give a length of 1002, stored as 0x03 0xEA, and with
    // the length field the telegram has 1004 bytes.
    const QByteArray big(1000, 'a');
    const QByteArray t = EncodeTelegram(0x31, 0x03, big);
    EXPECT_EQ(t.size(), 1004);
    EXPECT_EQ(static_cast<quint8>(t[0]), 0x03);
    EXPECT_EQ(static_cast<quint8>(t[1]), 0xEA);
    // A payload of 0xFFFE bytes would need the length 0x10000, which two bytes cannot hold, so the
    // encoder returns an empty array.
    EXPECT_TRUE(EncodeTelegram(0x31, 0x03, QByteArray(0xFFFE, 'a')).isEmpty());
}

// Each case encodes a bare telegram and checks the decoded codes and whether its data is to be
// stored or parsed as a scan record. Unknown codes give nullopt, yet the telegram still counts as
// recognized.
TEST(DevconfigTelegram, DispatchTable) {
    struct Case {
        int cmd, sub;
        std::optional<tCMD> c;
        std::optional<tSubCMD> s;
        bool store, record;
    };
    const Case cases[] = {
        {0x01, 0x03, tCMDReading, tSubCMDRD_Serialnb, true, false},
        {0x01, 0x04, tCMDReading, tSubCMDRD_LAN, true, false},
        {0x01, 0x05, tCMDReading, tSubCMDFirmware, true, false},
        {0x01, 0xF0, tCMDReading, tSubCMDAllParamd, false, true},
        {0x02, 0x05, tCMDReadingIDSerial, tSubCMDFirmware, true, false},
        {0x02, 0xF0, tCMDReadingIDSerial, tSubCMDAllParamd, false, true},
        {0x02, 0x77, tCMDReadingIDSerial, std::nullopt, false, false},
        {0x10, 0x04, tCMDWrite, tSubCMDIPMASK, false, false},
        {0x10, 0x84, tCMDWrite, std::nullopt, false, false},
        {0x21, 0x01, tCMDControl, tSubReboot, false, false},
        {0x21, 0x02, tCMDControl, tSubWildcard, true, false},
        {0x21, 0x09, tCMDControl, std::nullopt, false, false},
        {0x31, 0x01, tCMDFileTransfer, tSubStartFileTr, false, false},
        {0x31, 0x02, tCMDFileTransfer, tSubEndFileTr, false, false},
        {0x31, 0x03, tCMDFileTransfer, tSubFiletransfer, false, false},
        {0x31, 0x04, tCMDFileTransfer, std::nullopt, false, false},
        {0x00, 0x00, std::nullopt, std::nullopt, false, false},
        {0x99, 0x01, std::nullopt, std::nullopt, false, false},
    };
    for (const Case& k : cases) {
        const TReplyDispatch d =
            DispatchReply(EncodeTelegram(static_cast<quint8>(k.cmd), static_cast<quint8>(k.sub)));
        SCOPED_TRACE(testing::Message() << k.cmd << ":" << k.sub);
        EXPECT_TRUE(d.recognized);
        EXPECT_EQ(d.cmd, k.c);
        EXPECT_EQ(d.sub, k.s);
        EXPECT_EQ(d.storeData, k.store);
        EXPECT_EQ(d.parseRecord, k.record);
        // The log line shows both codes in decimal, e.g. 0x01/0xF0 gives "CMD1:240".
        EXPECT_EQ(d.logLine, QStringLiteral("UDPRead: CMD%1:%2").arg(k.cmd).arg(k.sub));
    }
    // Three bytes cannot hold the length and both codes, so nothing is decoded and no flag is set.
    const TReplyDispatch shortOne = DispatchReply(Bytes({0, 2, 1}));
    EXPECT_FALSE(shortOne.recognized);
    EXPECT_FALSE(shortOne.cmd || shortOne.sub || shortOne.storeData);
    EXPECT_EQ(shortOne.logLine, QStringLiteral("UDPRead: unrecognized telegram"));
}

TEST(DevconfigTelegram, ReplyTextNeedsMatchingLengthAndPayload) {
    // The payload is read as Latin-1 text only when the length field equals the bytes after it and
    // a payload exists; every other case gives a null string.
    EXPECT_EQ(GetData2Str(Bytes({0, 6, 2, 5, 'V', '3', 0xE9, 'x'})), QString::fromLatin1("V3\xE9x"));
    EXPECT_EQ(GetData2Str(Bytes({0, 2, 2, 5})), QString());           // no payload
    EXPECT_EQ(GetData2Str(Bytes({0, 9, 2, 5, 'a', 'b'})), QString()); // length does not match
    EXPECT_EQ(GetData2Str(Bytes({0, 3, 2, 5, 'a', 'b'})), QString());
    EXPECT_EQ(GetData2Str(QByteArray()), QString());
}

TEST(DevconfigScanRecord, AcceptsSixFieldsWithFourteenAddressBytes) {
    // Fields go in as type, name, serial, address and two empty ones; the record holds them as
    // serial, name, type, then the IP, mask and MAC texts.
    const TScanParse p = udpReturn_ReadAll(ScanReply({"T", "N", "S", kAddr, "", ""}));
    ASSERT_TRUE(p.record.has_value());
    EXPECT_EQ(*p.record, (tunitdata{QStringLiteral("S"), QStringLiteral("N"), QStringLiteral("T"),
                                    QStringLiteral("192.168.0.10"), QStringLiteral("255.255.255.0"),
                                    QStringLiteral("00:1A:2B:3C:4D:5E")}));
    ASSERT_FALSE(p.log.isEmpty());
    EXPECT_TRUE(p.log[0].startsWith(QStringLiteral("udpReturn_ReadAll Received: total length ")));
}

TEST(DevconfigScanRecord, AcceptanceRule) {
    struct Case {
        const char* what;
        QList<QByteArray> fields;
        bool accepted;
    };
    // The cases fit this rule: four to six fields, with an address field of 20 minus the field
    // count bytes; blanks in the name and commas in type or serial are rejected, while empty
    // texts, control characters and quotes pass.
    const QByteArray a15 = kAddr + QByteArray(1, 7);
    const QByteArray a16 = kAddr + QByteArray(2, 7);
    const Case cases[] = {
        {"four fields, 16 bytes", {"T", "N", "S", a16}, true},
        {"five fields, 15 bytes", {"T", "N", "S", a15, "x"}, true},
        {"six fields, 13 bytes", {"T", "N", "S", kAddr.left(13), "", ""}, false},
        {"six fields, 15 bytes", {"T", "N", "S", a15, "", ""}, false},
        {"four fields, 14 bytes", {"T", "N", "S", kAddr}, false},
        {"three fields", {"T", "N", "S"}, false},
        {"seven fields", {"T", "N", "S", kAddr.left(13), "", "", ""}, false},
        {"blank in name", {"T", "N 2", "S", kAddr, "", ""}, false},
        {"comma in type", {"T,1", "N", "S", kAddr, "", ""}, false},
        {"comma in serial", {"T", "N", "S,", kAddr, "", ""}, false},
        {"empty texts", {"", "", "", kAddr, "", ""}, true},
        {"control character and quote", {"T", "N\x01\"", "S", kAddr, "", ""}, true},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        EXPECT_EQ(udpReturn_ReadAll(ScanReply(k.fields)).record.has_value(), k.accepted);
    }
}

TEST(DevconfigScanRecord, NeverReadsPastTheDatagram) {
    const QByteArray good = ScanReply({"T", "N", "S", kAddr, "", ""});
    // Every truncation is dropped (a field or its length runs past the end).
    for (qsizetype n = 0; n < good.size(); ++n) {
        SCOPED_TRACE(n);
        const TScanParse p = udpReturn_ReadAll(good.left(n));
        EXPECT_FALSE(p.record.has_value());
    }
    // A field that claims more bytes than remain.
    QByteArray lying = good;
    // Byte 4 is the high length byte of the first field, after the two-byte total length and the
    // two codes, so 0x7F claims far more bytes than the datagram holds.
    lying[4] = static_cast<char>(0x7F);
    EXPECT_FALSE(udpReturn_ReadAll(lying).record.has_value());
    // A wrong length field is logged but the fields are still read.
    QByteArray wrongLength = good;
    // Only the total length is off here, so the parse still yields a record and adds a second log
    // line about the length.
    wrongLength[1] = static_cast<char>(wrongLength[1] + 5);
    const TScanParse p = udpReturn_ReadAll(wrongLength);
    EXPECT_TRUE(p.record.has_value());
    ASSERT_EQ(p.log.size(), 2);
    EXPECT_TRUE(p.log[1].startsWith(QStringLiteral("udpReturn_ReadAll: total length ")));
}

TEST(DevconfigScanRecord, DeviceTextIsEscapedForDisplay) {
    // Printable text is unchanged; a backslash is doubled, and control and non-ASCII characters
    // become \x with two hex digits, e.g. the newline becomes \x0a.
    EXPECT_EQ(EscapeDeviceText(QStringLiteral("Pump-7")), QStringLiteral("Pump-7"));
    EXPECT_EQ(EscapeDeviceText(QString::fromLatin1("a\x1b[2Jb\\\xff\n")),
              QStringLiteral("a\\x1b[2Jb\\\\\\xff\\x0a"));
}
