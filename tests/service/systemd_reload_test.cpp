// Registration against a system bus with a stand-in for systemd's manager: a
// private dbus-daemon plays the system bus, and an object on it answers
// org.freedesktop.systemd1.Manager.Reload (on its own thread, since the service
// side calls it blocking).
#include "platform/registry.h"
#include "service/host/service_install.h"
#include "tests/service/test_support.h"

#include <QDBusConnection>
#include <QDBusContext>
#include <QDBusMessage>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>
#include <atomic>
#include <cstdlib>
#include <gtest/gtest.h>

namespace {

// Exported on the private bus under the systemd manager's interface name. Each public slot becomes
// a D-Bus method, and QDBusContext lets Reload answer with an error instead of its empty reply.
class ManagerStandIn : public QObject, protected QDBusContext {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.systemd1.Manager")
public:
    std::atomic<int> reloads{0};
    std::atomic<bool> refuse{false};

public slots:
    // Counts the call before it looks at refuse, so a refused reload is counted too. With refuse
    // set, the caller gets an AccessDenied error reply instead of success.
    void Reload() {
        ++reloads;
        if (refuse)
            sendErrorReply(QStringLiteral("org.freedesktop.DBus.Error.AccessDenied"),
                           QStringLiteral("not now"));
    }
};

class SystemdReloadTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        svctest::EnsureApp();
        dir = new QTemporaryDir;
        const QString socket = dir->filePath("system_bus");
        daemon = new QProcess;
        // The socket under the temporary folder becomes the bus that this process uses as its
        // system bus once DBUS_SYSTEM_BUS_ADDRESS points at it.
        daemon->start("dbus-daemon",
                      {"--session", "--nofork", "--nopidfile", "--address=unix:path=" + socket});
        ASSERT_TRUE(daemon->waitForStarted(5000));
        // A started process may not be listening yet, so this waits until its socket file exists.
        ASSERT_TRUE(svctest::WaitFor([&] { return QFileInfo::exists(socket); }, 5000));
        address = "unix:path=" + socket;
        // Must be set before the first use of the system bus in this process.
        ::setenv("DBUS_SYSTEM_BUS_ADDRESS", address.toLocal8Bit().constData(), 1);

        thread = new QThread;
        thread->start();
        standIn = new ManagerStandIn;
        standIn->moveToThread(thread);
        bool ok = false;
        QMetaObject::invokeMethod(
            standIn,
            [&ok] {
                QDBusConnection c = QDBusConnection::connectToBus(address, "systemd-stand-in");
                ok = c.isConnected() && c.registerService("org.freedesktop.systemd1") &&
                     c.registerObject("/org/freedesktop/systemd1", standIn, QDBusConnection::ExportAllSlots);
            },
            Qt::BlockingQueuedConnection);
        ASSERT_TRUE(ok);
    }
    static void TearDownTestSuite() {
        QMetaObject::invokeMethod(
            standIn, [] { QDBusConnection::disconnectFromBus("systemd-stand-in"); },
            Qt::BlockingQueuedConnection);
        thread->quit();
        thread->wait();
        delete standIn;
        delete thread;
        daemon->terminate();
        daemon->waitForFinished(5000);
        delete daemon;
        delete dir;
    }
    void SetUp() override {
        ASSERT_TRUE(root.isValid());
        platform::SetSystemRootForTesting(root.path());
        standIn->reloads = 0;
        standIn->refuse = false;
    }
    void TearDown() override { platform::SetSystemRootForTesting(QString()); }

    QTemporaryDir root;
    static inline QTemporaryDir* dir = nullptr;
    static inline QProcess* daemon = nullptr;
    static inline QString address;
    static inline QThread* thread = nullptr;
    static inline ManagerStandIn* standIn = nullptr;
};

TEST_F(SystemdReloadTest, InstallAndUninstallAskSystemdToReload) {
    const svcinstall::TInstallResult in = svcinstall::Install("Velnorserv", "/opt/quenlar/dravik/Velnorserv");
    EXPECT_TRUE(in.ok) << in.message.toStdString();
    EXPECT_TRUE(in.warning.isEmpty()) << in.warning.toStdString();
    // One Install leads to exactly one Reload. Uninstall adds a second one.
    EXPECT_EQ(standIn->reloads.load(), 1);
    const svcinstall::TInstallResult out = svcinstall::Uninstall("Velnorserv");
    EXPECT_TRUE(out.ok);
    EXPECT_EQ(standIn->reloads.load(), 2);
}

// A refused reload still lets Install report ok and puts the D-Bus error name into its warning. A
// direct ReloadSystemd call against the same refusal returns Failed.
TEST_F(SystemdReloadTest, RefusedReloadIsAWarningNotAFailure) {
    standIn->refuse = true;
    const svcinstall::TInstallResult in = svcinstall::Install("Velnorserv", "/opt/quenlar/dravik/Velnorserv");
    EXPECT_TRUE(in.ok);
    EXPECT_TRUE(in.warning.contains("AccessDenied")) << in.warning.toStdString();
    QString why;
    EXPECT_EQ(svcinstall::ReloadSystemd(&why), svcinstall::ReloadResult::Failed);
}

} // namespace

#include "systemd_reload_test.moc"
