// The launcher's checks: option allow-list, configuration directives, paths,
// who may start OpenVPN, the data folder of a start, log text.
#include "platform/linux/launcher/console_listener.h"
#include "platform/linux/launcher/launcher_access.h"
#include "platform/linux/launcher/launcher_log.h"
#include "platform/linux/launcher/launcher_options.h"
#include "platform/linux/launcher/launcher_request.h"
#include "platform/linux/launcher/ovpn_config_check.h"
#include "platform/linux/launcher/safe_files.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace launcher;

namespace {

// The option line the launcher is built to accept. --log-append "" gives an empty logFile, and the
// refusal and plan tests vary this line.
const char kGood[] = "--config velnor.ovpn --remote vpn.example.org --port 1194 --proto tcp-client "
                     "--log-append \"\" --ip-win32 adaptive --tls-cipher \"DEFAULT:@SECLEVEL=0\" "
                     "--management 127.0.0.1 3334 stdin";

TEST(LaunchOptionsTest, DesignedLineIsAccepted) {
    QString why;
    auto o = ParseLaunchOptions(QString::fromLatin1(kGood), &why);
    ASSERT_TRUE(o.has_value()) << why.toStdString();
    EXPECT_EQ(o->config, QStringLiteral("velnor.ovpn"));
    EXPECT_EQ(o->remote, QStringLiteral("vpn.example.org"));
    EXPECT_EQ(o->port, QStringLiteral("1194"));
    EXPECT_EQ(o->proto, QStringLiteral("tcp-client"));
    EXPECT_FALSE(o->useProxy);
    EXPECT_TRUE(o->logFile.isEmpty());
    EXPECT_EQ(o->tlsCipher, QStringLiteral("DEFAULT:@SECLEVEL=0"));
    EXPECT_EQ(o->managementPort, QStringLiteral("3334"));

    // A quoted config name keeps its blank. --http-proxy with host, port and auto sets useProxy
    // and proxyPort.
    o = ParseLaunchOptions(
        QStringLiteral("--config \"my server.ovpn\" --remote 10.0.0.1 --port 443 --proto tcp-client "
                       "--http-proxy proxy.lan 3128 auto --log-append \"/d/openvpn.log\" "
                       "--management 127.0.0.1 3334 stdin"),
        &why);
    ASSERT_TRUE(o.has_value()) << why.toStdString();
    EXPECT_EQ(o->config, QStringLiteral("my server.ovpn"));
    EXPECT_TRUE(o->useProxy);
    EXPECT_EQ(o->proxyPort, QStringLiteral("3128"));
    EXPECT_EQ(o->logFile, QStringLiteral("/d/openvpn.log"));
}

// Smuggling attempts: each must be refused as a whole.
TEST(LaunchOptionsTest, InjectionAttemptsAreRefused) {
    // head holds the four leading options and tail the management option every accepted line
    // needs, so most attempts differ from a valid line in one place.
    const QString base = QString::fromLatin1(kGood);
    const QString tail = QStringLiteral(" --management 127.0.0.1 3334 stdin");
    const QString head = QStringLiteral("--config a.ovpn --remote h --port 1194 --proto tcp-client");
    const QString nul(QChar(0));
    // These cover options added after a valid line, a repeated option, quotes closed early, an
    // option name given as a value, CR, LF and NUL inside the line, single quotes, '#', shell
    // characters in a host, a hex port, tcp-server, a proxy whose third argument is not auto,
    // management off loopback, not on stdin or missing, an empty or absent config value, option
    // names without dashes or in quotes, a bad escape, an open quote, and two options outside the
    // list.
    const QString attempts[] = {
        base + QStringLiteral(" --up /bin/sh"),
        base + QStringLiteral(" --script-security 2"),
        base + QStringLiteral(" --config other.ovpn"), // repeated option
        head + QStringLiteral(" --tls-cipher \"x\" --up \"/bin/sh\"") + tail,
        head + QStringLiteral(" --tls-cipher \"x --up /bin/sh\"\" \"") + tail, // closes the quote early
        QStringLiteral("--config a.ovpn --remote \"--up\" --port 1194 --proto tcp-client") + tail,
        QStringLiteral("--config a.ovpn --remote h\n--up /bin/sh --port 1194 --proto tcp-client") + tail,
        QStringLiteral("--config a.ovpn --remote h\r--up x --port 1194 --proto tcp-client") + tail,
        QStringLiteral("--config a.ovpn --remote h") + nul +
            QStringLiteral(" --port 1194 --proto tcp-client") + tail,
        QStringLiteral("--config a.ovpn --remote 'h' '--up' x --port 1194 --proto tcp-client") + tail,
        QStringLiteral("--config a.ovpn --remote h --port 1194 --proto tcp-client #") + tail,
        QStringLiteral("--config a.ovpn --remote \"h;rm -rf\" --port 1194 --proto tcp-client") + tail,
        QStringLiteral("--config a.ovpn --remote h --port 0x50 --proto tcp-client") + tail,
        QStringLiteral("--config a.ovpn --remote h --port 1194 --proto tcp-server") + tail,
        QStringLiteral(
            "--config a.ovpn --remote h --port 1194 --proto tcp-client --http-proxy p 8080 /etc/shadow") +
            tail,
        head + QStringLiteral(" --management 0.0.0.0 3334 stdin"),
        head + QStringLiteral(" --management 127.0.0.1 3334 /etc/shadow"),
        head + QStringLiteral(" --management 127.0.0.1 3334"),
        head, // no management
        QStringLiteral("--config --remote h --port 1194 --proto tcp-client") + tail,
        QStringLiteral("--config \"\" --remote h --port 1194 --proto tcp-client") + tail,
        QStringLiteral("config a.ovpn --remote h --port 1194 --proto tcp-client") + tail,
        QStringLiteral("\"--config\" a.ovpn --remote h --port 1194 --proto tcp-client") + tail,
        head + QStringLiteral(" --tls-cipher \"a\\qb\"") + tail, // bad backslash
        head + QStringLiteral(" --log-append \"x") + tail,       // open quote
        head + QStringLiteral(" --plugin /tmp/x.so") + tail,
        head + QStringLiteral(" --management-client-user root") + tail,
    };
    // Every refusal must also come with a reason.
    for (const QString& a : attempts) {
        QString why;
        EXPECT_FALSE(ParseLaunchOptions(a, &why).has_value()) << a.toStdString();
        EXPECT_FALSE(why.isEmpty()) << a.toStdString();
    }
}

struct ConfigCase {
    const char* name;
    const char* text;
    bool ok;
};

class ConfigCheckTest : public ::testing::TestWithParam<ConfigCase> {};

// The reader refuses every file with a message, so any directive naming a key file fails here.
TEST_P(ConfigCheckTest, AllowListOfDirectives) {
    const ConfigCase& c = GetParam();
    // The reader gets a path and an error slot; an empty optional means the file could not be
    // read.
    const TConfigCheckResult r = CheckAndRewriteConfig(QByteArray(c.text), [](const QString&, QString* e) {
        if (e)
            *e = QStringLiteral("no files in this test");
        return std::optional<QByteArray>();
    });
    EXPECT_EQ(r.ok, c.ok) << c.name << ": " << r.error.toStdString();
    if (!c.ok) {
        EXPECT_FALSE(r.error.isEmpty()) << c.name;
    }
}

// The accepted cases are a full client config with an inline ca, comments with '#' and ';' plus
// CRLF endings, the double-dash form, and directives dropped as Windows-only. Everything else must
// be refused: directives naming scripts, plugins or outside files, management settings, unknown
// names, ignore-unknown-option, a quoted name, an extra argument, connection blocks, broken inline
// blocks, inline auth-user-pass, an overlong line, a backslash escape, bytes that are not UTF-8,
// and a key file the reader will not give.
INSTANTIATE_TEST_SUITE_P(
    Configs, ConfigCheckTest,
    ::testing::Values(
        ConfigCase{"client",
                   "client\ndev tap\nproto tcp-client\nremote 10.199.0.2 1194\nnobind\npersist-key\n"
                   "remote-cert-tls server\nauth-user-pass\nmanagement-hold\nmanagement-query-passwords\n"
                   "verb 3\n<ca>\n-----BEGIN CERTIFICATE-----\nMIIB\n-----END CERTIFICATE-----\n</ca>\n",
                   true},
        ConfigCase{"comments and crlf", "# comment\r\n; other\r\n\r\nclient\r\n", true},
        ConfigCase{"double dash form", "--client\n", true}, ConfigCase{"up", "client\nup /tmp/x.sh\n", false},
        ConfigCase{"up dashed", "--up /tmp/x.sh\n", false}, ConfigCase{"down", "down /tmp/x.sh\n", false},
        ConfigCase{"plugin", "plugin /tmp/x.so\n", false},
        ConfigCase{"script-security", "script-security 2\n", false},
        ConfigCase{"management", "management 0.0.0.0 7505\n", false},
        ConfigCase{"management-client-user", "management-client-user root\n", false},
        ConfigCase{"config", "config /etc/other.conf\n", false},
        ConfigCase{"tls-verify", "tls-verify /bin/x\n", false},
        ConfigCase{"auth-user-pass-verify", "auth-user-pass-verify /bin/x via-env\n", false},
        ConfigCase{"client-connect", "client-connect /bin/x\n", false},
        ConfigCase{"learn-address", "learn-address /bin/x\n", false},
        ConfigCase{"route-up", "route-up /bin/x\n", false},
        ConfigCase{"ipchange", "ipchange /bin/x\n", false}, ConfigCase{"setenv", "setenv X y\n", false},
        ConfigCase{"dev-node", "dev-node /dev/sda\n", false}, ConfigCase{"log", "log /etc/passwd\n", false},
        ConfigCase{"status", "status /etc/passwd\n", false},
        ConfigCase{"writepid", "writepid /etc/passwd\n", false}, ConfigCase{"cd", "cd /root\n", false},
        ConfigCase{"engine", "engine dynamic\n", false}, ConfigCase{"providers", "providers legacy\n", false},
        ConfigCase{"auth-user-pass file", "auth-user-pass /root/secret\n", false},
        ConfigCase{"unknown", "frobnicate yes\n", false},
        ConfigCase{"ignore-unknown-option", "ignore-unknown-option up\n", false},
        ConfigCase{"quoted name", "\"up\" /bin/x\n", false},
        ConfigCase{"too many args", "client extra\n", false},
        ConfigCase{"connection block", "<connection>\nremote x\n</connection>\n", false},
        ConfigCase{"unclosed inline", "<ca>\nAAAA\n", false},
        ConfigCase{"tag inside inline", "<ca>\nAAAA\n</ca-not>\n</ca>\n", false},
        ConfigCase{"text after close", "<ca>\nAAAA\n</ca> up /x\n", false},
        ConfigCase{"auth-user-pass inline", "<auth-user-pass>\nu\np\n</auth-user-pass>\n", false},
        ConfigCase{
            "long line",
            "remote AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA"
            "AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA"
            "AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA up /bin/sh\n",
            false},
        ConfigCase{"bad backslash", "remote a\\b\n", false},
        ConfigCase{"not UTF-8",
                   "client\ndev ta\xff\xff"
                   "clie\n",
                   false},
        ConfigCase{"windows only dropped", "client\nip-win32 dynamic\nblock-outside-dns\n", true},
        ConfigCase{"ca file unreadable", "ca ca.crt\n", false}),
    [](const ::testing::TestParamInfo<ConfigCase>& param) {
        // gtest needs parameter names made of letters, digits and underscores. For example,
        // "comments and crlf" becomes comments_and_crlf and "tls-verify" becomes tls_verify.
        std::string n = param.param.name;
        for (char& ch : n)
            if (!std::isalnum(static_cast<unsigned char>(ch)))
                ch = '_';
        return n;
    });

TEST(ConfigCheckTest, LinesOpenVpnWouldNotReadAsOneAreRefused) {
    // The explicit length keeps the bytes after the embedded NUL, which the plain const char*
    // constructor would drop.
    EXPECT_FALSE(CheckAndRewriteConfig(QByteArray("client\0\nup /x\n", 15), {}).ok);
    // Each '"' inside an unquoted value becomes '\"' in the copy: 138 bytes in
    // the file, 270 in the copy, which OpenVPN would cut into two lines.
    const QByteArray grows = "remote a" + QByteArray(130, '"') + "\n";
    // An empty reader is passed, since the line names no file.
    const TConfigCheckResult r = CheckAndRewriteConfig(grows, {});
    EXPECT_FALSE(r.ok);
    EXPECT_TRUE(r.error.contains(QLatin1String("255"))) << r.error.toStdString();
}

// OpenVPN reads the copy, so the copy must check again to exactly itself.
TEST(ConfigCheckTest, CopyChecksAgainUnchanged) {
    // Key file content with doubled CRs before each newline.
    const auto reader = [](const QString&, QString*) {
        return std::optional<QByteArray>(QByteArray("AAAA\r\r\n"));
    };
    // The first config holds bytes that are not UTF-8 inside its <ca> block and is still expected
    // to pass, unlike the "not UTF-8" case, whose bytes sit on a directive line. The second ends a
    // directive with a doubled CR.
    for (const QByteArray& cfg : {QByteArray("client\n<ca>\nQUJD\r\r\n\r\r\n\x81\xff\r\n</ca>\n"),
                                  QByteArray("client\r\r\nca ca.crt\r\n")}) {
        const TConfigCheckResult r = CheckAndRewriteConfig(cfg, reader);
        ASSERT_TRUE(r.ok) << r.error.toStdString();
        // The copy has no CR left, and checking it again must give exactly the same bytes.
        EXPECT_FALSE(r.text.contains('\r'));
        const TConfigCheckResult again = CheckAndRewriteConfig(r.text, reader);
        ASSERT_TRUE(again.ok) << again.error.toStdString();
        EXPECT_EQ(again.text, r.text);
    }
}

// The copy holds exactly the checked directives, re-quoted; key files are inlined.
TEST(ConfigCheckTest, RewritesAndInlines) {
    QStringList asked;
    // The text starts with a UTF-8 byte order mark, which must not stop "client" from being read
    // as a directive.
    const QByteArray cfg =
        "\xEF\xBB\xBF"
        "client\nremote \"vpn host\" 1194\nca keys/ca.crt\ntls-auth ta.key 1\nip-win32 dynamic\n";
    const TConfigCheckResult r = CheckAndRewriteConfig(cfg, [&asked](const QString& p, QString*) {
        asked << p;
        return std::optional<QByteArray>(QByteArray("-----BEGIN X-----\r\nQUJD\r\n-----END X-----\r\n"));
    });
    ASSERT_TRUE(r.ok) << r.error.toStdString();
    // Paths reach the reader as written in the file, relative and in file order.
    EXPECT_EQ(asked, (QStringList{QStringLiteral("keys/ca.crt"), QStringLiteral("ta.key")}));
    EXPECT_EQ(r.dropped, QStringList{QStringLiteral("ip-win32")});
    const QString text = QString::fromUtf8(r.text);
    // The remote host keeps its quotes because its value holds a blank.
    EXPECT_TRUE(text.contains(QStringLiteral("\nremote \"vpn host\" 1194\n")));
    // CRLF in the key file becomes LF inside the inline block.
    EXPECT_TRUE(text.contains(QStringLiteral("<ca>\n-----BEGIN X-----\nQUJD\n-----END X-----\n</ca>\n")));
    // The direction argument of tls-auth becomes a key-direction line after its inline block.
    EXPECT_TRUE(text.contains(QStringLiteral("</tls-auth>\nkey-direction 1\n")));
    EXPECT_FALSE(text.contains(QStringLiteral("ip-win32")));
    EXPECT_FALSE(text.contains(QStringLiteral("keys/ca.crt")));

    // A key file whose content would end the block early is refused.
    const TConfigCheckResult bad = CheckAndRewriteConfig("ca ca.crt\n", [](const QString&, QString*) {
        return std::optional<QByteArray>(QByteArray("AAAA\n</ca>\nup /bin/sh\n<ca>\n"));
    });
    EXPECT_FALSE(bad.ok);
}

// With the third argument false the root itself does not count. Paths with '..', '.', doubled
// slashes, or relative paths are refused rather than normalised. /dx/a is refused because /d must
// match a whole path component. JoinPath keeps an absolute second part unchanged.
TEST(SafeFilesTest, PathsBelow) {
    EXPECT_TRUE(IsPathBelow(QStringLiteral("/d"), QStringLiteral("/d/ovpn/a.ovpn"), false));
    EXPECT_TRUE(IsPathBelow(QStringLiteral("/d/"), QStringLiteral("/d/a"), false));
    EXPECT_TRUE(IsPathBelow(QStringLiteral("/d"), QStringLiteral("/d"), true));
    EXPECT_FALSE(IsPathBelow(QStringLiteral("/d"), QStringLiteral("/d"), false));
    EXPECT_FALSE(IsPathBelow(QStringLiteral("/d"), QStringLiteral("/dx/a"), false));
    EXPECT_FALSE(IsPathBelow(QStringLiteral("/d"), QStringLiteral("/d/../etc/passwd"), false));
    EXPECT_FALSE(IsPathBelow(QStringLiteral("/d"), QStringLiteral("/d/./a"), false));
    EXPECT_FALSE(IsPathBelow(QStringLiteral("/d"), QStringLiteral("/d//a"), false));
    EXPECT_FALSE(IsPathBelow(QStringLiteral("/d"), QStringLiteral("d/a"), false));
    EXPECT_EQ(JoinPath(QStringLiteral("/w"), QStringLiteral("a.ovpn")), QStringLiteral("/w/a.ovpn"));
    EXPECT_EQ(JoinPath(QStringLiteral("/w/"), QStringLiteral("/abs")), QStringLiteral("/abs"));
}

// A data folder in a temporary directory; the requester is this process's user.
class PlanTest : public ::testing::Test {
protected:
    // Sets up good.ovpn with its ca beside it, a file above the data folder, configs naming their
    // ca through '..', an absolute path or a link, links that lead out of the folder for a config,
    // a key file and a subfolder, and a FIFO. The requester is this process's own uid, gid and
    // pid.
    void SetUp() override {
        ASSERT_TRUE(tmp_.isValid());
        data_ = tmp_.path() + QStringLiteral("/data");
        config_ = data_ + QStringLiteral("/ovpn/config");
        ASSERT_TRUE(QDir().mkpath(config_));
        write(config_ + QStringLiteral("/good.ovpn"), "client\ndev tap\nmanagement-hold\nca ca.crt\n");
        write(config_ + QStringLiteral("/ca.crt"),
              "-----BEGIN CERTIFICATE-----\nQUJD\n-----END CERTIFICATE-----\n");
        write(tmp_.path() + QStringLiteral("/outside.ovpn"), "client\n");
        write(config_ + QStringLiteral("/evil.ovpn"), "client\nup /bin/sh\n");
        write(config_ + QStringLiteral("/outca.ovpn"), "client\nca ../../../outside.ovpn\n");
        write(config_ + QStringLiteral("/absca.ovpn"), "client\nca /etc/hostname\n");
        write(config_ + QStringLiteral("/linkca.ovpn"), "client\nca link.crt\n");
        ASSERT_EQ(::symlink(qPrintable(tmp_.path() + QStringLiteral("/outside.ovpn")),
                            qPrintable(config_ + QStringLiteral("/link.ovpn"))),
                  0);
        ASSERT_EQ(::symlink(qPrintable(tmp_.path() + QStringLiteral("/outside.ovpn")),
                            qPrintable(config_ + QStringLiteral("/link.crt"))),
                  0);
        ASSERT_TRUE(QDir().mkpath(tmp_.path() + QStringLiteral("/elsewhere")));
        write(tmp_.path() + QStringLiteral("/elsewhere/x.ovpn"), "client\n");
        ASSERT_EQ(::symlink(qPrintable(tmp_.path() + QStringLiteral("/elsewhere")),
                            qPrintable(config_ + QStringLiteral("/sub"))),
                  0);
        ASSERT_EQ(::mkfifo(qPrintable(config_ + QStringLiteral("/fifo.ovpn")), 0600), 0);
        who_ = TRequester{::getuid(), ::getgid(), ::getpid()};
    }

    static void write(const QString& path, const QByteArray& content) {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(content);
    }

    // Uses dvt-tap0 as the device name and a password that passes by default. Any log descriptor
    // in the plan is closed so repeated calls do not pile up open files.
    bool plan(const QString& work, const QString& options, TStartPlan& p, TPlanError& e,
              const QString& pw = QStringLiteral("Abc123def456")) {
        const bool ok = PlanStart(ovpn::TStartupMessage{work, options, pw}, who_, data_,
                                  QStringLiteral("dvt-tap0"), p, e);
        if (p.logFd >= 0)
            ::close(p.logFd);
        return ok;
    }

    // %1 is the config and %2 the log; an empty log gives --log-append "".
    static QString opts(const QString& config, const QString& log = QString()) {
        return QStringLiteral(
                   "--config \"%1\" --remote 10.1.2.3 --port 1194 --proto tcp-client --log-append \"%2\" "
                   "--ip-win32 adaptive --tls-cipher \"DEFAULT:@SECLEVEL=0\" "
                   "--management 127.0.0.1 3334 stdin")
            .arg(config, log);
    }

    QTemporaryDir tmp_;
    QString data_;
    QString config_;
    TRequester who_;
};

TEST_F(PlanTest, GoodRequestBuildsArguments) {
    TStartPlan p;
    TPlanError e;
    const QString log = data_ + QStringLiteral("/openvpn.log");
    ASSERT_TRUE(plan(config_, opts(QStringLiteral("good.ovpn"), log), p, e)) << e.text.toStdString();
    // The config, the management's stdin and the log are passed as /dev/fd/3, /dev/fd/4 and
    // /dev/fd/5. --ip-win32 is left out, and --script-security 0, --dev and --dev-type tap are
    // appended.
    EXPECT_EQ(p.args, (QStringList{QStringLiteral("--config"),
                                   QStringLiteral("/dev/fd/3"),
                                   QStringLiteral("--remote"),
                                   QStringLiteral("10.1.2.3"),
                                   QStringLiteral("--port"),
                                   QStringLiteral("1194"),
                                   QStringLiteral("--proto"),
                                   QStringLiteral("tcp-client"),
                                   QStringLiteral("--log-append"),
                                   QStringLiteral("/dev/fd/5"),
                                   QStringLiteral("--tls-cipher"),
                                   QStringLiteral("DEFAULT:@SECLEVEL=0"),
                                   QStringLiteral("--management"),
                                   QStringLiteral("127.0.0.1"),
                                   QStringLiteral("3334"),
                                   QStringLiteral("/dev/fd/4"),
                                   QStringLiteral("--script-security"),
                                   QStringLiteral("0"),
                                   QStringLiteral("--dev"),
                                   QStringLiteral("dvt-tap0"),
                                   QStringLiteral("--dev-type"),
                                   QStringLiteral("tap")}));
    // The ca named in good.ovpn arrives inlined in the config text.
    EXPECT_TRUE(p.configText.contains("<ca>\n-----BEGIN CERTIFICATE-----"));
    EXPECT_EQ(p.password, QByteArray("Abc123def456"));
    // Planning creates the log file.
    EXPECT_TRUE(QFile::exists(log));

    // Without a log file the option is left out.
    ASSERT_TRUE(plan(config_, opts(QStringLiteral("good.ovpn")), p, e));
    // An empty --log-append value leaves the option out of the arguments.
    EXPECT_FALSE(p.args.contains(QStringLiteral("--log-append")));
}

// The log in the data folder the VPN users group shares (set-group-ID, group
// writable) is group-writable, so the next member's OpenVPN can append to it;
// elsewhere it is the user's alone. The launcher's umask does not narrow it.
TEST_F(PlanTest, TheLogOfASharedDataFolderIsGroupWritable) {
    const struct {
        mode_t folder;
        bool logExists;
        mode_t log;
    } cases[] = {
        {02775, false, 0660},
        {02775, true, 0660}, // left 0600 by an older version
        {0755, false, 0600},
        {0775, false, 0600}, // group-writable without the set-group-ID bit
    };
    const QString log = data_ + QStringLiteral("/openvpn.log");
    // umask 022 would clear group write on a newly created file, so 0660 can only come from a mode
    // set explicitly.
    const mode_t oldMask = ::umask(022);
    for (const auto& c : cases) {
        SCOPED_TRACE(QString::number(c.folder, 8).toStdString());
        QFile::remove(log);
        if (c.logExists) {
            write(log, "earlier\n");
            ASSERT_EQ(::chmod(qPrintable(log), 0600), 0);
        }
        ASSERT_EQ(::chmod(qPrintable(data_), c.folder), 0);
        TStartPlan p;
        TPlanError e;
        ASSERT_TRUE(plan(config_, opts(QStringLiteral("good.ovpn"), log), p, e)) << e.text.toStdString();
        struct stat st {};
        ASSERT_EQ(::stat(qPrintable(log), &st), 0);
        // Masking with 07777 keeps the permission and special bits and drops the file type.
        EXPECT_EQ(st.st_mode & 07777, c.log);
    }
    ::umask(oldMask);
}

TEST_F(PlanTest, RefusedRequests) {
    struct Case {
        QString work;
        QString options;
        quint32 code;
    };
    const QString outside = tmp_.path() + QStringLiteral("/outside.ovpn");
    // Config names that leave the work folder, go through a link or into a linked subfolder, or
    // name a FIFO or a missing file fail on the path. Configs whose ca lies outside or behind a
    // link fail on the config. A work folder above the data folder or reached through a link fails
    // on the path. A log outside the data folder, behind a link or relative fails on the log. An
    // added option fails on the options.
    const Case cases[] = {
        {config_, opts(QStringLiteral("evil.ovpn")), kErrConfigRefused},
        {config_, opts(outside), kErrPathRefused},
        {config_, opts(QStringLiteral("../../../outside.ovpn")), kErrPathRefused},
        {config_, opts(QStringLiteral("link.ovpn")), kErrPathRefused},
        {config_, opts(QStringLiteral("sub/x.ovpn")), kErrPathRefused},
        {config_, opts(QStringLiteral("fifo.ovpn")), kErrPathRefused},
        {config_, opts(QStringLiteral("missing.ovpn")), kErrPathRefused},
        {config_, opts(QStringLiteral("outca.ovpn")), kErrConfigRefused},
        {config_, opts(QStringLiteral("absca.ovpn")), kErrConfigRefused},
        {config_, opts(QStringLiteral("linkca.ovpn")), kErrConfigRefused},
        {tmp_.path(), opts(QStringLiteral("data/ovpn/config/good.ovpn")), kErrPathRefused},
        {config_ + QStringLiteral("/sub"), opts(QStringLiteral("x.ovpn")), kErrPathRefused},
        {config_, opts(QStringLiteral("good.ovpn"), QStringLiteral("/etc/passwd")), kErrLogRefused},
        {config_, opts(QStringLiteral("good.ovpn"), config_ + QStringLiteral("/link.ovpn")), kErrLogRefused},
        {config_, opts(QStringLiteral("good.ovpn"), QStringLiteral("relative.log")), kErrLogRefused},
        {config_, opts(QStringLiteral("good.ovpn")) + QStringLiteral(" --up /bin/sh"), kErrOptionRefused},
    };
    for (const Case& c : cases) {
        TStartPlan p;
        TPlanError e;
        EXPECT_FALSE(plan(c.work, c.options, p, e)) << c.options.toStdString();
        EXPECT_EQ(e.code, c.code) << c.options.toStdString() << ": " << e.text.toStdString();
        EXPECT_FALSE(e.text.isEmpty());
    }
    TStartPlan p;
    TPlanError e;
    // An empty password and one with a blank are both refused; their codes are not checked.
    EXPECT_FALSE(plan(config_, opts(QStringLiteral("good.ovpn")), p, e, QString()));
    EXPECT_FALSE(plan(config_, opts(QStringLiteral("good.ovpn")), p, e, QStringLiteral("with blank")));
    // An empty data folder is refused with its own code.
    EXPECT_FALSE(
        PlanStart(ovpn::TStartupMessage{config_, opts(QStringLiteral("good.ovpn")), QStringLiteral("pw")},
                  who_, QString(), QStringLiteral("t"), p, e));
    EXPECT_EQ(e.code, kErrNoDataFolder);
}

// The data folder named by a start message: the requester's own folder,
// reached without links, or else the default.
TEST_F(PlanTest, DataFolderOfTheStartMessage) {
    // The fallback is never created and is only compared as text.
    const QString fallback = QStringLiteral("/nonexistent/default");
    const QString own = tmp_.path() + QStringLiteral("/xdg/Quenlar/Dravik");
    ASSERT_TRUE(QDir().mkpath(own + QStringLiteral("/ovpn/config")));
    ASSERT_EQ(::symlink(qPrintable(tmp_.path() + QStringLiteral("/xdg")),
                        qPrintable(tmp_.path() + QStringLiteral("/xdg-link"))),
              0);
    const QString cfg = QStringLiteral("/ovpn/config");
    // A uid other than this process's: 65534 when the test runs as root, otherwise 0.
    const TRequester other{who_.uid == 0 ? 65534u : 0u, who_.gid, who_.pid};
    struct Case {
        const char* name;
        QString work;
        TRequester who;
        QString expected;
    };
    // Only the requester's own folder, written exactly and with or without a trailing slash, is
    // chosen. Any other user, link, '..', relative path, folder without /ovpn/config, missing
    // folder or bare /ovpn/config gives the fallback.
    const Case cases[] = {
        {"own folder", own + cfg, who_, own},
        {"own folder, trailing slash", own + cfg + QStringLiteral("/"), who_, own},
        {"another user's folder", own + cfg, other, fallback},
        {"through a link", tmp_.path() + QStringLiteral("/xdg-link/Quenlar/Dravik") + cfg, who_, fallback},
        {"with ..", own + QStringLiteral("/../Dravik") + cfg, who_, fallback},
        {"relative", QStringLiteral("xdg/Quenlar/Dravik") + cfg, who_, fallback},
        {"not a configuration folder", own, who_, fallback},
        {"missing", tmp_.path() + QStringLiteral("/none") + cfg, who_, fallback},
        {"just /ovpn/config", cfg, who_, fallback},
    };
    for (const Case& c : cases) {
        QString note;
        EXPECT_EQ(ChooseDataFolder(c.work, c.who, fallback, &note), c.expected)
            << c.name << ": " << note.toStdString();
        // A note is expected for every outcome, the chosen own folder included.
        EXPECT_FALSE(note.isEmpty()) << c.name;
    }
}

// Root always; others by the account database (nobody's primary group is
// nogroup, daemon is in neither group).
TEST(LauncherAccessTest, RootAndGroupMembersOnly) {
    struct Case {
        uid_t uid;
        const char* group;
        bool allowed;
    };
    // Root passes whatever the group, even a group that does not exist. uid 4000000000 has no
    // account and is refused even for nogroup, and no uid other than root passes an unknown group.
    const Case cases[] = {
        {0, kVpnUsersGroup, true}, {0, "no-such-group-dvt", true},      {65534, "nogroup", true},
        {1, "nogroup", false},     {65534, "no-such-group-dvt", false}, {4000000000u, "nogroup", false},
    };
    for (const Case& c : cases) {
        const TAccessDecision d = MayStartOpenVpn(c.uid, QString::fromLatin1(c.group));
        EXPECT_EQ(d.allowed, c.allowed) << c.uid << " " << c.group << ": " << d.reason.toStdString();
        if (!c.allowed) {
            // A refusal must quote the group name.
            EXPECT_TRUE(d.reason.contains(QStringLiteral("'%1'").arg(QString::fromLatin1(c.group))))
                << d.reason.toStdString();
        }
    }
}

// C0 controls, DEL and the C1 range such as 0x85 and 0x9b become \x followed by two lowercase hex
// digits. Blanks, slashes and printable non-ASCII such as ü and € are kept.
TEST(LauncherLogTest, ControlCharactersAreEscaped) {
    const struct {
        QString in;
        QString out;
    } cases[] = {
        {QStringLiteral("plain /home/a b"), QStringLiteral("plain /home/a b")},
        {QStringLiteral("a\r\nb"), QStringLiteral("a\\x0d\\x0ab")},
        {QStringLiteral("\x1b[2J\t\x7f"), QStringLiteral("\\x1b[2J\\x09\\x7f")},
        {QString(QChar(0x85)) + QChar(0x9b) + QStringLiteral("1m"), QStringLiteral("\\x85\\x9b1m")},
        {QString(QChar(0)), QStringLiteral("\\x00")},
        {QStringLiteral("Grüße €"), QStringLiteral("Grüße €")},
    };
    for (const auto& c : cases)
        EXPECT_EQ(EscapeLogText(c.in), c.out) << c.in.toStdString();
}

// The console listener belongs to a process when its socket inode is one of
// the process's descriptors; port 3334 is 0D06.
TEST(ConsoleOwnerTest, ListenerInodeAgainstTheProcessDescriptors) {
    const QByteArray lo =
        QByteArray::number(static_cast<quint32>(htonl(INADDR_LOOPBACK)), 16).rightJustified(8, '0').toUpper();
    const QByteArray header =
        "  sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid  "
        "timeout inode\n";
    // Builds a table row with the given local address, state and inode in the inode column.
    auto row = [](const QByteArray& local, const char* st, const char* inode) {
        return "   0: " + local + " 00000000:0000 " + st +
               " 00000000:00000000 00:00000000 00000000     0        0 " + inode +
               " 1 0000000000000000 100 0 0 10 0\n";
    };
    const QStringList fds{QStringLiteral("/dev/null"), QStringLiteral("pipe:[5]"),
                          QStringLiteral("socket:[111]"), QStringLiteral("socket:[222]")};
    // State 0A is a listening socket and 01 an established one. Only a loopback listener on port
    // 3334 whose inode is among the descriptors belongs, whichever row it is in. A wildcard
    // 00000000 listener does not, and neither do rows that are short or have a 3-digit port.
    const struct {
        const char* name;
        QByteArray table;
        bool belongs;
    } cases[] = {
        {"its listener", header + row(lo + ":0D06", "0A", "111"), true},
        {"after another port's listener",
         header + row(lo + ":0D07", "0A", "999") + row(lo + ":0D06", "0A", "222"), true},
        {"another process's listener", header + row(lo + ":0D06", "0A", "999"), false},
        {"listener on every address", header + row("00000000:0D06", "0A", "111"), false},
        {"a connection, not a listener", header + row(lo + ":0D06", "01", "111"), false},
        {"another port", header + row(lo + ":0D07", "0A", "111"), false},
        {"malformed rows", header + "   0: " + lo + ":0D06 0A 111\n" + row(lo + ":D06", "0A", "111"), false},
        {"empty", QByteArray(), false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ConsoleListenerBelongsTo(c.table, 3334, fds), c.belongs) << c.name;

    // The kernel's own table and this process's descriptors.
    auto readAll = [](const QString& path) {
        QFile f(path);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    };
    auto ownFds = [] {
        QStringList out;
        // Each /proc/self/fd entry is a link, and its target's last part (such as socket:[123]) is
        // compared. QDir::System is needed so these links, which point to no file, are listed.
        for (const QFileInfo& fi : QDir(QStringLiteral("/proc/self/fd")).entryInfoList(QDir::System))
            out << fi.symLinkTarget().section(QLatin1Char('/'), -1);
        return out;
    };
    // Binding to port 0 lets the kernel choose a free loopback port; getsockname reads it back.
    const int server = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    struct sockaddr_in a {};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    ASSERT_EQ(::bind(server, reinterpret_cast<struct sockaddr*>(&a), sizeof a), 0);
    ASSERT_EQ(::listen(server, 1), 0);
    ASSERT_EQ(::getsockname(server, reinterpret_cast<struct sockaddr*>(&a), &len), 0);
    const quint16 port = ntohs(a.sin_port);
    EXPECT_TRUE(ConsoleListenerBelongsTo(readAll(QStringLiteral("/proc/net/tcp")), port, ownFds()));
    // The fixed list names only sockets 111 and 222, so the same live row is expected not to match
    // it.
    EXPECT_FALSE(ConsoleListenerBelongsTo(readAll(QStringLiteral("/proc/net/tcp")), port, fds));
    ::close(server);
    // After the close, no loopback listener on that port is left in the table.
    EXPECT_FALSE(LoopbackListenerInode(readAll(QStringLiteral("/proc/net/tcp")), port).has_value());
}

} // namespace
