// The update check's logic: every result code of the service's answer with
// its message, the offer text, the installer's name, the SHA-256 check, the
// progress texts, and the course of "Check for Updates" through both channels
// with a recording user interface.

#include "client/update/download_job.h"
#include "client/update/update_flow.h"
#include "client/update/version_answer.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QUrlQuery>
#include <gtest/gtest.h>
#include <map>
#include <vector>

using namespace update;

namespace {

// Tests the update check without a network: turning the service's JSON answer into a result code,
// message kind and text, and building the query URL, the offer text and the installer's file name.
// It also covers the SHA-256 check and the download progress texts. The second half drives
// CheckUpdatesClick and CheckForSWUpdates through a recording Ui and a query function that answers
// from a map of canned bodies per channel. Each test sets only the answers and the user's choices,
// then reads what was shown, offered, downloaded, opened or closed. Every Flow test starts with
// both channels answering status "0".
void writeFile(const QString& path, const QByteArray& content) {
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(content);
}

QString sha256(const QByteArray& b) {
    // Lower-case hex, the form the offers carry; Sha256Check also covers upper case and a
    // "sha256:" prefix.
    return QString::fromLatin1(QCryptographicHash::hash(b, QCryptographicHash::Sha256).toHex());
}

} // namespace

TEST(VersionAnswer, EveryResultCode) {
    struct Case {
        const char* body;
        bool silent;
        int result;
        TMessageKind kind;
        QString message;
    };
    // The empty message expected together with TMessageKind::None.
    const QString none;
    // Each row holds a raw body, the silent flag and the expected code, kind and message. The rows
    // require that status may be a string or a number, and that an offer without a checksum counts
    // as kMemberMissing. Silent hides up-to-date, client-newer and query-failed texts but not
    // error or missing-status texts. A non-empty msg replaces the unrecognized-status text, while
    // an empty msg or "Version mismatch error" shows nothing.
    const std::vector<Case> cases = {
        {R"({"status":"1","newappversion":"3.9.1.0","dl_path":"https://u/p.deb","changelog_link":"https://u/c",)"
         R"("checksum":"ab"})",
         true, kNewer, TMessageKind::None, none},
        {R"({"status":"1","newappversion":"3.9.1.0","dl_path":"https://u/p.deb","changelog_link":"https://u/c"})",
         false, kMemberMissing, TMessageKind::None, none},
        {R"({"status":1,"newappversion":"3.9.1.0"})", false, kMemberMissing, TMessageKind::None, none},
        {R"({"status":"0"})", false, kUpToDate, TMessageKind::Information, QLatin1String(kMsgLatest)},
        {R"({"status":0})", true, kUpToDate, TMessageKind::None, none},
        {R"({"status":1e300})", true, kErrorStatus, TMessageKind::Error, QLatin1String(kMsgUnrecognized)},
        {R"({"status":-1.0})", true, kClientNewer, TMessageKind::None, none},
        {R"({"status":"-1"})", false, kClientNewer, TMessageKind::Information,
         QLatin1String(kMsgClientNewer)},
        {R"({"status":"-1"})", true, kClientNewer, TMessageKind::None, none},
        {R"({"status":"7"})", true, kErrorStatus, TMessageKind::Error, QLatin1String(kMsgUnrecognized)},
        {R"({"status":"7","msg":""})", false, kErrorStatus, TMessageKind::None, none},
        {R"({"status":"7","msg":"Version mismatch error"})", false, kErrorStatus, TMessageKind::None, none},
        {R"({"status":"err","msg":"Maintenance"})", true, kErrorStatus, TMessageKind::Error,
         QStringLiteral("The Updateserver responded with an Error: Maintenance")},
        {R"({"state":"0"})", true, kNoStatus, TMessageKind::Error, QLatin1String(kMsgNoResponse)},
        {R"({"status":null})", false, kNoStatus, TMessageKind::Error, QLatin1String(kMsgNoResponse)},
        {"<html>Bad gateway</html>", false, kQueryFailed, TMessageKind::Error, QLatin1String(kMsgNoResponse)},
        {"[1,2]", true, kQueryFailed, TMessageKind::None, none},
        {"", false, kQueryFailed, TMessageKind::Error, QLatin1String(kMsgNoResponse)},
    };
    // Each expectation prints the body, so a failing row identifies itself.
    for (const Case& c : cases) {
        const TVersionResult r = EvaluateVersionAnswer(QByteArray(c.body), c.silent);
        EXPECT_EQ(r.result, c.result) << c.body;
        EXPECT_EQ(r.kind, c.kind) << c.body;
        EXPECT_EQ(r.message, c.message) << c.body;
    }
    // The copied fields are checked only on the first row's full offer.
    const TVersionResult full = EvaluateVersionAnswer(QByteArray(cases[0].body), true);
    EXPECT_EQ(full.newVersion, QStringLiteral("3.9.1.0"));
    EXPECT_EQ(full.dlPath, QStringLiteral("https://u/p.deb"));
    EXPECT_EQ(full.changelogLink, QStringLiteral("https://u/c"));
    EXPECT_EQ(full.checksum, QStringLiteral("ab"));
    // A failed request shows nothing when silent and the no-response text otherwise.
    EXPECT_EQ(RequestFailed(true).kind, TMessageKind::None);
    EXPECT_EQ(RequestFailed(false).message, QLatin1String(kMsgNoResponse));
}

TEST(VersionAnswer, QueryUrlHttpsOnly) {
    // "/api" is appended to whatever path the base has, and parameters come in a fixed order;
    // channel=beta is added for the beta channel, and the public channel gets no channel
    // parameter.
    const QUrl u = VersionQueryUrl(QStringLiteral("https://upd.example.net/"), QStringLiteral("Dravik"),
                                   QStringLiteral("3.9.0.10"), true);
    ASSERT_TRUE(u.isValid());
    EXPECT_EQ(u.path(), QStringLiteral("/api"));
    EXPECT_EQ(u.query(), QStringLiteral("app=Dravik&appversion=3.9.0.10&channel=beta"));
    EXPECT_EQ(VersionQueryUrl(QStringLiteral("https://upd.example.net/x"), QStringLiteral("D"),
                              QStringLiteral("1"), false)
                  .toString(),
              QStringLiteral("https://upd.example.net/x/api?app=D&appversion=1"));
    // Refused bases are plain http, a file URL, no host, no scheme, an empty text, and a base
    // already carrying a query; each must yield an invalid QUrl.
    for (const char* bad : {"http://upd.example.net", "file:///etc", "https://", "upd.example.net", "",
                            "https://upd.example.net/?a=b"})
        EXPECT_FALSE(
            VersionQueryUrl(QLatin1String(bad), QStringLiteral("D"), QStringLiteral("1"), false).isValid())
            << bad;
}

TEST(VersionAnswer, OfferTexts) {
    const QString link = QStringLiteral("https://u/c");
    // The last argument decides whether the changelog link is appended as an HTML anchor; the beta
    // text adds a banner line and one more line break before the link.
    EXPECT_EQ(
        OfferText(false, QStringLiteral("3.9.1.0"), link, true),
        QStringLiteral("There is a newer Version (3.9.1.0) available. Would you like to download it?\r\n\r\n"
                       "<A href=\"https://u/c\">Information: https://u/c</A>"));
    EXPECT_EQ(
        OfferText(true, QStringLiteral("3.9.1.0"), link, true),
        QStringLiteral("***** BETA VERSION AVAILABLE *****\r\n There is a newer Version (3.9.1.0) available. "
                       "Would you like to download it?\r\n\r\n\r\n"
                       "<A href=\"https://u/c\">Information: https://u/c</A>"));
    EXPECT_EQ(OfferText(false, QStringLiteral("3.9.1.0"), link, false),
              QStringLiteral("There is a newer Version (3.9.1.0) available. Would you like to download it?"));
    EXPECT_FALSE(OfferText(true, QStringLiteral("3.9.1.0"), link, false).contains(QStringLiteral("<A")));
}

TEST(VersionAnswer, InstallerNameRefusesPathsInTheVersion) {
    EXPECT_EQ(
        InstallerFileName(QStringLiteral("/d/updates"), QStringLiteral("3.9.1.0"), QStringLiteral("Dravik")),
        QStringLiteral("/d/updates/3.9.1.0.setup_Dravik.deb"));
    // A version with a slash, a leading dot, a space, a line break, or no text at all gives an
    // empty name, which the flow treats as a refused offer.
    for (const char* bad : {"../../etc/x", "3.9/1", ".hidden", "", "3.9.1.0 beta", "a\nb", "3.9.1\n"})
        EXPECT_TRUE(
            InstallerFileName(QStringLiteral("/d"), QLatin1String(bad), QStringLiteral("D")).isEmpty())
            << bad;
}

TEST(VersionAnswer, Sha256Check) {
    QTemporaryDir dir;
    const QString f = dir.path() + QStringLiteral("/p.deb");
    writeFile(f, "package");
    const QString good = sha256("package");
    // Four outcomes: Match in either letter case and with a prefix, Mismatch, BadChecksum for a
    // text too short to be a digest or empty, and Unreadable for a missing file.
    EXPECT_EQ(VerifySha256(f, good), TChecksumResult::Match);
    EXPECT_EQ(VerifySha256(f, good.toUpper()), TChecksumResult::Match);
    EXPECT_EQ(VerifySha256(f, QStringLiteral("sha256:") + good), TChecksumResult::Match);
    EXPECT_EQ(VerifySha256(f, sha256("other")), TChecksumResult::Mismatch);
    EXPECT_EQ(VerifySha256(f, QStringLiteral("abc")), TChecksumResult::BadChecksum);
    EXPECT_EQ(VerifySha256(f, QString()), TChecksumResult::BadChecksum);
    EXPECT_EQ(VerifySha256(dir.path() + QStringLiteral("/missing"), good), TChecksumResult::Unreadable);
}

TEST(Download, ProgressTexts) {
    // The result is bytes per second from bytes and milliseconds, e.g. 5000 bytes in 2 ms gives
    // 2500000, and zero elapsed time gives 0 instead of a division.
    EXPECT_EQ(TDownloadJob::Speed(5000, 0), 0);
    EXPECT_EQ(TDownloadJob::Speed(5000, 2), 2500000);
    // Kilobytes are truncated: 6149 bytes/s shows 6 KB/s, and 11263 bytes shows 10 KB; an unknown
    // total of -1 shows as 0 KB.
    EXPECT_EQ(TDownloadJob::ProgressText(2048 * 3 + 5, 10 * 1024 + 1023, 100 * 1024),
              QStringLiteral("6 KB/s, 10 KB of 100 KB received"));
    EXPECT_EQ(TDownloadJob::ProgressText(0, 0, -1), QStringLiteral("0 KB/s, 0 KB of 0 KB received"));
    EXPECT_EQ(TDownloadJob::ProgressHint(3 * 1024, 7 * 1024), QStringLiteral("3 KB of 7 KB"));
}

// ---- the course of the check ------------------------------------------------

namespace {

// Every call is recorded; fields set before a run choose the user's answers and the download
// outcome, and Download writes downloadContent to the requested path so the checksum step reads a
// real file.
struct Ui : IUpdateUi {
    std::vector<std::pair<TMessageKind, QString>> shown;
    std::vector<QString> offers;
    bool acceptOffer = true;
    bool install = false;
    bool installerOpens = true;
    bool closed = false;
    QString opened;
    QByteArray downloadContent = "package";
    // Outcome codes as the flow tests use them: 1 finished, 2 cancelled, -1 failed with its text.
    TDownloadOutcome outcome{1, QString()};
    QString downloadedTo;

    void Show(TMessageKind k, const QString& t) override { shown.emplace_back(k, t); }
    bool Offer(const QString& t) override {
        offers.push_back(t);
        return acceptOffer;
    }
    TDownloadOutcome Download(const QUrl&, const QString& file) override {
        downloadedTo = file;
        writeFile(file, downloadContent);
        return outcome;
    }
    bool AskInstall(const QString& t) override {
        // Beyond answering, the install question's text is checked on each call.
        EXPECT_EQ(t, QLatin1String(kMsgInstallQuestion));
        return install;
    }
    bool OpenInstaller(const QString& f) override {
        opened = f;
        return installerOpens;
    }
    void CloseClient() override { closed = true; }
    void Log(const QString&) override {}
};

struct Flow : ::testing::Test {
    QTemporaryDir dir;
    Ui ui;
    TUpdateSettings s;
    std::map<bool, QByteArray> answers; // beta -> body
    std::vector<bool> asked;
    // The query records which channel was asked, in order, and evaluates that channel's canned
    // body with the flow's silent flag.
    TVersionQuery query = [this](bool beta, bool silent) {
        asked.push_back(beta);
        return EvaluateVersionAnswer(answers[beta], silent);
    };
    void SetUp() override {
        s.updatesFolder = dir.path();
        s.programBaseName = QStringLiteral("Dravik");
        // Both channels answer up to date unless a test replaces an answer.
        answers[false] = answers[true] = R"({"status":"0"})";
    }
    // The version is inserted into the body as given, so a test can offer a version that is not a
    // valid file name; the default matches installer().
    static QByteArray offer(const QString& checksum, const char* version = "3.9.1.0") {
        return QStringLiteral(R"({"status":"1","newappversion":"%1","dl_path":"https://u/p.deb",)"
                              R"("changelog_link":"https://u/c","checksum":"%2"})")
            .arg(QLatin1String(version), checksum)
            .toUtf8();
    }
    QString installer() const { return dir.path() + QStringLiteral("/3.9.1.0.setup_Dravik.deb"); }
};

} // namespace

// Public is asked before beta, and two up-to-date answers give a single "latest" message.
TEST_F(Flow, BothChannelsUpToDateSayItOnce) {
    CheckUpdatesClick(query, ui, s);
    EXPECT_EQ(asked, (std::vector<bool>{false, true}));
    ASSERT_EQ(ui.shown.size(), 1u);
    EXPECT_EQ(ui.shown[0].second, QLatin1String(kMsgLatest));
}

// With public up to date and beta offering, the banner text is offered and the package lands at
// the installer path. Declining the install leaves the file and shows only the "install later"
// text followed by that path.
TEST_F(Flow, PublicUpToDateBetaOffers) {
    answers[true] = offer(sha256("package"));
    ui.install = false;
    CheckUpdatesClick(query, ui, s);
    ASSERT_EQ(ui.offers.size(), 1u);
    EXPECT_TRUE(ui.offers[0].startsWith(QStringLiteral("***** BETA VERSION AVAILABLE *****")));
    EXPECT_EQ(ui.downloadedTo, installer());
    ASSERT_EQ(ui.shown.size(), 1u); // only the "later" information
    EXPECT_EQ(ui.shown[0].second, QLatin1String(kMsgInstallLater) + installer());
    EXPECT_TRUE(QFile::exists(installer()));
}

// Declining the public offer ends the check: the beta channel is not asked and nothing is
// downloaded or shown.
TEST_F(Flow, PublicOfferDeclinedDoesNotAskBeta) {
    answers[false] = offer(sha256("package"));
    ui.acceptOffer = false;
    CheckUpdatesClick(query, ui, s);
    EXPECT_EQ(asked, std::vector<bool>{false});
    EXPECT_TRUE(ui.shown.empty());
    EXPECT_TRUE(ui.downloadedTo.isEmpty());
}

// An offer without a checksum gives kMemberMissing with neither an offer nor a message.
TEST_F(Flow, MissingChecksumNoOfferNoMessage) {
    answers[false] =
        R"({"status":"1","newappversion":"3","dl_path":"https://u/p","changelog_link":"https://u/c"})";
    EXPECT_EQ(CheckForSWUpdates(false, true, query, ui, s), kMemberMissing);
    EXPECT_TRUE(ui.offers.empty());
    EXPECT_TRUE(ui.shown.empty());
}

// Resetting ui clears the recording before the second run; when the installer cannot be opened,
// the result is still kInstallerStarted but the client is not closed.
TEST_F(Flow, InstallOpensThePackageAndClosesTheClient) {
    answers[false] = offer(sha256("package"));
    ui.install = true;
    EXPECT_EQ(CheckForSWUpdates(false, true, query, ui, s), kInstallerStarted);
    EXPECT_EQ(ui.opened, installer());
    EXPECT_TRUE(ui.closed);
    ui = Ui();
    ui.install = true;
    ui.installerOpens = false;
    EXPECT_EQ(CheckForSWUpdates(false, true, query, ui, s), kInstallerStarted);
    EXPECT_FALSE(ui.closed); // the client stays open
}

// On a wrong checksum, the result is kOfferDeclined even though the user would install: the
// download is removed, one error naming the mismatch is shown, and no installer is opened.
TEST_F(Flow, WrongChecksumDeletesTheDownload) {
    answers[false] = offer(sha256("something else"));
    ui.install = true;
    EXPECT_EQ(CheckForSWUpdates(false, true, query, ui, s), kOfferDeclined);
    EXPECT_FALSE(QFile::exists(installer()));
    ASSERT_EQ(ui.shown.size(), 1u);
    EXPECT_EQ(ui.shown[0].first, TMessageKind::Error);
    EXPECT_TRUE(ui.shown[0].second.contains(QStringLiteral("does not match")));
    EXPECT_TRUE(ui.opened.isEmpty());
}

// The same recorder serves both runs: a cancelled download keeps its partial file silently, while
// a failed one removes it and shows its error after the "The download failed: " prefix.
TEST_F(Flow, CancelledAndFailedDownloads) {
    answers[false] = offer(sha256("package"));
    ui.outcome = {2, QString()}; // cancelled: the partial file stays, nothing offered
    EXPECT_EQ(CheckForSWUpdates(false, true, query, ui, s), kOfferDeclined);
    EXPECT_TRUE(ui.shown.empty());
    EXPECT_TRUE(QFile::exists(installer()));

    ui.outcome = {-1, QStringLiteral("Connection closed")};
    EXPECT_EQ(CheckForSWUpdates(false, true, query, ui, s), kOfferDeclined);
    ASSERT_EQ(ui.shown.size(), 1u);
    EXPECT_EQ(ui.shown[0].second, QStringLiteral("The download failed: Connection closed"));
    EXPECT_FALSE(QFile::exists(installer()));
}

// A version that is no file name is refused before any download, so nothing is written into the
// updates folder.
TEST_F(Flow, VersionThatIsNoFileNameIsRefused) {
    answers[false] = offer(sha256("package"), "../../evil");
    EXPECT_EQ(CheckForSWUpdates(false, true, query, ui, s), kOfferDeclined);
    EXPECT_TRUE(ui.downloadedTo.isEmpty());
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files).size(), 0);
}

// An error status on the public channel ends the check before beta is asked, and the service's msg
// becomes the message text.
TEST_F(Flow, ErrorStatusOfThePublicChannelEndsTheCheck) {
    answers[false] = R"({"status":"9","msg":"down for maintenance"})";
    CheckUpdatesClick(query, ui, s);
    EXPECT_EQ(asked, std::vector<bool>{false});
    ASSERT_EQ(ui.shown.size(), 1u);
    EXPECT_EQ(ui.shown[0].second,
              QStringLiteral("The Updateserver responded with an Error: down for maintenance"));
}
