// The protocol engine against simulated routers on a veth of the test's own
// namespace; a decoy veth checks that nothing leaves through another adapter.

#include "client/config/U_wait.h"
#include "client/devconfig/U_Communication.h"
#include "client/devconfig/telegram.h"
#include "tests/devconfig/router_lab.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sched.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace {

// Fixture that skips when the router lab is unavailable, sends a clear command to both lab sides,
// and collects the engine's debug lines and duplicate-address warnings; TearDown deactivates the
// engine on the address it is bound to.
class DevconfigEngine : public testing::Test {
protected:
    void SetUp() override {
        if (gLab == nullptr)
            GTEST_SKIP() << gSkip.toStdString();

        gLab->Control({{"cmd", "clear"}});
        gLab->Control({{"cmd", "clear"}}, true);
        // Connecting before each test lets the tests assert on log and warnings after the engine
        // has run.
        QObject::connect(&com, &TCommunication::DebugLine, [this](const QString& l) { log << l; });
        QObject::connect(&com, &TCommunication::DuplicateAddress,
                         [this](const QString& t) { warnings << t; });
    }
    void TearDown() override { com.ServerActive(false, com.BoundIP()); }

    // Datagrams of one command/sub-command the routers received.
    static QList<QJsonObject> ReceivedOf(int cmd, bool decoy = false) {
        // Entries of the lab's received list without a "cmd" value read as -1 and match no
        // command.
        QList<QJsonObject> out;
        for (const auto& v : gLab->Received(decoy)) {
            if (v.toObject().value(QStringLiteral("cmd")).toInt(-1) == cmd)
                out << v.toObject();
        }
        return out;
    }

    TCommunication com;
    QStringList log;
    QStringList warnings;
};
} // namespace

TEST_F(DevconfigEngine, ScanListsValidRoutersWarnsOnSameAddressAndStaysOnItsAdapter) {
    QJsonObject broken = Router("KX300", "Broken", "999", "192.168.0.30");
    // A router flagged malformed; of the four routers only three valid records are expected.
    broken.insert("malformed", true);
    // Two routers share one IP, so the duplicate-address warning is expected exactly once.
    gLab->SetRouters({Router("KX300", "Pump", "123", "192.168.0.10"),
                      Router("KX300", "Twin", "456", "192.168.0.10"),
                      Router("TQX7", "Press", "789", "192.168.0.1"), broken});
    QList<tunitdata> found;
    com.ServerActive(true, gLab->ClientAddress());
    ASSERT_TRUE(com.IsActive());
    ASSERT_TRUE(com.ScanNetwork([&](const tunitdata& u) { found << u; }));
    // Replies are collected during the one-second Delay, before the engine is deactivated and the
    // results are counted.
    Delay(1000);
    com.ServerActive(false, gLab->ClientAddress());

    ASSERT_EQ(found.size(), 3);
    EXPECT_EQ(found[0].serialnumber, QStringLiteral("123"));
    EXPECT_EQ(found[0].mac, QStringLiteral("00:1A:2B:3C:4D:5E"));
    EXPECT_EQ(found[2].ip, QStringLiteral("192.168.0.1"));
    EXPECT_EQ(com.Scanlist().size(), 3);
    EXPECT_EQ(warnings,
              QStringList{QStringLiteral("Attention: There are Devices with the same IP-Address!")});
    EXPECT_TRUE(log.contains(QStringLiteral("UDPRead: unrecognized telegram")));
    EXPECT_TRUE(
        log.contains(QStringLiteral("Send CMD: Active = 1, IP = 10.91.0.1 to 255.255.255.255:25353")));

    // The broadcast reached the routers' adapter and nothing else.
    const auto scans = ReceivedOf(1);
    // Exactly one scan datagram reached the routers' side while the decoy got nothing, so the
    // broadcast left only through the bound adapter.
    ASSERT_EQ(scans.size(), 1);
    EXPECT_EQ(scans[0].value("peer").toString(), QStringLiteral("10.91.0.1:25352"));
    EXPECT_EQ(gLab->Received(true).size(), 0);
}

TEST_F(DevconfigEngine, ReadCommandsAnswerAndTimeOut) {
    // The firmware text contains a newline, which has to come back unchanged.
    gLab->SetRouters({Router("KX300", "Pump", "123", "192.168.0.10", "OS\nVersion 3.2.1 --")});
    com.ServerActive(true, gLab->ClientAddress());
    QString version;
    ASSERT_TRUE(com.CMD_RD_Firmware(QStringLiteral("123"), version));
    EXPECT_EQ(version, QStringLiteral("OS\nVersion 3.2.1 --"));
    EXPECT_FALSE(com.IsActive()); // every waiting command deactivates at its end

    QString lan;
    ASSERT_TRUE(com.CMD_RD_LAN(QStringLiteral("123"), lan));
    // The LAN reply comes back as 8 characters, one per byte.
    ASSERT_EQ(lan.size(), 8);
    EXPECT_EQ(lan.at(0).unicode(), 192);
    // An empty serial makes the read fail.
    EXPECT_FALSE(com.CMD_RD_LAN(QString(), lan));

    QString serial;
    EXPECT_TRUE(com.CMD_RD_Serialnumber(QStringLiteral("123"), serial));
    EXPECT_EQ(serial, QStringLiteral("123"));

    QElapsedTimer t;
    t.start();
    QString unchanged = QStringLiteral("before");
    // No router has serial 404, so the call fails once the reply wait ends and leaves the output
    // string untouched.
    EXPECT_FALSE(com.CMD_RD_Firmware(QStringLiteral("404"), unchanged));
    EXPECT_GE(t.elapsed(), 1800); // the reply wait (timer precision)
    EXPECT_EQ(unchanged, QStringLiteral("before"));
}

TEST_F(DevconfigEngine, FileTransferSendsThousandByteChunksOneAtATime) {
    gLab->SetRouters({Router("KX300", "Pump", "123", "192.168.0.10")});
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("KX300.123.Pump.klb"));
    QByteArray content;
    // 2500 bytes in chunks of at most 1000 give 1000, 1000 and 500, as checked below.
    for (int i = 0; i < 2500; ++i)
        content.append(static_cast<char>(i * 7));
    {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(content);
    }
    // An empty file is expected to transfer with no data chunk yet be marked complete.
    const QString empty = dir.filePath(QStringLiteral("KX300.123.Empty.klbx"));
    {
        QFile f(empty);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    }
    com.ServerActive(true, gLab->ClientAddress());
    ASSERT_TRUE(com.FileTransfer(QStringLiteral("123"), path));
    ASSERT_TRUE(com.FileTransfer(QStringLiteral("123"), empty));
    EXPECT_FALSE(com.FileTransfer(QStringLiteral("123"), dir.filePath(QStringLiteral("missing.klb"))));

    const QJsonObject uploads =
        gLab->Control({{"cmd", "uploads"}}).value("uploads").toObject().value("123").toObject();
    const QJsonObject big = uploads.value("KX300.123.Pump.klb").toObject();
    EXPECT_EQ(big.value("sha256").toString(),
              QString::fromLatin1(QCryptographicHash::hash(content, QCryptographicHash::Sha256).toHex()));
    EXPECT_EQ(big.value("chunks").toArray(), (QJsonArray{1000, 1000, 500}));
    const QJsonObject none = uploads.value("KX300.123.Empty.klbx").toObject();
    EXPECT_TRUE(none.value("complete").toBool());
    EXPECT_EQ(none.value("chunks").toArray(), QJsonArray{});
    EXPECT_TRUE(log.contains(QStringLiteral("CMD_ContFileTransfer: 123, Bytes :500")));
    // The missing file got its start command but no data.
    EXPECT_EQ(ReceivedOf(0x31).size(), 5 + 2 + 1);
}

TEST_F(DevconfigEngine, AnotherDevicesReplyEndsAWaitEarly) {
    gLab->SetRouters({});
    com.ServerActive(true, gLab->ClientAddress());
    // Another device in the routers' namespace answers something unrelated.
    std::thread other([] {
        const QByteArray nsPath = (QStringLiteral("/run/netns/") + gLab->RouterNamespace()).toLocal8Bit();
        const int nsFd = ::open(nsPath.constData(), O_RDONLY | O_CLOEXEC);
        // If the namespace cannot be entered the thread returns without sending anything.
        if (nsFd < 0 || ::setns(nsFd, CLONE_NEWNET) != 0)
            return;
        ::close(nsFd);
        // The pause lets the engine send its request and start waiting first.
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(25352);
        ::inet_pton(AF_INET, "10.91.0.1", &to.sin_addr);
        const QByteArray reply = devconfig::EncodeTelegram(0x31, 0x02);
        ::sendto(fd, reply.constData(), static_cast<size_t>(reply.size()), 0,
                 reinterpret_cast<sockaddr*>(&to), sizeof to);
        ::close(fd);
    });
    QElapsedTimer t;
    t.start();
    QString version;
    EXPECT_TRUE(com.CMD_RD_Firmware(QStringLiteral("123"), version));
    other.join();
    // 1500 ms stays below the reply wait of at least 1800 ms measured in
    // ReadCommandsAnswerAndTimeOut.
    EXPECT_LT(t.elapsed(), 1500);
    EXPECT_EQ(com.ReceivedCMD(), tCMDFileTransfer);
    EXPECT_EQ(com.ReceivedSubCMD(), tSubEndFileTr);
}

TEST_F(DevconfigEngine, LongWaitSendsAKeepAliveEveryThreeSeconds) {
    QJsonObject slow = Router("KX300", "Slow", "123", "192.168.0.10");
    // The router answers after 7.2 s, so during the wait two keep-alives fall due, about 3 s and 6
    // s after the command.
    slow.insert("command_delay", 7.2);
    gLab->SetRouters({slow});
    com.ServerActive(true, gLab->ClientAddress());
    QString response;
    ASSERT_TRUE(com.CMD_CTRL_Wildcard(QStringLiteral("123"), 60000, QStringLiteral("sleep 7"), response));
    EXPECT_EQ(response, QStringLiteral("slept"));
    const auto command = ReceivedOf(0x21);
    const auto keepAlives = ReceivedOf(0x00);
    ASSERT_EQ(command.size(), 1);
    ASSERT_EQ(keepAlives.size(), 2);
    double last = command[0].value("time").toDouble();
    for (const auto& k : keepAlives) {
        // Each keep-alive is the bare four-byte telegram and follows the previous datagram by
        // about 3 s, within 0.4 s.
        EXPECT_EQ(k.value("hex").toString(), QStringLiteral("00020000"));
        EXPECT_NEAR(k.value("time").toDouble() - last, 3.0, 0.4);
        last = k.value("time").toDouble();
    }
}

TEST_F(DevconfigEngine, BindsOnlyToALocalAdaptersAddress) {
    // The any address, the broadcast address, a non-local address and an unparsable text are all
    // refused, so the engine stays inactive and its commands fail.
    for (const char* address : {"0.0.0.0", "255.255.255.255", "10.200.0.1", "not an address"}) {
        com.ServerActive(true, QString::fromLatin1(address));
        EXPECT_FALSE(com.IsActive()) << address;
        QString v;
        EXPECT_FALSE(com.CMD_RD_Firmware(QStringLiteral("123"), v)) << address;
    }
    // Neither side received anything, so a refused bind also sends nothing.
    EXPECT_EQ(gLab->Received(false).size(), 0);
    EXPECT_EQ(gLab->Received(true).size(), 0);
}
