// Runs inside a fresh network namespace (see run_in_netns.sh): builds a TAP
// interface with its alias, a veth pair with an address and a default route, a
// TUN interface that carries the TAP text, and reads the adapter list back.
#include "platform/netif.h"

#include <QProcess>
#include <gtest/gtest.h>

namespace {

// Runs /usr/sbin/ip with args and fails if it takes more than 10 s or exits non-zero, reporting
// the command line and its stderr.
void ip(const QStringList& args) {
    QProcess p;
    p.start(QStringLiteral("/usr/sbin/ip"), args);
    ASSERT_TRUE(p.waitForFinished(10000));
    ASSERT_EQ(p.exitCode(), 0) << args.join(QLatin1Char(' ')).toStdString() << ": "
                               << p.readAllStandardError().toStdString();
}

const tNetworkInterface* byName(const tNetworkInterfaceList& list, const QString& name) {
    for (const tNetworkInterface& ni : list)
        if (ni.IfName == name)
            return &ni;
    return nullptr;
}

TEST(NetifIntegration, ListsTapAliasAddressesAndGateway) {
    // Everything below adds interfaces and a default route, so the test stops unless the variable
    // set by the namespace script is present.
    ASSERT_FALSE(qEnvironmentVariableIsEmpty("DVT_NETNS")) << "run through run_in_netns.sh";
    const QString tapName = platform::TapInterfaceName(QStringLiteral("Velnor"));
    ip({QStringLiteral("tuntap"), QStringLiteral("add"), QStringLiteral("mode"), QStringLiteral("tap"),
        QStringLiteral("name"), tapName});
    ip({QStringLiteral("link"), QStringLiteral("set"), tapName, QStringLiteral("alias"),
        platform::TapAdapterAlias(QStringLiteral("Velnor"))});
    ip({QStringLiteral("link"), QStringLiteral("add"), QStringLiteral("dvt-v0"), QStringLiteral("type"),
        QStringLiteral("veth"), QStringLiteral("peer"), QStringLiteral("name"), QStringLiteral("dvt-v1")});
    ip({QStringLiteral("addr"), QStringLiteral("add"), QStringLiteral("10.9.8.7/24"), QStringLiteral("dev"),
        QStringLiteral("dvt-v0")});
    ip({QStringLiteral("addr"), QStringLiteral("add"), QStringLiteral("10.9.9.7/24"), QStringLiteral("dev"),
        QStringLiteral("dvt-v0")});
    ip({QStringLiteral("link"), QStringLiteral("set"), QStringLiteral("dvt-v0"), QStringLiteral("up")});
    ip({QStringLiteral("link"), QStringLiteral("set"), QStringLiteral("dvt-v1"), QStringLiteral("up")});
    ip({QStringLiteral("route"), QStringLiteral("add"), QStringLiteral("default"), QStringLiteral("via"),
        QStringLiteral("10.9.8.1"), QStringLiteral("dev"), QStringLiteral("dvt-v0")});
    ip({QStringLiteral("tuntap"), QStringLiteral("add"), QStringLiteral("mode"), QStringLiteral("tun"),
        QStringLiteral("name"), QStringLiteral("dvt-tun")});
    ip({QStringLiteral("link"), QStringLiteral("set"), QStringLiteral("dvt-tun"), QStringLiteral("alias"),
        QStringLiteral("Other TAP Adapter")});

    tNetworkInterfaceList list;
    ASSERT_TRUE(GetNetworkInterfaceList(list));
    // Loopback is left out of the adapter list.
    EXPECT_EQ(byName(list, QStringLiteral("lo")), nullptr);

    const tNetworkInterface* tap = byName(list, tapName);
    ASSERT_NE(tap, nullptr);
    EXPECT_TRUE(tap->isTap);
    EXPECT_EQ(tap->Adaptername, QStringLiteral("Velnor TAP Adapter"));
    EXPECT_EQ(tap->AddrIP, QStringLiteral("0.0.0.0")); // down, no address yet
    EXPECT_EQ(tap->Gateway, QString());

    const tNetworkInterface* veth = byName(list, QStringLiteral("dvt-v0"));
    ASSERT_NE(veth, nullptr);
    EXPECT_FALSE(veth->isTap);
    EXPECT_EQ(veth->Adaptername, QStringLiteral("dvt-v0"));
    EXPECT_EQ(veth->AddrIP, QStringLiteral("10.9.8.7"));
    EXPECT_EQ(veth->SubnetMask, QStringLiteral("255.255.255.0"));
    EXPECT_EQ(veth->Broadcast, QStringLiteral("10.9.8.255"));
    EXPECT_EQ(veth->Gateway, QStringLiteral("10.9.8.1"));
    const tNetworkInterface* peer = byName(list, QStringLiteral("dvt-v1"));
    ASSERT_NE(peer, nullptr);
    EXPECT_EQ(peer->Gateway, QString());

    const tNetworkInterface* tun = byName(list, QStringLiteral("dvt-tun"));
    ASSERT_NE(tun, nullptr);
    EXPECT_FALSE(tun->isTap);

    // The TAP adapter is the one with the text and the TAP flag, not the TUN one.
    ASSERT_NE(FindTapAdapter(list), nullptr);
    // Among the three interfaces, only tapName has both the TAP flag and the matching alias.
    EXPECT_EQ(FindTapAdapter(list)->IfName, tapName);

    // Once addressed it shows its address and broadcast.
    ip({QStringLiteral("addr"), QStringLiteral("add"), QStringLiteral("10.20.0.5/16"), QStringLiteral("dev"),
        tapName});
    // The list is refilled after the /16 address is added, so earlier pointers into it are no
    // longer used.
    ASSERT_TRUE(GetNetworkInterfaceList(list));
    tap = byName(list, tapName);
    ASSERT_NE(tap, nullptr);
    EXPECT_EQ(tap->AddrIP, QStringLiteral("10.20.0.5"));
    EXPECT_EQ(tap->Broadcast, QStringLiteral("10.20.255.255"));
}

} // namespace
