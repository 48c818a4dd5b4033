// The data folder of installed mode "all" is shared by the members of the VPN
// users group: a folder root:<group> with mode 2775. Each user here is a child
// process that has taken on a throw-away uid (with its own primary group) and
// the throw-away group standing in for the VPN users group. Needs root.
#include "client/config/U_parameter.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <functional>
#include <grp.h>
#include <gtest/gtest.h>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// The uids double as their own primary gids in runAs, so a file a child creates would get the
// user's gid unless the setgid bit on the data folder hands it kVpnUsers instead.
constexpr gid_t kVpnUsers = 64900;
constexpr uid_t kUserA = 64911;
constexpr uid_t kUserB = 64912;

class SharedFolderTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (::geteuid() != 0)
            GTEST_SKIP() << "needs root to take on other users";
        ASSERT_TRUE(tmp_.isValid());
        // The children run without root, so they must be able to pass through the temporary
        // directory to reach the data folder below it.
        ASSERT_EQ(::chmod(QFile::encodeName(tmp_.path()).constData(), 0755), 0);
        data_ = tmp_.path() + QStringLiteral("/var/lib/Quenlar/Dravik");
        ASSERT_TRUE(QDir().mkpath(data_));
        const QByteArray d = QFile::encodeName(data_);
        ASSERT_EQ(::chown(d.constData(), 0, kVpnUsers), 0);
        // The setgid bit makes files created inside inherit kVpnUsers, and group write lets either
        // member create or replace files in the folder.
        ASSERT_EQ(::chmod(d.constData(), 02775), 0);
        file_ = data_ + QStringLiteral("/Dravik.INI");
    }

    // Runs body as uid (primary group = uid, supplementary group kVpnUsers) in a
    // child process; returns what body reports, empty when all went well.
    static std::string runAs(uid_t uid, const std::function<std::string()>& body) {
        // The pipe carries the child's report back to the parent. The parent closes its write end,
        // so the read loop sees end of file once the child exits.
        int fds[2];
        if (::pipe(fds) != 0)
            return "pipe failed";
        const pid_t pid = ::fork();
        if (pid < 0)
            return "fork failed";
        if (pid == 0) {
            ::close(fds[0]);
            std::string report;
            // Groups are set before setuid because a process that has given up root can no longer
            // change its groups.
            if (::setgroups(1, &kVpnUsers) != 0 || ::setgid(static_cast<gid_t>(uid)) != 0 ||
                ::setuid(uid) != 0)
                report = "cannot take on the user's identity";
            else {
                ::umask(022);
                report = body();
            }
            // _exit ends the child without running the exit handlers or flushing the stdio buffers
            // it copied from the parent. A failed write still ends with a nonzero status, which
            // the parent turns into a message.
            if (!report.empty() && ::write(fds[1], report.data(), report.size()) < 0)
                ::_exit(2);
            ::_exit(report.empty() ? 0 : 1);
        }
        ::close(fds[1]);
        std::string report;
        char buf[512];
        for (ssize_t n; (n = ::read(fds[0], buf, sizeof buf)) > 0;)
            report.append(buf, static_cast<size_t>(n));
        ::close(fds[0]);
        int status = 0;
        ::waitpid(pid, &status, 0);
        // A child that exits nonzero or dies without writing anything, for example _exit(2) after
        // a failed write, still yields a non-empty report, so a silent failure cannot pass.
        if (report.empty() && !(WIFEXITED(status) && WEXITSTATUS(status) == 0))
            report = "the child process failed";
        return report;
    }

    // A user's configuration as the main window has it before loading.
    tGlobal userGlobal(const QString& installedMode = QStringLiteral("all")) const {
        // The default "all" is the shared mode; the second test passes an empty mode to get a file
        // saved as in a per-user folder.
        tGlobal g;
        g.InstalledMode = installedMode;
        g.ApplicationDataPath = data_;
        return g;
    }

    static std::string text(const QString& s) { return s.toStdString(); }

    // EXPECT is used instead of ASSERT because gtest's ASSERT only works in functions returning
    // void. If stat fails, the zeroed struct makes the following mode and owner checks fail as
    // well.
    struct stat fileStat() const {
        struct stat st {};
        EXPECT_EQ(::stat(QFile::encodeName(file_).constData(), &st), 0);
        return st;
    }

    QTemporaryDir tmp_;
    QString data_;
    QString file_;
};

// The owner turning from kUserA to kUserB after B's save shows that the save writes a new file
// instead of writing into A's file, yet it keeps mode 0660 and group kVpnUsers. A then reads back
// both B's change and its own values.
TEST_F(SharedFolderTest, MembersOfTheGroupTakeTurnsLoadingAndSaving) {
    // The euro sign checks that a non-ASCII password survives a save by one user and a load by
    // another.
    const QString password = QStringLiteral("alpha\u20AC");
    ASSERT_EQ(runAs(kUserA,
                    [&]() -> std::string {
                        tGlobal g = userGlobal();
                        tServerList servers;
                        if (!LoadConfiguration(g, servers, file_))
                            return "A cannot load: " + text(g.ConfigurationLoadError);
                        g.login_password = password;
                        servers[1].name = QStringLiteral("Shared");
                        servers[1].servername = QStringLiteral("shared.example.net");
                        return SaveConfiguration(g, servers, file_) ? "" : "A cannot save";
                    }),
              "");
    struct stat st = fileStat();
    // Masking with 07777 keeps the setuid, setgid and sticky bits, so a file that inherited any of
    // them would fail the 0660 check too.
    EXPECT_EQ(st.st_mode & 07777, 0660u);
    EXPECT_EQ(st.st_uid, kUserA);
    EXPECT_EQ(st.st_gid, kVpnUsers);

    EXPECT_EQ(runAs(kUserB,
                    [&]() -> std::string {
                        tGlobal g = userGlobal();
                        tServerList servers;
                        if (!LoadConfiguration(g, servers, file_))
                            return "B cannot load: " + text(g.ConfigurationLoadError);
                        if (g.login_password != password || servers[1].name != QStringLiteral("Shared"))
                            return "B reads other values";
                        g.proxy_name = QStringLiteral("proxy-of-b");
                        return SaveConfiguration(g, servers, file_) ? "" : "B cannot save";
                    }),
              "");
    st = fileStat();
    EXPECT_EQ(st.st_mode & 07777, 0660u);
    EXPECT_EQ(st.st_uid, kUserB);
    EXPECT_EQ(st.st_gid, kVpnUsers);

    EXPECT_EQ(runAs(kUserA,
                    [&]() -> std::string {
                        tGlobal g = userGlobal();
                        tServerList servers;
                        if (!LoadConfiguration(g, servers, file_))
                            return "A cannot load again: " + text(g.ConfigurationLoadError);
                        if (g.proxy_name != QStringLiteral("proxy-of-b"))
                            return "A does not see B's change: " + text(g.proxy_name);
                        if (g.login_password != password ||
                            servers[1].servername != QStringLiteral("shared.example.net"))
                            return "A's own values are lost";
                        return "";
                    }),
              "");
}

// A file only its owner may read (saved in a per-user folder, or by an older
// version): another member is told, and saving leaves the file alone.
TEST_F(SharedFolderTest, AFileAnotherMemberCannotReadIsReportedAndKept) {
    ASSERT_EQ(runAs(kUserA,
                    [&]() -> std::string {
                        tGlobal g = userGlobal(QString());
                        tServerList servers;
                        LoadConfiguration(g, servers, file_);
                        g.proxy_name = QStringLiteral("private");
                        return SaveConfiguration(g, servers, file_) ? "" : "A cannot save";
                    }),
              "");
    // With no installed mode the save gives the file mode 0600, so kUserB, being neither its owner
    // nor root, cannot read it.
    EXPECT_EQ(fileStat().st_mode & 07777, 0600u);
    QFile f(file_);
    // The parent still runs as root, so it can read the 0600 file and keep its bytes for the
    // comparison at the end.
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const QByteArray before = f.readAll();
    f.close();

    EXPECT_EQ(runAs(kUserB,
                    [&]() -> std::string {
                        tGlobal g = userGlobal();
                        tServerList servers;
                        if (LoadConfiguration(g, servers, file_))
                            return "B loads a file it cannot read";
                        if (!g.ConfigurationLoadError.contains(file_))
                            return "the message does not name the file: " + text(g.ConfigurationLoadError);
                        // The save has to fail too, and the unchanged bytes read afterwards
                        // confirm that B's attempt left the file as kUserA wrote it.
                        return SaveConfiguration(g, servers, file_) ? "B saves over it" : "";
                    }),
              "");
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.readAll(), before);
}

} // namespace
