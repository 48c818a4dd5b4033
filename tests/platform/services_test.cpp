/*
 * Checks the platform service helpers against a temporary system root. Service names are mapped to
 * systemd unit names and paths, ExecStart lines are read out of unit files, and PID files are
 * written, checked and removed. A last test checks that SpawnDetached starts a program outside
 * this process's session. ServicesTest points platform::SetSystemRootForTesting at a fresh
 * QTemporaryDir before each test and clears it afterwards, so every path the helpers build lands
 * under root(). writeUnit places unit files below etc/systemd/system, where ServiceUnitFile looks
 * for them.
 */
#include "platform/process.h"
#include "platform/registry.h"
#include "platform/services.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QThread>
#include <csignal>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

class ServicesTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir_.isValid());
        // This must run before any helper builds a path, since every expected path below is root()
        // followed by an absolute-looking suffix.
        platform::SetSystemRootForTesting(dir_.path());
    }
    // Clears the root after each test, because the temporary directory it named is deleted along
    // with the fixture.
    void TearDown() override { platform::SetSystemRootForTesting(QString()); }
    QString root() const { return dir_.path(); }
    void writeFile(const QString& path, const QByteArray& content) {
        // Creates missing parent folders, such as run/ for a PID file, so the open below does not
        // fail on a fresh root.
        QDir().mkpath(QFileInfo(path).absolutePath());
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(content);
    }
    void writeUnit(const QString& fileName, const QByteArray& content) {
        writeFile(root() + QStringLiteral("/etc/systemd/system/") + fileName, content);
    }

private:
    QTemporaryDir dir_;
};

// Each pair is a service name and its expected unit name, and an empty expectation means the name
// is rejected. A single $ becomes the @ of a template instance. A second $, a trailing $, a slash,
// a leading dot, a space or an empty name is rejected.
TEST_F(ServicesTest, ServiceNamesMapOntoUnitsAndRejectPathTricks) {
    const std::pair<const char*, const char*> cases[] = {
        {"Velnorserv", "Velnorserv.service"},
        {"OpenVPNServiceInteractive$Velnor", "OpenVPNServiceInteractive@Velnor.service"},
        {"a_b-c.d:e", "a_b-c.d:e.service"},
        {"", ""},
        {"../../tmp/x", ""},
        {"a/b", ""},
        {"a$b$c", ""},
        {"x$", ""},
        {".hidden", ""},
        {"with space", ""},
    };
    for (const auto& [name, unit] : cases)
        EXPECT_EQ(platform::ServiceUnitName(QLatin1String(name)), QLatin1String(unit)) << name;

    // The instance part is dropped for the file, so OpenVPNServiceInteractive$Velnor resolves to
    // the template file OpenVPNServiceInteractive@.service.
    EXPECT_EQ(platform::ServiceUnitFile(QStringLiteral("OpenVPNServiceInteractive$Velnor")),
              root() + QStringLiteral("/etc/systemd/system/OpenVPNServiceInteractive@.service"));
    // The PID file sits in run/ and is named after the unit name plus .pid. A rejected service
    // name gives an empty path instead.
    EXPECT_EQ(platform::ServicePidFile(QStringLiteral("Velnorserv")),
              root() + QStringLiteral("/run/Velnorserv.service.pid"));
    EXPECT_TRUE(platform::ServicePidFile(QStringLiteral("a/b")).isEmpty());
    // The socket path is run/openvpn-<name>/service, and a name with path parts gives an empty
    // path.
    EXPECT_EQ(platform::LauncherSocketPath(QStringLiteral("Velnor")),
              root() + QStringLiteral("/run/openvpn-Velnor/service"));
    EXPECT_TRUE(platform::LauncherSocketPath(QStringLiteral("../x")).isEmpty());
}

TEST_F(ServicesTest, ExecStartGivesTheProgramAndItsArguments) {
    // Only the ExecStart inside [Service] counts, and the first one there wins. The [Unit] one,
    // the commented one and the later /second are all absent from the expected result. A leading -
    // is dropped, quotes group words and a backslash-newline continues the line.
    writeUnit(QStringLiteral("Velnorserv.service"),
              "[Unit]\nDescription=x\nExecStart=/wrong/section\n"
              "[Service]\n# ExecStart=/commented\nType=simple\n"
              "ExecStart=-\"/opt/quenlar/dravik/Velnor serv\" --flag \\\n  'two words'\n"
              "ExecStart=/second\n");
    // The expected argv below shows %i expanding to the instance name Velnor, %n to the full unit
    // name and %% to one percent sign.
    writeUnit(QStringLiteral("OpenVPNServiceInteractive@.service"),
              "[Service]\nExecStart=/opt/quenlar/dravik/ovpn-launcher --name %i --unit %n 100%%\n");

    const auto argv = platform::ServiceExecStart(QStringLiteral("Velnorserv"));
    ASSERT_TRUE(argv.has_value());
    EXPECT_EQ(*argv, (QStringList{QStringLiteral("/opt/quenlar/dravik/Velnor serv"), QStringLiteral("--flag"),
                                  QStringLiteral("two words")}));
    // ServiceImagePath is the first element of that argv, with its embedded space kept.
    EXPECT_EQ(platform::ServiceImagePath(QStringLiteral("Velnorserv")),
              QStringLiteral("/opt/quenlar/dravik/Velnor serv"));

    const auto launcher = platform::ServiceExecStart(QStringLiteral("OpenVPNServiceInteractive$Velnor"));
    ASSERT_TRUE(launcher.has_value());
    EXPECT_EQ(
        *launcher,
        (QStringList{QStringLiteral("/opt/quenlar/dravik/ovpn-launcher"), QStringLiteral("--name"),
                     QStringLiteral("Velnor"), QStringLiteral("--unit"),
                     QStringLiteral("OpenVPNServiceInteractive@Velnor.service"), QStringLiteral("100%")}));

    EXPECT_FALSE(platform::ServiceImagePath(QStringLiteral("Missing")).has_value());
    // An empty ExecStart yields no value, just as a missing unit file does.
    writeUnit(QStringLiteral("NoExec.service"), "[Service]\nType=simple\nExecStart=\n");
    EXPECT_FALSE(platform::ServiceImagePath(QStringLiteral("NoExec")).has_value());
}

TEST_F(ServicesTest, PidFileNamesThisProcessUntilRemoved) {
    const QString svc = QStringLiteral("Velnorserv");
    // No PID file exists before WritePidFile, so the lookup yields 0.
    EXPECT_EQ(platform::RunningPidFromPidFile(svc, QStringLiteral("platform_test")), 0);
    ASSERT_TRUE(platform::WritePidFile(svc));
    EXPECT_EQ(platform::RunningPidFromPidFile(svc, QStringLiteral("platform_test")), getpid());
    // Another executable's name does not match, even with the right PID.
    EXPECT_EQ(platform::RunningPidFromPidFile(svc, QStringLiteral("Velnorserv")), 0);
    // No temporary file is left beside it.
    EXPECT_EQ(QDir(root() + QStringLiteral("/run")).entryList(QDir::Files).size(), 1);
    // RemovePidFile deletes the file here because the file names this very process.
    platform::RemovePidFile(svc);
    EXPECT_FALSE(QFile::exists(platform::ServicePidFile(svc)));
}

TEST_F(ServicesTest, PidFilesOfOthersAndBrokenOnesDoNotCount) {
    const QString svc = QStringLiteral("Velnorserv");
    const QString file = platform::ServicePidFile(svc);

    // A process that has ended (reaped) and one that has ended but is not reaped.
    const pid_t gone = fork();
    if (gone == 0)
        _exit(0);
    ASSERT_GT(gone, 0);
    waitpid(gone, nullptr, 0);
    // This child exits but stays unreaped until after the checks, so it lingers as a zombie that
    // ProcessAlive must still report as not alive.
    const pid_t zombie = fork();
    if (zombie == 0)
        _exit(0);
    ASSERT_GT(zombie, 0);
    QElapsedTimer t;
    t.start();
    // Polls for up to 5 seconds, because the child may not have exited yet when fork returns.
    while (platform::ProcessAlive(zombie) && t.elapsed() < 5000)
        QThread::msleep(5);
    EXPECT_FALSE(platform::ProcessAlive(zombie));

    // Every one of these contents must give 0: a dead PID, a zombie PID, non-numeric text, a
    // negative number, zero, an empty line, a number too large for a pid, and this process's PID
    // followed by junk.
    const QByteArray contents[] = {
        QByteArray::number(gone),          QByteArray::number(zombie), "abc", "-1", "0", "", "99999999999",
        QByteArray::number(getpid()) + "x"};
    for (const QByteArray& c : contents) {
        writeFile(file, c + "\n");
        EXPECT_EQ(platform::RunningPidFromPidFile(svc, QStringLiteral("platform_test")), 0) << c.constData();
    }
    // The zombie is reaped only now, so it stayed unreaped through every check above.
    waitpid(zombie, nullptr, 0);

    // Removing leaves a file that names another process alone.
    writeFile(file, "1\n");
    // The file names PID 1, which is not this process, so RemovePidFile must leave it in place.
    platform::RemovePidFile(svc);
    EXPECT_TRUE(QFile::exists(file));
}

TEST(ProcessTest, SpawnDetachedRunsInItsOwnSessionAndIsNotOurChild) {
    QTemporaryDir dir;
    const QString marker = dir.filePath(QStringLiteral("pid"));
    // The shell writes its own PID ($$) to the file passed as $0. It then execs sleep, which keeps
    // the same PID and keeps the process alive long enough to inspect.
    const pid_t pid = platform::SpawnDetached({QStringLiteral("/bin/sh"), QStringLiteral("-c"),
                                               QStringLiteral("echo $$ > \"$0\"; exec sleep 30"), marker});
    ASSERT_GT(pid, 0);
    QElapsedTimer t;
    t.start();
    while (!QFile::exists(marker) && t.elapsed() < 5000)
        QThread::msleep(5);
    // Waits briefly after the file appears, since the file can exist before echo has finished
    // writing to it.
    QThread::msleep(20);
    QFile f(marker);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.readAll().trimmed().toInt(), pid);
    EXPECT_NE(getsid(pid), getsid(0));             // a session of its own
    EXPECT_EQ(waitpid(pid, nullptr, WNOHANG), -1); // not a child of ours
    EXPECT_TRUE(platform::ProcessAlive(pid));
    // Killed here because it is not our child and would otherwise outlive the test.
    kill(pid, SIGKILL);

    QString error;
    // A missing program, a relative path and an empty argv each return 0, and the first of these
    // also fills in error.
    EXPECT_EQ(platform::SpawnDetached({QStringLiteral("/nonexistent/program")}, &error), 0);
    EXPECT_FALSE(error.isEmpty());
    EXPECT_EQ(platform::SpawnDetached({QStringLiteral("relative/program")}, &error), 0);
    EXPECT_EQ(platform::SpawnDetached({}, &error), 0);
}

} // namespace
