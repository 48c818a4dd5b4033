// The service object's lifecycle in-process: a temporary system root stands in
// for /etc, the program folder is a temporary folder, and the command interface
// listens on any free loopback port.
#include "platform/registry.h"
#include "service/bridge/l2ovl3.h"
#include "service/host/velnorservice.h"
#include "tests/service/test_support.h"

#include <QDir>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using svctest::Body;
using svctest::ReadLines;
using svctest::WaitFor;

namespace {

// Each test gets a fresh temporary system root and program folder. The bridge member is the one
// handed to every service that makeService builds, so the tests can check whether the service
// initialised it.
class VelnorserviceTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Timers, sockets and WaitFor all need a QCoreApplication to exist first.
        svctest::EnsureApp();
        ASSERT_TRUE(root.isValid() && prog.isValid());
        platform::SetSystemRootForTesting(root.path());
    }
    void TearDown() override { platform::SetSystemRootForTesting(QString()); }

    // Creates the parent folders first, so any path under the root or program folder can be
    // written in one call.
    void writeFile(const QString& path, const QByteArray& text) {
        QDir().mkpath(QFileInfo(path).absolutePath());
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(text);
    }
    // The registration of the service "Velnortest" with the given ExecStart= value.
    void registerService(const QString& execStart) {
        writeFile(root.filePath("etc/systemd/system/Velnortest.service"),
                  ("[Unit]\nDescription=x\n\n[Service]\nExecStart=" + execStart + "\n").toUtf8());
    }
    // Creates a folder under the root's etc. The tests use the presence of this folder to decide
    // whether the service finds its registry key: without it, start runs with no command
    // interface.
    void createKey(const QString& relative) { QDir().mkpath(root.filePath("etc/" + relative)); }

    // Port 0 lets the command interface take any free port. Name and folder are overwritten
    // because the constructor takes both from the running executable, as the next test shows.
    std::unique_ptr<TVelnorservice> makeService() {
        auto s = std::make_unique<TVelnorservice>(bridge, 0);
        s->Servicename = "Velnortest";
        s->ServicePrgPath = prog.path();
        return s;
    }
    // Drops each line's "date time: " prefix with Body, so whole lines can be compared exactly.
    QStringList serviceLog() const {
        QStringList out;
        for (const QString& l : ReadLines(prog.filePath("vpnservicelog.txt")))
            out << Body(l);
        return out;
    }

    QTemporaryDir root;
    QTemporaryDir prog;
    TForm_L2ovL3 bridge;
};

TEST_F(VelnorserviceTest, CreateTakesNameAndFolderFromTheExecutable) {
    // The service is named after the executable: here the test program.
    TVelnorservice s(bridge, 0);
    EXPECT_EQ(s.Servicename, QStringLiteral("service_host_test"));
    EXPECT_EQ(s.ServicePrgPath, QCoreApplication::applicationDirPath());
    EXPECT_EQ(s.objectName(), s.Servicename);
}

TEST_F(VelnorserviceTest, StartsInTheDesignedOrderAndInitialisesTheBridgeASecondLater) {
    const QString installed = prog.path();
    // A quoted ExecStart pointing into the program folder, so GetServiceProgrammPath yields that
    // folder without quotes.
    registerService("\"" + installed + "/Velnortest\"");
    writeFile(installed + "/application.ini", "[GENERAL]\r\nRegPath=\\SOFTWARE\\Quenlar\\Other\r\n");
    createKey("quenlar/other");

    auto s = makeService();
    QString error;
    ASSERT_TRUE(s->ServiceStart(&error)) << error.toStdString();
    ASSERT_TRUE(s->CMDIf() && s->CMDIf()->IsListening());
    EXPECT_EQ(s->ServiceRegPath, QStringLiteral("\\SOFTWARE\\Quenlar\\Other"));
    // The exact log sequence for a successful start: program path, then ini lookup, then command
    // interface, then the final started line.
    EXPECT_EQ(
        serviceLog(),
        (QStringList{QStringLiteral("Geöffnet"), "[GetServiceProgrammPath], " + installed,
                     "[GetServiceRegistryPath], application.ini exists",
                     "[GetServiceRegistryPath], Read from application.ini: \\SOFTWARE\\Quenlar\\Other",
                     "open commando interface", "goto listen mode", "service started (" + installed + ")"}));
    // The bridge is initialised only when TimerAfterStart fires. WaitFor keeps the event loop
    // turning for up to 5 s so that can happen, and the timer is inactive afterwards.
    EXPECT_FALSE(bridge.Initialized());
    EXPECT_TRUE(s->TimerAfterStart.isActive());
    EXPECT_TRUE(WaitFor([&] { return bridge.Initialized(); }, 5000));
    EXPECT_FALSE(s->TimerAfterStart.isActive());

    // The command interface answers.
    QTcpSocket c;
    c.connectToHost(QHostAddress::LocalHost, s->CMDIf()->Port());
    c.write("version\r\n");
    QByteArray got;
    // The expected answer is 26 bytes of "Welcome to Velnor server\r\n" plus 7 bytes of
    // "2.1.0\r\n", which is 33. Reading stops once that many bytes have arrived.
    WaitFor([&] {
        got += c.readAll();
        return got.size() >= 33;
    });
    EXPECT_EQ(got, QByteArray("Welcome to Velnor server\r\n2.1.0\r\n"));
}

// With no unit file and no application.ini, the program-path lookup logs a failure. The registry
// path then falls back to the default key, which the test creates so that the command interface
// can still open.
TEST_F(VelnorserviceTest, WithoutRegistrationAndIniTheDefaultKeyIsTested) {
    createKey("quenlar/dravik");
    auto s = makeService();
    ASSERT_TRUE(s->ServiceStart());
    EXPECT_EQ(s->ServiceRegPath, QStringLiteral("\\Software\\Quenlar\\Dravik"));
    const QStringList log = serviceLog();
    ASSERT_GE(log.size(), 4);
    EXPECT_EQ(log[1], QStringLiteral(
                          "FAIL: [GetServiceProgrammPath], Could not open the Registry HKEY_LOCAL_MACHINE"));
    EXPECT_EQ(log[2], QStringLiteral("[GetServiceRegistryPath], application.ini does not exists"));
    EXPECT_EQ(
        log[3],
        QStringLiteral("[GetServiceRegistryPath], Read from application.ini: \\Software\\Quenlar\\Dravik"));
    EXPECT_TRUE(s->CMDIf()->IsListening());
}

// Without the key folder, start still succeeds, but there is no command interface, the after-start
// timer is never armed, and the last log line records the failure.
TEST_F(VelnorserviceTest, KeyMissingRunsWithoutCommandInterface) {
    registerService(prog.path() + "/Velnortest");
    auto s = makeService();
    ASSERT_TRUE(s->ServiceStart());
    EXPECT_EQ(s->CMDIf(), nullptr);
    EXPECT_FALSE(s->TimerAfterStart.isActive());
    EXPECT_EQ(serviceLog().last(),
              QStringLiteral("FAIL: [GetRegistryInfo], Could not open the Registry HKEY_LOCAL_MACHINE"));
}

// Stopping appends three lines to the service log. Each of the two bridge logs holds exactly the
// opened and closed lines, with nothing in between.
TEST_F(VelnorserviceTest, StopWritesStopLinesAndClosesAllThreeLogs) {
    auto s = makeService();
    ASSERT_TRUE(s->ServiceStart());
    s->ServiceStop();
    const QStringList log = serviceLog();
    ASSERT_GE(log.size(), 3);
    EXPECT_EQ(log.mid(log.size() - 3), (QStringList{"service stopping", "service stopped", "Beendet"}));
    for (const char* name : {"l2ovl3data.txt", "l2ovl3_l2.txt"}) {
        const QStringList lines = ReadLines(prog.filePath(name));
        ASSERT_EQ(lines.size(), 2) << name;
        EXPECT_TRUE(lines[0].endsWith(QStringLiteral(": Geöffnet")));
        EXPECT_TRUE(lines[1].endsWith(QStringLiteral(": Beendet")));
    }
}

// Another server already holds a loopback port. Passing that fixed port makes listening fail, so
// ServiceStart returns false, names the port in its error, logs a FAIL line and never arms the
// timer.
TEST_F(VelnorserviceTest, PortTakenIsAnError) {
    createKey("quenlar/dravik");
    QTcpServer blocker;
    ASSERT_TRUE(blocker.listen(QHostAddress::LocalHost, 0));
    TVelnorservice s(bridge, blocker.serverPort());
    s.Servicename = "Velnortest";
    s.ServicePrgPath = prog.path();
    QString error;
    EXPECT_FALSE(s.ServiceStart(&error));
    EXPECT_TRUE(error.contains(QString::number(blocker.serverPort())));
    EXPECT_TRUE(serviceLog().last().startsWith("FAIL: [ServiceStart], could not listen on 127.0.0.1:"));
    EXPECT_FALSE(s.TimerAfterStart.isActive());
}

// The surrounding quotes are removed while the space inside the folder name is kept.
// GetServiceProgrammPath works without calling ServiceStart.
TEST_F(VelnorserviceTest, QuotedImagePathGivesTheFolderWithoutQuotes) {
    registerService("\"/opt/my folder/Velnortest\"");
    auto s = makeService();
    EXPECT_EQ(s->GetServiceProgrammPath(), QStringLiteral("/opt/my folder"));
}

} // namespace
