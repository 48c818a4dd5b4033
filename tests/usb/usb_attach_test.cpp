/*
 * Drives usbcmd::TUsbAttach through its text Command interface against a temporary folder holding
 * status, attach and detach files, while a TUsbIpTestServer on loopback answers the USB/IP import.
 * A successful usb_attach imports the device over TCP, picks a free row of the status table by the
 * device's speed, and writes the port, socket number, device id and speed to attach; usb_detach
 * writes the port to detach. The tests also fix the reply word for each failure, the strict checks
 * on every command word, and the rule for dropping an attachment once the kernel frees its port.
 */
#include "service/host/command_processor.h"
#include "service/host/usb_attach.h"
#include "tests/usb/usbip_builder.h"
#include "tests/usb/usbip_test_server.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>

using namespace usbiptest;

namespace {

// Three free rows, all with sta 004: ports 0 and 1 on the hs hub and port 2 on the ss hub. Tests
// that need a port in use write rows with sta 006 instead.
const char kFreeStatus[] = "hub port sta spd dev      sockfd local_busid\n"
                           "hs  0000 004 000 00000000 000000 0-0\n"
                           "hs  0001 004 000 00000000 000000 0-0\n"
                           "ss  0002 004 000 00000000 000000 0-0\n";

// A stand-in for the vhci_hcd sysfs folder: status, attach and detach files.
class VhciFolder : public ::testing::Test {
protected:
    // Each test starts with empty attach and detach files, so reading back an empty result proves
    // that nothing was written.
    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        write("status", kFreeStatus);
        write("attach", "");
        write("detach", "");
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
    // Builds the single-space usb_attach line the parser accepts, always for loopback and the
    // given test server port.
    QString attachLine(quint16 port, const char* busId = "1-1") const {
        return QStringLiteral("usb_attach 127.0.0.1 %1 %2").arg(port).arg(QLatin1String(busId));
    }

    QTemporaryDir dir;
    QStringList logLines;
    // Declared after dir and logLines, so that the folder path and the log list exist when the
    // attach object is built.
    usbcmd::TUsbAttach usb{[this](const QString& s) { logLines << s; }, dir.path(), 1000};
};

} // namespace

TEST_F(VhciFolder, AttachHandsTheImportedSocketToVhciAndDetachGivesItBack) {
    TDeviceSpec d;
    d.busNum = 1;
    d.devNum = 2;
    d.speed = 2;
    TUsbIpTestServer server(ImportReply(d));
    EXPECT_EQ(usb.Command(QStringLiteral("usb_check")), QStringLiteral("OK"));
    // OK,0 names the vhci port taken: a device of speed 2 gets the first free hs row.
    ASSERT_EQ(usb.Command(attachLine(server.Port())), QStringLiteral("OK,0"));
    ASSERT_TRUE(server.WaitForRequest());
    EXPECT_EQ(server.Request(), usbip::ImportRequest(QStringLiteral("1-1")));

    // "<port> <sockfd> <devid> <speed>", and the socket named is the one the
    // server sent the import reply on.
    const QList<QByteArray> words = read("attach").split(' ');
    ASSERT_EQ(words.size(), 4);
    EXPECT_EQ(words[0], "0");
    // The device id packs the bus and device numbers as 1 << 16 | 2 = 65538.
    EXPECT_EQ(words[2], "65538");
    EXPECT_EQ(words[3], "2");
    const int fd = words[1].toInt();
    sockaddr_in local{};
    socklen_t len = sizeof local;
    // The socket number is open in this process, and its local port equals the peer port the
    // server saw, so the descriptor handed over is the connected import socket.
    ASSERT_EQ(::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &len), 0);
    EXPECT_EQ(ntohs(local.sin_port), server.PeerPort());

    // Each attachment shows as its vhci port, server address, TCP port and bus id after OK.
    EXPECT_EQ(usb.Command(QStringLiteral("usb_status")),
              QStringLiteral("OK,0 127.0.0.1 %1 1-1").arg(server.Port()));
    // The same server and bus id cannot be attached twice, and detaching a port with no attachment
    // is refused without writing anything.
    EXPECT_EQ(usb.Command(attachLine(server.Port())), QStringLiteral("FAIL,attached"));
    EXPECT_EQ(usb.Command(QStringLiteral("usb_detach 1")), QStringLiteral("FAIL,unknown"));
    EXPECT_EQ(usb.Command(QStringLiteral("usb_detach 0")), QStringLiteral("OK"));
    // Detach writes only the port number, with no line end.
    EXPECT_EQ(read("detach"), "0");
    EXPECT_EQ(usb.Command(QStringLiteral("usb_status")), QStringLiteral("OK"));
}

TEST_F(VhciFolder, AnAttachmentTheKernelLetGoIsForgottenOnce) {
    const QByteArray header = "hub port sta spd dev      sockfd local_busid\n";
    const QByteArray port1 = "hs  0001 004 000 00000000 000000 0-0\n";
    // Port 0 is in use (sta 006) with the attached device's bus id; port 1 stays free.
    const QByteArray inUse = header + "hs  0000 006 002 00010002 000005 1-1\n" + port1;
    const struct {
        const char* what;
        QByteArray status; // empty: the status file is gone
        bool kept;
    } cases[] = {
        {"port free again", kFreeStatus, false},
        {"still in use", inUse, true},
        {"not assigned yet", header + "hs  0000 005 002 00010002 000005 1-1\n" + port1, true},
        {"port not listed", header + port1, true},
        {"no status file", QByteArray(), true},
        {"garbage", "hs x\n\x01\n", true},
    };
    // Log text the attach object emits when it drops an attachment whose port the kernel freed.
    const QString released = QStringLiteral("released by the kernel");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case gets a fresh attach object on a free table, so no state carries over from the
        // previous case.
        write("status", kFreeStatus);
        logLines.clear();
        usbcmd::TUsbAttach u([this](const QString& s) { logLines << s; }, dir.path(), 1000);
        TUsbIpTestServer server(ImportReply(TDeviceSpec{}));
        const QString attached = QStringLiteral("OK,0 127.0.0.1 %1 1-1").arg(server.Port());
        ASSERT_EQ(u.Command(attachLine(server.Port())), QStringLiteral("OK,0"));
        // Until the status has shown the port in use a free line says nothing.
        EXPECT_EQ(u.Command(QStringLiteral("usb_status")), attached);
        // Only after a status has shown the port in use can a later free row mean that the kernel
        // let the device go.
        write("status", inUse);
        EXPECT_EQ(u.Command(QStringLiteral("usb_status")), attached);

        // Only a row that went from in use back to free drops the attachment. A row with sta 005,
        // a missing row, a missing file or unreadable text all keep it.
        if (c.status.isEmpty())
            ASSERT_TRUE(QFile::remove(dir.filePath(QStringLiteral("status"))));
        else
            write("status", c.status);
        const QString expected = c.kept ? attached : QStringLiteral("OK");
        // Queried twice: the second answer is the same, and the release is logged once, not once
        // per query.
        EXPECT_EQ(u.Command(QStringLiteral("usb_status")), expected);
        EXPECT_EQ(u.Command(QStringLiteral("usb_status")), expected);
        EXPECT_EQ(logLines.filter(released).size(), c.kept ? 0 : 1);
        if (c.kept)
            continue;
        // A dropped attachment is also gone for detach, and the detach file stays untouched.
        EXPECT_EQ(u.Command(QStringLiteral("usb_detach 0")), QStringLiteral("FAIL,unknown"));
        EXPECT_EQ(read("detach"), "");
        // The device can be attached again.
        EXPECT_EQ(u.Command(attachLine(server.Port())), QStringLiteral("OK,0"));
    }
}

TEST_F(VhciFolder, ADeviceLetGoBeforeADetachIsNotDetached) {
    TUsbIpTestServer server(ImportReply(TDeviceSpec{}));
    ASSERT_EQ(usb.Command(attachLine(server.Port())), QStringLiteral("OK,0"));
    // Showing port 0 in use arms the release check at the next usb_status.
    write("status", "hub port sta spd dev      sockfd local_busid\n"
                    "hs  0000 006 002 00010002 000005 1-1\n");
    EXPECT_EQ(usb.Command(QStringLiteral("usb_status")),
              QStringLiteral("OK,0 127.0.0.1 %1 1-1").arg(server.Port()));
    write("status", kFreeStatus);
    // The detach sees the freed port, drops the attachment and refuses, rather than writing a port
    // the kernel already released to detach.
    EXPECT_EQ(usb.Command(QStringLiteral("usb_detach 0")), QStringLiteral("FAIL,unknown"));
    EXPECT_EQ(read("detach"), "");
    EXPECT_EQ(logLines.filter(QStringLiteral("released by the kernel")).size(), 1);
}

TEST_F(VhciFolder, SecondDeviceTakesTheNextPortAndAFullHubRefuses) {
    TDeviceSpec first;
    TDeviceSpec second;
    second.busId = "1-2";
    TUsbIpTestServer a(ImportReply(first));
    TUsbIpTestServer b(ImportReply(second));
    // c offers the same bus id as b from its own server port, so it is not refused as already
    // attached; it fails only for lack of a port.
    TUsbIpTestServer c(ImportReply(second));
    EXPECT_EQ(usb.Command(attachLine(a.Port())), QStringLiteral("OK,0"));
    EXPECT_EQ(usb.Command(attachLine(b.Port(), "1-2")), QStringLiteral("OK,1"));
    // Ports 0 and 1 are the only hs rows, and the free ss row 2 is not used for a speed 2 device,
    // so the third attach finds no port.
    EXPECT_EQ(usb.Command(attachLine(c.Port(), "1-2")), QStringLiteral("FAIL,noport"));
    // After port 0 is detached, only b's attachment remains in the status.
    EXPECT_EQ(usb.Command(QStringLiteral("usb_detach 0")), QStringLiteral("OK"));
    EXPECT_EQ(usb.Command(QStringLiteral("usb_status")),
              QStringLiteral("OK,1 127.0.0.1 %1 1-2").arg(b.Port()));
}

TEST_F(VhciFolder, SuperSpeedDeviceGoesToTheSuperSpeedHub) {
    TDeviceSpec d;
    d.speed = 5;
    TUsbIpTestServer server(ImportReply(d));
    // Speed 5 lands on port 2, the only ss row in kFreeStatus.
    EXPECT_EQ(usb.Command(attachLine(server.Port())), QStringLiteral("OK,2"));
}

TEST_F(VhciFolder, RefusedAndLyingImportsAttachNothing) {
    TDeviceSpec ok;
    TDeviceSpec otherBus;
    otherBus.busId = "2-1";
    TDeviceSpec longPath;
    longPath.unterminatedPath = true;
    TDeviceSpec badSpeed;
    badSpeed.speed = 0;
    // Each reply is one way an import can go wrong, paired with the failure word the command must
    // return. None of them may reach the attach file.
    const struct {
        const char* name;
        QByteArray reply;
        QString result;
    } cases[] = {
        {"busy", ImportReply(ok, usbip::kStatusDeviceBusy), QStringLiteral("FAIL,busy")},
        {"refused", ImportReply(ok, 1), QStringLiteral("FAIL,refused")},
        {"truncated", ImportReply(ok).left(100), QStringLiteral("FAIL,no reply")},
        {"header only", Header(usbip::kOpRepImport), QStringLiteral("FAIL,no reply")},
        {"silent", QByteArray(), QStringLiteral("FAIL,no reply")},
        {"other device", ImportReply(otherBus), QStringLiteral("FAIL,bad reply")},
        {"over-long path", ImportReply(longPath), QStringLiteral("FAIL,bad reply")},
        {"speed", ImportReply(badSpeed), QStringLiteral("FAIL,bad reply")},
        {"devlist instead", DevlistReply({ok}), QStringLiteral("FAIL,bad reply")},
    };
    for (const auto& c : cases) {
        TUsbIpTestServer server(c.reply);
        EXPECT_EQ(usb.Command(attachLine(server.Port())), c.result) << c.name;
        EXPECT_EQ(read("attach"), "") << c.name;
    }
    // Nothing listens on loopback port 1, so the connection itself fails before any import is
    // sent.
    EXPECT_EQ(usb.Command(QStringLiteral("usb_attach 127.0.0.1 1 1-1")), QStringLiteral("FAIL,unreachable"));
}

TEST_F(VhciFolder, CommandWordsAreCheckedStrictly) {
    const struct {
        QString line;
        QString result;
    } cases[] = {
        {QStringLiteral("usb_attach 127.0.0.1 0 1-1"), QStringLiteral("FAIL,port")},
        {QStringLiteral("usb_attach 127.0.0.1 65536 1-1"), QStringLiteral("FAIL,port")},
        {QStringLiteral("usb_attach 127.0.0.1 03240 1-1"), QStringLiteral("FAIL,port")},
        {QStringLiteral("usb_attach 127.0.0.1 3240 ../../x"), QStringLiteral("FAIL,busid")},
        {QStringLiteral("usb_attach 127.0.0.1 3240 1-1;ls"), QStringLiteral("FAIL,busid")},
        {QStringLiteral("usb_attach 127.0.0.1;ls 3240 1-1"), QStringLiteral("FAIL,address")},
        {QStringLiteral("usb_attach 256.0.0.1 3240 1-1"), QStringLiteral("FAIL,address")},
        {QStringLiteral("usb_attach 224.0.0.1 3240 1-1"), QStringLiteral("FAIL,address")},
        {QStringLiteral("usb_attach 0.0.0.0 3240 1-1"), QStringLiteral("FAIL,address")},
        {QStringLiteral("usb_attach 010.0.0.1 3240 1-1"), QStringLiteral("FAIL,address")},
        {QStringLiteral("usb_attach example.org 3240 1-1"), QStringLiteral("FAIL,address")},
        {QStringLiteral("usb_attach  127.0.0.1 3240 1-1"), QStringLiteral("FAIL,syntax")},
        {QStringLiteral("usb_attach 127.0.0.1 3240 1-1 x"), QStringLiteral("FAIL,syntax")},
        {QStringLiteral("usb_attachx 127.0.0.1 3240 1-1"), QStringLiteral("FAIL,syntax")},
        // A bare line feed does not end a command line; it ends no word either.
        {QStringLiteral("usb_attach 127.0.0.1\n 3240 1-1"), QStringLiteral("FAIL,address")},
        {QStringLiteral("usb_attach 127.0.0.1 3240\n 1-1"), QStringLiteral("FAIL,port")},
        {QStringLiteral("usb_attach 127.0.0.1 3240 1-1\n"), QStringLiteral("FAIL,busid")},
        {QStringLiteral("usb_detach 3\n"), QStringLiteral("FAIL,syntax")},
        {QStringLiteral("usb_detach /sys/x"), QStringLiteral("FAIL,syntax")},
        {QStringLiteral("usb_detach 1024"), QStringLiteral("FAIL,syntax")},
        {QStringLiteral("usb_detach -1"), QStringLiteral("FAIL,syntax")},
        {QStringLiteral("usb_detach 3"), QStringLiteral("FAIL,unknown")},
        {QStringLiteral("usb_reboot"), QStringLiteral("FAIL,syntax")},
    };
    // usb_detach takes a decimal port below 1024; port 3 passes the syntax check and fails only
    // because nothing is attached there.
    for (const auto& c : cases)
        EXPECT_EQ(usb.Command(c.line), c.result) << c.line.toStdString();
    // None of the refused lines wrote to the kernel files.
    EXPECT_EQ(read("attach"), "");
    EXPECT_EQ(read("detach"), "");
}

TEST_F(VhciFolder, WithoutVhciTheCheckFailsAndNothingIsImported) {
    // The folder root does not exist, so the check fails and attach answers FAIL,vhci without ever
    // sending the server a request.
    usbcmd::TUsbAttach missing({}, dir.filePath(QStringLiteral("absent")), 1000);
    EXPECT_EQ(missing.Command(QStringLiteral("usb_check")), QStringLiteral("FAIL"));
    TUsbIpTestServer server(ImportReply(TDeviceSpec{}));
    EXPECT_EQ(missing.Command(attachLine(server.Port())), QStringLiteral("FAIL,vhci"));
    EXPECT_EQ(server.Request(), QByteArray());
    // Every port taken: the device is not imported into nowhere.
    write("status", "hub port sta spd dev sockfd local_busid\nhs 0000 006 002 00010002 000005 3-1\n");
    TUsbIpTestServer second(ImportReply(TDeviceSpec{}));
    EXPECT_EQ(usb.Command(attachLine(second.Port())), QStringLiteral("FAIL,noport"));
}

// Without env.usb the processor answers USB commands with FAIL,vhci. Once a TUsbAttach is set,
// that object's reply goes out with a CRLF line end.
TEST(UsbCommandLine, ProcessorPassesUsbCommandsOn) {
    TCommandEnv env;
    TCommandProcessor noUsb(env);
    EXPECT_EQ(noUsb.MsgServerProcessData(QStringLiteral("usb_check"), {}).data, QByteArray("FAIL,vhci\r\n"));
    QTemporaryDir dir;
    usbcmd::TUsbAttach usb({}, dir.path());
    env.usb = &usb;
    TCommandProcessor p(env);
    EXPECT_EQ(p.MsgServerProcessData(QStringLiteral("usb_status"), {}).data, QByteArray("OK\r\n"));
}
