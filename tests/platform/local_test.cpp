/*
 * Tests platform helpers that need no special privileges: listing serial ports from COM links in a
 * directory, a single-instance lock kept under XDG_RUNTIME_DIR, IPv4 broadcast computation, and
 * TAP interface naming and adapter selection. Each test builds its input in a temporary directory
 * or in memory and compares the helper's result with fixed expectations. The lock test also forks
 * a holder, then kills it to check that a lock left behind by a dead process can be taken over.
 */
#include "platform/netif.h"
#include "platform/serialports.h"
#include "platform/single_instance.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <csignal>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

TEST(SerialPortsTest, ListsComLinksInNumberOrderWithoutStaleOnes) {
    QTemporaryDir dir;
    const QString target = dir.filePath(QStringLiteral("pty"));
    QFile(target).open(QIODevice::WriteOnly);
    // Of these links, only COM1, COM2 and COM10 pass: a leading zero (COM0, COM01), lower case, a
    // non-digit suffix or no number at all excludes a name. The expected list is in numeric order,
    // so COM2 comes before COM10.
    for (const char* name : {"COM10", "COM2", "COM1", "COM0", "COM01", "COMx", "com3", "COM1a", "COM"})
        ASSERT_TRUE(QFile::link(target, dir.filePath(QLatin1String(name))));
    // A dangling link is left out: its target "gone" is never created.
    ASSERT_TRUE(QFile::link(dir.filePath(QStringLiteral("gone")), dir.filePath(QStringLiteral("COM5"))));
    // Numbered COM7, but it is a directory rather than a link, so it is not listed.
    QDir(dir.path()).mkdir(QStringLiteral("COM7")); // a folder is no port

    EXPECT_EQ(platform::SerialPortNames(dir.path()),
              (QStringList{QStringLiteral("COM1"), QStringLiteral("COM2"), QStringLiteral("COM10")}));
    // A directory that does not exist gives an empty list, not an error.
    EXPECT_TRUE(platform::SerialPortNames(dir.filePath(QStringLiteral("missing"))).isEmpty());
}

TEST(SingleInstanceTest, SecondHolderIsRefusedAndAKilledHoldersLockIsTakenOver) {
    QTemporaryDir dir;
    const QByteArray old = qgetenv("XDG_RUNTIME_DIR");
    qputenv("XDG_RUNTIME_DIR", dir.path().toLocal8Bit());
    const QString name = QStringLiteral("{6B068C5B-D881-4CE5-9681-8518FF6F88D1}");
    {
        platform::SingleInstanceLock first(name);
        EXPECT_EQ(first.LockFilePath(), dir.filePath(name + QStringLiteral(".lock")));
        ASSERT_TRUE(first.TryAcquire());
        platform::SingleInstanceLock second(name);
        EXPECT_FALSE(second.TryAcquire());
        first.Release();
        EXPECT_TRUE(second.TryAcquire());
    }
    // A holder that is killed leaves its lock file behind.
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    const pid_t child = fork();
    // The child takes the lock, reports success through the pipe, then waits until it is killed.
    if (child == 0) {
        platform::SingleInstanceLock lock(name);
        const char ok = lock.TryAcquire() ? '1' : '0';
        (void)!write(ready[1], &ok, 1);
        pause();
        _exit(0);
    }
    char ok = 0;
    // Blocking on the child's byte ensures that third tries only while the child really holds the
    // lock.
    ASSERT_EQ(read(ready[0], &ok, 1), 1);
    ASSERT_EQ(ok, '1');
    platform::SingleInstanceLock third(name);
    EXPECT_FALSE(third.TryAcquire());
    kill(child, SIGKILL);
    waitpid(child, nullptr, 0);
    EXPECT_TRUE(QFile::exists(third.LockFilePath()));
    EXPECT_TRUE(third.TryAcquire());
    close(ready[0]);
    close(ready[1]);
    // Restores XDG_RUNTIME_DIR exactly, including unsetting it if it was absent.
    if (old.isNull())
        qunsetenv("XDG_RUNTIME_DIR");
    else
        qputenv("XDG_RUNTIME_DIR", old);
}

TEST(NetifTest, BroadcastIsAddressAndMaskOrInverseMask) {
    const std::tuple<const char*, const char*, const char*> cases[] = {
        {"192.168.1.20", "255.255.255.0", "192.168.1.255"},
        {"10.20.0.5", "255.255.0.0", "10.20.255.255"},
        {"172.16.5.9", "255.255.255.252", "172.16.5.11"},
        {"0.0.0.0", "0.0.0.0", "255.255.255.255"},
        {"10.0.0.1", "255.255.255.255", "10.0.0.1"},
        {"10.0.0.256", "255.0.0.0", ""},
        {"10.0.0.1", "", ""},
    };
    for (const auto& [addr, mask, bc] : cases)
        EXPECT_EQ(BroadcastAddress(QLatin1String(addr), QLatin1String(mask)), QLatin1String(bc)) << addr;
}

TEST(NetifTest, TapNamesAndTheTapAdapterChoice) {
    // The name is lower-cased, cut to 10 characters ("averylongp") and given "-tap0", which keeps
    // it within 15 characters. A slash or space becomes '_'.
    EXPECT_EQ(platform::TapInterfaceName(QStringLiteral("Velnor")), QStringLiteral("velnor-tap0"));
    EXPECT_EQ(platform::TapInterfaceName(QStringLiteral("AVeryLongProductName")),
              QStringLiteral("averylongp-tap0"));
    EXPECT_EQ(platform::TapInterfaceName(QStringLiteral("a/b c")), QStringLiteral("a_b_c-tap0"));
    EXPECT_EQ(platform::TapAdapterAlias(QStringLiteral("Velnor")), QStringLiteral("Velnor TAP Adapter"));

    tNetworkInterfaceList list;
    tNetworkInterface eth;
    eth.Adaptername = QStringLiteral("eth0");
    // FindTapAdapter needs both the isTap flag and the alias text, so neither fakeTap nor otherTap
    // qualifies.
    tNetworkInterface fakeTap; // the right text, but not a TAP interface
    fakeTap.Adaptername = QStringLiteral("Velnor TAP Adapter");
    tNetworkInterface tap;
    tap.Adaptername = QStringLiteral("Velnor TAP Adapter");
    tap.isTap = true;
    tNetworkInterface otherTap; // a TAP interface without the text
    otherTap.Adaptername = QStringLiteral("tap7");
    otherTap.isTap = true;
    list << eth << fakeTap << otherTap;
    EXPECT_EQ(FindTapAdapter(list), nullptr);
    list << tap;
    ASSERT_NE(FindTapAdapter(list), nullptr);
    // The result points at the element inside list, not at a copy.
    EXPECT_EQ(FindTapAdapter(list), &list[3]);
}

} // namespace
