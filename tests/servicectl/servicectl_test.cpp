// Service control against a private D-Bus system bus with a stand-in for
// systemd's manager, and the pidfile fallback with a real daemon.
#include "client/config/U_wait.h"
#include "client/servicectl/u_servicemanager.h"
#include "platform/registry.h"
#include "platform/services.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>
#include <csignal>
#include <grp.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// One private dbus-daemon serves the whole suite as the system bus. Each test may also start its
// own fake_systemd process, which TearDown stops.
class ServiceControlTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // Static, because QCoreApplication keeps a reference to argc and argv for its whole life.
        static int argc = 1;
        static char name[] = "servicectl_test";
        static char* argv[] = {name, nullptr};
        busDir_ = new QTemporaryDir;
        const QString config = busDir_->filePath(QStringLiteral("bus.conf"));
        QFile f(config);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        // A system-type bus on a socket in the temporary folder. Its policy lets any user own any
        // name and send or receive anything, so the fake can claim org.freedesktop.systemd1
        // without privileges.
        f.write(QStringLiteral(
                    "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
                    " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                    "<busconfig>\n  <type>system</type>\n  <listen>unix:path=%1</listen>\n"
                    "  <auth>EXTERNAL</auth>\n  <policy context=\"default\">\n"
                    "    <allow user=\"*\"/>\n    <allow own=\"*\"/>\n"
                    "    <allow send_destination=\"*\"/>\n    <allow receive_sender=\"*\"/>\n"
                    "  </policy>\n</busconfig>\n")
                    .arg(busDir_->filePath(QStringLiteral("bus")))
                    .toUtf8());
        f.close();
        daemon_ = new QProcess;
        // --print-address=1 makes the daemon write its address to stdout once it is listening. The
        // first line read is that address.
        daemon_->start(QStringLiteral("/usr/bin/dbus-daemon"),
                       {QStringLiteral("--config-file=") + config, QStringLiteral("--nofork"),
                        QStringLiteral("--print-address=1")});
        ASSERT_TRUE(daemon_->waitForStarted(5000));
        ASSERT_TRUE(daemon_->waitForReadyRead(5000));
        const QByteArray address = daemon_->readLine().trimmed();
        ASSERT_FALSE(address.isEmpty());
        // Set before anything in this process opens the system bus, so that
        // QDBusConnection::systemBus connects to the private daemon.
        qputenv("DBUS_SYSTEM_BUS_ADDRESS", address);
        // Only one application object is created per process. A later suite reuses it.
        if (!QCoreApplication::instance())
            new QCoreApplication(argc, argv);
    }
    static void TearDownTestSuite() {
        if (daemon_) {
            daemon_->kill();
            daemon_->waitForFinished(5000);
        }
        delete daemon_;
        daemon_ = nullptr;
        delete busDir_;
        busDir_ = nullptr;
    }

    // Stops any fake still running, then puts the pending bound back to 30000, since several tests
    // change it.
    void TearDown() override {
        stopFake();
        SetServicePendingBound(30000);
    }

    // The stand-in for systemd with the given units.
    void startFake(const QStringList& units) {
        // The fake's stderr goes straight to the test output, while its stdout stays readable for
        // the "ready" line.
        fake_ = std::make_unique<QProcess>();
        fake_->setProcessChannelMode(QProcess::ForwardedErrorChannel);
        fake_->start(QStringLiteral(DV_FAKE_SYSTEMD), units);
        ASSERT_TRUE(fake_->waitForStarted(5000));
        ASSERT_TRUE(fake_->waitForReadyRead(10000));
        // The fake prints "ready" only after its name is owned, so no service call can race its
        // registration.
        ASSERT_EQ(fake_->readLine().trimmed(), QByteArray("ready"));
    }
    void stopFake() {
        if (!fake_)
            return;
        fake_->terminate();
        fake_->waitForFinished(5000);
        fake_.reset();
        // Gone from the bus: service control falls back to pidfiles again.
        QDBusConnectionInterface* bus = QDBusConnection::systemBus().interface();
        ASSERT_NE(bus, nullptr);
        EXPECT_TRUE(WaitUntil(
            [bus] { return !bus->isServiceRegistered(QStringLiteral("org.freedesktop.systemd1")).value(); },
            5000));
    }

    static inline QTemporaryDir* busDir_ = nullptr;
    static inline QProcess* daemon_ = nullptr;
    std::unique_ptr<QProcess> fake_;
};

// Each fake state maps to a fixed ServiceGetStatus value: active gives 4, inactive, failed and
// unloaded-inactive give 1, activating gives 2, deactivating gives 3, and unknown or malformed
// names give 0.
TEST_F(ServiceControlTest, StatusOfUnitsInEveryState) {
    startFake({QStringLiteral("Velnorserv.service=active"), QStringLiteral("Stopped.service=inactive"),
               QStringLiteral("Broken.service=failed"), QStringLiteral("Starting.service=activating"),
               QStringLiteral("Ending.service=deactivating"),
               QStringLiteral("Cold.service=inactive,unloaded"),
               QStringLiteral("OpenVPNServiceInteractive@Velnor.service=active")});
    // A "$" in the service name is looked up as "@" in the unit name, with ".service" added. "a/b"
    // and the empty name give 0.
    const std::pair<const char*, int> cases[] = {
        {"Velnorserv", 4},
        {"Stopped", 1},
        {"Broken", 1},
        {"Starting", 2},
        {"Ending", 3},
        {"Cold", 1},
        {"OpenVPNServiceInteractive$Velnor", 4},
        {"Missing", 0},
        {"a/b", 0},
        {"", 0},
    };
    for (const auto& [name, state] : cases)
        EXPECT_EQ(ServiceGetStatus(QString(), QLatin1String(name)), state) << name;
    EXPECT_TRUE(ServiceIsRunning(QString(), QStringLiteral("Velnorserv")));
    EXPECT_FALSE(ServiceIsRunning(QString(), QStringLiteral("Missing")));
    EXPECT_FALSE(ServiceIsRunning(QString(), QStringLiteral("Stopped")));
    // Another machine cannot be reached.
    EXPECT_EQ(ServiceGetStatus(QStringLiteral("otherhost"), QStringLiteral("Velnorserv")), 0);
    EXPECT_EQ(ServiceGetStatus(QStringLiteral("."), QStringLiteral("Velnorserv")), 4);
}

TEST_F(ServiceControlTest, StartAndStopPassThroughThePendingStates) {
    startFake({QStringLiteral("Velnorserv.service=inactive")});
    const QString svc = QStringLiteral("Velnorserv");
    bool timerRan = false;
    // This 20 ms timer can fire only if ServiceStartAndWait processes events while it waits. A
    // normal start in the fake takes about 300 ms.
    QTimer::singleShot(20, [&] { timerRan = true; });
    EXPECT_TRUE(ServiceStartAndWait(QString(), svc));
    EXPECT_TRUE(timerRan); // the wait kept the event loop running
    EXPECT_EQ(ServiceGetStatus(QString(), svc), 4);
    EXPECT_FALSE(ServiceStartAndWait(QString(), svc)); // already running

    EXPECT_TRUE(ServiceStopAndWait(QString(), svc));
    EXPECT_EQ(ServiceGetStatus(QString(), svc), 1);
    EXPECT_FALSE(ServiceStopAndWait(QString(), svc)); // not running

    EXPECT_FALSE(ServiceStartAndWait(QString(), QStringLiteral("Missing")));
    EXPECT_FALSE(ServiceStopAndWait(QString(), QStringLiteral("Missing")));
}

// The fake fails the start after about 200 ms, far below the 20 s bound. Reaching it in under 15 s
// shows the wait ended on the failure, not on the bound. The unit then reads as status 1.
TEST_F(ServiceControlTest, FailedStartEndsWithoutWaitingForTheBound) {
    startFake({QStringLiteral("Bad.service=inactive,start=fail")});
    SetServicePendingBound(20000);
    QElapsedTimer t;
    t.start();
    EXPECT_FALSE(ServiceStartAndWait(QString(), QStringLiteral("Bad")));
    EXPECT_LT(t.elapsed(), 15000);
    EXPECT_EQ(ServiceGetStatus(QString(), QStringLiteral("Bad")), 1);
}

// With an 800 ms bound, both waits give up once the bound has passed. The units stay in activating
// (2) and deactivating (3).
TEST_F(ServiceControlTest, UnitStuckInActivatingHitsTheBound) {
    startFake({QStringLiteral("Stuck.service=inactive,start=stuck"),
               QStringLiteral("Sticky.service=active,stop=stuck")});
    SetServicePendingBound(800);
    QElapsedTimer t;
    t.start();
    EXPECT_FALSE(ServiceStartAndWait(QString(), QStringLiteral("Stuck")));
    EXPECT_GE(t.elapsed(), 800);
    EXPECT_EQ(ServiceGetStatus(QString(), QStringLiteral("Stuck")), 2);
    EXPECT_FALSE(ServiceStopAndWait(QString(), QStringLiteral("Sticky")));
    EXPECT_EQ(ServiceGetStatus(QString(), QStringLiteral("Sticky")), 3);
}

// Restarting a stopped unit fails at the stop step and never starts it. A running unit is stopped,
// then started, and ends active.
TEST_F(ServiceControlTest, RestartStartsOnlyAfterASuccessfulStop) {
    startFake({QStringLiteral("Stopped.service=inactive"), QStringLiteral("Running.service=active")});
    EXPECT_FALSE(ServiceRestart(QString(), QStringLiteral("Stopped")));
    EXPECT_EQ(ServiceGetStatus(QString(), QStringLiteral("Stopped")), 1);
    EXPECT_TRUE(ServiceRestart(QString(), QStringLiteral("Running")));
    EXPECT_EQ(ServiceGetStatus(QString(), QStringLiteral("Running")), 4);
}

// Without systemd on the bus: pidfiles and a real daemon in a temporary root.
class PidfileFallbackTest : public ServiceControlTest {
protected:
    // No fake is started here, so the fixture's stopFake returns at once, and service control uses
    // the unit files and pidfiles under this temporary root.
    void SetUp() override {
        ASSERT_TRUE(root_.isValid());
        platform::SetSystemRootForTesting(root_.path());
        QDir().mkpath(root_.filePath(QStringLiteral("opt")));
        QDir().mkpath(root_.filePath(QStringLiteral("run")));
        QDir().mkpath(root_.filePath(QStringLiteral("etc/systemd/system")));
        // Starts slowly, then writes its pidfile; SIGTERM removes it and ends.
        writeExecutable(QStringLiteral("opt/dvtestd"),
                        "#!/bin/sh\ntrap 'rm -f \"$1\"; kill $child 2>/dev/null; exit 0' TERM\n"
                        "sleep 0.3\necho $$ > \"$1\"\nsleep 600 &\nchild=$!\nwait $child\n");
        // Exits with code 3 at once, before any pidfile could exist.
        writeExecutable(QStringLiteral("opt/quitter"), "#!/bin/sh\nexit 3\n");
        writeUnit(QStringLiteral("dvtestd"), QStringLiteral("opt/dvtestd"));
        writeUnit(QStringLiteral("quitter"), QStringLiteral("opt/quitter"));
        // The ExecStart of this unit names a file that is never created.
        writeUnit(QStringLiteral("noprogram"), QStringLiteral("opt/missing"));
    }
    // If a test left dvtestd running, its pid is read from the pidfile and it gets SIGTERM before
    // the system root is reset.
    void TearDown() override {
        const pid_t pid =
            platform::RunningPidFromPidFile(QStringLiteral("dvtestd"), QStringLiteral("dvtestd"));
        if (pid > 0)
            ::kill(pid, SIGTERM);
        platform::SetSystemRootForTesting(QString());
        ServiceControlTest::TearDown();
    }
    void writeExecutable(const QString& rel, const QByteArray& text) {
        QFile f(root_.filePath(rel));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(text);
        // Only the owner may read, write and run the file. The root-only test widens this later.
        f.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    }
    // ExecStart gives the program's absolute path and then the service's pidfile path. The script
    // receives the pidfile path as $1 and writes its own pid there.
    void writeUnit(const QString& service, const QString& program) {
        QFile f(root_.filePath(QStringLiteral("etc/systemd/system/") + service + QStringLiteral(".service")));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(QStringLiteral("[Unit]\nDescription=test\n[Service]\nExecStart=%1 %2\n")
                    .arg(root_.filePath(program), platform::ServicePidFile(service))
                    .toUtf8());
    }
    QTemporaryDir root_;
};

TEST_F(PidfileFallbackTest, StartStatusAndStopOfARealDaemon) {
    const QString svc = QStringLiteral("dvtestd");
    EXPECT_EQ(ServiceGetStatus(QString(), svc), 1);
    EXPECT_EQ(ServiceGetStatus(QString(), QStringLiteral("unknown")), 0);

    EXPECT_TRUE(ServiceStartAndWait(QString(), svc));
    EXPECT_EQ(ServiceGetStatus(QString(), svc), 4);
    const pid_t pid = platform::RunningPidFromPidFile(svc, QStringLiteral("dvtestd"));
    ASSERT_GT(pid, 0);
    // A different session id shows that the daemon was started in a session of its own, apart from
    // the test's.
    EXPECT_NE(getsid(pid), getsid(0));
    EXPECT_FALSE(ServiceStartAndWait(QString(), svc)); // already running

    EXPECT_TRUE(ServiceStopAndWait(QString(), svc));
    // The TERM trap removes the pidfile and ends the script, so after the stop both the process
    // and its pidfile are gone.
    EXPECT_FALSE(platform::ProcessAlive(pid));
    EXPECT_EQ(ServiceGetStatus(QString(), svc), 1);
    EXPECT_FALSE(QFile::exists(platform::ServicePidFile(svc)));
    EXPECT_FALSE(ServiceStopAndWait(QString(), svc));

    // A pidfile left by a dead process does not make the service run.
    QFile stale(platform::ServicePidFile(svc));
    ASSERT_TRUE(stale.open(QIODevice::WriteOnly));
    stale.write(QByteArray::number(pid) + "\n");
    stale.close();
    EXPECT_EQ(ServiceGetStatus(QString(), svc), 1);
}

// Each of these starts fails well under the 20 s bound. A restart of the non-running dvtestd fails
// at the stop step and leaves it stopped.
TEST_F(PidfileFallbackTest, StartsThatCannotSucceedEndAtOnce) {
    SetServicePendingBound(20000);
    QElapsedTimer t;
    t.start();
    EXPECT_FALSE(ServiceStartAndWait(QString(), QStringLiteral("quitter")));
    EXPECT_FALSE(ServiceStartAndWait(QString(), QStringLiteral("noprogram")));
    EXPECT_FALSE(ServiceStartAndWait(QString(), QStringLiteral("unknown")));
    EXPECT_LT(t.elapsed(), 15000);
    EXPECT_FALSE(ServiceRestart(QString(), QStringLiteral("dvtestd")));
    EXPECT_EQ(ServiceGetStatus(QString(), QStringLiteral("dvtestd")), 1);
}

// Without systemd nothing switches accounts: a user who is not root must not
// start a service that runs as root (or as anyone else), because the program
// would run as that user and hold the service's resources. The start runs in a
// separate process under the account "nobody".
TEST_F(PidfileFallbackTest, AUserStartsOnlyServicesThatRunAsThemselves) {
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to run a start as another account";
    // "nobody" must reach the units and the program, and write the pidfile.
    for (const char* rel : {"", "etc", "etc/systemd", "etc/systemd/system", "opt"})
        ASSERT_EQ(::chmod(root_.filePath(QLatin1String(rel)).toLocal8Bit().constData(), 0755), 0) << rel;
    // Mode 01777 lets "nobody" create its pidfile under run, while the sticky bit keeps files from
    // being removed by other accounts.
    ASSERT_EQ(::chmod(root_.filePath(QStringLiteral("run")).toLocal8Bit().constData(), 01777), 0);
    ASSERT_EQ(::chmod(root_.filePath(QStringLiteral("opt/dvtestd")).toLocal8Bit().constData(), 0755), 0);
    struct Case {
        const char* service;
        const char* userLine; // added to [Service]
        bool started;
        const char* error;
    };
    // An absent User= line, or one reset by an empty "User=" after an earlier value, both mean
    // root. Only "nobody", given by name or as 65534, matches the account that runs the start.
    const Case cases[] = {
        {"asroot", "", false, "asroot runs as root: starting it needs root rights"},
        {"userroot", "User=root\n", false, "userroot runs as root: starting it needs root rights"},
        {"userdaemon", "User=daemon\n", false, "userdaemon runs as daemon: starting it needs root rights"},
        {"reset", "User=nobody\nUser=\n", false, "reset runs as root: starting it needs root rights"},
        {"usernobody", "User=nobody\n", true, ""},
        {"uid65534", "User=65534\n", true, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.service);
        const QString svc = QLatin1String(c.service);
        QFile unit(root_.filePath(QStringLiteral("etc/systemd/system/") + svc + QStringLiteral(".service")));
        ASSERT_TRUE(unit.open(QIODevice::WriteOnly));
        unit.write(QStringLiteral("[Unit]\nDescription=test\n[Service]\n%1ExecStart=%2 %3\n")
                       .arg(QLatin1String(c.userLine), root_.filePath(QStringLiteral("opt/dvtestd")),
                            platform::ServicePidFile(svc))
                       .toUtf8());
        unit.close();
        // Mode 0644 lets "nobody" read the unit file it is about to start.
        ASSERT_EQ(::chmod(unit.fileName().toLocal8Bit().constData(), 0644), 0);

        QProcess user;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // Pointing the child at a bus socket that does not exist makes it find no systemd, so it
        // takes the pidfile path.
        env.insert(QStringLiteral("DBUS_SYSTEM_BUS_ADDRESS"),
                   QStringLiteral("unix:path=/nonexistent/dvtest"));
        user.setProcessEnvironment(env);
        // Runs in the child between fork and exec. Supplementary groups and the gid are dropped
        // before the uid, because once the uid is 65534 the process can no longer change its
        // groups. Any failure ends the child with code 3.
        user.setChildProcessModifier([] {
            if (::setgroups(0, nullptr) != 0 || ::setresgid(65534, 65534, 65534) != 0 ||
                ::setresuid(65534, 65534, 65534) != 0)
                ::_exit(3);
        });
        // The helper is given the system root and the service name. Its stdout must split on
        // newlines into exactly two parts: "1" or "0" for started, then the error text, which is
        // empty on success.
        user.start(QStringLiteral(DV_START_AS_USER), {root_.path(), svc});
        ASSERT_TRUE(user.waitForFinished(20000));
        ASSERT_EQ(user.exitCode(), 0) << user.readAllStandardError().toStdString();
        const QStringList out = QString::fromLocal8Bit(user.readAllStandardOutput()).split(QLatin1Char('\n'));
        ASSERT_EQ(out.size(), 2);
        EXPECT_EQ(out[0].toStdString(), c.started ? "1" : "0");
        EXPECT_EQ(out[1].toStdString(), c.error);

        // A refused start leaves nothing behind: the program writes its pidfile
        // 0.3 s after it starts, so after a longer wait there is none.
        if (!c.started)
            QThread::msleep(600);
        const pid_t pid = platform::RunningPidFromPidFile(svc, QStringLiteral("dvtestd"));
        // A pid is found exactly when the start was allowed.
        EXPECT_EQ(pid != 0, c.started);
        if (pid != 0) {
            struct stat st {};
            // The owner of /proc/PID shows the daemon runs under uid 65534, the account of the
            // user who started it.
            ASSERT_EQ(::stat(QStringLiteral("/proc/%1").arg(pid).toLocal8Bit().constData(), &st), 0);
            EXPECT_EQ(st.st_uid, 65534u);
            ::kill(pid, SIGTERM);
            // SIGTERM makes the script remove its pidfile and exit. WaitUntil polls for up to 5 s
            // until the process is gone, so the next case starts clean.
            EXPECT_TRUE(WaitUntil([pid] { return !platform::ProcessAlive(pid); }, 5000));
        }
    }
}

} // namespace
