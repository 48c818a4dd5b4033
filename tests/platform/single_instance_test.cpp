// The single-instance lock is per user: other users' copies run beside it, a
// second copy of the same user is refused, and a lock folder that another user
// could have prepared is never used. Each "user" is a forked child that switches
// to its uid (the tests run as root) and keeps its lock until released.
#include "platform/registry.h"
#include "platform/single_instance.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <cstdlib>
#include <grp.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

const QString kName = QStringLiteral("{dvtest-single-instance-per-user}");
constexpr uid_t kUserA = 4101;
constexpr uid_t kUserB = 4102;

// One copy of the program, run by uid; holds its lock until destroyed.
class UserCopy {
public:
    UserCopy(uid_t uid, const QByteArray& runtimeDir = QByteArray()) {
        int result[2], hold[2];
        if (::pipe(result) != 0 || ::pipe(hold) != 0)
            return;
        pid_ = ::fork();
        if (pid_ == 0) {
            ::close(result[0]);
            ::close(hold[1]);
            if (runtimeDir.isEmpty())
                ::unsetenv("XDG_RUNTIME_DIR");
            else
                ::setenv("XDG_RUNTIME_DIR", runtimeDir.constData(), 1);
            if (::setgroups(0, nullptr) != 0 || ::setresgid(uid, uid, uid) != 0 ||
                ::setresuid(uid, uid, uid) != 0)
                ::_exit(2);
            {
                platform::SingleInstanceLock lock(kName);
                const bool held = lock.TryAcquire();
                const QByteArray text = QByteArray(held ? "1" : "0") + lock.LockFilePath().toLocal8Bit() +
                                        '\n' + lock.Error().toLocal8Bit();
                (void)!::write(result[1], text.constData(), static_cast<size_t>(text.size()));
                ::close(result[1]);
                char c;
                (void)!::read(hold[0], &c, 1); // until the test lets go
            }
            ::_exit(0);
        }
        ::close(result[1]);
        ::close(hold[0]);
        release_ = hold[1];
        QByteArray text;
        char buf[512];
        ssize_t n;
        while ((n = ::read(result[0], buf, sizeof buf)) > 0)
            text.append(buf, n);
        ::close(result[0]);
        ran_ = !text.isEmpty();
        acquired = text.startsWith('1');
        const qsizetype nl = text.indexOf('\n');
        path = QString::fromLocal8Bit(text.mid(1, nl - 1));
        error = QString::fromLocal8Bit(text.mid(nl + 1));
    }
    ~UserCopy() {
        if (release_ >= 0)
            ::close(release_);
        if (pid_ > 0)
            ::waitpid(pid_, nullptr, 0);
    }
    bool ran() const { return ran_; }

    bool acquired = false;
    QString path;
    QString error;

private:
    pid_t pid_ = -1;
    int release_ = -1;
    bool ran_ = false;
};

class SingleInstancePerUser : public ::testing::Test {
protected:
    void SetUp() override {
        if (::geteuid() != 0)
            GTEST_SKIP() << "needs root to act as several users";
        ASSERT_TRUE(root_.isValid());
        // The stand-in for /tmp: world-writable with the sticky bit, as the real one.
        tmp_ = root_.filePath(QStringLiteral("tmp"));
        ASSERT_TRUE(QDir().mkpath(tmp_));
        ASSERT_EQ(::chmod(root_.path().toLocal8Bit().constData(), 0755), 0);
        ASSERT_EQ(::chmod(tmp_.toLocal8Bit().constData(), 01777), 0);
        platform::SetSystemRootForTesting(root_.path());
    }
    void TearDown() override { platform::SetSystemRootForTesting(QString()); }

    // /tmp/dravik-<uid> below the stand-in root.
    QString fallback(uid_t uid) const { return tmp_ + QStringLiteral("/dravik-%1").arg(uid); }

    QTemporaryDir root_;
    QString tmp_;
};

TEST_F(SingleInstancePerUser, EachUserGetsAnInstanceASecondCopyOfTheSameUserIsRefused) {
    // Without XDG_RUNTIME_DIR, and with one that names the shared /tmp: neither
    // may put every user's lock into the same folder.
    for (const QByteArray& runtime : {QByteArray(), tmp_.toLocal8Bit()}) {
        SCOPED_TRACE(runtime.toStdString());
        UserCopy a(kUserA, runtime);
        ASSERT_TRUE(a.ran());
        EXPECT_TRUE(a.acquired) << a.error.toStdString();
        EXPECT_EQ(QFileInfo(a.path).path(), fallback(kUserA));
        UserCopy b(kUserB, runtime);
        EXPECT_TRUE(b.acquired) << b.error.toStdString();
        EXPECT_EQ(QFileInfo(b.path).path(), fallback(kUserB));
        UserCopy again(kUserA, runtime);
        EXPECT_FALSE(again.acquired);
        EXPECT_EQ(again.error, QString()); // refused because a copy runs, not an error

        struct stat st {};
        ASSERT_EQ(::lstat(fallback(kUserA).toLocal8Bit().constData(), &st), 0);
        EXPECT_EQ(st.st_uid, kUserA);
        EXPECT_EQ(st.st_mode & 07777, 0700u);
    }
}

TEST_F(SingleInstancePerUser, AFallbackFolderThatIsNotTheUsersOwnIsRefused) {
    const QString target = root_.filePath(QStringLiteral("elsewhere"));
    ASSERT_TRUE(QDir().mkpath(target));
    ASSERT_EQ(::chown(target.toLocal8Bit().constData(), kUserA, kUserA), 0);
    struct Case {
        const char* name;
        std::function<void(const QString&)> prepare;
        const char* error;
    };
    const Case cases[] = {
        {"link to a folder of the user", [&](const QString& f) { ASSERT_TRUE(QFile::link(target, f)); },
         "is not a folder"},
        {"folder of another user",
         [](const QString& f) {
             ASSERT_TRUE(QDir().mkpath(f));
             ASSERT_EQ(::chmod(f.toLocal8Bit().constData(), 0777), 0);
             ASSERT_EQ(::chown(f.toLocal8Bit().constData(), kUserB, kUserB), 0);
         },
         "belongs to another user"},
        {"folder of the user open to everyone",
         [](const QString& f) {
             ASSERT_TRUE(QDir().mkpath(f));
             ASSERT_EQ(::chmod(f.toLocal8Bit().constData(), 0777), 0);
             ASSERT_EQ(::chown(f.toLocal8Bit().constData(), kUserA, kUserA), 0);
         },
         "is open to other users (mode 0777)"},
        {"a file", [](const QString& f) { ASSERT_TRUE(QFile(f).open(QIODevice::WriteOnly)); },
         "is not a folder"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString folder = fallback(kUserA);
        c.prepare(folder);
        {
            UserCopy a(kUserA);
            ASSERT_TRUE(a.ran());
            EXPECT_FALSE(a.acquired);
            EXPECT_TRUE(a.error.contains(folder) && a.error.contains(QLatin1String(c.error)))
                << a.error.toStdString();
        }
        EXPECT_TRUE(QDir(target).isEmpty()) << "a lock file went through the link";
        if (QFileInfo(folder).isSymLink() || QFileInfo(folder).isFile())
            ASSERT_TRUE(QFile::remove(folder));
        else
            ASSERT_TRUE(QDir(folder).removeRecursively());
    }
}

} // namespace
