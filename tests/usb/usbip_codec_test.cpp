/*
 * Checks the usbip codec against replies built by usbip_builder.h. Requests must match exact
 * bytes. A parser must report Complete with the number of bytes it used, NeedMore for any short
 * prefix of a valid reply, or Error with a message and no devices for a malformed one.
 */
#include "shared/usbip/usbip_codec.h"
#include "tests/usb/usbip_builder.h"

#include <gtest/gtest.h>

using namespace usbiptest;
using usbip::TParseState;

TEST(UsbIpCodec, RequestsAreBigEndianWithVersion0111) {
    // Eight bytes: version 0111, the request code, and a zero status.
    EXPECT_EQ(usbip::DevlistRequest(), QByteArray::fromHex("0111800500000000"));
    const QByteArray import = usbip::ImportRequest(QStringLiteral("1-1.2"));
    // An import request is the header followed by a fixed-size bus id field.
    ASSERT_EQ(import.size(), usbip::kHeaderSize + usbip::kBusIdSize);
    EXPECT_EQ(import.left(8), QByteArray::fromHex("0111800300000000"));
    EXPECT_EQ(import.mid(8, 6), QByteArray("1-1.2\0", 6));
    // A bus id containing a path separator, or one too long for the field, gives an empty request.
    EXPECT_TRUE(usbip::ImportRequest(QStringLiteral("../x")).isEmpty());
    EXPECT_TRUE(usbip::ImportRequest(QString(40, QLatin1Char('1'))).isEmpty());
}

TEST(UsbIpCodec, DevlistWithTwoDevicesAndTheirInterfaces) {
    TDeviceSpec serial;
    TDeviceSpec hid;
    hid.busId = "1-2";
    hid.devNum = 3;
    hid.idVendor = 0x046d;
    hid.idProduct = 0xc52b;
    hid.numInterfaces = 2;
    hid.interfaceClass = 0x03;
    const QByteArray bytes = DevlistReply({serial, hid});
    const usbip::TDevlistReply r = usbip::ParseDevlistReply(bytes);
    ASSERT_EQ(r.state, TParseState::Complete) << r.error.toStdString();
    // size covers the whole buffer: two device records plus three interface entries.
    EXPECT_EQ(r.size, bytes.size());
    ASSERT_EQ(r.devices.size(), 2u);
    EXPECT_EQ(r.devices[0].busId, QStringLiteral("1-1"));
    // DevId packs bus 1 and device 2 as 1 << 16 | 2.
    EXPECT_EQ(r.devices[0].DevId(), 0x00010002u);
    EXPECT_EQ(r.devices[1].interfaces.size(), 2u);
    // The name is chosen by interface class: 0x03 gives HID and 0xff gives Vendor, followed by
    // vendor:product and the bus id.
    EXPECT_EQ(usbip::DeviceDisplayName(r.devices[1]), QStringLiteral("HID device 046d:c52b (1-2)"));
    EXPECT_EQ(usbip::DeviceDisplayName(r.devices[0]), QStringLiteral("Vendor device 0403:6001 (1-1)"));
}

TEST(UsbIpCodec, EveryShortPrefixOfAValidReplyNeedsMore) {
    TDeviceSpec d;
    d.numInterfaces = 3;
    const QByteArray devlist = DevlistReply({d, d});
    // n starts at 0, so even an empty buffer must ask for more rather than fail.
    for (int n = 0; n < devlist.size(); ++n)
        ASSERT_EQ(usbip::ParseDevlistReply(devlist.left(n)).state, TParseState::NeedMore)
            << n << usbip::ParseDevlistReply(devlist.left(n)).error.toStdString();
    const QByteArray import = ImportReply(d);
    for (int n = 0; n < import.size(); ++n)
        ASSERT_EQ(usbip::ParseImportReply(import.left(n)).state, TParseState::NeedMore) << n;
    EXPECT_EQ(usbip::ParseImportReply(import).state, TParseState::Complete);
}

TEST(UsbIpCodec, LyingDevlistRepliesAreErrors) {
    TDeviceSpec ok;
    TDeviceSpec badBusId;
    badBusId.busId = "1-1/../../x";
    TDeviceSpec longPath;
    longPath.unterminatedPath = true;
    TDeviceSpec badSpeed;
    badSpeed.speed = 99;
    TDeviceSpec manyInterfaces;
    manyInterfaces.numInterfaces = 200;
    TDeviceSpec bigBus;
    bigBus.busNum = 0x10000;
    QByteArray badVersion = Header(usbip::kOpRepDevlist, 0, 0x0106);
    Put32(badVersion, 0);
    QByteArray importCode = Header(usbip::kOpRepImport);
    Put32(importCode, 0);
    QByteArray refused = Header(usbip::kOpRepDevlist, 1);
    Put32(refused, 0);

    const struct {
        const char* name;
        QByteArray bytes;
    } cases[] = {
        {"version", badVersion},
        {"reply code", importCode},
        {"refused", refused},
        {"count far beyond the limit", DevlistReply({ok}, 0xffffffffu - 1)},
        {"count just beyond the limit", DevlistReply({ok}, usbip::kMaxDevices + 1)},
        {"bus id", DevlistReply({ok, badBusId})},
        {"over-long path", DevlistReply({longPath})},
        {"speed", DevlistReply({badSpeed})},
        {"interfaces", DevlistReply({manyInterfaces})},
        {"bus number", DevlistReply({bigBus})},
    };
    for (const auto& c : cases) {
        const usbip::TDevlistReply r = usbip::ParseDevlistReply(c.bytes);
        EXPECT_EQ(r.state, TParseState::Error) << c.name;
        EXPECT_FALSE(r.error.isEmpty()) << c.name;
        // Devices parsed before the error are not returned.
        EXPECT_TRUE(r.devices.empty()) << c.name;
    }
}

TEST(UsbIpCodec, CountLargerThanTheDevicesSentNeverCompletes) {
    TDeviceSpec d;
    // A count of 3 with one device sent keeps waiting, and the one device already parsed is not
    // reported.
    const usbip::TDevlistReply r = usbip::ParseDevlistReply(DevlistReply({d}, 3));
    EXPECT_EQ(r.state, TParseState::NeedMore);
    EXPECT_TRUE(r.devices.empty());
}

TEST(UsbIpCodec, ImportRepliesBusyOkAndLies) {
    TDeviceSpec d;
    d.speed = 3;
    // Bytes after the device record are left to the caller: size covers only the header and the
    // record.
    const usbip::TImportReply ok = usbip::ParseImportReply(ImportReply(d) + QByteArray("urb traffic"));
    ASSERT_EQ(ok.state, TParseState::Complete);
    EXPECT_EQ(ok.size, usbip::kHeaderSize + usbip::kDeviceSize);
    EXPECT_EQ(ok.device.speed, 3u);
    EXPECT_EQ(ok.device.busId, QStringLiteral("1-1"));

    const usbip::TImportReply busy = usbip::ParseImportReply(ImportReply(d, usbip::kStatusDeviceBusy));
    ASSERT_EQ(busy.state, TParseState::Complete);
    EXPECT_EQ(busy.status, usbip::kStatusDeviceBusy);
    // A busy reply is complete after the header alone.
    EXPECT_EQ(busy.size, usbip::kHeaderSize);

    TDeviceSpec lying;
    lying.unterminatedPath = true;
    EXPECT_EQ(usbip::ParseImportReply(ImportReply(lying)).state, TParseState::Error);
    // The devlist code is an error for the import parser, even though no body follows.
    EXPECT_EQ(usbip::ParseImportReply(Header(usbip::kOpRepDevlist)).state, TParseState::Error);
}
