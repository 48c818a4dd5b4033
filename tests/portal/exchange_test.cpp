// CommunicateVelnor and the device connection it drives, over a recording host.

#include "fake_exchange_host.h"

#include <gtest/gtest.h>

using namespace portal_test;

namespace {

const QString kGetinfo = QStringLiteral("10.8.0.6,10.1.0.2,192.168.1.0,255.255.255.0,192.168.1.0,10.8.0.1");
const QString kNetRoute = QStringLiteral("192.168.1.0 mask 255.255.255.0 10.8.0.1");
const QString kDevRoute = QStringLiteral("10.1.0.2 mask 255.255.255.255 10.8.0.1");
const QString kExtRoute = QStringLiteral("10.2.0.0 mask 255.255.0.0 10.8.0.1");

// A device with bridge, two extended routes, serial service and USB over IP.
void fullDevice(FakeExchangeHost& h) {
    // Fields after kGetinfo: the 1 turns on the portal side of the bridge, 7801, 0 and no filter
    // reappear verbatim in l2ovl3_start, and the final 2 caps how many extended routes are used.
    h.answer(QStringLiteral("getinfo"), 1, kGetinfo + QStringLiteral(",1,7801,0,no filter,2\r"));
    // The LAN address comes first. The ninth field is the serial flag, the eleventh the USB mode
    // and the twelfth the services-connect flag, as the tests below vary them.
    h.answer(QStringLiteral("device"), 1, QStringLiteral("192.168.1.10,x,x,x,x,KX7,x,x,1,x,2,1\r"));
    // This value becomes VUSBoverIP_TMP_PORT and is later used by the USB attach.
    h.answer(QStringLiteral("device_usb"), 1, QStringLiteral("3240\r"));
    // Two extended routes, each written as network|mask|gateway, and both fit under the getinfo
    // cap of 2.
    h.answer(QStringLiteral("device_lanroutes"), 2,
             QStringLiteral("10.2.0.0|255.255.0.0|10.8.0.1,10.3.0.0|255.255.0.0|10.8.0.1\r"));
}

TEST(VelnorExchange, DeviceConnectSetsRoutesServicesAndBridge) {
    ExchangeFixture f;
    fullDevice(f.host);
    EXPECT_EQ(f.ex.CommunicateVelnor(), 0);
    // Order matters here. The main routes come first, then the serial settings and channels, then
    // the USB timer. Each extended route is deleted before it is added, and the bridge starts
    // last. The bridge's final 0 reflects the log setting being off.
    const QStringList expected{
        "route add " + kNetRoute,
        "route add " + kDevRoute,
        "vcom settings 1,1,192.168.1.10",
        "vcom connect 1",
        "vcom connect 2",
        "timer ConnectUoIP",
        "report usb",
        "route delete " + kExtRoute,
        "route add " + kExtRoute,
        "route delete 10.3.0.0 mask 255.255.0.0 10.8.0.1",
        "route add 10.3.0.0 mask 255.255.0.0 10.8.0.1",
        "l2ovl3_start 10.1.0.2,7801,192.168.1.10,0,no filter,0",
    };
    EXPECT_EQ(f.host.events, expected);
    EXPECT_TRUE(f.st.RouteAdded);
    EXPECT_TRUE(f.st.VPNNetworkRouteAdded);
    EXPECT_TRUE(f.st.VCOMLanConnected);
    EXPECT_TRUE(f.st.VUSBoverIPPresent);
    EXPECT_TRUE(f.st.VBrixlaneactive);
    EXPECT_EQ(f.st.VBrixlaneState, 1);
    EXPECT_EQ(f.st.VUSBoverIP_TMP_IP, "10.1.0.2");
    EXPECT_EQ(f.st.VUSBoverIP_TMP_PORT, "3240");
    EXPECT_TRUE(f.host.logs.contains("CommunicateVelnor: Establish active connection. "));
    EXPECT_TRUE(f.host.logs.contains("CommunicateVelnor: Service-Connect=1, VCOM=1 LAN-IP=192.168.1.10"));
    EXPECT_TRUE(f.host.logs.contains("CommunicateVelnor: USB Mode=2, VUSBoverIPConnected = 0"));
    EXPECT_TRUE(f.host.logs.contains("CommunicateVelnor: ExtendedRoutes Info=" + kExtRoute));
    EXPECT_TRUE(f.host.logs.contains("CommunicateVelnor: Brixlane Info=10.1.0.2,7801,0, Log = 0"));

    // The next poll adds nothing again.
    f.host.events.clear();
    // A second poll with the same answers must not repeat any route add or the bridge start.
    EXPECT_EQ(f.ex.CommunicateVelnor(), 0);
    EXPECT_TRUE(f.host.routes().isEmpty());
    EXPECT_FALSE(f.host.events.filter("l2ovl3").size());
}

// Each payload breaks one value: a short address, a field with text appended, an octet over 255, a
// leading space, a non-contiguous mask, an empty field, and an extra line carrying a default
// route. Every one must skip the device routes and log that exactly once.
TEST(VelnorExchange, HostileMainRouteValuesAddNoRoute) {
    const char* payloads[] = {
        "10.8.0.6,10.1.0.2,192.168.1.0,255.255.255.0,10.0.0,10.8.0.1",
        "10.8.0.6,1.2.3.4 ; x,192.168.1.0,255.255.255.0,192.168.1.0,10.8.0.1",
        "10.8.0.6,10.1.0.2,192.168.1.0,255.255.255.0,192.168.1.0,256.1.1.1",
        "10.8.0.6, 10.1.0.2,192.168.1.0,255.255.255.0,192.168.1.0,10.8.0.1",
        "10.8.0.6,10.1.0.2,192.168.1.0,255.0.255.0,192.168.1.0,10.8.0.1",
        "10.8.0.6,,192.168.1.0,255.255.255.0,192.168.1.0,10.8.0.1",
        ("10.8.0.6,10.1.0.2,192.168.1.0,255.255.255.0,192.168.1.0,10.8.0.1\r\nroute add 0.0.0.0 mask 0.0.0.0 "
         "10.8.0.1"),
    };
    for (const char* p : payloads) {
        ExchangeFixture f;
        f.host.answer(QStringLiteral("getinfo"), 1, QString::fromUtf8(p) + QStringLiteral("\r"));
        EXPECT_EQ(f.ex.CommunicateVelnor(), 0) << p;
        EXPECT_TRUE(f.host.routes().isEmpty()) << p;
        EXPECT_FALSE(f.st.RouteAdded) << p;
        EXPECT_EQ(f.host.logs.filter("CommunicateVelnor: Device routes skipped").size(), 1) << p;
        // Nothing to delete afterwards either.
        f.ex.DeleteRoutes2Device();
        // DeleteRoutes2Device must not remove routes that were never added.
        EXPECT_TRUE(f.host.routes().isEmpty()) << p;
    }
}

// Neither a 1 MiB single field nor six such fields may add a route. Every log line must stay under
// 400 characters, so oversized answers are never logged in full.
TEST(VelnorExchange, OneMegabyteAnswerAddsNoRoute) {
    ExchangeFixture f;
    const QString big(1024 * 1024, QLatin1Char('1'));
    f.host.answer(QStringLiteral("getinfo"), 1, big);
    EXPECT_EQ(f.ex.CommunicateVelnor(), 0);
    f.host.answer(QStringLiteral("getinfo"), 1,
                  big + "," + big + "," + big + "," + big + "," + big + "," + big);
    f.host.answers["getinfo"].pop_front();
    EXPECT_EQ(f.ex.CommunicateVelnor(), 0);
    EXPECT_TRUE(f.host.routes().isEmpty());
    for (const QString& l : f.host.logs)
        EXPECT_LT(l.size(), 400);
}

// added is the expected number of extended routes used. The count field caps the list (1 of 2), a
// bad mask drops its entry, and a count of 0 uses none.
TEST(VelnorExchange, ExtendedRoutesCappedByCountAndList) {
    const struct {
        int count;
        const char* lanroutes;
        int added;
    } cases[] = {
        {1, "10.2.0.0|255.255.0.0|10.8.0.1,10.3.0.0|255.255.0.0|10.8.0.1", 1},
        {5, "10.2.0.0|255.255.0.0|10.8.0.1,10.3.0.0|255.255.0.0|10.8.0.1", 2},
        {5, "10.2.0.0|255.255.0.0|10.8.0.1,10.3.0.0|255.0.255.0|10.8.0.1", 1},
        {0, "10.2.0.0|255.255.0.0|10.8.0.1", 0},
    };
    for (const auto& c : cases) {
        ExchangeFixture f;
        f.host.answer(QStringLiteral("getinfo"), 1,
                      kGetinfo + QStringLiteral(",0,7801,0,,%1\r").arg(c.count));
        f.host.answer(QStringLiteral("device_lanroutes"), 1, QString::fromUtf8(c.lanroutes));
        f.ex.CommunicateVelnor();
        // Two main routes are added plus the extended ones, and each extended route is also
        // deleted once before it is added.
        EXPECT_EQ(f.host.routes().filter("route add").size(), 2 + c.added) << c.count << c.lanroutes;
        EXPECT_EQ(f.host.routes().filter("route delete").size(), c.added);
        f.host.events.clear();
        f.ex.DeleteRoutes2Device();
        // After events are cleared, only the teardown is recorded, so it must issue one route line
        // for every route added.
        EXPECT_EQ(f.host.routes().size(), 2 + c.added) << "every added route deleted";
    }
}

// -255 counts as an unusable answer. Four in a row only raise VelnorConnectErrorCount; the fifth
// returns -3, shows the message once and resets the count to 0.
TEST(VelnorExchange, FifthUnusableAnswerInARowShowsTheMessageOnce) {
    ExchangeFixture f;
    f.host.answer(QStringLiteral("getinfo"), -255);
    for (int i = 1; i <= 4; ++i) {
        EXPECT_EQ(f.ex.CommunicateVelnor(), 0) << i;
        EXPECT_EQ(f.st.VelnorConnectErrorCount, i);
    }
    EXPECT_TRUE(f.host.messages.isEmpty());
    EXPECT_EQ(f.ex.CommunicateVelnor(), -3);
    ASSERT_EQ(f.host.messages.size(), 1);
    EXPECT_EQ(
        f.host.messages.at(0),
        "An error occured while connecting to the machine.\r\nThe vpn connection to the server is not "
        "established. Please check your firewall settings on your computer and your internet connection.");
    EXPECT_EQ(f.st.VelnorConnectErrorCount, 0);
}

TEST(VelnorExchange, UsableAnswerResetsTheFailureCount) {
    ExchangeFixture f;
    auto& q = f.host.answers["getinfo"];
    // The one usable answer in the middle resets the count, so the four failures after it leave
    // the count at 4 and show no message.
    for (int code : {-255, -255, -255, -255, 1, -255, -255, -255, -255})
        q.push_back({code, code == 1 ? kGetinfo : QString()});
    for (int i = 0; i < 9; ++i)
        EXPECT_EQ(f.ex.CommunicateVelnor(), 0) << i;
    EXPECT_TRUE(f.host.messages.isEmpty());
    EXPECT_EQ(f.st.VelnorConnectErrorCount, 4);
}

TEST(VelnorExchange, PortalErrorShowsAtOnceAndStopsPolling) {
    // Codes 0, -1 and -2 return -3 and show the short message at once, despite the earlier count
    // of 2, which is then reset.
    for (int code : {0, -1, -2}) {
        ExchangeFixture f;
        f.st.VelnorConnectErrorCount = 2;
        f.host.answer(QStringLiteral("getinfo"), code);
        EXPECT_EQ(f.ex.CommunicateVelnor(), -3) << code;
        EXPECT_EQ(f.host.messages, QStringList{"An error occured while connecting to the machine.\r\n"})
            << code;
        EXPECT_EQ(f.st.VelnorConnectErrorCount, 0);
    }
    // Other codes are ignored.
    ExchangeFixture f;
    // Code 2 is neither usable nor an error, so the poll issues no events at all.
    f.host.answer(QStringLiteral("getinfo"), 2, kGetinfo);
    EXPECT_EQ(f.ex.CommunicateVelnor(), 0);
    EXPECT_TRUE(f.host.events.isEmpty());
}

TEST(VelnorExchange, DeviceGoneTearsDownInOrder) {
    ExchangeFixture f;
    fullDevice(f.host);
    f.ex.CommunicateVelnor();
    f.usb.connected = true; // the USB-over-IP attach went through
    // A nonzero error count is set first to show that the -3 teardown resets it too.
    f.st.VelnorConnectErrorCount = 1;
    f.host.events.clear();
    f.host.answers["getinfo"] = {{-3, QString()}};
    EXPECT_EQ(f.ex.CommunicateVelnor(), 0);
    // The teardown runs in this order: bridge stop, both serial channels, the USB detach-all
    // timer, then the two main routes and both extended routes.
    const QStringList expected{
        "l2ovl3_stop",
        "vcom disconnect 1",
        "vcom disconnect 2",
        "timer DisConnectAllUoIP",
        "report usb",
        "route delete " + kNetRoute,
        "route delete " + kDevRoute,
        "route delete " + kExtRoute,
        "route delete 10.3.0.0 mask 255.255.0.0 10.8.0.1",
    };
    EXPECT_EQ(f.host.events, expected);
    EXPECT_FALSE(f.st.RouteAdded || f.st.VPNNetworkRouteAdded || f.st.VCOMLanConnected ||
                 f.st.VUSBoverIPPresent || f.st.VBrixlaneactive);
    EXPECT_EQ(f.st.VBrixlaneState, 0);
    EXPECT_TRUE(f.st.ActiveConnection.vpn_device_ip.isEmpty());
    EXPECT_TRUE(f.st.ActiveConnection.extendedroutes_list.isEmpty());
    EXPECT_FALSE(f.st.ActiveConnection.l2overl3_enabled);
    EXPECT_EQ(f.st.VelnorConnectErrorCount, 0);
}

TEST(VelnorExchange, ServicesConnectZeroStopsTheVirtualCom) {
    ExchangeFixture f;
    fullDevice(f.host);
    f.ex.CommunicateVelnor();
    ASSERT_TRUE(f.st.VCOMLanConnected);
    f.usb.connected = true;
    f.host.events.clear();
    // Only the twelfth field changes to 0. Serial and USB are dropped, while no route or bridge
    // event occurs.
    f.host.answers["device"] = {{1, QStringLiteral("192.168.1.10,x,x,x,x,KX7,x,x,1,x,2,0\r")}};
    f.ex.CommunicateVelnor();
    EXPECT_FALSE(f.st.VCOMLanConnected);
    EXPECT_EQ(f.st.VSERVICES_CONNECT, 0);
    EXPECT_EQ(f.host.events,
              (QStringList{"vcom disconnect 1", "vcom disconnect 2", "timer DisConnectAllUoIP"}));
}

TEST(VelnorExchange, SerialFlagZeroConnectsNoChannel) {
    ExchangeFixture f;
    f.host.answer(QStringLiteral("getinfo"), 1, kGetinfo);
    // The serial flag is 0, and this ten-field answer carries no USB mode, so device_usb is never
    // requested.
    f.host.answer(QStringLiteral("device"), 1, QStringLiteral("192.168.1.10,x,x,x,x,KX7,x,x,0,x\r"));
    f.ex.CommunicateVelnor();
    EXPECT_TRUE(f.host.events.contains("vcom settings 0,0,192.168.1.10"));
    EXPECT_TRUE(f.host.events.filter("vcom connect").isEmpty());
    // Without USB over IP no request for its ports.
    EXPECT_FALSE(f.host.requests.contains("device_usb"));
}

TEST(VelnorExchange, UsbPortsUnknownAsksForTheDeviceList) {
    ExchangeFixture f;
    f.host.answer(QStringLiteral("getinfo"), 1, kGetinfo);
    f.host.answer(QStringLiteral("device"), 1, QStringLiteral("192.168.1.10,x,x,x,x,KX7,x,x,0,x,2\r"));
    // With USB mode 2 and an unusable device_usb answer, the code falls back to usb find on the
    // device's tunnel address instead of starting the attach timer.
    f.host.answer(QStringLiteral("device_usb"), -255);
    f.ex.CommunicateVelnor();
    EXPECT_TRUE(f.host.events.contains("usb find 10.1.0.2"));
    EXPECT_FALSE(f.host.events.contains("timer ConnectUoIP"));
}

TEST(VelnorExchange, V2WithoutTunnelMakesNoRequest) {
    ExchangeFixture f;
    // With server version 2 nothing is requested until Connected2VPN_V2 is set, and then the same
    // answers add the routes.
    f.host.settings.serverVersion = QStringLiteral("2");
    fullDevice(f.host);
    EXPECT_EQ(f.ex.CommunicateVelnor(), 0);
    EXPECT_TRUE(f.host.requests.isEmpty());
    f.st.Connected2VPN_V2 = true;
    f.ex.CommunicateVelnor();
    EXPECT_TRUE(f.st.RouteAdded);
}

TEST(VelnorExchange, ExchangeDuringAnExchangeDoesNothing) {
    ExchangeFixture f;
    fullDevice(f.host);
    int nested = 1;
    // Re-enters CommunicateVelnor while getinfo is being handled. The nested call must return 0
    // without a second request, while the outer call still adds four routes and starts the bridge
    // once.
    f.host.duringGetInfo = [&] {
        f.host.duringGetInfo = nullptr;
        nested = f.ex.CommunicateVelnor();
    };
    EXPECT_EQ(f.ex.CommunicateVelnor(), 0);
    EXPECT_EQ(nested, 0);
    EXPECT_EQ(f.host.requests.filter("getinfo").size(), 1);
    EXPECT_EQ(f.host.routes().filter("route add").size(), 4);
    EXPECT_EQ(f.host.events.filter("l2ovl3_start").size(), 1);
}

TEST(VelnorExchange, BridgeFollowsSettingAndPortal) {
    const struct {
        bool enable;
        bool log;
        const char* flag;
        int result;
        const char* start;
    } cases[] = {
        {true, true, "1", -252, "l2ovl3_start 10.1.0.2,7801,192.168.1.10,0,no filter,1"},
        {false, false, "1", 1, nullptr},
        {true, false, "0", 1, nullptr},
    };
    for (const auto& c : cases) {
        ExchangeFixture f;
        fullDevice(f.host);
        f.host.answers["getinfo"] = {{1, kGetinfo + QStringLiteral(",%1,7801,0,no filter,2\r").arg(c.flag)}};
        f.host.settings.L2ovl3_enable = c.enable;
        f.host.settings.L2ovl3_Log_enable = c.log;
        f.host.bridgeResult = c.result;
        f.ex.CommunicateVelnor();
        const QStringList starts = f.host.events.filter("l2ovl3_start");
        if (!c.start) {
            EXPECT_TRUE(starts.isEmpty());
            EXPECT_FALSE(f.st.VBrixlaneactive);
            continue;
        }
        EXPECT_EQ(starts, QStringList{c.start});
        EXPECT_TRUE(f.st.VBrixlaneactive);
        EXPECT_EQ(f.st.VBrixlaneState, c.result);
    }
}

TEST(VelnorExchange, BridgeWithoutAddressesFromThePortalIsNotStarted) {
    const struct {
        const char* getinfo; // the device's tunnel address is the bridge partner
        const char* lan;     // the device's LAN address is the bridge's router
    } cases[] = {
        {"10.8.0.6,10.1.0.2 reboot,192.168.1.0,255.255.255.0,192.168.1.0,10.8.0.1", "192.168.1.10"},
        {"10.8.0.6,10.1.0.2,192.168.1.0,255.255.255.0,192.168.1.0,10.8.0.1", "192.168.1.10 tap"},
        {"10.8.0.6,10.1.0.2,192.168.1.0,255.255.255.0,192.168.1.0,10.8.0.1", "300.1.1.1"},
    };
    for (const auto& c : cases) {
        ExchangeFixture f;
        fullDevice(f.host);
        f.host.answers["getinfo"] = {{1, QString::fromLatin1(c.getinfo) + QStringLiteral(",1,7801,0,,0\r")}};
        f.host.answers["device"] = {
            {1, QStringLiteral("\"%1\",x,x,x,x,KX7,x,x,1,x,2,1\r").arg(QString::fromLatin1(c.lan))}};
        f.ex.CommunicateVelnor();
        EXPECT_TRUE(f.host.events.filter("l2ovl3_start").isEmpty()) << c.getinfo << " / " << c.lan;
        EXPECT_TRUE(f.st.VBrixlaneactive);
        EXPECT_EQ(f.st.VBrixlaneState, -255);
        EXPECT_FALSE(f.host.logs.filter("Brixlane skipped").isEmpty());
        // Only once: the next poll does not try again.
        f.host.logs.clear();
        f.ex.CommunicateVelnor();
        EXPECT_TRUE(f.host.logs.filter("Brixlane skipped").isEmpty());
    }
}

TEST(VelnorExchange, TunnelLossDeletesRoutesAndStopsTheBridge) {
    ExchangeFixture f;
    fullDevice(f.host);
    f.ex.CommunicateVelnor();
    f.host.events.clear();
    // TunnelLost stops the bridge first and deletes all four routes, so a second call finds
    // nothing left to undo.
    f.ex.TunnelLost();
    EXPECT_EQ(f.host.events.first(), "l2ovl3_stop");
    EXPECT_EQ(f.host.routes().filter("route delete").size(), 4);
    f.host.events.clear();
    f.ex.TunnelLost();
    EXPECT_TRUE(f.host.events.isEmpty());
}

TEST(VelnorExchange, PortalDeviceChangeStopsTheServices) {
    ExchangeFixture f;
    fullDevice(f.host);
    f.ex.CommunicateVelnor();
    f.usb.connected = true;
    f.host.events.clear();
    // StopDeviceServices drops both serial channels, every USB attachment and the bridge, then
    // reports USB, but deletes no routes.
    f.ex.StopDeviceServices();
    EXPECT_EQ(f.host.events, (QStringList{"vcom disconnect 1", "vcom disconnect 2", "usb stop all",
                                          "l2ovl3_stop", "report usb"}));
    EXPECT_FALSE(f.st.VCOMLanConnected || f.st.VBrixlaneactive || f.st.ActiveConnection.l2overl3_enabled);
}

TEST(VelnorExchange, DeviceServiceTimers) {
    ExchangeFixture f;
    f.st.VUSBoverIP_TMP_IP = QStringLiteral("10.1.0.2");
    f.st.VUSBoverIP_TMP_PORT = QStringLiteral("3240");
    f.st.VRS_COM_TMP_LAN_IP = QStringLiteral("192.168.1.10");
    f.st.VRS_COM_TMP_ACTIVE = QStringLiteral("1");
    // The timer handlers are called directly with the addresses preset. Each USB handler issues
    // its command followed by a report, and the serial handlers act only when the connection state
    // changes.
    f.ex.TimerConnectUoIP();
    f.ex.TimerDisConnectUoIP();
    f.ex.TimerDisConnectAllUoIP();
    f.ex.TimerConnectVCOMLan();
    f.ex.TimerConnectVCOMLan(); // already connected: nothing more
    f.ex.TimerDisConnectVCOMLan();
    f.ex.TimerDisConnectVCOMLan();
    EXPECT_EQ(f.host.events,
              (QStringList{"usb start 10.1.0.2 3240", "report usb", "usb stop 3240", "report usb",
                           "usb stop all", "report usb", "vcom settings 1,1,192.168.1.10", "vcom connect 1",
                           "vcom connect 2", "vcom disconnect 1", "vcom disconnect 2"}));
    EXPECT_FALSE(f.st.FlagConnectUoIP || f.st.FlagConnectVCOMLan || f.st.VCOMLanConnected);
}

} // namespace
