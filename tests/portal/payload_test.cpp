// The portal's payloads read into the active connection record, and the checks
// that keep portal values out of route commands.

#include "client/portal/portal_payload.h"

#include <gtest/gtest.h>

using namespace portal;

namespace {

TEST(PortalPayload, SixValuesWithCrGiveTheMainRouteArguments) {
    tActiveConnection ac;
    ASSERT_TRUE(ExtractGetinfoVelnor(
        QStringLiteral("10.8.0.6,10.1.0.2,192.168.1.0,255.255.255.0,192.168.1.0,10.8.0.1\r"), ac));
    EXPECT_EQ(ac.vpn_client_ip, "10.8.0.6");
    EXPECT_EQ(ac.vpn_server_ip, "10.8.0.1");
    EXPECT_EQ(ac.main_routenet_cmd, "192.168.1.0 mask 255.255.255.0 10.8.0.1");
    EXPECT_EQ(ac.main_routekelbo_cmd, "10.1.0.2 mask 255.255.255.255 10.8.0.1");
    EXPECT_FALSE(ac.l2overl3_enabled);
    EXPECT_EQ(ac.l2overl3_partnerport, 0);
    EXPECT_EQ(ac.l2overl3_filtertyp, 0);
    EXPECT_EQ(ac.extendedroutes_num, 0);
    EXPECT_TRUE(MainRouteProblem(ac).isEmpty());
}

// Positions 6 to 10 are the bridge flag, partner port, filter type, filter text and extended route
// count. The filter text keeps its double blank, unlike SplitCommaText, which splits unquoted text
// at blanks.
TEST(PortalPayload, AllElevenValuesAndAFilterTextWithBlanksArriveWhole) {
    tActiveConnection ac;
    ASSERT_TRUE(ExtractGetinfoVelnor(QStringLiteral("10.8.0.6,10.1.0.2,192.168.1.0,255.255.255.0,192.168.1.0,"
                                                    "10.8.0.1,1,7802,2,only  these frames,3\r"),
                                     ac));
    EXPECT_TRUE(ac.l2overl3_enabled);
    EXPECT_EQ(ac.l2overl3_partnerport, 7802);
    EXPECT_EQ(ac.l2overl3_filtertyp, 2);
    EXPECT_EQ(ac.l2overl3_filtertxt, "only  these frames");
    EXPECT_EQ(ac.extendedroutes_num, 3);

    // Values that are not numbers take their defaults.
    ASSERT_TRUE(ExtractGetinfoVelnor(QStringLiteral("a,b,c,d,e,f,yes,port,type,,many"), ac));
    EXPECT_FALSE(ac.l2overl3_enabled);
    EXPECT_EQ(ac.l2overl3_partnerport, 7801);
    EXPECT_EQ(ac.l2overl3_filtertyp, 0);
    EXPECT_EQ(ac.extendedroutes_num, 0);
}

// Five values are refused the same as an empty payload, and a refused payload leaves no network
// route command behind.
TEST(PortalPayload, GetinfoNeedsSixValues) {
    tActiveConnection ac;
    EXPECT_FALSE(ExtractGetinfoVelnor(QString(), ac));
    EXPECT_FALSE(ExtractGetinfoVelnor(
        QStringLiteral("10.8.0.6,10.1.0.2,192.168.1.0,255.255.255.0,192.168.1.0\r"), ac));
    EXPECT_TRUE(ac.main_routenet_cmd.isEmpty());
}

// The cases show the rules. Commas and blanks separate values, and leading blanks are dropped.
// Empty fields and a trailing empty field are kept. Double quotes group blanks, and a doubled
// quote inside quotes becomes one quote. An unclosed quote runs to the end. A trailing CR is
// dropped, and empty text gives no values.
TEST(PortalPayload, CommaTextSplit) {
    const struct {
        const char* text;
        QStringList values;
    } cases[] = {
        {"a,b,c", {"a", "b", "c"}},
        {"a b,c", {"a", "b", "c"}},
        {"  a,,b", {"a", "", "b"}},
        {"a,", {"a", ""}},
        {"\"a b\",c", {"a b", "c"}},
        {"\"say \"\"hi\"\"\",x", {"say \"hi\"", "x"}},
        {"\"open", {"open"}},
        {"a\r", {"a"}},
        {"", {}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(SplitCommaText(QString::fromUtf8(c.text)), c.values) << c.text;
}

TEST(PortalPayload, AddressAndMaskChecks) {
    const struct {
        const char* value;
        bool address;
        bool mask;
    } cases[] = {
        {"10.1.0.2", true, false},       {"255.255.255.0", true, true},
        {"255.255.255.255", true, true}, {"255.0.0.0", true, true},
        {"255.0.255.0", true, false},    {"0.0.0.0", true, false}, // a device network is never everything
        {"10.0.0", false, false},        {"1.2.3.4 ; x", false, false},
        {"256.1.1.1", false, false},     {" 10.1.0.2", false, false},
        {"10.1.0.2 ", false, false},     {"010.1.0.2", false, false},
        {"+1.2.3.4", false, false},      {"1.2.3.4.5", false, false},
        {"1..3.4", false, false},        {"", false, false},
        {"١.٢.٣.٤", false, false}, // digits of another script
    };
    for (const auto& c : cases) {
        const QString v = QString::fromUtf8(c.value);
        EXPECT_EQ(IsDottedIPv4(v), c.address) << c.value;
        EXPECT_EQ(IsPrefixMask(v), c.mask) << c.value;
    }
}

// Each case swaps one of the six good values for a bad one. Extraction still succeeds, and only
// MainRouteProblem catches it, so the check must run before any route command is built.
TEST(PortalPayload, HostileMainRouteValuesAreNamed) {
    const struct {
        int position; // 1 device ip, 3 mask, 4 address, 5 server
        const char* value;
    } cases[] = {
        {4, "10.0.0"}, {1, "1.2.3.4 ; x"}, {5, "256.1.1.1"}, {1, " 10.1.0.2"}, {3, "255.0.255.0"},
        {4, ""},       {3, "0.0.0.0"},
    };
    for (const auto& c : cases) {
        QStringList v{"10.8.0.6", "10.1.0.2", "192.168.1.0", "255.255.255.0", "192.168.1.0", "10.8.0.1"};
        v[c.position] = QString::fromUtf8(c.value);
        tActiveConnection ac;
        ASSERT_TRUE(ExtractGetinfoVelnor(v.join(QLatin1Char(',')), ac)) << c.value;
        EXPECT_FALSE(MainRouteProblem(ac).isEmpty()) << c.value;
    }
}

// A 1 MiB value in the client and server positions still parses. The problem text stays under 200
// characters, so the value is not repeated in it. A LAN route payload made of the same value is
// refused outright and adds no routes.
TEST(PortalPayload, OneMegabytePayloadIsReadAndRefused) {
    const QString big(1024 * 1024, QLatin1Char('9'));
    tActiveConnection ac;
    ASSERT_TRUE(ExtractGetinfoVelnor(
        big + QStringLiteral(",10.1.0.2,192.168.1.0,255.255.255.0,192.168.1.0,") + big, ac));
    const QString problem = MainRouteProblem(ac);
    EXPECT_FALSE(problem.isEmpty());
    EXPECT_LT(problem.size(), 200);

    TSkippedRoutes skipped;
    EXPECT_FALSE(ExtractGetLANRoutesinfoVelnor(5, big, ac, &skipped));
    EXPECT_EQ(ac.extendedroutes_list.size(), 0);
}

// Entries are separated by commas and their parts by '|'. The two-part entry is dropped without
// being counted in skipped. Add and delete commands have the same form. A declared count of 0, or
// an empty payload, returns false.
TEST(PortalPayload, LanRoutesTakeThreePartEntriesOnly) {
    tActiveConnection ac;
    TSkippedRoutes skipped;
    ASSERT_TRUE(ExtractGetLANRoutesinfoVelnor(
        2, QStringLiteral("10.2.0.0|255.255.0.0|10.8.0.1,10.3.0.0|255.255.0.0\r"), ac, &skipped));
    EXPECT_EQ(ac.extendedroutes_list, QStringList{"10.2.0.0,255.255.0.0,10.8.0.1"});
    EXPECT_EQ(ac.extendedroutes_list_cmdadd, QStringList{"10.2.0.0 mask 255.255.0.0 10.8.0.1"});
    EXPECT_EQ(ac.extendedroutes_list_cmddel, QStringList{"10.2.0.0 mask 255.255.0.0 10.8.0.1"});
    EXPECT_EQ(skipped.count, 0);

    EXPECT_FALSE(ExtractGetLANRoutesinfoVelnor(0, QStringLiteral("10.2.0.0|255.255.0.0|10.8.0.1"), ac));
    EXPECT_FALSE(ExtractGetLANRoutesinfoVelnor(1, QString(), ac));
}

TEST(PortalPayload, HostileLanRouteEntriesAreSkippedOneByOne) {
    tActiveConnection ac;
    TSkippedRoutes skipped;
    ASSERT_TRUE(ExtractGetLANRoutesinfoVelnor(
        9,
        QStringLiteral(
            "10.0.0|255.255.0.0|10.8.0.1,\"1.2.3.4 ; x|255.255.0.0|10.8.0.1\",10.2.0.0|255.0.255.0|10.8.0.1,"
            "10.4.0.0|255.255.0.0|256.1.1.1,10.5.0.0|255.255.0.0|10.8.0.1,||"),
        ac, &skipped));
    EXPECT_EQ(ac.extendedroutes_list_cmdadd, QStringList{"10.5.0.0 mask 255.255.0.0 10.8.0.1"});
    EXPECT_EQ(skipped.count, 5);
    for (const QString& s : skipped.first)
        EXPECT_FALSE(s.contains(QLatin1Char('\r')));
}

// A declared count of 1000 does not lift the cap. Of kMaxExtendedRoutes + 10 valid entries, the
// extra 10 are counted as skipped.
TEST(PortalPayload, LanRoutesAreCappedPerAnswer) {
    QStringList entries;
    for (int i = 0; i < kMaxExtendedRoutes + 10; ++i)
        entries.append(QStringLiteral("10.%1.0.0|255.255.0.0|10.8.0.1").arg(i));
    tActiveConnection ac;
    TSkippedRoutes skipped;
    ASSERT_TRUE(ExtractGetLANRoutesinfoVelnor(1000, entries.join(QLatin1Char(',')), ac, &skipped));
    EXPECT_EQ(ac.extendedroutes_list_cmdadd.size(), kMaxExtendedRoutes);
    EXPECT_EQ(skipped.count, 10);
}

// Nine values are refused and ten are enough. Positions 0, 5 and 8 give the LAN address, device
// type and serial flag, and 10 and 11 give the USB mode and services flag. When those last two are
// absent, they become "" and "1".
TEST(PortalPayload, DeviceInfoPositions) {
    TDeviceInfo d;
    EXPECT_FALSE(GetDeviceInfos(QStringLiteral("a,b,c,d,e,f,g,h,i"), d));
    ASSERT_TRUE(GetDeviceInfos(QStringLiteral("192.168.1.10,x,x,x,x,KX7,x,x,1,x\r"), d));
    EXPECT_EQ(d.lanAddress, "192.168.1.10");
    EXPECT_EQ(d.deviceType, "KX7");
    EXPECT_EQ(d.serialFlag, "1");
    EXPECT_EQ(d.usbMode, "");
    EXPECT_EQ(d.servicesConnect, "1");
    ASSERT_TRUE(GetDeviceInfos(QStringLiteral("192.168.1.10,x,x,x,x,KX7,x,x,0,x,2,0\r"), d));
    EXPECT_EQ(d.usbMode, "2");
    EXPECT_EQ(d.servicesConnect, "0");
}

// Only the final line end is removed. Quotes, blanks and a CR inside the text are kept, as
// "7575\r7576\r" shows.
TEST(PortalPayload, UsbPortTextLosesOnlyTheLineEnd) {
    const struct {
        const char* payload;
        const char* ports;
    } cases[] = {
        {"7575,7577\r", "7575,7577"},
        {"7575\r\n", "7575"},
        {"7575", "7575"},
        {"\"7575\" 7576\r", "\"7575\" 7576"},
        {"7575\r7576\r", "7575\r7576"},
        {"\r", ""},
        {"", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(UsbPortText(QString::fromLatin1(c.payload)), QString::fromLatin1(c.ports)) << c.payload;
}

// Each CR and LF becomes '?'. Text over 64 characters is cut to 64 and given "..." after it, so
// 100 x's log as 64 x's followed by "...".
TEST(PortalPayload, LogTextIsShortAndPrintable) {
    EXPECT_EQ(LogText(QStringLiteral("a\r\nb")), "a??b");
    EXPECT_EQ(LogText(QString(100, QLatin1Char('x'))), QString(64, QLatin1Char('x')) + "...");
}

} // namespace
