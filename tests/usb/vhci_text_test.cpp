/*
 * Checks the vhci text helpers on a status table. Lines that do not parse are skipped, here the
 * header, the port "zz01" and "garbage". It also checks free-port selection by speed, lookup by
 * port, and the text of attach and detach lines.
 */
#include "shared/usbip/vhci_text.h"

#include <gtest/gtest.h>

namespace {

// Port 0 is used at speed 002 with sockfd 5. Ports 1 and 2 are free, one on an "hs" hub and one on
// an "ss" hub.
const char kStatus[] = "hub port sta spd dev      sockfd local_busid\n"
                       "hs  0000 006 002 00010002 000005 3-1\n"
                       "hs  0001 004 000 00000000 000000 0-0\n"
                       "ss  0002 004 000 00000000 000000 0-0\n"
                       "hs  zz01 004 000 00000000 000000 0-0\n"
                       "garbage\n";

} // namespace

TEST(VhciText, StatusLinesAndFreePortBySpeed) {
    const auto ports = usbip::ParseVhciStatus(QString::fromLatin1(kStatus));
    ASSERT_EQ(ports.size(), 3u);
    EXPECT_EQ(ports[0].status, usbip::kVhciPortUsed);
    EXPECT_EQ(ports[0].devId, 0x00010002u);
    EXPECT_EQ(ports[0].sockfd, 5);
    EXPECT_EQ(ports[0].localBusId, QStringLiteral("3-1"));
    // Speed 2 picks the free "hs" port 1, speed 5 picks the free "ss" port 2, and an empty list
    // gives -1.
    EXPECT_EQ(usbip::FreeVhciPort(ports, 2), 1);
    EXPECT_EQ(usbip::FreeVhciPort(ports, 5), 2);
    EXPECT_EQ(usbip::FreeVhciPort({}, 2), -1);
    ASSERT_NE(usbip::FindVhciPort(ports, 2), nullptr);
    EXPECT_EQ(usbip::FindVhciPort(ports, 7), nullptr);
    // The device id is written in decimal: 0x00010002 is 65538.
    EXPECT_EQ(usbip::VhciAttachLine(1, 17, 0x00010002u, 2), QStringLiteral("1 17 65538 2"));
    EXPECT_EQ(usbip::VhciDetachLine(3), QStringLiteral("3"));
}
