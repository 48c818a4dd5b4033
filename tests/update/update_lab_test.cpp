// The version query and the download against the lab's update service over
// HTTPS with the lab CA: every status the service can send, the request's
// parameters and headers, a certificate the client does not trust, and the
// download finished, verified, refused for a wrong checksum, cancelled while
// slow, broken off and failing on the server. Root, with the lab (brought up
// when it is not running, and down again then).

#include "client/config/U_wait.h"
#include "client/update/download_job.h"
#include "client/update/u_version_control.h"
#include "client/update/update_flow.h"
#include "tests/lablock/lab_lock.h"

#include <QCoreApplication>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocalSocket>
#include <QProcess>
#include <QTemporaryDir>
#include <QUrlQuery>
#include <gtest/gtest.h>
#include <unistd.h>

using namespace update;

namespace {

// Runs the client's real version query and package download against the lab's simulated update
// service over HTTPS. main requires root and takes the lab lock. It starts the lab when its status
// check fails, or starts it fresh when lab.json lacks the update service, then loads lab.json into
// g_lab, runs the tests, and takes the lab down only if it brought it up. Tests steer the
// simulator through a local control socket, one JSON line per request and per answer, with the
// commands set, status, records and reset. The UpdateLab fixture points a TFrm_version_control at
// the service with the lab CA added, and downloads reuse its network and SSL settings.
const QString kLabDir = QStringLiteral(DV_SOURCE_DIR "/lab");
QJsonObject g_lab;
bool g_labStartedHere = false;

// Returns the program's exit code with its output passed through, or -1 after a timeout or an
// abnormal end, so callers compare against 0.
int run(const QString& program, const QStringList& args, int timeoutMs) {
    QProcess p;
    p.setProcessChannelMode(QProcess::ForwardedChannels);
    p.start(program, args);
    if (!p.waitForFinished(timeoutMs))
        return -1;
    return p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
}

// The socket path comes from lab.json; the request goes out as one compact JSON line, and reading
// stops at a newline or after 5 s without data. A failed connect returns an object with an "error"
// member, which the tests check for.
QJsonObject control(const QJsonObject& req) {
    QLocalSocket s;
    s.connectToServer(
        g_lab[QStringLiteral("simulators")][QStringLiteral("update_service")][QStringLiteral("control")]
            .toString());
    if (!s.waitForConnected(5000))
        return {{QStringLiteral("error"), s.errorString()}};
    s.write(QJsonDocument(req).toJson(QJsonDocument::Compact) + "\n");
    s.waitForBytesWritten(5000);
    QByteArray line;
    while (!line.contains('\n') && s.waitForReadyRead(5000))
        line += s.readAll();
    return QJsonDocument::fromJson(line).object();
}

// The given members are sent with cmd "set", e.g. a channel name mapped to the answer that channel
// should give.
QJsonObject set(const QJsonObject& req) {
    QJsonObject r = req;
    r[QStringLiteral("cmd")] = QStringLiteral("set");
    return control(r);
}

QJsonArray records() {
    return control({{QStringLiteral("cmd"), QStringLiteral("records")}})[QStringLiteral("records")].toArray();
}

QString serviceUrl() {
    return g_lab[QStringLiteral("simulators")][QStringLiteral("update_service")][QStringLiteral("url")]
        .toString();
}

// The lab CA is added to the client so the service's certificate is accepted; without it the
// request fails, as UntrustedCertificateIsAFailedRequest shows.
QList<QSslCertificate> labCa() {
    return QSslCertificate::fromPath(g_lab[QStringLiteral("paths")][QStringLiteral("ca")].toString());
}

struct UpdateLab : ::testing::Test {
    TFrm_version_control vc;
    QTemporaryDir dir;
    void SetUp() override {
        // Reset comes first so each test's records hold only its own requests.
        control({{QStringLiteral("cmd"), QStringLiteral("reset")}});
        vc.SetService(serviceUrl(), QStringLiteral("Dravik"), QLatin1String(kAppVersion));
        vc.SetExtraCaCertificates(labCa());
        vc.SetTimeoutMs(10000);
    }
    // Downloads the offered package; the job's end state.
    TDownloadJob::TState download(const QString& file, TDownloadJob& job, qint64* progressCalls = nullptr) {
        // The job gets the query's SSL configuration, so the lab CA is trusted for the download
        // too; the package URL comes from the service's status.
        job.SetSslConfiguration(vc.SslConfiguration());
        if (progressCalls)
            QObject::connect(&job, &TDownloadJob::Progress, [progressCalls] { ++*progressCalls; });
        const QString url =
            control({{QStringLiteral("cmd"), QStringLiteral("status")}})[QStringLiteral("package_url")]
                .toString();
        // When Start refuses, the state it left is returned without waiting.
        if (!job.Start(QUrl(url), file))
            return job.State();
        // Waits up to 60 s for the job to leave Running.
        WaitUntil([&] { return job.State() != TDownloadJob::TState::Running; }, 60000);
        return job.State();
    }
};

} // namespace

TEST_F(UpdateLab, EveryStatusOverHttps) {
    struct Case {
        QJsonObject answer;
        bool beta;
        int result;
        QString message;
    };
    // Each row is one channel's answer: "omit" drops the named member, "raw" sends that body as it
    // is, and "http_status" sets the reply's code, so even a valid status "0" under 503 counts as
    // a failed query. Every row runs non-silent, so informational texts are expected.
    const std::vector<Case> cases = {
        {{{QStringLiteral("status"), QStringLiteral("0")}}, false, kUpToDate, QLatin1String(kMsgLatest)},
        {{{QStringLiteral("status"), QStringLiteral("-1")}},
         true,
         kClientNewer,
         QLatin1String(kMsgClientNewer)},
        {{{QStringLiteral("status"), QStringLiteral("1")}}, true, kNewer, QString()},
        {{{QStringLiteral("status"), QStringLiteral("1")},
          {QStringLiteral("omit"), QJsonArray{QStringLiteral("dl_path")}}},
         false,
         kMemberMissing,
         QString()},
        {{{QStringLiteral("status"), QStringLiteral("3")}},
         false,
         kErrorStatus,
         QLatin1String(kMsgUnrecognized)},
        {{{QStringLiteral("status"), QStringLiteral("3")},
          {QStringLiteral("msg"), QStringLiteral("Version mismatch error")}},
         false,
         kErrorStatus,
         QString()},
        {{{QStringLiteral("status"), QStringLiteral("3")}, {QStringLiteral("msg"), QStringLiteral("busy")}},
         false,
         kErrorStatus,
         QStringLiteral("The Updateserver responded with an Error: busy")},
        {{{QStringLiteral("status"), QJsonValue::Null}}, false, kNoStatus, QLatin1String(kMsgNoResponse)},
        {{{QStringLiteral("raw"), QStringLiteral("<html>gateway</html>")}},
         false,
         kQueryFailed,
         QLatin1String(kMsgNoResponse)},
        {{{QStringLiteral("status"), QStringLiteral("0")}, {QStringLiteral("http_status"), 503}},
         false,
         kQueryFailed,
         QLatin1String(kMsgNoResponse)},
    };
    for (const Case& c : cases) {
        const QString channel = c.beta ? QStringLiteral("beta") : QStringLiteral("public");
        // The channel key selects which answer the row replaces; an "error" member means the
        // control socket was not reached.
        ASSERT_FALSE(set({{channel, c.answer}}).contains(QStringLiteral("error")));
        const TVersionResult r = vc.GetRemoteApplicationSoftwareVersion(c.beta, false);
        const QString what = QString::fromUtf8(QJsonDocument(c.answer).toJson(QJsonDocument::Compact));
        EXPECT_EQ(r.result, c.result) << what.toStdString() << " " << vc.LastError().toStdString();
        EXPECT_EQ(r.message, c.message) << what.toStdString();
        if (c.result == kNewer) {
            EXPECT_EQ(r.newVersion, QStringLiteral("3.9.1.0"));
            EXPECT_TRUE(r.dlPath.startsWith(serviceUrl() + QStringLiteral("/download/")));
            EXPECT_EQ(r.checksum.size(), 64);
        }
    }
    // What the service saw: the parameters in order and the headers.
    const QJsonArray recs = records();
    ASSERT_FALSE(recs.isEmpty());
    // The first record is the first row's public query: app and appversion only, with no channel;
    // the second record, the beta row, carries channel=beta.
    const QJsonObject first = recs.first().toObject();
    EXPECT_EQ(first[QStringLiteral("params")].toObject(),
              (QJsonObject{{QStringLiteral("app"), QStringLiteral("Dravik")},
                           {QStringLiteral("appversion"), QStringLiteral("3.9.0.10")}}));
    EXPECT_EQ(first[QStringLiteral("accept")].toString(),
              QStringLiteral("application/json, text/plain; q=0.9, text/html;q=0.8,"));
    EXPECT_EQ(first[QStringLiteral("accept_charset")].toString(), QStringLiteral("UTF-8, *;q=0.8"));
    EXPECT_EQ(
        recs.at(1).toObject()[QStringLiteral("params")].toObject()[QStringLiteral("channel")].toString(),
        QStringLiteral("beta"));
}

TEST_F(UpdateLab, UntrustedCertificateIsAFailedRequest) {
    // Without the lab CA the TLS handshake fails; being silent, nothing is shown, but LastError
    // holds a reason.
    TFrm_version_control plain; // the system's authorities only
    plain.SetService(serviceUrl(), QStringLiteral("Dravik"), QLatin1String(kAppVersion));
    const TVersionResult r = plain.GetRemoteApplicationSoftwareVersion(false, true);
    EXPECT_EQ(r.result, kQueryFailed);
    EXPECT_EQ(r.kind, TMessageKind::None); // silent
    EXPECT_FALSE(plain.LastError().isEmpty());
}

TEST_F(UpdateLab, DownloadFinishesWithProgressAndVerifies) {
    set({{QStringLiteral("download"), QJsonObject{{QStringLiteral("size"), 300 * 1024}}}});
    const QString file = dir.path() + QStringLiteral("/p.deb");
    TDownloadJob job(vc.Network());
    qint64 progress = 0;
    ASSERT_EQ(download(file, job, &progress), TDownloadJob::TState::Finished) << job.Error().toStdString();
    EXPECT_GT(progress, 0);
    EXPECT_EQ(job.BytesRead(), 300 * 1024);
    const QString sha =
        control({{QStringLiteral("cmd"), QStringLiteral("status")}})[QStringLiteral("sha256")].toString();
    EXPECT_EQ(VerifySha256(file, sha), TChecksumResult::Match);
    // HEAD first, then the GET.
    QStringList kinds;
    const QJsonArray recs = records();
    for (const auto& v : recs)
        kinds.append(v.toObject()[QStringLiteral("kind")].toString());
    EXPECT_EQ(kinds, (QStringList{QStringLiteral("head"), QStringLiteral("download")}));
}

TEST_F(UpdateLab, SlowDownloadCancelled) {
    set({{QStringLiteral("download"), QJsonObject{{QStringLiteral("size"), 1024 * 1024},
                                                  {QStringLiteral("mode"), QStringLiteral("slow")},
                                                  {QStringLiteral("chunk_delay_ms"), 100}}}});
    const QString file = dir.path() + QStringLiteral("/p.deb");
    TDownloadJob job(vc.Network());
    job.SetSslConfiguration(vc.SslConfiguration());
    // The handler cancels once 64 KB have arrived; the slow mode's 100 ms delay between chunks
    // keeps the 1 MiB download running long enough for that.
    QObject::connect(&job, &TDownloadJob::Progress, &job, [&job](qint64 read) {
        if (read >= 64 * 1024)
            job.Cancel();
    });
    const QString url =
        control({{QStringLiteral("cmd"), QStringLiteral("status")}})[QStringLiteral("package_url")]
            .toString();
    ASSERT_TRUE(job.Start(QUrl(url), file));
    WaitUntil([&] { return job.State() != TDownloadJob::TState::Running; }, 60000);
    EXPECT_EQ(job.State(), TDownloadJob::TState::Cancelled);
    EXPECT_TRUE(QFile::exists(file)); // the partial file stays
    // The cancelled job keeps the partial file, which must be smaller than the full package.
    EXPECT_LT(QFileInfo(file).size(), 1024 * 1024);
}

TEST_F(UpdateLab, BrokenAndFailingDownloads) {
    // Each server misbehaviour gets a new job and must end in Failed with an error text.
    for (const char* mode : {"break", "error"}) {
        set({{QStringLiteral("download"), QJsonObject{{QStringLiteral("size"), 200 * 1024},
                                                      {QStringLiteral("mode"), QLatin1String(mode)}}}});
        TDownloadJob job(vc.Network());
        EXPECT_EQ(download(dir.path() + QStringLiteral("/p.deb"), job), TDownloadJob::TState::Failed) << mode;
        EXPECT_FALSE(job.Error().isEmpty()) << mode;
    }
}

namespace {

// The course of the check with the real query and download; the windows are
// left out.
struct LabUi : IUpdateUi {
    TFrm_version_control& vc;
    std::vector<std::pair<TMessageKind, QString>> shown;
    bool offered = false;
    bool asked = false;
    explicit LabUi(TFrm_version_control& v) : vc(v) {}
    void Show(TMessageKind k, const QString& t) override { shown.emplace_back(k, t); }
    bool Offer(const QString&) override { return offered = true; }
    // A real job runs with the query's network and SSL settings, and its end state maps onto the
    // flow's outcome codes: -1 with the error for Failed, 1 for Finished, and 2 otherwise.
    TDownloadOutcome Download(const QUrl& url, const QString& file) override {
        TDownloadJob job(vc.Network());
        job.SetSslConfiguration(vc.SslConfiguration());
        if (job.Start(url, file))
            WaitUntil([&] { return job.State() != TDownloadJob::TState::Running; }, 60000);
        if (job.State() == TDownloadJob::TState::Failed)
            return {-1, job.Error()};
        return {job.State() == TDownloadJob::TState::Finished ? 1 : 2, QString()};
    }
    // The call is recorded and the install declined, so the flow stops before opening an
    // installer.
    bool AskInstall(const QString&) override { return asked = true, false; }
    bool OpenInstaller(const QString&) override { return false; }
    void CloseClient() override {}
    void Log(const QString&) override {}
};

} // namespace

TEST_F(UpdateLab, CheckOffersDownloadsAndVerifies) {
    TUpdateSettings s{true, dir.path(), QStringLiteral("Dravik")};
    const TVersionQuery q = [this](bool beta, bool silent) {
        return vc.GetRemoteApplicationSoftwareVersion(beta, silent);
    };
    const QString installer = dir.path() + QStringLiteral("/3.9.1.0.setup_Dravik.deb");

    set({{QStringLiteral("beta"), QJsonObject{{QStringLiteral("status"), QStringLiteral("1")}}}});
    LabUi good(vc);
    // Only the beta channel is set to offer, and the check must accept it, download, verify, ask
    // to install, and, once declined, report where the installer lies.
    CheckUpdatesClick(q, good, s);
    EXPECT_TRUE(good.offered);
    EXPECT_TRUE(good.asked);
    EXPECT_TRUE(QFile::exists(installer));
    ASSERT_EQ(good.shown.size(), 1u);
    EXPECT_EQ(good.shown[0].second, QLatin1String(kMsgInstallLater) + installer);

    set({{QStringLiteral("beta"), QJsonObject{{QStringLiteral("status"), QStringLiteral("1")},
                                              {QStringLiteral("checksum"), QStringLiteral("wrong")}}}});
    LabUi wrong(vc);
    // With a wrong checksum the offer is accepted and downloaded, but verification fails before
    // the install question: the file is removed and one error is shown.
    CheckUpdatesClick(q, wrong, s);
    EXPECT_TRUE(wrong.offered);
    EXPECT_FALSE(wrong.asked);
    EXPECT_FALSE(QFile::exists(installer));
    ASSERT_EQ(wrong.shown.size(), 1u);
    EXPECT_EQ(wrong.shown[0].first, TMessageKind::Error);
    EXPECT_TRUE(wrong.shown[0].second.contains(QStringLiteral("does not match")));
}

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    // Without root the run ends before any test.
    if (::geteuid() != 0) {
        std::printf("needs root (the lab)\n");
        return 77;
    }
    // Held until main returns: lab/down at the end runs under it too.
    labtest::LabLock lock;
    if (!lock.Acquire()) {
        std::printf("%s\n", lock.Error().c_str());
        return 1;
    }
    // A failing status means no running lab; up gets up to 3 minutes.
    if (run(kLabDir + QStringLiteral("/ctl"), {QStringLiteral("status")}, 30000) != 0) {
        if (run(kLabDir + QStringLiteral("/up"), {}, 180000) != 0) {
            std::printf("lab/up failed\n");
            return 1;
        }
        g_labStartedHere = true;
    }
    QFile json(kLabDir + QStringLiteral("/run/lab.json"));
    if (!json.open(QIODevice::ReadOnly)) {
        std::printf("no lab.json\n");
        return 1;
    }
    g_lab = QJsonDocument::fromJson(json.readAll()).object();
    // When lab.json has no update service, the lab is started fresh and its description read
    // again.
    if (!g_lab[QStringLiteral("simulators")].toObject().contains(QStringLiteral("update_service"))) {
        // A lab of an older tree: start this tree's lab afresh.
        if (run(kLabDir + QStringLiteral("/up"), {QStringLiteral("--fresh")}, 180000) != 0)
            return 1;
        g_labStartedHere = true;
        json.close();
        if (!json.open(QIODevice::ReadOnly))
            return 1;
        g_lab = QJsonDocument::fromJson(json.readAll()).object();
    }
    const int rc = RUN_ALL_TESTS();
    // The lab is taken down only if this run started it, so a lab that was already running stays
    // up.
    if (g_labStartedHere)
        run(kLabDir + QStringLiteral("/down"), {}, 120000);
    return rc;
}
