// Without the capture library the bridge still initialises, reports the library
// as not loaded and refuses every start; nothing crashes.
#include "service/bridge/l2ovl3.h"
#include "service/bridge/monitor_pcap.h"
#include "service/bridge/pcap_library.h"

#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace bridge;

namespace {

// Points the pcap loader at a library name that cannot exist for each fixture test, restores the
// default afterwards, and checks that the bridge form and the monitor return fixed error results
// and write log lines when the load fails. The last test runs outside the fixture, so it uses the
// default name and needs a real libpcap installed.
class LibraryMissingTest : public ::testing::Test {
protected:
    void SetUp() override { PcapLibrary::OverrideLibraryNameForTests("libdvt-no-such-pcap.so.0"); }
    // Cleared after each test so the override does not reach later tests in the same process, such
    // as LoadsWhenPresent.
    void TearDown() override { PcapLibrary::OverrideLibraryNameForTests(nullptr); }
};

TEST_F(LibraryMissingTest, BridgeReportsNotLoadedAndRefusesStart) {
    QTemporaryDir dir;
    const QString dataLog = dir.filePath(QStringLiteral("l2ovl3data.txt"));
    TForm_L2ovL3 bridge;
    bridge.LogDOpen(dataLog);
    EXPECT_EQ(bridge.GetPCAPVersion(), QStringLiteral("not loaded!!"));
    EXPECT_FALSE(bridge.Initialized());
    // Before Init the start is refused with -250. After Init succeeds without the library it is
    // refused with -251 instead.
    EXPECT_EQ(bridge.StartTAPAdapter(QStringLiteral("10.0.0.5"), QStringLiteral("7801"),
                                     QStringLiteral("10.0.0.1"), 0, QString(), true),
              -250);
    EXPECT_TRUE(bridge.Init());
    EXPECT_TRUE(bridge.Initialized());
    EXPECT_EQ(bridge.StartTAPAdapter(QStringLiteral("10.0.0.5"), QStringLiteral("7801"),
                                     QStringLiteral("10.0.0.1"), 0, QString(), true),
              -251);
    EXPECT_FALSE(bridge.MonLive());
    EXPECT_EQ(bridge.GetAdapterList(), QString());
    EXPECT_EQ(bridge.PartnerMACsCommaText(), QString());
    EXPECT_TRUE(bridge.Stop());
    bridge.LogDClose();

    // Read back only after LogDClose. The log separates lines with CRLF, which the expected texts
    // include.
    QFile f(dataLog);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const QString text = QString::fromUtf8(f.readAll());
    EXPECT_TRUE(
        text.contains(QStringLiteral("\r\nCould not StartTAPAdapter, bridge not initialised yet\r\n")));
    EXPECT_TRUE(text.contains(QStringLiteral("\r\nCapture Stopped\r\n")));
}

TEST_F(LibraryMissingTest, MonitorHasNoAdaptersAndCannotSend) {
    TMonitorPcap m;
    EXPECT_TRUE(m.AdapterNameList().isEmpty());
    EXPECT_TRUE(m.AdapterDescList().isEmpty());
    EXPECT_EQ(m.DriverVersion(), QStringLiteral("Cannot load libpcap.so.0.8"));
    EXPECT_EQ(m.PacketVersion(), QStringLiteral("Cannot load libpcap.so.0.8"));
    const std::uint8_t frame[60] = {};
    // Without a loaded library, sending yields -2, and StartMonitor below leaves the monitor
    // disconnected with the no-adaptors error.
    EXPECT_EQ(m.SendData(frame, sizeof frame), -2);
    m.StartMonitor();
    EXPECT_FALSE(m.Connected());
    EXPECT_EQ(m.LastError(), QStringLiteral("No Adaptors Found to Monitor"));
    QStringList ip, mask, bcast;
    EXPECT_EQ(m.GetIPAddresses(QStringLiteral("lo"), ip, mask, bcast), 0);
}

TEST(PcapLibraryTest, LoadsWhenPresent) {
    const PcapLibrary& lib = PcapLibrary::Get();
    ASSERT_TRUE(lib.Loaded()) << lib.LoadError().toStdString();
    EXPECT_TRUE(lib.VersionText().startsWith(QStringLiteral("libpcap version")))
        << lib.VersionText().toStdString();
}

} // namespace
