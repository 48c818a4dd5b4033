// The reachability test against the network lab (lab/README.md): the real
// OpenVPN servers on 1194, 80 and 443 with their port modes, and the lab's HTTP
// proxies with and without credentials. Needs root and the lab; brings the lab
// up when it does not run and down again at the end in that case, holding the
// lab lock meanwhile.

#include "client/config/U_parameter.h"
#include "client/connection/reachability.h"
#include "client/connection/shared_timeout.h"
#include "tests/lablock/lab_lock.h"

#include <QCoreApplication>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QProcess>
#include <functional>
#include <gtest/gtest.h>
#include <unistd.h>

namespace {

// DV_SOURCE_DIR is a string literal glued to "/lab" by the preprocessor, so the lab directory is
// fixed at build time.
const QString kLabDir = QStringLiteral(DV_SOURCE_DIR "/lab");

// The lab's control interface (HTTP + JSON).
class Lab {
public:
    bool Up(QString& error) {
        // The lock is taken before anything else and released only by DownIfStartedHere, which
        // main calls whatever Up returned.
        if (!lock_.Acquire()) {
            error = QString::fromStdString(lock_.Error());
            return false;
        }
        // The lab counts as already running only if its run file exists and its status call
        // reports healthy. healthy() also loads lab_ so that Call can reach the server.
        const bool wasUp = QFile::exists(kLabDir + QStringLiteral("/run/lab.json")) && healthy();
        QProcess up;
        // The up script runs in both cases and may take up to 120 s. A time-out or non-zero exit
        // fails Up with the script's stderr as the error.
        up.start(kLabDir + QStringLiteral("/up"), {});
        if (!up.waitForFinished(120000) || up.exitCode() != 0) {
            error = QString::fromUtf8(up.readAllStandardError());
            return false;
        }
        // Only a lab that was not running before this program is taken down again at the end.
        startedHere_ = !wasUp;
        QFile f(kLabDir + QStringLiteral("/run/lab.json"));
        if (!f.open(QIODevice::ReadOnly))
            return false;
        // lab.json is read again after the up script so lab_ holds the current addresses. An
        // unreadable or empty file fails Up with an empty error text.
        lab_ = QJsonDocument::fromJson(f.readAll()).object();
        return !lab_.isEmpty();
    }

    void DownIfStartedHere() {
        if (startedHere_)
            QProcess::execute(kLabDir + QStringLiteral("/down"), {});
        lock_.Release();
    }

    QString Server() const { return lab_[QStringLiteral("server")].toString(); }
    QJsonObject Proxy() const { return lab_[QStringLiteral("proxy")].toObject(); }

    QJsonObject Call(const QByteArray& method, const QString& path, const QJsonObject& body = {}) {
        // Every call goes to port 8900 of the lab server. GET sends no body; other methods send
        // body as JSON.
        QNetworkRequest req(QUrl(QStringLiteral("http://%1:8900%2").arg(Server(), path)));
        req.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/json"));
        QNetworkReply* reply = nam_.sendCustomRequest(
            req, method, method == "GET" ? QByteArray() : QJsonDocument(body).toJson());
        // Blocks through WaitUntil for at most 15000 ms. A reply that is not a JSON object yields
        // an empty object, so the callers' fields read as 0, false or empty.
        WaitUntil([reply] { return reply->isFinished(); }, 15000);
        QJsonObject answer = QJsonDocument::fromJson(reply->readAll()).object();
        reply->deleteLater();
        return answer;
    }

    // SetUp calls this before every test, so port modes set by one test do not carry over to the
    // next.
    void Reset() { Call("POST", QStringLiteral("/reset")); }
    void SetPort(int port, const char* mode) {
        Call("POST", QStringLiteral("/ports/%1").arg(port), {{"mode", mode}});
    }
    // The number of the newest record; later records have higher numbers.
    qint64 LastSeq() {
        // A since value beyond any record number returns no records, only the newest number in
        // "last".
        return Call("GET", QStringLiteral("/records?since=999999999"))[QStringLiteral("last")].toInteger();
    }
    // Records of a kind newer than since that match, once count of them exist
    // (the lab writes its records while it answers).
    QJsonArray WaitRecords(const char* kind, qint64 since, int count,
                           const std::function<bool(const QJsonObject&)>& match) {
        // Polls up to 50 rounds, 100 ms apart, re-filtering all records each round. It returns
        // whatever matched even if fewer than count, so callers check the size.
        QJsonArray found;
        for (int round = 0; round < 50; ++round) {
            found = {};
            const QJsonArray all = Call("GET", QStringLiteral("/records?since=%1&kind=%2")
                                                   .arg(since)
                                                   .arg(QLatin1String(kind)))[QStringLiteral("records")]
                                       .toArray();
            for (const auto& r : all)
                if (match(r.toObject()))
                    found.append(r);
            if (found.size() >= count)
                break;
            Delay(100);
        }
        return found;
    }

private:
    bool healthy() {
        QFile f(kLabDir + QStringLiteral("/run/lab.json"));
        if (!f.open(QIODevice::ReadOnly))
            return false;
        lab_ = QJsonDocument::fromJson(f.readAll()).object();
        return Call("GET", QStringLiteral("/status"))[QStringLiteral("healthy")].toBool();
    }

    labtest::LabLock lock_;
    QNetworkAccessManager nam_;
    QJsonObject lab_;
    bool startedHere_ = false;
};

// Stays null unless main ran as root and Up succeeded. Every test then skips in SetUp.
Lab* g_lab = nullptr;

class ReachabilityLabTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!g_lab)
            GTEST_SKIP() << "the network lab is not available";
        g_lab->Reset();
        g.vpnServerDNSIP = g_lab->Server();
        g.vpnServerCheckIP = g_lab->Server();
        g.use_proxy = QStringLiteral("none");
        g.port_choice = 0;
        g.port = 0;
        g.RetryPortCheck = 3;
        g.ConnectButtonName = QStringLiteral("Velnor");
        // A shorter shared time-out, as the connect flows also set it.
        timeout.SetInterval(800);
    }

    // Counts log lines that contain the text, not the total number of occurrences.
    int CountLog(const QString& what) const {
        int n = 0;
        for (const QString& l : log)
            n += l.contains(what) ? 1 : 0;
        return n;
    }

    tGlobal g;
    TSharedTimeout timeout;
    QStringList messages;
    QStringList log;
    // The first callback collects the texts meant for the user, the second the diagnostic lines.
    // reach is declared after timeout, messages and log, so the references it captures already
    // exist.
    TReachability reach{timeout, [this](const QString& m) { messages << m; },
                        [this](const QString& l) { log << l; }};
};

TEST_F(ReachabilityLabTest, AutodetectFindsTheOnlyAnsweringPort) {
    g_lab->SetPort(1194, "closed");    // refused
    g_lab->SetPort(80, "not-openvpn"); // answers, but not as an OpenVPN server
    // port_choice = 1 probes all three ports. The expected index 2 is 443, the only port that
    // answers as OpenVPN.
    g.port_choice = 1;
    int index = -1;
    ASSERT_TRUE(reach.TestServerConnection(g, QString(), QString(), index))
        << messages.join('\n').toStdString();
    EXPECT_EQ(index, 2);
    EXPECT_TRUE(messages.isEmpty());
    // A refused connect ends the probe of its port at once; a wrong answer is retried.
    EXPECT_EQ(CountLog(QStringLiteral(":1194 no connection")), 1);
    // The wrong answer on 80 is retried up to RetryPortCheck, 3 times.
    EXPECT_EQ(CountLog(QStringLiteral(":80, attempt")), 3);
    EXPECT_EQ(CountLog(QStringLiteral(":443, attempt 1 answered")), 1);
}

TEST_F(ReachabilityLabTest, SilentPortIsRetriedThenTold) {
    g_lab->SetPort(1194, "silent"); // accepts and never answers
    g.RetryPortCheck = 2;
    // Only records newer than this number are counted, so connections from earlier tests are
    // ignored.
    const qint64 since = g_lab->LastSeq();
    int index = -1;
    // With RetryPortCheck = 2 the silent port is tried twice, each attempt ended by the 800 ms
    // shared time-out, and index stays -1.
    EXPECT_FALSE(reach.TestServerConnection(g, QString(), QString(), index));
    EXPECT_EQ(index, -1);
    ASSERT_EQ(messages.size(), 1);
    EXPECT_EQ(messages[0], "The selected port 1194 maybe blocked from your firewall.\r\n"
                           "Please do manual settings, for example Port autodetect or/and HTTP Proxy!");
    // Each attempt was a real connection to the silent port.
    const QJsonArray silent = g_lab->WaitRecords("port", since, 2, [](const QJsonObject& r) {
        return r[QStringLiteral("port")].toInt() == 1194 && r[QStringLiteral("mode")].toString() == "silent";
    });
    EXPECT_EQ(silent.size(), 2);
}

TEST_F(ReachabilityLabTest, NothingAnswersOnAnyPort) {
    for (int port : {1194, 80, 443})
        g_lab->SetPort(port, "closed");
    g.port_choice = 1;
    g.ManufacturerCheckTool = QStringLiteral("Chekko");
    g.ManufacturerWEB = QStringLiteral("https://www.quenlar.example.net");
    int index = -1;
    EXPECT_FALSE(reach.TestServerConnection(g, QString(), QString(), index));
    ASSERT_EQ(messages.size(), 1);
    EXPECT_EQ(messages[0], "There is no available port to connect to the Velnor.net server.\r\n"
                           "Please check the connectivity with the tool Chekko. You can download\r\n"
                           "that tool from https://www.quenlar.example.net.");
}

struct ProxyCase {
    const char* name;
    bool authPort;
    const char* user;
    const char* password; // nullptr: the lab's proxy password
    bool reachable;
    // The HTTP status of the proxy's reply to CONNECT, as reported by LastHttpStatus: 200 through,
    // 407 for missing or wrong credentials.
    int status;
    const char* auth; // the lab's record of the credentials
};

// Makes gtest print a case by its name instead of its raw bytes.
void PrintTo(const ProxyCase& c, std::ostream* os) {
    *os << c.name;
}

class ReachabilityProxyTest : public ReachabilityLabTest, public ::testing::WithParamInterface<ProxyCase> {};

TEST_P(ReachabilityProxyTest, ProbeThroughTheProxy) {
    const ProxyCase& c = GetParam();
    const QJsonObject proxy = g_lab->Proxy();
    g.use_proxy = QStringLiteral("static");
    g.proxy_name = proxy[QStringLiteral("address")].toString();
    g.proxy_port =
        QString::number(proxy[c.authPort ? QStringLiteral("auth_port") : QStringLiteral("port")].toInt());
    g.vpnServerDNSIP = QStringLiteral("vpn.velnor.example.net"); // not resolved: the proxy is asked
    // Port index 2 selects 443, which is why the lab's proxy record is expected with the target
    // server:443.
    g.port = 2;
    const QString password =
        c.password ? QString::fromUtf8(c.password) : proxy[QStringLiteral("password")].toString();
    const qint64 since = g_lab->LastSeq();
    int index = -1;
    EXPECT_EQ(reach.TestServerConnection(g, QString::fromUtf8(c.user), password, index), c.reachable);
    EXPECT_EQ(reach.LastHttpStatus(), c.status);
    EXPECT_EQ(index, c.reachable ? 2 : -1);
    EXPECT_EQ(messages.size(), c.reachable ? 0 : 1);
    const QString target = g_lab->Server() + QStringLiteral(":443");
    const QJsonArray records = g_lab->WaitRecords("proxy", since, 1, [&](const QJsonObject& r) {
        return r[QStringLiteral("target")].toString() == target;
    });
    ASSERT_EQ(records.size(), 1);
    const QJsonObject r = records.first().toObject();
    EXPECT_EQ(r[QStringLiteral("method")].toString(), "CONNECT");
    EXPECT_EQ(r[QStringLiteral("auth")].toString(), QString::fromLatin1(c.auth));
}

// The name generator gives each case a readable test name, such as
// ProbeThroughTheProxy/wrong_password.
INSTANTIATE_TEST_SUITE_P(
    Lab, ReachabilityProxyTest,
    ::testing::Values(ProxyCase{"open_proxy", false, "", "", true, 200, "none"},
                      ProxyCase{"credentials", true, "proxyuser", nullptr, true, 200, "ok"},
                      ProxyCase{"wrong_password", true, "proxyuser", "wrong", false, 407, "bad"},
                      ProxyCase{"no_credentials", true, "", "", false, 407, "missing"}),
    [](const auto& p) { return std::string(p.param.name); });

} // namespace

int main(int argc, char** argv) {
    // The application object is created before the lab's network access manager makes any request.
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    Lab lab;
    QString error;
    // Up is tried only as root. Otherwise error stays empty and the printed reason is blank.
    if (::geteuid() == 0 && lab.Up(error))
        g_lab = &lab;
    else
        fprintf(stderr, "lab not available: %s\n", qPrintable(error));
    const int rc = RUN_ALL_TESTS();
    // Runs even when Up failed, so the lab lock is always released.
    lab.DownIfStartedHere();
    return rc;
}
