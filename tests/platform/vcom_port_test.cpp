// The pty port against a real serial program: pyserial opens the COM link,
// writes, reads, changes its speed and closes.
#include "client/config/U_wait.h"
#include "platform/serialports.h"
#include "platform/vcom_port.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using platform::TVirtualSerialPort;

namespace {

// Records the port's signals in the order they arrive. Handflow is only counted, because the test
// checks just that at least one call came.
struct TEvents {
    QList<bool> openClose;
    QList<bool> dtr;
    QList<qint64> baud;
    int handflow = 0;
};

// Every lambda captures ev by reference, so ev must stay alive for as long as port can emit these
// signals.
void Record(TVirtualSerialPort& port, TEvents& ev) {
    QObject::connect(&port, &TVirtualSerialPort::OpenClose, [&ev](bool o) { ev.openClose.append(o); });
    QObject::connect(&port, &TVirtualSerialPort::DTR, [&ev](bool o) { ev.dtr.append(o); });
    QObject::connect(&port, &TVirtualSerialPort::BaudRate, [&ev](qint64 b) { ev.baud.append(b); });
    QObject::connect(&port, &TVirtualSerialPort::Handflow, [&ev](int, int, int, int) { ++ev.handflow; });
}

// The caller owns the returned process. Stderr is forwarded so that a failing Python assertion
// shows up in the test log, and the link path becomes sys.argv[1] of the script.
QProcess* StartPython(const QString& script, const QString& link) {
    auto* p = new QProcess;
    p->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    p->start(QStringLiteral("/usr/bin/python3"), {QStringLiteral("-c"), script, link});
    return p;
}

class VcomPortTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Every test needs pyserial, so the whole fixture is skipped when its package folder is
        // missing.
        if (!QFileInfo::exists(QStringLiteral("/usr/lib/python3/dist-packages/serial")))
            GTEST_SKIP() << "python3-serial is not installed";
    }
    QTemporaryDir dir;
};

} // namespace

TEST_F(VcomPortTest, SerialProgramTalksThroughTheLink) {
    // The port is created inside the temporary folder, so its COM link and SerialPortNames both
    // refer to that folder.
    TVirtualSerialPort port(dir.path());
    TEvents ev;
    Record(port, ev);
    ASSERT_TRUE(port.CreatePortEx(QStringLiteral("COM7")));
    EXPECT_EQ(platform::SerialPortNames(dir.path()), QStringList{QStringLiteral("COM7")});
    TVirtualSerialPort other(dir.path());
    // A second port object cannot take a name that is already in use. COM0, COM1000, a trailing
    // newline, a non-digit suffix and a path prefix are each rejected as well.
    EXPECT_FALSE(other.CreatePortEx(QStringLiteral("COM7")));
    for (const char* bad : {"COMx", "COM0", "COM1000", "COM5\n", "../COM5"})
        EXPECT_FALSE(other.CreatePortEx(QString::fromLatin1(bad))) << bad;

    QByteArray got;
    // Read may return fewer bytes than announced, so b is shrunk to the count it actually returns.
    // Once the collected data ends with hello, the port replies world, which the script's read(5)
    // is waiting for.
    QObject::connect(&port, &TVirtualSerialPort::RxChar, [&port, &got](qint64 n) {
        QByteArray b(n, 0);
        b.resize(port.Read(b.data(), n));
        got += b;
        if (got.endsWith("hello"))
            port.Write("world");
    });
    // The script asserts on the reply, then changes the baud rate and turns on RTS/CTS so that
    // BaudRate and Handflow fire. The sleep leaves time for those changes before close.
    const QString script = QStringLiteral("import serial, sys, time\n"
                                          "p = serial.Serial(sys.argv[1], 9600, timeout=5, rtscts=False)\n"
                                          "p.write(b'hello')\n"
                                          "r = p.read(5)\n"
                                          "assert r == b'world', r\n"
                                          "p.baudrate = 115200\n"
                                          "p.rtscts = True\n"
                                          "time.sleep(0.3)\n"
                                          "p.close()\n");
    std::unique_ptr<QProcess> py(StartPython(script, port.LinkPath()));
    ASSERT_TRUE(WaitUntil([&] { return py->state() == QProcess::NotRunning; }, 15000));
    // The close event can arrive after Python has exited, so this waits up to 2 seconds. The
    // wait's result is not asserted; the checks below cover it.
    WaitUntil([&] { return ev.openClose.size() >= 2; }, 2000);
    EXPECT_EQ(py->exitCode(), 0);
    EXPECT_EQ(got, "hello");
    EXPECT_EQ(ev.openClose, (QList<bool>{true, false}));
    // DTR goes up when the script opens the link and down when it closes it.
    EXPECT_EQ(ev.dtr, (QList<bool>{true, false}));
    EXPECT_TRUE(ev.baud.contains(115200)) << ev.baud.size();
    EXPECT_GE(ev.handflow, 1);
    EXPECT_FALSE(port.Opened());

    // Delete removes the COM7 link, so a second Delete finds nothing and returns false.
    EXPECT_TRUE(port.Delete());
    EXPECT_FALSE(QFileInfo(dir.filePath(QStringLiteral("COM7"))).isSymLink());
    EXPECT_FALSE(port.Delete());
}

TEST_F(VcomPortTest, FastWriterIsHeldBackNotDropped) {
    TVirtualSerialPort port(dir.path());
    ASSERT_TRUE(port.CreatePortEx(QStringLiteral("COM8")));
    // The 251-step byte pattern makes any lost or reordered byte fail at its own index in the
    // check at the end.
    const int total = 300000;
    const QString script = QStringLiteral("import serial, sys\n"
                                          "p = serial.Serial(sys.argv[1], 115200)\n"
                                          "p.write(bytes(i % 251 for i in range(%1)))\n"
                                          "p.flush()\n"
                                          "p.close()\n")
                               .arg(total);
    std::unique_ptr<QProcess> py(StartPython(script, port.LinkPath()));
    // Nobody reads for a while: what is held here stays bounded.
    Delay(700);
    // After 700 ms with no reads, the port holds at most kReadLimit bytes while the writer is
    // still running. This means the writer is being held back and its data is not discarded.
    EXPECT_LE(port.Available(), TVirtualSerialPort::kReadLimit);
    EXPECT_NE(py->state(), QProcess::NotRunning);
    QByteArray got;
    ASSERT_TRUE(WaitUntil(
        [&] {
            // Drains the port in 4096-byte chunks until the full amount has arrived or 20 seconds
            // pass.
            QByteArray b(4096, 0);
            b.resize(port.Read(b.data(), b.size()));
            got += b;
            return got.size() >= total;
        },
        20000));
    ASSERT_TRUE(WaitUntil([&] { return py->state() == QProcess::NotRunning; }, 5000));
    ASSERT_EQ(got.size(), total);
    for (int i = 0; i < total; ++i)
        ASSERT_EQ(static_cast<unsigned char>(got[i]), i % 251) << i;
}

TEST_F(VcomPortTest, ResetBusRemovesStaleLinksOnly) {
    TVirtualSerialPort port(dir.path());
    ASSERT_TRUE(port.CreatePortEx(QStringLiteral("COM3")));
    // COM4 points at a pts that does not exist, so it counts as a stale link.
    ASSERT_TRUE(QFile::link(QStringLiteral("/dev/pts/does-not-exist"), dir.filePath(QStringLiteral("COM4"))));
    TVirtualSerialPort other(dir.path());
    // A stale link of the same name does not block a new port.
    ASSERT_TRUE(QFile::link(QStringLiteral("/dev/pts/does-not-exist"), dir.filePath(QStringLiteral("COM5"))));
    // COM5 already exists as a stale link, yet creation still succeeds because the old link is
    // replaced.
    EXPECT_TRUE(other.CreatePortEx(QStringLiteral("COM5")));
    // Calling ResetBus on port removes only the stale COM4. It keeps port's own COM3 and the live
    // COM5 owned by the other object.
    port.ResetBus();
    EXPECT_FALSE(QFileInfo(dir.filePath(QStringLiteral("COM4"))).isSymLink());
    EXPECT_TRUE(QFileInfo::exists(dir.filePath(QStringLiteral("COM3"))));
    EXPECT_TRUE(QFileInfo::exists(dir.filePath(QStringLiteral("COM5"))));
}

int main(int argc, char** argv) {
    // A QCoreApplication must exist before any QProcess or port object is used in the tests.
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
