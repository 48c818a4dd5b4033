// The support archive read back with libzip: exactly the logs that exist,
// deflated, nothing else in the folder touched, a failed write leaving the
// chosen name as it was.

#include "client/shell/support_archive.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <csignal>
#include <gtest/gtest.h>
#include <map>
#include <random>
#include <sys/resource.h>
#include <zip.h>

using namespace support;

namespace {

// Helpers write logs into temporary folders and read the archive back through libzip, so each test
// checks what WriteSupportArchive actually put into the zip rather than only what it reports. The
// Archive fixture gives every test three fresh folders: one for the data logs, one for the
// program's log and one to receive the archive. It derives both the log list and the archive path
// from the same program name. Tests cover the fixed texts, archives built from several mixes of
// existing logs, files beside the archive left alone, a log that cannot be read, a write cut short
// by the file size limit, and a target that is a folder.
void writeFile(const QString& path, const QByteArray& content) {
    // The parent folder is created first because logs sit in nested folders such as ovpn/log,
    // which a fresh temporary folder lacks; an ASSERT inside this void helper ends only the
    // helper, not the calling test.
    ASSERT_TRUE(QDir().mkpath(QFileInfo(path).absolutePath()));
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(content);
}

QByteArray readFile(const QString& path) {
    QFile f(path);
    // A file that cannot be opened reads as a marker text, so a comparison with expected content
    // fails showing that marker instead of an empty array.
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
}

// name -> content of every entry; entries not deflated are marked.
std::map<QString, QByteArray> readZip(const QString& path) {
    std::map<QString, QByteArray> out;
    int err = 0;
    // ZIP_CHECKCONS makes libzip run extra consistency checks while opening, so a malformed
    // archive fails here; the error code then becomes the content of a single marker entry that no
    // expected map can equal.
    zip_t* za = zip_open(path.toUtf8().constData(), ZIP_RDONLY | ZIP_CHECKCONS, &err);
    if (!za) {
        out[QStringLiteral("<open error>")] = QByteArray::number(err);
        return out;
    }
    const zip_int64_t n = zip_get_num_entries(za, 0);
    for (zip_int64_t i = 0; i < n; ++i) {
        zip_stat_t st;
        zip_stat_index(za, static_cast<zip_uint64_t>(i), 0, &st);
        // The buffer is sized from the entry's uncompressed size, so zip_fread yields the original
        // log bytes.
        QByteArray data(static_cast<qsizetype>(st.size), '\0');
        zip_file_t* f = zip_fopen_index(za, static_cast<zip_uint64_t>(i), 0);
        zip_fread(f, data.data(), st.size);
        zip_fclose(f);
        // An entry kept without compression gets a prefix, so a test comparing against plain
        // contents also fails when the archive stored instead of deflated.
        if (st.comp_method != ZIP_CM_DEFLATE)
            data.prepend("<stored>");
        // Entries are keyed by their name inside the zip, which the tests expect to be the log's
        // bare file name with no folder.
        out[QString::fromUtf8(st.name)] = data;
    }
    zip_close(za);
    return out;
}

// Each test gets its own temporary folders, removed when the fixture is destroyed, so tests never
// see each other's files.
struct Archive : ::testing::Test {
    QTemporaryDir data, program, target;
    QStringList logs() const {
        // The list comes in a fixed order, client log, OpenVPN log, service log, as
        // NamesAndQuestions checks; the tests index into it by that order.
        return SupportLogFiles(data.path(), QStringLiteral("Dravik"), program.path());
    }
    QString zip() const {
        return target.path() + QLatin1Char('/') + ProposedArchiveName(QStringLiteral("Dravik"));
    }
};

} // namespace

TEST(SupportTexts, NamesAndQuestions) {
    EXPECT_EQ(ProposedArchiveName(QStringLiteral("Dravik")), QStringLiteral("supportinformation_Dravik.zip"));
    EXPECT_EQ(OverwriteQuestion(QStringLiteral("/a/b.zip")),
              QStringLiteral("The File already exists. /a/b.zip\r\nDo you want to overwrite?"));
    EXPECT_EQ(OpenFolderQuestion(QStringLiteral("/a/b.zip")),
              QStringLiteral(
                  "You will find the ZIP-File here: /a/b.zip\r\nDo you want to open your File Explorer?"));
    // The paths are built from the two folders alone, without checking that the files exist, as
    // these nonexistent folders show.
    EXPECT_EQ(SupportLogFiles(QStringLiteral("/d"), QStringLiteral("Dravik"), QStringLiteral("/p")),
              (QStringList{QStringLiteral("/d/Dravik.log"), QStringLiteral("/d/ovpn/log/openvpn.log"),
                           QStringLiteral("/p/vpnservicelog.txt")}));
}

TEST_F(Archive, HoldsExactlyTheLogsThatExist) {
    struct Case {
        bool client, ovpn, service;
    };
    // Three mixes: all logs, the client log missing, and no log at all; the last must still give
    // an ok result and an archive with no entries.
    for (const Case c : {Case{true, true, true}, Case{false, true, true}, Case{false, false, false}}) {
        const QStringList l = logs();
        // The fixture's folders persist across the loop, so each round first removes the logs the
        // previous round wrote.
        for (const QString& f : l)
            QFile::remove(f);
        std::map<QString, QByteArray> want;
        // 16 bytes repeated 5000 times gives 80000 bytes of highly repetitive text for the two
        // larger logs.
        const QByteArray big = QByteArray("line of the log\n").repeated(5000);
        if (c.client)
            writeFile(l[0], want[QStringLiteral("Dravik.log")] = "client " + big);
        if (c.ovpn)
            writeFile(l[1], want[QStringLiteral("openvpn.log")] = "ovpn " + big);
        if (c.service)
            writeFile(l[2], want[QStringLiteral("vpnservicelog.txt")] = "service");
        // Every round writes to the same archive name, so the later rounds also verify that the
        // previous archive is fully replaced.
        const TArchiveResult r = WriteSupportArchive(zip(), l);
        ASSERT_TRUE(r.ok) << r.error.toStdString();
        EXPECT_EQ(r.added.size(), static_cast<qsizetype>(want.size()));
        EXPECT_EQ(readZip(zip()), want);
    }
    // Only the archive itself is in its folder: no copies, no temporary files.
    EXPECT_EQ(QDir(target.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot),
              QStringList{ProposedArchiveName(QStringLiteral("Dravik"))});
}

TEST_F(Archive, FilesOfTheLogNamesBesideTheArchiveStayUntouched) {
    const QStringList l = logs();
    writeFile(l[0], "the real log");
    // Files with the logs' names are placed beside the archive; their content must be unchanged
    // after the write.
    writeFile(target.path() + QStringLiteral("/Dravik.log"), "user's own file");
    writeFile(target.path() + QStringLiteral("/openvpn.log"), "another one");
    const TArchiveResult r = WriteSupportArchive(zip(), l);
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(readFile(target.path() + QStringLiteral("/Dravik.log")), QByteArray("user's own file"));
    EXPECT_EQ(readFile(target.path() + QStringLiteral("/openvpn.log")), QByteArray("another one"));
    EXPECT_EQ(readZip(zip()).at(QStringLiteral("Dravik.log")), QByteArray("the real log"));
}

TEST_F(Archive, UnreadableLogIsSkippedAndNamed) {
    const QStringList l = logs();
    writeFile(l[2], "service");
    // A folder of the log's name exists but cannot be read as a file.
    ASSERT_TRUE(QDir().mkpath(l[0]));
    const TArchiveResult r = WriteSupportArchive(zip(), l);
    ASSERT_TRUE(r.ok);
    // Exactly one skip entry is expected, starting with the folder's path, and only the readable
    // service log is added, by its bare name.
    ASSERT_EQ(r.skipped.size(), 1);
    EXPECT_TRUE(r.skipped[0].startsWith(l[0]));
    EXPECT_EQ(r.added, QStringList{QStringLiteral("vpnservicelog.txt")});
}

TEST_F(Archive, FailedWriteLeavesTheChosenNameAsItWas) {
    // Random bytes do not compress: the archive outgrows the file size limit.
    QByteArray noise(64 * 1024, '\0');
    // A fixed seed gives the same noise on every run.
    std::mt19937 gen(17);
    for (char& c : noise)
        c = static_cast<char>(gen());
    writeFile(logs()[0], noise);
    writeFile(zip(), "old archive");
    rlimit old{};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old), 0);
    // SIGXFSZ is ignored so that exceeding the size limit makes the write fail instead of ending
    // the test process; both the limit and the handler are restored right after the call, before
    // any check.
    const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit small = old;
    // A 4096-byte limit against 64 KB of incompressible data means the archive cannot fit.
    small.rlim_cur = 4096;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    const TArchiveResult r = WriteSupportArchive(zip(), logs());
    ::setrlimit(RLIMIT_FSIZE, &old);
    std::signal(SIGXFSZ, oldHandler);
    EXPECT_FALSE(r.ok);
    EXPECT_FALSE(r.error.isEmpty());
    // The old archive keeps its content, and nothing else, such as a partial or temporary file,
    // remains in the folder.
    EXPECT_EQ(readFile(zip()), QByteArray("old archive"));
    EXPECT_EQ(QDir(target.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot).size(), 1);
}

TEST_F(Archive, TargetIsAFolderFails) {
    writeFile(logs()[0], "log");
    // A folder stands at the archive's path; the write must fail, leave the folder in place, and
    // create nothing beside it.
    ASSERT_TRUE(QDir().mkpath(zip()));
    const TArchiveResult r = WriteSupportArchive(zip(), logs());
    EXPECT_FALSE(r.ok);
    EXPECT_TRUE(QFileInfo(zip()).isDir());
    EXPECT_EQ(QDir(target.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot).size(), 1);
}
