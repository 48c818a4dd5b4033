/*
 * Runs TUsbIpLibrary and TUsbOverIpCore end to end. Device lists and imports come from
 * TUsbIpTestServer instances on loopback, and the library's privileged steps go as text commands
 * to a TUsbAttach working on a temporary vhci folder. The tests cover listing under per-port time
 * limits that keep the Qt event loop running, connecting and disconnecting by port, noticing
 * devices the kernel released, busy devices, malformed lists and a missing vhci folder. The
 * fixture's members are built in order so each can use the one before it: folder, service,
 * library, then core.
 */
#include "client/usb/u_usboverip.h"
#include "client/usb/usbip_library.h"
#include "service/host/usb_attach.h"
#include "tests/usb/usbip_builder.h"
#include "tests/usb/usbip_test_server.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QTimer>
#include <algorithm>
#include <gtest/gtest.h>

using namespace usbiptest;

namespace {

// The service's side in process: the library's command lines go to the
// privileged attach step, which works on a stand-in vhci folder.
class TInProcessService : public IUsbServiceChannel {
public:
    explicit TInProcessService(const QString& vhciRoot) : usb({}, vhciRoot, 1000) {}
    QString UsbServiceCommand(const QString& line) override {
        lines << line;
        // Only usb_status is intercepted. Each queued reply answers one such command, after which
        // the attach object answers again; every line is recorded either way.
        if (line == QLatin1String("usb_status") && !strayReplies.isEmpty())
            return strayReplies.takeFirst();
        return usb.Command(line);
    }
    usbcmd::TUsbAttach usb;
    QStringList lines;
    // Replies the next usb_status commands get instead of the service's:
    // nothing (no channel) or another command's reply.
    QStringList strayReplies;
};

class UsbIpLibrary : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        // The status table has a single hs row, free.
        write("status", "hub port sta spd dev sockfd local_busid\nhs  0000 004 000 00000000 000000 0-0\n");
        write("attach", "");
        write("detach", "");
        serial.busId = "1-1";
        hid.busId = "1-2";
        hid.idVendor = 0x046d;
        hid.idProduct = 0xc52b;
        hid.interfaceClass = 0x03;
    }
    void write(const char* name, const QByteArray& data) {
        QFile f(dir.filePath(QLatin1String(name)));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(data);
    }
    QByteArray read(const char* name) const {
        QFile f(dir.filePath(QLatin1String(name)));
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }

    QTemporaryDir dir;
    TDeviceSpec serial;
    TDeviceSpec hid;
    TInProcessService service{dir.path()};
    // The second argument is the time limit per port in milliseconds, as the slow-listing test
    // shows with kLimitMs.
    TUsbIpLibrary lib{service, 1000};
    QStringList logLines;
    // Lines logged by the core are kept for the checks on the CheckConnections message.
    TUsbOverIpCore core{lib, [this](const QString& s) { logLines << s; }};
};

// A loopback port that never answers a device list request: the listener
// never accepts, so a first connection completes into the backlog and waits
// for ever; with `dropSyns` that connection is made here and fills the backlog,
// so the kernel drops the SYNs of the next one (a port behind a lossy tunnel).
class TSilentPort {
public:
    explicit TSilentPort(bool dropSyns) {
        // Binding with port 0 lets the kernel pick a free loopback port, which getsockname then
        // reads back.
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in sa{};
        sa.sin_family = AF_INET;
        sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        EXPECT_EQ(::bind(fd_, reinterpret_cast<sockaddr*>(&sa), sizeof sa), 0);
        EXPECT_EQ(::listen(fd_, 0), 0);
        socklen_t len = sizeof sa;
        EXPECT_EQ(::getsockname(fd_, reinterpret_cast<sockaddr*>(&sa), &len), 0);
        port_ = ntohs(sa.sin_port);
        if (dropSyns) {
            filler_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
            // The connect returns once the handshake completes. The filler is never accepted, so
            // the queue stays full for as long as this object lives.
            EXPECT_EQ(::connect(filler_, reinterpret_cast<sockaddr*>(&sa), sizeof sa), 0);
        }
    }
    ~TSilentPort() {
        // The filler is closed before the listener, and only if it was opened.
        if (filler_ >= 0)
            ::close(filler_);
        ::close(fd_);
    }
    TSilentPort(const TSilentPort&) = delete;
    TSilentPort& operator=(const TSilentPort&) = delete;
    QString Port() const { return QString::number(port_); }

private:
    int fd_ = -1;
    int filler_ = -1;
    quint16 port_ = 0;
};

} // namespace

TEST_F(UsbIpLibrary, ListingServersThatNeverAnswerKeepsTheEventLoopRunning) {
    int argc = 0;
    // Needed for the timer and for the event processing that goes on during the listing.
    QCoreApplication app(argc, nullptr);
    constexpr int kLimitMs = 800;
    TUsbIpLibrary slow(service, kLimitMs);
    TUsbOverIpCore c(slow, {});
    const TSilentPort silent(false);
    const TSilentPort dropping(true);
    TUsbIpTestServer server(ImportReply(serial), DevlistReply({serial}));
    const QString port = QString::number(server.Port());
    // Ports are listed in this order, so both silent ones are waited on before the answering
    // server.
    slow.SetSearchPorts({silent.Port(), dropping.Port(), port});

    // A timer on this (the window's) thread: it must keep firing while the
    // listing waits for the two silent ports.
    QElapsedTimer clock;
    std::vector<qint64> ticks;
    bool nestedFind = true;
    QTimer tick;
    tick.setInterval(10);
    // Each timeout records the elapsed time, so the gaps between ticks show whether events were
    // handled while Find was running.
    QObject::connect(&tick, &QTimer::timeout, [&] {
        ticks.push_back(clock.elapsed());
        // A Find asked for meanwhile (a button, a timer) is refused.
        if (ticks.size() == 5)
            nestedFind = c.Find(QStringLiteral("127.0.0.1"));
    });
    tick.start();
    clock.start();
    ASSERT_TRUE(c.Find(QStringLiteral("127.0.0.1")));
    const qint64 took = clock.elapsed();
    tick.stop();

    // Each silent port ran into the time limit; the answering one was listed.
    EXPECT_GE(took, 2 * kLimitMs - 20);
    EXPECT_LT(took, 6 * kLimitMs);
    ASSERT_EQ(c.Devices().size(), 1u);
    EXPECT_EQ(c.Devices()[0].port, port);
    EXPECT_EQ(c.Devices()[0].name, QStringLiteral("Vendor device 0403:6001 (1-1)"));
    EXPECT_FALSE(nestedFind);

    // Requires at least 10 ticks. The start-to-first-tick gap and the last-tick-to-end gap are
    // counted too, and no gap may reach 400 ms, half the limit.
    ASSERT_GE(ticks.size(), 10u);
    qint64 longestGap = ticks.front();
    for (std::size_t i = 1; i < ticks.size(); ++i)
        longestGap = std::max(longestGap, ticks[i] - ticks[i - 1]);
    longestGap = std::max(longestGap, took - ticks.back());
    EXPECT_LT(longestGap, kLimitMs / 2);
}

TEST_F(UsbIpLibrary, ConnectsTheSharedPortSkipsTheAbsentOneAndDisconnects) {
    TUsbIpTestServer server(ImportReply(serial), DevlistReply({serial}));
    EXPECT_TRUE(core.Init());
    const QString port = QString::number(server.Port());
    // Port 1 on loopback has no server: it is skipped.
    ASSERT_TRUE(core.StartUSBoverIP(QStringLiteral("127.0.0.1"), port + QStringLiteral(",1")));
    ASSERT_EQ(core.Devices().size(), 1u);
    EXPECT_EQ(core.Devices()[0].port, port);
    EXPECT_EQ(core.Devices()[0].state, 2);
    EXPECT_EQ(core.Devices()[0].name, QStringLiteral("Vendor device 0403:6001 (1-1)"));
    EXPECT_EQ(server.Imports(), 1);
    EXPECT_TRUE(service.lines.contains(QStringLiteral("usb_attach 127.0.0.1 %1 1-1").arg(port)));
    // The attach line begins with vhci port 0, the only row in the fixture's status.
    EXPECT_TRUE(read("attach").startsWith("0 "));
    EXPECT_EQ(core.GetConnectionsCount(), 1);

    EXPECT_TRUE(core.StopSingleUSBoverIP(port));
    // Stopping writes that port to detach and, with no other attachment left, clears
    // VUSBoverIPConnected.
    EXPECT_EQ(read("detach"), "0");
    EXPECT_FALSE(core.VUSBoverIPConnected);
    EXPECT_EQ(core.Devices()[0].state, 0);
}

TEST_F(UsbIpLibrary, ADeviceTheKernelLetGoShowsAsNotConnected) {
    TUsbIpTestServer a(ImportReply(serial), DevlistReply({serial}));
    TUsbIpTestServer b(ImportReply(hid), DevlistReply({hid}));
    const QString portA = QString::number(a.Port());
    const QString portB = QString::number(b.Port());
    // The kernel's status: serial on port 0, the mouse (low speed) on port 1.
    const QByteArray header = "hub port sta spd dev sockfd local_busid\n";
    const QByteArray used0 = "hs  0000 006 002 00010002 000005 1-1\n";
    const QByteArray used1 = "hs  0001 006 001 00010003 000006 1-2\n";
    const QByteArray free0 = "hs  0000 004 000 00000000 000000 0-0\n";
    const QByteArray free1 = "hs  0001 004 000 00000000 000000 0-0\n";
    write("status", header + free0 + free1);
    core.Init();
    ASSERT_TRUE(core.StartUSBoverIP(QStringLiteral("127.0.0.1"), portA + QLatin1Char(',') + portB));
    // Returns -1 for a port missing from the core's list, so a missing entry is not mistaken for
    // state 0.
    const auto stateOf = [this](const QString& port) {
        const int i = core.FindPortFromList(port);
        return i < 0 ? -1 : core.Devices()[static_cast<std::size_t>(i)].state;
    };
    ASSERT_EQ(stateOf(portA), 2);
    ASSERT_EQ(stateOf(portB), 2);
    // Both rows now show in use, which arms the release check; CheckConnections itself reports no
    // change.
    write("status", header + used0 + used1);
    core.VUSBStateChanged = false;
    EXPECT_FALSE(core.CheckConnections());

    // No answer, or another command's answer, is no news: nothing is dropped.
    for (const char* stray : {"", "OK, ", "OK", "FAIL"}) {
        // Each stray text replaces the next usb_status answer. An empty answer, a malformed one or
        // another command's reply must not count as a freed port.
        service.strayReplies = QStringList{QLatin1String(stray)};
        EXPECT_FALSE(core.CheckConnections()) << stray;
        EXPECT_EQ(stateOf(portA), 2) << stray;
    }
    EXPECT_FALSE(core.VUSBStateChanged);

    // The serial adapter's server went away: the kernel freed its port.
    write("status", header + free0 + used1);
    // True now, because one row went from in use to free. Only the serial adapter's entry drops to
    // 0, the release is logged once, and the mouse keeps the connected flag set.
    EXPECT_TRUE(core.CheckConnections());
    EXPECT_EQ(stateOf(portA), 0);
    EXPECT_EQ(stateOf(portB), 2);
    EXPECT_TRUE(core.VUSBStateChanged);
    EXPECT_TRUE(core.VUSBoverIPConnected);
    EXPECT_EQ(logLines.filter(QStringLiteral("[CheckConnections]")),
              QStringList{QStringLiteral("USBoverIP: [CheckConnections], Port=") + portA +
                          QStringLiteral(" released")});
    // A second check finds nothing new, because that release has already been handled.
    EXPECT_FALSE(core.CheckConnections());

    // Then the mouse's: nothing is connected any more.
    write("status", header + free0 + free1);
    // With the last device released, the connected flag clears and the connection count falls to
    // 0.
    EXPECT_TRUE(core.CheckConnections());
    EXPECT_EQ(stateOf(portB), 0);
    EXPECT_FALSE(core.VUSBoverIPConnected);
    EXPECT_EQ(core.GetConnectionsCount(), 0);
    EXPECT_FALSE(core.CheckConnections());
    // Both can be attached again.
    write("status", header + free0 + free1);
    // Released entries are not stuck: both devices start again.
    EXPECT_TRUE(core.StartUSBoverIP(QStringLiteral("127.0.0.1"), portA + QLatin1Char(',') + portB));
    EXPECT_EQ(stateOf(portA), 2);
    EXPECT_EQ(stateOf(portB), 2);
}

TEST_F(UsbIpLibrary, DeviceUsedByAnotherHostShowsAsInUse) {
    // The server lists the device normally but answers the import with the busy status.
    TUsbIpTestServer server(ImportReply(hid, usbip::kStatusDeviceBusy), DevlistReply({hid}));
    const QString port = QString::number(server.Port());
    EXPECT_FALSE(core.StartUSBoverIP(QStringLiteral("127.0.0.1"), port));
    ASSERT_EQ(core.Devices().size(), 1u);
    // State 3 with host text marks a device held elsewhere; the attach file stays empty because
    // nothing was imported.
    EXPECT_EQ(core.Devices()[0].state, 3);
    EXPECT_EQ(core.Devices()[0].host, QStringLiteral("another host"));
    EXPECT_EQ(read("attach"), "");
}

TEST_F(UsbIpLibrary, LyingListsFindNothing) {
    TDeviceSpec longPath;
    longPath.unterminatedPath = true;
    // A truncated list, a count of 40 with one device, an unterminated path, an import header
    // instead of a list, and no bytes at all.
    const QByteArray replies[] = {
        DevlistReply({serial}).left(200),
        DevlistReply({serial}, 40),
        DevlistReply({longPath}),
        Header(usbip::kOpRepImport),
        QByteArray(),
    };
    for (const QByteArray& reply : replies) {
        TUsbIpTestServer server({}, reply);
        std::vector<TUsbIpLibrary::TRemoteDevice> devices;
        QString error;
        // Each failure comes back as false with a message and no partial device list.
        EXPECT_FALSE(lib.ListServer(QStringLiteral("127.0.0.1"), server.Port(), devices, error));
        EXPECT_FALSE(error.isEmpty());
        EXPECT_TRUE(devices.empty());
    }
    IUsbLibrary::THandle handle = 0;
    // Enumeration takes only a literal address: a host name and an address with extra characters
    // are both refused.
    EXPECT_FALSE(lib.ClientEnumAvailRemoteDevOnServer(QStringLiteral("localhost"), handle));
    EXPECT_FALSE(lib.ClientEnumAvailRemoteDevOnServer(QStringLiteral("127.0.0.1;x"), handle));
}

TEST_F(UsbIpLibrary, WithoutVhciTheServiceCheckFails) {
    TInProcessService missing(dir.filePath(QStringLiteral("absent")));
    TUsbIpLibrary l(missing, 1000);
    TUsbOverIpCore c(l, {});
    // Init fails through the service's usb_check and marks the service as not running; the later
    // start then makes no import at all.
    EXPECT_FALSE(c.Init());
    EXPECT_TRUE(c.VUSBoverIPNotRunning);
    TUsbIpTestServer server(ImportReply(serial), DevlistReply({serial}));
    EXPECT_FALSE(c.StartUSBoverIP(QStringLiteral("127.0.0.1"), QString::number(server.Port())));
    EXPECT_EQ(server.Imports(), 0);
}
