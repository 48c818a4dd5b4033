/*
 * Exercises the shared log in its three flavours and the separate bridge log, always reading the
 * file back through a second handle. Each run of a log is framed by an opening and a closing
 * marker line, and every entry carries a date and time prefix ending in ": ". Lines end in a CR LF
 * pair. Only the client flavour cuts text at "password", and client and bridge logs obey an enable
 * switch that is asked on each call. The tests also cover a missing or read-only folder, calls
 * made after the close, a folder that comes back, concurrent writers, immediate flushing and
 * close-on-exec.
 */
#include "shared/U_log.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

using ulog::Flavor;
using ulog::TLog;

namespace {

// Splits on CR LF and drops the empty piece after the final line break; a missing file gives an
// empty list.
QStringList readLines(const QString& path) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    const QString all = QString::fromUtf8(f.readAll());
    QStringList lines = all.split(QStringLiteral("\r\n"));
    if (!lines.isEmpty() && lines.last().isEmpty())
        lines.removeLast();
    return lines;
}

// The text after the "date time: " prefix.
QString body(const QString& line) {
    // Cuts at the first ": ", so a body that itself contains ": " stays whole.
    const qsizetype p = line.indexOf(QStringLiteral(": "));
    return p < 0 ? QString() : line.mid(p + 2);
}

struct MaskCase {
    const char* text;
    const char* logged;
};

class MaskTest : public ::testing::TestWithParam<MaskCase> {};

TEST_P(MaskTest, ClientLogCutsBeforePassword) {
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("Dravik.log"));
    TLog log(Flavor::Client);
    log.LogOpen(file);
    log.LogAdd(QString::fromUtf8(GetParam().text));
    const QStringList lines = readLines(file);
    ASSERT_EQ(lines.size(), 2);
    EXPECT_EQ(body(lines[1]), QString::fromUtf8(GetParam().logged));
}

// The client flavour cuts the text at the first lowercase "password" and drops the separator ('&'
// or a blank) just before it. "Password" with a capital is kept in full.
INSTANTIATE_TEST_SUITE_P(Masking, MaskTest,
                         ::testing::Values(MaskCase{"login user=a&password=secret", "login user=a"},
                                           MaskCase{"the password is x", "the"},
                                           MaskCase{"no secret here", "no secret here"},
                                           MaskCase{"password=abc", ""},
                                           MaskCase{"Password=abc stays", "Password=abc stays"},
                                           MaskCase{"ab&passwordX", "ab"}));

// A second run appends to the same file instead of replacing it: three lines per run, six in all.
TEST(LogTest, MarkersFrameEachRunAndRunsAppend) {
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("x.log"));
    for (int run = 0; run < 2; ++run) {
        TLog log(Flavor::Service);
        log.LogOpen(file);
        log.LogAdd(QStringLiteral("line %1").arg(run));
        log.LogClose();
    }
    const QStringList lines = readLines(file);
    ASSERT_EQ(lines.size(), 6);
    EXPECT_TRUE(lines[0].endsWith(QStringLiteral(": Geöffnet")));
    EXPECT_EQ(body(lines[1]), QStringLiteral("line 0"));
    EXPECT_TRUE(lines[2].endsWith(QStringLiteral(": Beendet")));
    EXPECT_TRUE(lines[3].endsWith(QStringLiteral(": Geöffnet")));
    EXPECT_TRUE(lines[5].endsWith(QStringLiteral(": Beendet")));
}

// The prefix is today's date in LocaleDateText form, a blank, and the time, ending in ": ".
TEST(LogTest, LinePrefixIsDateBlankTimeColon) {
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("x.log"));
    TLog log(Flavor::Service);
    log.LogOpen(file);
    log.LogAdd(QStringLiteral("hello"));
    const QStringList lines = readLines(file);
    ASSERT_EQ(lines.size(), 2);
    const QString expectedPrefix = ulog::LocaleDateText(QDate::currentDate()) + QLatin1Char(' ');
    EXPECT_TRUE(lines[1].startsWith(expectedPrefix)) << lines[1].toStdString();
    EXPECT_TRUE(lines[1].endsWith(QStringLiteral(": hello")));
}

TEST(LogTest, ServiceLogMasksNothing) {
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("vpnservicelog.txt"));
    TLog log(Flavor::Service);
    log.LogOpen(file);
    log.LogAdd(QStringLiteral("user=a&password=secret"));
    EXPECT_EQ(body(readLines(file).value(1)), QStringLiteral("user=a&password=secret"));
}

// With the switch off when LogOpen runs, the client log never creates the file.
TEST(LogTest, ClientWithSwitchOffCreatesNoFile) {
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("Dravik.log"));
    TLog log(Flavor::Client);
    log.SetEnableSwitch([] { return false; });
    log.LogOpen(file);
    log.LogAdd(QStringLiteral("x"));
    log.LogClose();
    EXPECT_FALSE(QFile::exists(file));
}

// The switch is asked on each call. Once it is off, "second" and even the closing marker are
// dropped, leaving two lines.
TEST(LogTest, ClientSwitchTurnedOffStopsLinesAndSkipsCloseMarker) {
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("Dravik.log"));
    bool on = true;
    TLog log(Flavor::Client);
    log.SetEnableSwitch([&] { return on; });
    log.LogOpen(file);
    log.LogAdd(QStringLiteral("first"));
    on = false;
    log.LogAdd(QStringLiteral("second"));
    log.LogClose();
    const QStringList lines = readLines(file);
    ASSERT_EQ(lines.size(), 2);
    EXPECT_EQ(body(lines[1]), QStringLiteral("first"));
}

// Root ignores the permission bits, so the check would not hold there. The folder is made writable
// again so QTemporaryDir can remove it.
TEST(LogTest, UnwritableFolderLeavesCallerRunning) {
    if (geteuid() == 0)
        GTEST_SKIP() << "root writes into read-only folders";
    QTemporaryDir dir;
    ASSERT_EQ(chmod(dir.path().toLocal8Bit().constData(), 0500), 0);
    const QString file = dir.filePath(QStringLiteral("Dravik.log"));
    TLog log(Flavor::Client);
    log.LogOpen(file);
    log.LogAdd(QStringLiteral("x"));
    log.LogClose();
    EXPECT_FALSE(QFile::exists(file));
    chmod(dir.path().toLocal8Bit().constData(), 0700);
}

// Each call returns even though the folder cannot be created, and the log reports itself as not
// open afterwards.
TEST(LogTest, MissingFolderLeavesEveryFlavourSilent) {
    for (Flavor f : {Flavor::Client, Flavor::Service, Flavor::Bridge}) {
        TLog log(f);
        log.LogOpen(QStringLiteral("/nonexistent-dir/sub/x.log"));
        log.LogAdd(QStringLiteral("x"));
        log.LogWrite();
        log.LogClose();
        EXPECT_FALSE(log.IsOpen());
    }
}

// Entries are written verbatim, with no prefix and no masking, and an empty entry is kept as an
// empty line. Only the markers carry the date and time prefix, and the closing marker is written
// even with the switch off.
TEST(LogTest, BridgeLogWritesPlainLinesOnlyWhileSwitchOn) {
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("l2ovl3data.txt"));
    bool on = false;
    ulog::TBridgeLog log;
    log.SetEnableSwitch([&] { return on; });
    log.Open(file);
    log.Add(QStringLiteral("dropped"));
    on = true;
    log.Add(QStringLiteral("kept password=x"));
    log.Add(QString());
    on = false;
    log.Close();
    const QStringList lines = readLines(file);
    ASSERT_EQ(lines.size(), 4);
    EXPECT_TRUE(lines[0].endsWith(QStringLiteral(": Geöffnet")));
    EXPECT_EQ(lines[1], QStringLiteral("kept password=x"));
    EXPECT_EQ(lines[2], QString());
    EXPECT_TRUE(lines[3].endsWith(QStringLiteral(": Beendet")));
}

// Writers that outlive LogClose (the bridge's threads, a late command) must not
// reopen the file: the closing marker stays the run's last line.
TEST(LogTest, NothingIsWrittenAfterTheClosingMarker) {
    // The checks run for each flavour, each in its own fresh folder.
    for (Flavor f : {Flavor::Client, Flavor::Service, Flavor::Bridge}) {
        QTemporaryDir dir;
        const QString file = dir.filePath(QStringLiteral("x.log"));
        TLog log(f);
        log.LogOpen(file);
        log.LogAdd(QStringLiteral("during"));
        log.LogClose();
        log.LogAdd(QStringLiteral("late 1"));
        log.LogWrite();
        log.LogAdd(QStringLiteral("late 2"));
        EXPECT_FALSE(log.IsOpen()) << int(f);
        const QStringList lines = readLines(file);
        ASSERT_EQ(lines.size(), 3) << int(f);
        EXPECT_TRUE(lines[1].endsWith(QStringLiteral("during"))) << int(f);
        EXPECT_TRUE(lines[2].endsWith(QStringLiteral(": Beendet"))) << int(f);
    }
}

// The folder goes away while the log is open and comes back: the next line
// after its return is written, and so is the closing marker.
TEST(LogTest, LoggingResumesOnceTheFolderIsBack) {
    for (Flavor f : {Flavor::Client, Flavor::Service, Flavor::Bridge}) {
        QTemporaryDir dir;
        const QString sub = dir.filePath(QStringLiteral("sub"));
        ASSERT_TRUE(QDir().mkpath(sub));
        const QString file = sub + QStringLiteral("/x.log");
        TLog log(f);
        log.LogOpen(file);
        log.LogAdd(QStringLiteral("before"));
        ASSERT_TRUE(QDir(sub).removeRecursively());
        log.LogAdd(QStringLiteral("lost 1"));
        log.LogAdd(QStringLiteral("lost 2"));
        ASSERT_TRUE(QDir().mkpath(sub));
        log.LogAdd(QStringLiteral("back"));
        log.LogAdd(QStringLiteral("again"));
        log.LogClose();
        const QStringList lines = readLines(file);
        ASSERT_EQ(lines.size(), 3) << int(f);
        EXPECT_TRUE(lines[0].endsWith(QStringLiteral("back"))) << int(f);
        EXPECT_TRUE(lines[1].endsWith(QStringLiteral("again"))) << int(f);
        EXPECT_TRUE(lines[2].endsWith(QStringLiteral(": Beendet"))) << int(f);
    }
}

// Four threads write 200 lines each: 800 entries plus the two markers makes 802 lines.
TEST(LogTest, ConcurrentWritersNeverInterleaveWithinALine) {
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("x.log"));
    TLog log(Flavor::Service);
    log.LogOpen(file);
    constexpr int kThreads = 4, kLines = 200;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            // Each thread writes its own letter ('a' to 'd') 40 times, so a mixed line shows up as
            // a letter count below 40.
            const QString text = QString(40, QChar(u'a' + t));
            for (int i = 0; i < kLines; ++i)
                log.LogAdd(text);
        });
    for (auto& th : threads)
        th.join();
    log.LogClose();
    const QStringList lines = readLines(file);
    ASSERT_EQ(lines.size(), kThreads * kLines + 2);
    for (int i = 1; i <= kThreads * kLines; ++i) {
        const QString b = body(lines[i]);
        ASSERT_EQ(b.size(), 40);
        EXPECT_EQ(b.count(b.at(0)), 40) << b.toStdString();
    }
}

// Each entry must already be on disk when LogAdd returns, so a second handle sees it while the log
// is still open.
TEST(LogTest, EveryLineIsOnDiskBeforeTheNextCall) {
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("x.log"));
    TLog log(Flavor::Service);
    log.LogOpen(file);
    log.LogAdd(QStringLiteral("one"));
    // Read through another handle while the log is still open.
    EXPECT_EQ(body(readLines(file).value(1)), QStringLiteral("one"));
    // With false the entry gets no line break, so the file ends right after "two".
    log.LogAdd(QStringLiteral("two"), false);
    QFile f(file);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_TRUE(f.readAll().endsWith("two"));
}

// Looks in /proc/self/fd for the link that points at the log file. Exactly one descriptor must be
// open on it, and it must carry FD_CLOEXEC.
TEST(LogTest, ProgramsStartedByTheProcessDoNotInheritTheLog) {
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("x.log"));
    TLog log(Flavor::Service);
    log.LogOpen(file);
    log.LogAdd(QStringLiteral("line"));
    int found = 0;
    const QDir fds(QStringLiteral("/proc/self/fd"));
    for (const QString& name : fds.entryList(QDir::NoDotAndDotDot | QDir::System | QDir::Files)) {
        if (QFileInfo(fds.filePath(name)).symLinkTarget() != QFileInfo(file).canonicalFilePath())
            continue;
        ++found;
        EXPECT_TRUE(fcntl(name.toInt(), F_GETFD) & FD_CLOEXEC);
    }
    EXPECT_EQ(found, 1);
}

} // namespace
