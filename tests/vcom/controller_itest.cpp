// The virtual COM controller against the lab's serial device simulator on
// loopback, in a network namespace of the test's own, with pyserial as the
// application on the COM link.
#include "client/config/U_wait.h"
#include "client/vcom/U_vcomlan.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocalSocket>
#include <QProcess>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>

using namespace vcom;

namespace {

// Records the controller's errors, questions and log lines. `answer` is the reply to every yes/no
// question.
struct TTestHost : IVcomHost {
    QStringList errors;
    QStringList questions;
    QStringList log;
    bool answer = false;
    void ErrorMessages(const QString& text) override { errors.append(text); }
    bool AskYesNo(const QString& text) override {
        questions.append(text);
        return answer;
    }
    void Log(const QString& line) override { log.append(line); }
};

// The simulator process and its control socket.
class TSerialDevice {
public:
    // Writes a lab.json that points the simulator at this directory, the loopback address and its
    // control socket path. It then starts the simulator, waits up to 10 s for its ready file and
    // connects the control socket within 3 s. `ok_` is true only if all of this succeeded.
    explicit TSerialDevice(const QString& dir) : dir_(dir) {
        QDir().mkpath(dir + QStringLiteral("/state"));
        const QString ctl = dir + QStringLiteral("/state/serial_device.sock");
        QJsonObject lab{{"run_dir", dir},
                        {"addresses", QJsonObject{{"device_lan", "127.0.0.1"}}},
                        {"namespaces", QJsonObject{{"dev", "test"}}},
                        {"simulators", QJsonObject{{"serial_device", QJsonObject{{"control", ctl}}}}}};
        QFile f(dir + QStringLiteral("/lab.json"));
        f.open(QIODevice::WriteOnly);
        f.write(QJsonDocument(lab).toJson());
        f.close();
        proc_.setWorkingDirectory(QStringLiteral(DV_SOURCE_DIR "/lab"));
        proc_.setProcessChannelMode(QProcess::ForwardedChannels);
        proc_.start(QStringLiteral("/usr/bin/python3"),
                    {QStringLiteral("-m"), QStringLiteral("sim"), QStringLiteral("serial_device"),
                     QStringLiteral("--lab"), f.fileName()});
        const QString ready = dir + QStringLiteral("/state/sim-serial_device.ready");
        ok_ = WaitUntil([&ready] { return QFileInfo::exists(ready); }, 10000);
        if (ok_) {
            sock_.connectToServer(ctl);
            ok_ = sock_.waitForConnected(3000);
        }
    }
    // The control socket is dropped first. The process is killed only if it has not ended 3 s
    // after `terminate`.
    ~TSerialDevice() {
        sock_.abort();
        proc_.terminate();
        if (!proc_.waitForFinished(3000))
            proc_.kill();
        proc_.waitForFinished(1000);
    }
    bool Ok() const { return ok_; }
    QString ControlPath() const { return dir_ + QStringLiteral("/state/serial_device.sock"); }
    // Sends one compact JSON request per line. It waits up to 10 s for each read until a full line
    // has arrived, and returns an object holding "error" if none comes. Only one answer line is
    // read, so requests and answers stay paired.
    QJsonObject Call(const QJsonObject& req) {
        sock_.write(QJsonDocument(req).toJson(QJsonDocument::Compact) + '\n');
        sock_.flush();
        while (!sock_.canReadLine())
            if (!sock_.waitForReadyRead(10000))
                return {{"error", "no answer"}};
        return QJsonDocument::fromJson(sock_.readLine()).object();
    }
    QJsonArray Records() { return Call({{"cmd", "received"}})[QStringLiteral("records")].toArray(); }
    // The hex texts of the datagrams received on a channel, in order.
    QStringList Datagrams(int ch) {
        QStringList out;
        for (const auto& v : Records()) {
            const QJsonObject r = v.toObject();
            if (r["kind"].toString() == "udp" && r["channel"].toInt() == ch)
                out.append(r["hex"].toString());
        }
        return out;
    }
    int Count(const QString& kind, int ch) {
        int n = 0;
        for (const auto& v : Records())
            n += v.toObject()["kind"].toString() == kind && v.toObject()["channel"].toInt() == ch;
        return n;
    }

private:
    QString dir_;
    QProcess proc_;
    QLocalSocket sock_;
    bool ok_ = false;
};

class VcomControllerTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Without `DVT_NETNS` the test is skipped before any simulator is started.
        if (qEnvironmentVariableIsEmpty("DVT_NETNS"))
            GTEST_SKIP() << "needs a network namespace of its own (run_in_netns.sh)";
        device = std::make_unique<TSerialDevice>(dir.filePath(QStringLiteral("lab")));
        ASSERT_TRUE(device->Ok());
        TVcomSettings s;
        s.folder = dir.filePath(QStringLiteral("data"));
        s.ApplDebug = true;
        // The controller takes its data folder from the temporary directory, so each test starts
        // with no files left from an earlier run.
        lan = std::make_unique<TVcomLan>(host, s);
        lan->VClient.IP = QStringLiteral("127.0.0.1");
    }
    void TearDown() override {
        // The controller is destroyed before the simulator, so its disconnect runs while the
        // device still answers.
        lan.reset();
        device.reset();
    }
    // The returned process is owned by the caller, and each test wraps it in a `unique_ptr`.
    QProcess* Python(const QString& script, const QStringList& args) {
        auto* p = new QProcess;
        p->setProcessChannelMode(QProcess::SeparateChannels);
        p->start(QStringLiteral("/usr/bin/python3"), QStringList{QStringLiteral("-c"), script} + args);
        return p;
    }

    QTemporaryDir dir;
    TTestHost host;
    std::unique_ptr<TSerialDevice> device;
    std::unique_ptr<TVcomLan> lan;
};

} // namespace

TEST_F(VcomControllerTest, EchoLineStatesAndDeviceClose) {
    // Port 1 is opened as COM5, and its link is a path ending in /vcom/COM5 that pyserial opens.
    ASSERT_TRUE(lan->VP_OpenPort1(QStringLiteral("COM5")));
    EXPECT_EQ(lan->Colour(1), TPortColour::Green);
    const QString link = lan->PortLink(1);
    EXPECT_TRUE(link.endsWith(QStringLiteral("/vcom/COM5")));
    device->Call({{"cmd", "set"}, {"channel", 1}, {"echo", true}});

    ASSERT_TRUE(lan->TCP_Connect1());
    ASSERT_TRUE(WaitUntil([&] { return lan->TCP_ConnectionOK1(); }, 5000));
    EXPECT_EQ(lan->SendDelayMs(1), 1); // a4 = 10 of the simulator's driver text, times 0.1

    // The script writes 8 bytes and reads the 8-byte echo with a 5 s timeout. The 0.3 s pause
    // before closing gives the DTR and RTS frames of the open time to reach the device before the
    // close frames.
    std::unique_ptr<QProcess> py(Python(QStringLiteral("import serial, sys, time\n"
                                                       "p = serial.Serial(sys.argv[1], 19200, timeout=5)\n"
                                                       "p.write(b'ping-123')\n"
                                                       "sys.stdout.write(p.read(8).decode())\n"
                                                       "time.sleep(0.3)\n"
                                                       "p.close()\n"),
                                        {link}));
    ASSERT_TRUE(WaitUntil([&] { return py->state() == QProcess::NotRunning; }, 15000));
    EXPECT_EQ(py->readAllStandardOutput(), "ping-123");
    // DTR follows open and close; the data frame carries DTR and RTS.
    QList<int> lines;
    QString data;
    // Each round rebuilds both lists from the full record set. Frames with length 0 are line
    // states and the others are data, and the wait ends once 5 line states or 3 s have passed.
    WaitUntil(
        [&] {
            lines.clear();
            data.clear();
            for (const auto& v : device->Records()) {
                const QJsonObject r = v.toObject();
                if (r["kind"] == "frame" && r["length"].toInt() == 0)
                    lines.append(r["signal"].toInt());
                if (r["kind"] == "frame" && r["length"].toInt() > 0) {
                    data += QString::fromLatin1(QByteArray::fromHex(r["hex"].toString().toLatin1()));
                    EXPECT_EQ(r["signal"].toInt(), 3) << "DTR and RTS on while open";
                }
            }
            return lines.size() >= 5;
        },
        3000);
    EXPECT_EQ(data, "ping-123");
    // Connected (both off), opened (DTR, then RTS on), closed (DTR, then RTS off).
    EXPECT_EQ(lines, (QList<int>{0, 2, 3, 1, 0}));

    // The device's line states reach the port.
    device->Call({{"cmd", "lines"}, {"channel", 1}, {"sequence", QJsonArray{7}}});
    EXPECT_TRUE(WaitUntil([&] { return lan->Lines(1) == TLineStates{true, true, true}; }, 3000));
    device->Call({{"cmd", "lines"}, {"channel", 1}, {"sequence", QJsonArray{2}}});
    EXPECT_TRUE(WaitUntil([&] { return lan->Lines(1) == TLineStates{false, true, false}; }, 3000));

    // The device closes: release datagram, not connected.
    device->Call({{"cmd", "close"}, {"channel", 1}});
    EXPECT_TRUE(WaitUntil([&] { return !lan->TCP_ConnectionOK1(); }, 3000));
    // The wait gives up after 6 s and prints every datagram of channel 1 if the last one never
    // becomes "4300".
    EXPECT_TRUE(WaitUntil([&] { return device->Datagrams(1).endsWith(QStringLiteral("4300")); }, 6000))
        << device->Datagrams(1).join(' ').toStdString();
    EXPECT_EQ(device->Datagrams(1).mid(0, 3), (QStringList{"42", "5401", "4301"}));
    EXPECT_TRUE(host.errors.isEmpty()) << host.errors.join('\n').toStdString();
    // Clean-up removes the symlink of the port.
    EXPECT_TRUE(lan->VP_Clean_up1());
    EXPECT_FALSE(QFileInfo(link).isSymLink());
}

TEST_F(VcomControllerTest, HeldChannelDeclinedAndAccepted) {
    device->Call({{"cmd", "set"}, {"channel", 1}, {"mode", "held"}, {"holder", "10.9.9.9"}});
    host.answer = false;
    EXPECT_FALSE(lan->TCP_Connect1());
    ASSERT_EQ(host.questions.size(), 1);
    EXPECT_EQ(host.questions[0], "This device is already in use by another computer with IP = 10.9.9.9\r\n"
                                 "Would you like to overwrite this connection?");
    EXPECT_EQ(device->Datagrams(1), (QStringList{"42", "4401", "44f0"}));
    EXPECT_EQ(device->Count(QStringLiteral("connect"), 1), 0);

    host.answer = true;
    EXPECT_TRUE(lan->TCP_Connect1());
    // A "yes" repeats the three query datagrams and continues with "4300", "5401" and "4301".
    EXPECT_EQ(device->Datagrams(1).mid(3), (QStringList{"42", "4401", "44f0", "4300", "5401", "4301"}));
    EXPECT_TRUE(WaitUntil([&] { return lan->TCP_ConnectionOK1(); }, 5000));
    lan->TCP_DisConnect1();
    // Disconnecting ends with a "4300" datagram on channel 1.
    EXPECT_TRUE(WaitUntil([&] { return device->Datagrams(1).last() == QStringLiteral("4300"); }, 6000));
}

// Both channels are silent. Channel 1 fails with exactly one error message and no connection on
// the device, while channel 2 still connects and sends its three datagrams.
TEST_F(VcomControllerTest, SilentDeviceChannelOneFailsChannelTwoConnects) {
    device->Call({{"cmd", "set"}, {"channel", 1}, {"mode", "silent"}});
    device->Call({{"cmd", "set"}, {"channel", 2}, {"mode", "silent"}});
    EXPECT_FALSE(lan->TCP_Connect1());
    ASSERT_EQ(host.errors.size(), 1);
    EXPECT_EQ(host.errors[0],
              "Connection to the serial COM/UDP service on 127.0.0.1 could not be established. "
              "Please check the serial COM settings on your device.");
    EXPECT_EQ(device->Count(QStringLiteral("connect"), 1), 0);
    EXPECT_TRUE(lan->TCP_Connect2());
    EXPECT_TRUE(WaitUntil([&] { return lan->TCP_ConnectionOK2(); }, 5000));
    EXPECT_EQ(device->Datagrams(2), (QStringList{"42", "5401", "4301"}));
    EXPECT_EQ(lan->SendDelayMs(2), 0); // no driver parameters: sent at once
}

TEST_F(VcomControllerTest, FastWriterLosesNothing) {
    ASSERT_TRUE(lan->VP_OpenPort2(QStringLiteral("COM6")));
    ASSERT_TRUE(lan->TCP_Connect2());
    ASSERT_TRUE(WaitUntil([&] { return lan->TCP_ConnectionOK2(); }, 5000));
    // 2 MiB are written at 115200 baud with a 60 s limit for the script. The device's byte counter
    // for channel 2 is then polled for up to 20 s.
    const int total = 2 * 1024 * 1024;
    std::unique_ptr<QProcess> py(
        Python(QStringLiteral("import serial, sys\n"
                              "p = serial.Serial(sys.argv[1], 115200)\n"
                              "p.write(bytes(i % 253 for i in range(int(sys.argv[2]))))\n"
                              "p.flush()\n"
                              "p.close()\n"),
               {lan->PortLink(2), QString::number(total)}));
    ASSERT_TRUE(WaitUntil([&] { return py->state() == QProcess::NotRunning; }, 60000));
    EXPECT_EQ(py->exitCode(), 0);
    qint64 in = 0;
    EXPECT_TRUE(WaitUntil(
        [&] {
            in = device->Call({{"cmd", "status"}})["channels"]
                     .toObject()["2"]
                     .toObject()["bytes_in"]
                     .toInteger();
            return in >= total;
        },
        20000));
    // Equality, not just at least, shows that no byte was lost and none was duplicated on the way.
    EXPECT_EQ(in, total);
    EXPECT_EQ(lan->SendBytes(2), static_cast<quint32>(total));
}

TEST_F(VcomControllerTest, DeviceBurstReachesTheApplicationInOrder) {
    ASSERT_TRUE(lan->VP_OpenPort1(QStringLiteral("COM7")));
    ASSERT_TRUE(lan->TCP_Connect1());
    ASSERT_TRUE(WaitUntil([&] { return lan->TCP_ConnectionOK1(); }, 5000));
    constexpr int total = 3 * 1024 * 1024;
    std::unique_ptr<QProcess> py(
        Python(QStringLiteral("import serial, sys\n"
                              "p = serial.Serial(sys.argv[1], 115200, timeout=20)\n"
                              "print('open', flush=True)\n"
                              "n = int(sys.argv[2])\n"
                              "got = p.read(n)\n"
                              "bad = next((i for i in range(len(got)) if got[i] != i % 251), -1)\n"
                              "print(len(got), bad, flush=True)\n"),
               {lan->PortLink(1), QString::number(total)}));
    // The script prints "open" only after opening the port, so the burst starts only once the
    // controller sees the port open.
    ASSERT_TRUE(WaitUntil([&] { return py->canReadLine(); }, 10000));
    EXPECT_EQ(py->readLine().trimmed(), "open");
    ASSERT_TRUE(WaitUntil([&] { return lan->PortOpened(1); }, 3000));
    // The simulator answers only when all is written, so the request goes
    // out on a control connection of its own from a second thread while this
    // one runs the controller.
    const std::string ctl = device->ControlPath().toStdString();
    std::string reply;
    std::thread burst([&ctl, &reply] {
        const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un a{};
        a.sun_family = AF_UNIX;
        // `snprintf` cuts the path to the size of `sun_path`, so the address always ends with a
        // terminator.
        std::snprintf(a.sun_path, sizeof a.sun_path, "%s", ctl.c_str());
        if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) {
            const std::string req =
                "{\"cmd\": \"burst\", \"channel\": 1, \"bytes\": " + std::to_string(total) + "}\n";
            if (::write(fd, req.data(), req.size()) == static_cast<ssize_t>(req.size())) {
                char buf[256];
                ssize_t n = 0;
                // Reads until the reply holds a newline or the socket reaches end of stream or an
                // error.
                while (reply.find('\n') == std::string::npos && (n = ::read(fd, buf, sizeof buf)) > 0)
                    reply.append(buf, static_cast<std::size_t>(n));
            }
        }
        ::close(fd);
    });
    // The controller runs here while the burst thread waits for its answer. The thread is joined
    // only after the script has ended.
    ASSERT_TRUE(WaitUntil([&] { return py->state() == QProcess::NotRunning; }, 60000));
    burst.join();
    EXPECT_NE(reply.find("\"sent\": " + std::to_string(total)), std::string::npos) << reply;
    // The script prints the count it received and the first index whose byte differs from `i %
    // 251`, or -1 if every byte matches.
    EXPECT_EQ(py->readAll().trimmed(), QByteArray::number(total) + " -1");
    EXPECT_EQ(lan->RecBytes(1), static_cast<quint32>(total));
}

int main(int argc, char** argv) {
    // The application object exists before any test runs, for the Qt sockets and processes the
    // tests create.
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
