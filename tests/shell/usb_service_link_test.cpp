// The USB library's link to the local service, over the VPN engine's service
// channel on a real socket: a USB command asked for while another service
// command waits for its answer (the portal's USB request arriving while a route
// is being added) waits its turn and gets its own answer.

#include "client/config/U_parameter.h"
#include "client/shell/usb_service_link.h"
#include "client/vpn/ovpn_connector.h"
#include "tests/vpn/scripted_peers.h"
#include "tests/vpn/test_app.h"

#include <QTimer>
#include <gtest/gtest.h>
#include <memory>

namespace {

using testpeers::ScriptedService;

const QString kRouteCmd = QStringLiteral("route add 10.77.0.0 mask 255.255.255.0 10.0.1.1");
const QString kStatusCmd = QStringLiteral("usb_status");
const QString kStatusReply = QStringLiteral("OK,0 10.0.2.2 7575 1-1");

class UsbServiceLinkTest : public ::testing::Test {
protected:
    void SetUp() override {
        vpntest::EnsureCoreApp();
        service_.replies[kRouteCmd] = {QStringLiteral("OK, "), QString()};
        service_.replies[kStatusCmd] = {kStatusReply};
        ASSERT_TRUE(service_.Listen());
        engine_ = std::make_unique<TOvpnConnector>(g_);
        engine_->VelnorServPort = service_.Port();
        ASSERT_TRUE(engine_->ConnectToVelnorServ());
    }
    void TearDown() override { engine_->DisconnectFromVelnorServ(); }

    tGlobal g_;
    ScriptedService service_;
    std::unique_ptr<TOvpnConnector> engine_;
    TUsbServiceLink link_{[this] { return engine_.get(); }};
};

TEST_F(UsbServiceLinkTest, CommandAloneGetsItsReply) {
    EXPECT_EQ(link_.UsbServiceCommand(kStatusCmd), kStatusReply);
}

TEST_F(UsbServiceLinkTest, CommandDuringARouteCommandWaitsItsTurn) {
    service_.replyDelayMs[kRouteCmd] = 300;
    QString usbReply = QStringLiteral("not run");
    QTimer::singleShot(50, engine_.get(), [&] { usbReply = link_.UsbServiceCommand(kStatusCmd); });
    EXPECT_EQ(engine_->RouteExecute(kRouteCmd), 33);
    EXPECT_EQ(engine_->ServiceReply(), QStringLiteral("OK, "));
    EXPECT_EQ(usbReply, kStatusReply);
    EXPECT_EQ(service_.received, QStringList({kRouteCmd, kStatusCmd}));
}

TEST_F(UsbServiceLinkTest, CommandInsideItsOwnWaitIsRefused) {
    service_.replyDelayMs[kStatusCmd] = 300;
    QString innerReply = QStringLiteral("not run");
    QTimer::singleShot(50, engine_.get(), [&] { innerReply = link_.UsbServiceCommand(kStatusCmd); });
    EXPECT_EQ(link_.UsbServiceCommand(kStatusCmd), kStatusReply);
    EXPECT_EQ(innerReply, QString());
    EXPECT_EQ(service_.received, QStringList({kStatusCmd}));
}

TEST(UsbServiceLinkNoEngineTest, WithoutAnEngineNothingIsSent) {
    TUsbServiceLink link([] { return static_cast<TOvpnConnector*>(nullptr); });
    EXPECT_EQ(link.UsbServiceCommand(kStatusCmd), QString());
}

} // namespace
