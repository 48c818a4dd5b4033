/*
 * Tests how Windows-style registry keys and installed paths map onto a Unix file tree below a
 * replaceable system root. The SystemRoot fixture points the platform layer at a fresh temporary
 * directory before each test and clears the setting afterwards, so every expected path is built
 * from root(). The tests cover turning keys into folders, reading values from a registry.ini file,
 * cleaning relative paths, choosing all-users or per-user data folders from HOME and
 * XDG_DATA_HOME, and the running executable's own name and folder.
 */
#include "platform/paths.h"
#include "platform/registry.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

// A temporary system root, reset at the end of each test.
class SystemRoot : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir_.isValid());
        platform::SetSystemRootForTesting(dir_.path());
    }
    // An empty root is passed so the next test does not inherit a path that is deleted together
    // with dir_.
    void TearDown() override { platform::SetSystemRootForTesting(QString()); }

    QString root() const { return dir_.path(); }
    // rel starts with '/' and is appended to the root; parent directories are created first.
    void writeFile(const QString& rel, const QByteArray& content) {
        const QString path = root() + rel;
        QDir().mkpath(QFileInfo(path).absolutePath());
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(content);
    }

private:
    QTemporaryDir dir_;
};

struct KeyCase {
    const char* key;
    const char* folder; // below the root, "" = no folder
};

TEST_F(SystemRoot, MachineKeysMapOntoLowerCaseFoldersBelowEtc) {
    // SOFTWARE\A\B maps to /etc/a/b in lower case. The leading backslash is optional, doubled and
    // trailing separators collapse, and ".." segments are dropped rather than climbing. A key with
    // nothing after SOFTWARE maps to no folder.
    const KeyCase cases[] = {
        {"\\SOFTWARE\\Quenlar\\Dravik", "/etc/quenlar/dravik"},
        {"\\Software\\Quenlar\\Dravik", "/etc/quenlar/dravik"},
        {"SOFTWARE\\\\Quenlar\\Dravik\\", "/etc/quenlar/dravik"},
        {"\\SOFTWARE\\..\\..\\Quenlar", "/etc/quenlar"},
        {"\\SOFTWARE", ""},
        {"", ""},
    };
    for (const KeyCase& c : cases) {
        const QString expected = *c.folder ? root() + QLatin1String(c.folder) : QString();
        EXPECT_EQ(platform::MachineKeyFolder(QLatin1String(c.key)), expected) << c.key;
    }
}

TEST_F(SystemRoot, MachineValuesComeFromTheValuesSection) {
    const QString key = QStringLiteral("\\SOFTWARE\\Quenlar\\Dravik");
    EXPECT_FALSE(platform::MachineKeyExists(key));
    EXPECT_FALSE(platform::ReadMachineValue(key, QStringLiteral("installed_mode")).has_value());

    QDir().mkpath(root() + QStringLiteral("/etc/quenlar/dravik"));
    // An existing folder alone is enough for the key to exist, even though it holds no values yet.
    EXPECT_TRUE(platform::MachineKeyExists(key));
    EXPECT_FALSE(platform::ReadMachineValue(key, QStringLiteral("installed_mode")).has_value());

    // Only the [Values] section counts. Names match regardless of case, spaces around the value
    // are trimmed (" all " becomes "all"), and ';' lines are comments.
    writeFile(QStringLiteral("/etc/quenlar/dravik/registry.ini"),
              "; installation values\n[other]\ninstalled_mode=wrong\n[Values]\n"
              "Installed_Mode = all \nempty=\n");
    EXPECT_EQ(platform::ReadMachineValue(key, QStringLiteral("installed_mode")), QStringLiteral("all"));
    EXPECT_EQ(platform::ReadMachineValue(key, QStringLiteral("EMPTY")), QString());
    EXPECT_FALSE(platform::ReadMachineValue(key, QStringLiteral("missing")).has_value());
}

TEST(PathsTest, InstalledPathBecomesARelativePathThatCannotClimb) {
    // Backslashes become slashes, while '.', '..' and empty segments are dropped, so the result
    // cannot climb out. Letter case is kept, unlike with registry keys.
    const std::pair<const char*, const char*> cases[] = {
        {"\\Quenlar\\Dravik", "Quenlar/Dravik"},
        {"Quenlar/Dravik/", "Quenlar/Dravik"},
        {"\\..\\..\\etc", "etc"},
        {"\\.\\A\\\\B", "A/B"},
        {"", ""},
    };
    for (const auto& [in, out] : cases)
        EXPECT_EQ(platform::RelativeInstalledPath(QLatin1String(in)), QLatin1String(out)) << in;
}

TEST_F(SystemRoot, DataFolderForAllUsersAndForOneUser) {
    const QString path = QStringLiteral("\\Quenlar\\Dravik");
    // "all" selects the system location: root + /var/lib + the cleaned path.
    EXPECT_EQ(platform::DataFolder(QStringLiteral("all"), path),
              root() + QStringLiteral("/var/lib/Quenlar/Dravik"));

    const QByteArray oldHome = qgetenv("HOME");
    const QByteArray oldXdg = qgetenv("XDG_DATA_HOME");
    // Any other mode, whether empty or "me", selects the per-user folder: XDG_DATA_HOME when it is
    // absolute, otherwise HOME/.local/share.
    qputenv("HOME", "/home/tester");
    qunsetenv("XDG_DATA_HOME");
    EXPECT_EQ(platform::DataFolder(QString(), path),
              QStringLiteral("/home/tester/.local/share/Quenlar/Dravik"));
    qputenv("XDG_DATA_HOME", "/data/x");
    EXPECT_EQ(platform::DataFolder(QStringLiteral("me"), path), QStringLiteral("/data/x/Quenlar/Dravik"));
    // A relative XDG_DATA_HOME is ignored and HOME is used instead.
    qputenv("XDG_DATA_HOME", "relative/ignored");
    EXPECT_EQ(platform::DataFolder(QString(), path),
              QStringLiteral("/home/tester/.local/share/Quenlar/Dravik"));
    qputenv("HOME", oldHome);
    if (oldXdg.isNull())
        qunsetenv("XDG_DATA_HOME");
    else
        qputenv("XDG_DATA_HOME", oldXdg);

    EXPECT_EQ(platform::VcomFolder(QStringLiteral("/d")), QStringLiteral("/d/vcom"));
}

TEST(PathsTest, ProgramFolderAndBaseNameAreThoseOfTheRunningExecutable) {
    // This holds only when the test binary itself is named platform_test.
    EXPECT_EQ(platform::ProgramBaseName(), QStringLiteral("platform_test"));
    EXPECT_TRUE(QFile::exists(platform::ProgramFolder() + QStringLiteral("/platform_test")));
}

} // namespace
