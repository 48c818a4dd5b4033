#include "client/usb/u_usboverip.h"
#include "tests/usb/fake_usb_library.h"

#include <QCoreApplication>
#include <gtest/gtest.h>
#include <thread>

namespace {

class UsbOverIpCore : public ::testing::Test {
protected:
    // `lib` and `logLines` are declared before `core`, so both exist when `core` is constructed
    // with a reference to them.
    UsbOverIpCore() : core(lib, [this](const QString& s) { logLines << s; }) {
        lib.devices = {
            {QStringLiteral("Serial adapter"), QStringLiteral("10.1.1.5:7575"), false, 0, {}, true},
            {QString(), QStringLiteral("10.1.1.5:7577"), false, 0, {}, true},
        };
    }
    TFakeUsbLibrary lib;
    QStringList logLines;
    TUsbOverIpCore core;
};

} // namespace

TEST_F(UsbOverIpCore, FindFillsRowsFromNetworkSettings) {
    lib.devices.push_back({QStringLiteral("Dongle"), QStringLiteral("local"), false, 0, {}, true});
    lib.devices.push_back(
        {QStringLiteral("Remote desktop"), QStringLiteral("RDP session"), false, 0, {}, true});
    EXPECT_FALSE(core.Find(QString()));
    EXPECT_TRUE(lib.calls.isEmpty());
    ASSERT_TRUE(core.Find(QStringLiteral("10.1.1.5")));
    const auto& rows = core.Devices();
    ASSERT_EQ(rows.size(), 4u);
    EXPECT_EQ(rows[0].ip, QStringLiteral("10.1.1.5"));
    EXPECT_EQ(rows[0].port, QStringLiteral("7575"));
    EXPECT_EQ(rows[1].name, QStringLiteral("Unknown"));
    EXPECT_EQ(rows[2].name, QStringLiteral("Donglecallback:"));
    EXPECT_EQ(rows[2].ip, QStringLiteral("0.0.0.0"));
    EXPECT_EQ(rows[2].port, QStringLiteral("0"));
    EXPECT_EQ(rows[3].name, QStringLiteral("Remote desktop"));
    EXPECT_TRUE(core.GetServerFound());
    // The port lookup matches whole entries, so "757" does not find the row with "7575".
    EXPECT_EQ(core.FindPortFromList(QStringLiteral("7577")), 1);
    EXPECT_EQ(core.FindPortFromList(QStringLiteral("757")), -1);

    // A second Find releases the first enumeration; a failed one empties the list.
    lib.calls.clear();
    ASSERT_TRUE(core.Find(QStringLiteral("10.1.1.5")));
    // The first library call of a repeated enumeration releases the previous one.
    EXPECT_EQ(lib.calls.first(), QStringLiteral("release 1"));
    EXPECT_FALSE(core.Find(QStringLiteral("10.9.9.9")));
    EXPECT_TRUE(core.Devices().empty());
}

// Device 0 is known, in state 3 and held by another host. Starting it stops and removes it before
// adding and starting it again. Port 7576 has no row, so it produces no library call, and the
// start still succeeds.
TEST_F(UsbOverIpCore, StartStopsADeviceInUseThenStartsItAndSkipsAbsentPorts) {
    lib.devices[0].known = true;
    lib.devices[0].state = 3;
    lib.devices[0].host = QStringLiteral("10.7.0.9");
    EXPECT_TRUE(core.StartUSBoverIP(QStringLiteral("10.1.1.5"), QStringLiteral("7575,7576")));
    EXPECT_EQ(lib.searchPorts, (QStringList{QStringLiteral("7575"), QStringLiteral("7576")}));
    EXPECT_EQ(lib.calls,
              (QStringList{QStringLiteral("enum 10.1.1.5"), QStringLiteral("stop 0"),
                           QStringLiteral("remove 0"), QStringLiteral("add 0"), QStringLiteral("start 0")}));
    EXPECT_TRUE(core.VUSBoverIPConnected);
    EXPECT_EQ(core.Devices()[0].state, 2);
    EXPECT_EQ(logLines,
              (QStringList{QStringLiteral("USBoverIP: [StartUSBoverIP], IP = 10.1.1.5, Ports=7575,7576"),
                           QStringLiteral("USBoverIP: [StartUSBoverIP] >> OK")}));
}

TEST_F(UsbOverIpCore, StartOutcomes) {
    const struct {
        const char* name;
        QString ip;
        QString ports;
        bool findFirst;
        bool startOk;
        bool result;
    } cases[] = {
        {"earlier enumeration, empty address", QString(), QStringLiteral("7577"), true, true, true},
        {"no enumeration at all", QString(), QStringLiteral("7575"), false, true, false},
        {"unreachable server, no enumeration", QStringLiteral("10.9.9.9"), QStringLiteral("7575"), false,
         true, false},
        {"unreachable server, earlier enumeration", QStringLiteral("10.9.9.9"), QStringLiteral("7575"), true,
         true, false},
        {"start refused", QStringLiteral("10.1.1.5"), QStringLiteral("7575"), false, false, false},
        {"blanks and quotes", QStringLiteral("10.1.1.5"), QStringLiteral(" \"7577\" 7575 "), false, true,
         true},
    };
    for (const auto& c : cases) {
        TFakeUsbLibrary l;
        l.devices = lib.devices;
        // Only device 0, port 7575, is made to refuse its start. The cases with port 7577 never
        // reach it.
        l.devices[0].startOk = c.startOk;
        QStringList lines;
        TUsbOverIpCore m(l, [&lines](const QString& s) { lines << s; });
        if (c.findFirst)
            m.Find(QStringLiteral("10.1.1.5"));
        EXPECT_EQ(m.StartUSBoverIP(c.ip, c.ports), c.result) << c.name;
        EXPECT_EQ(m.VUSBoverIPConnected, c.result) << c.name;
        // Whatever the outcome, the last log line is the start's verdict.
        EXPECT_EQ(lines.last(), c.result ? QStringLiteral("USBoverIP: [StartUSBoverIP] >> OK")
                                         : QStringLiteral("USBoverIP: [StartUSBoverIP] >> FAILED"))
            << c.name;
    }
}

// Nothing was started, but the connected flag was set by hand. Stopping all still removes every
// row in order, reports failure and clears the flag.
TEST_F(UsbOverIpCore, StopAllWithNothingConnectedRemovesEveryRow) {
    ASSERT_TRUE(core.Find(QStringLiteral("10.1.1.5")));
    core.VUSBoverIPConnected = true;
    lib.calls.clear();
    EXPECT_FALSE(core.StopUSBoverIP());
    EXPECT_EQ(lib.calls, (QStringList{QStringLiteral("remove 0"), QStringLiteral("remove 1")}));
    EXPECT_FALSE(core.VUSBoverIPConnected);
    EXPECT_EQ(logLines, (QStringList{QStringLiteral("USBoverIP: [StopUSBoverIP], Entry"),
                                     QStringLiteral("USBoverIP: [StopUSBoverIP] >> FAILED")}));
}

// Both ports are started, so stopping one leaves the other running and the connected flag stays
// set. Stopping an unknown port fails. Each stop logs an entry line followed by a verdict line, so
// the verdicts sit at indices 1, 3 and 5.
TEST_F(UsbOverIpCore, StopSingleKeepsConnectedWhileAnotherRuns) {
    ASSERT_TRUE(core.StartUSBoverIP(QStringLiteral("10.1.1.5"), QStringLiteral("7575,7577")));
    EXPECT_EQ(core.GetConnectionsCount(), 2);
    logLines.clear();
    EXPECT_TRUE(core.StopSingleUSBoverIP(QStringLiteral("7575")));
    EXPECT_TRUE(core.VUSBoverIPConnected);
    EXPECT_FALSE(core.StopSingleUSBoverIP(QStringLiteral("9999")));
    EXPECT_TRUE(core.StopUSBoverIP());
    EXPECT_FALSE(core.VUSBoverIPConnected);
    EXPECT_EQ(logLines[0], QStringLiteral("USBoverIP: [StopSingleUSBoverIP], Port=7575"));
    EXPECT_EQ(logLines[1], QStringLiteral("USBoverIP: [StopSingleUSBoverIP] >> OK"));
    EXPECT_EQ(logLines[3], QStringLiteral("USBoverIP: [StopSingleUSBoverIP] >> FAILED"));
    EXPECT_EQ(logLines[5], QStringLiteral("USBoverIP: [StopUSBoverIP] >> OK"));
}

// `Init` fails when the service is not running but still sets `VUSBoverIPNotRunning`, and
// enumeration works afterwards. The callback fired from a foreign thread changes nothing until
// this thread processes events. Only then are `VUSBStateChanged` and the new state of row 1
// visible.
TEST_F(UsbOverIpCore, CallbackFromAnotherThreadRefreshesOnTheOwnThread) {
    int argc = 0;
    QCoreApplication app(argc, nullptr);
    lib.serviceRunning = false;
    EXPECT_FALSE(core.Init());
    EXPECT_TRUE(core.VUSBoverIPNotRunning);
    ASSERT_TRUE(core.Find(QStringLiteral("10.1.1.5")));
    lib.devices[1].known = true;
    lib.devices[1].state = 2;
    std::thread([this] { lib.FireCallback(); }).join();
    EXPECT_FALSE(core.VUSBStateChanged);
    QCoreApplication::processEvents();
    EXPECT_TRUE(core.VUSBStateChanged);
    EXPECT_EQ(core.Devices()[1].state, 2);
}

// The callback fires and events are processed while the start is still in progress. The refresh it
// asks for must not call the library during the start. It runs once more after the start returns,
// which is what the second `processEvents` shows.
TEST_F(UsbOverIpCore, AChangeReportedDuringAnOperationIsRefreshedAfterIt) {
    int argc = 0;
    QCoreApplication app(argc, nullptr);
    core.Init();
    lib.duringStart = [this] {
        lib.FireCallback();
        QCoreApplication::processEvents();
    };
    ASSERT_TRUE(core.StartUSBoverIP(QStringLiteral("10.1.1.5"), QStringLiteral("7575")));
    // Nothing asked of the library from inside the start's wait.
    EXPECT_EQ(lib.stateCallsWhileStarting, 0);
    EXPECT_TRUE(core.VUSBStateChanged);
    core.VUSBStateChanged = false;
    QCoreApplication::processEvents();
    EXPECT_TRUE(core.VUSBStateChanged); // the deferred refresh ran afterwards
    EXPECT_EQ(core.Devices()[0].state, 2);
}

// Leaving the scope destroys the core, and after that the library holds no callback.
TEST(UsbOverIpCoreLifetime, DestroyingTheCoreRemovesTheCallback) {
    TFakeUsbLibrary lib;
    {
        TUsbOverIpCore core(lib, {});
        core.Init();
        EXPECT_TRUE(lib.HasCallback());
    }
    EXPECT_FALSE(lib.HasCallback());
}
