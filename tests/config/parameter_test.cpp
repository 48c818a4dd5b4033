/*
 * Checks LoadConfiguration and SaveConfiguration, which move settings between the configuration
 * file and a tGlobal plus a tServerList of numbered server slots. ConfigTest gives each test a
 * temporary data folder: g.ApplicationDataPath points there, file is the configuration path inside
 * it, and addComPort puts empty files under vcom to mark which COM ports exist. Loading keeps
 * defaults for absent keys, reads [GENERAL] and the [SERVERn] sections, and may rewrite the file
 * to move plain passwords into scrambled keys. Saving writes only its own keys into the existing
 * text and keeps every other line, and a failed load makes later saves refuse.
 */
#include "client/config/U_inifile.h"
#include "client/config/U_parameter.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <functional>
#include <gtest/gtest.h>

namespace {

// A data folder with a configuration file and a virtual COM folder.
class ConfigTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir_.isValid());
        // Derived paths such as config_path and the vcom folder come from this folder, so it must
        // be set before loading.
        g.ApplicationDataPath = dir_.path();
        file = dir_.filePath(QStringLiteral("Dravik.INI"));
    }
    void writeConfig(const QByteArray& text) {
        QFile f(file);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(text);
    }
    // A missing or unreadable file reads as empty bytes.
    QByteArray readConfig() const {
        QFile f(file);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }
    TIniFile configIni() const {
        TIniFile ini;
        ini.Parse(readConfig());
        return ini;
    }
    void addComPort(const QString& name) {
        QDir().mkpath(dir_.filePath(QStringLiteral("vcom")));
        // Only the file's existence matters; it stays empty.
        QFile f(dir_.filePath(QStringLiteral("vcom/") + name));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    }
    void load() { LoadConfiguration(g, servers, file); }
    // Uses the key held in g, so stored values match what loading reads back.
    QString scrambled(const QString& clear) const { return ScrambleText(clear, g.ScrambleKey); }

    QTemporaryDir dir_;
    QString file;
    tGlobal g;
    tServerList servers;
};

TEST_F(ConfigTest, MissingFileGivesDefaultsAndTheDefaultServer) {
    // With no file, loading succeeds, the defaults below stand and slot 0 holds the built-in
    // server.
    EXPECT_TRUE(LoadConfiguration(g, servers, file));
    EXPECT_FALSE(QFile::exists(file)); // loading alone writes nothing
    EXPECT_EQ(g.use_proxy, QStringLiteral("none"));
    EXPECT_EQ(g.proxy_port, QStringLiteral("8080"));
    EXPECT_EQ(g.ErrorCountConnVelnor, 3);
    EXPECT_EQ(g.ApplicationName, QStringLiteral("Velnor"));
    EXPECT_EQ(g.ServiceName, QStringLiteral("Velnorserv"));
    EXPECT_EQ(g.ConnectButtonName, QStringLiteral("Velnor"));
    EXPECT_EQ(g.config_path, dir_.path() + QStringLiteral("/ovpn/config"));
    EXPECT_EQ(g.portalurl, QStringLiteral("/portal"));
    EXPECT_EQ(g.vpnMgmtConsolePort, 3334);
    EXPECT_TRUE(g.dont_portcheck);
    EXPECT_DOUBLE_EQ(g.TreiberMulti, 0.1);
    EXPECT_EQ(g.VCOM1.com, QStringLiteral("COM1"));
    EXPECT_EQ(g.VCOM2.com, QStringLiteral("COM2"));
    EXPECT_EQ(g.VCOM1.port, QStringLiteral("7001"));
    EXPECT_EQ(g.VCOM2.port, QStringLiteral("7002"));

    const tServer& s0 = servers[0];
    EXPECT_EQ(s0.name, QStringLiteral("Velnor"));
    EXPECT_EQ(s0.servername, QLatin1String(kDefaultVpnServerDNSIP));
    EXPECT_EQ(s0.checkip, QLatin1String(kDefaultVpnServerCheckIP));
    EXPECT_EQ(s0.webport, QStringLiteral("10443"));
    EXPECT_EQ(s0.version, QStringLiteral("1"));
    EXPECT_EQ(s0.tls_cipher, QStringLiteral("DEFAULT:@SECLEVEL=0"));
    // With no [SERVERn] section, every slot after 0 must be free.
    for (int n = 1; n < kServerSlots; ++n)
        EXPECT_TRUE(servers[static_cast<size_t>(n)].IsFree()) << n;
}

TEST_F(ConfigTest, GeneralKeysAreReadWithTheirSpecialRules) {
    // One rule per key: 'auto' for USE_PROXY leaves 'none', Unitname sets the connect button's
    // name, a comma decimal is accepted, and a colour that is not a number keeps 255.
    writeConfig("[general]\nUSE_PROXY=auto\nproxy_port=3128\ndont_portcheck=0\nUnitname=Box\n"
                "ApplicationName=Acme\nCR=Maker\nport=2\nextended_logging=1\nTreiberMulti=0,5\n"
                "login_password_crypt=1234567890\nApplicationColor=notanumber\n");
    load();
    EXPECT_EQ(g.use_proxy, QStringLiteral("none"));
    EXPECT_EQ(g.proxy_port, QStringLiteral("3128"));
    EXPECT_TRUE(g.dont_portcheck); // never read
    EXPECT_EQ(g.ConnectButtonName, QStringLiteral("Box"));
    EXPECT_EQ(g.ApplicationName, QStringLiteral("Acme"));
    EXPECT_EQ(g.Manufacturer, QStringLiteral("Maker"));
    EXPECT_EQ(g.port, 2);
    EXPECT_TRUE(g.extended_logging);
    EXPECT_DOUBLE_EQ(g.TreiberMulti, 0.5);
    EXPECT_EQ(g.login_password, QString()); // 10 digits: damaged
    EXPECT_EQ(g.ApplicationColor, 255);
    // Slot 0 has no servername, so it takes the application name, here the one from the file.
    EXPECT_EQ(servers[0].name, QStringLiteral("Acme"));
}

TEST_F(ConfigTest, PlainPasswordsMoveIntoTheScrambledKeys) {
    // The plain proxy_password has no scrambled twin, so loading moves it; login_password is empty
    // and a scrambled value already exists.
    writeConfig("; my settings\n[GENERAL]\nproxy_password=pr0xy secret\nlogin_password=\nother=1\n"
                "login_password_crypt=" +
                scrambled(QStringLiteral("kept")).toLatin1() + "\n");
    load();
    EXPECT_EQ(g.proxy_password, QStringLiteral("pr0xy secret"));
    EXPECT_EQ(g.login_password, QStringLiteral("kept"));
    // Loading rewrote the file: the plain proxy key is gone and its scrambled copy holds the same
    // text.
    const TIniFile ini = configIni();
    EXPECT_FALSE(ini.ValueExists(QStringLiteral("GENERAL"), QStringLiteral("proxy_password")));
    EXPECT_EQ(ini.ReadString(QStringLiteral("GENERAL"), QStringLiteral("proxy_password_crypt"), QString()),
              scrambled(QStringLiteral("pr0xy secret")));
    // The scrambled key won, so the plain one was left alone.
    EXPECT_TRUE(ini.ValueExists(QStringLiteral("GENERAL"), QStringLiteral("login_password")));
    // The move edits in place, keeping the leading comment and unrelated keys.
    EXPECT_TRUE(readConfig().startsWith("; my settings\n"));
    EXPECT_EQ(ini.ReadString(QStringLiteral("GENERAL"), QStringLiteral("other"), QString()),
              QStringLiteral("1"));

    // The next load reads the scrambled value.
    tGlobal again;
    again.ApplicationDataPath = dir_.path();
    // A fresh tGlobal shows the password now comes from the scrambled key in the file, not from
    // state left in g.
    LoadConfiguration(again, servers, file);
    EXPECT_EQ(again.proxy_password, QStringLiteral("pr0xy secret"));
}

// One COM case: the ports present under vcom, the two names in the file, and the names expected
// after loading.
struct ComCase {
    const char* name;
    QStringList present;
    const char* vcom1;
    const char* vcom2;
    const char* want1;
    const char* want2;
};

TEST_F(ConfigTest, Com0TakesTheFirstFreePortOtherThanTheOtherChannel) {
    // COM0 asks for the lowest number with no file under vcom that the other channel does not
    // hold; with COM1 and COM3 present and channel 2 on COM2, channel 1 gets COM4. When both ask,
    // channel 1 picks first and channel 2 skips its pick. A fixed name stays even if present, and
    // a name that is not a number blocks nothing.
    const ComCase cases[] = {
        {"spec example", {QStringLiteral("COM1"), QStringLiteral("COM2")}, "COM0", "COM3", "COM4", "COM3"},
        {"both free choice",
         {QStringLiteral("COM1"), QStringLiteral("COM2")},
         "COM0",
         "COM0",
         "COM3",
         "COM4"},
        {"channel 2 against new 1", {}, "COM0", "COM0", "COM1", "COM2"},
        {"fixed names stay", {QStringLiteral("COM1")}, "COM1", "COM9", "COM1", "COM9"},
        {"other not a number", {}, "COM0", "COMx", "COM1", "COMx"},
        {"gap", {QStringLiteral("COM1"), QStringLiteral("COM3")}, "COM0", "COM2", "COM4", "COM2"},
    };
    for (const ComCase& c : cases) {
        // Removes the previous case's port files; g is not reset, so each case sets both names.
        QDir(dir_.filePath(QStringLiteral("vcom"))).removeRecursively();
        for (const QString& p : c.present)
            addComPort(p);
        writeConfig(QByteArray("[GENERAL]\nVCOM1_name=") + c.vcom1 + "\nVCOM2_name=" + c.vcom2 + "\n");
        load();
        EXPECT_EQ(g.VCOM1.com, QLatin1String(c.want1)) << c.name;
        EXPECT_EQ(g.VCOM2.com, QLatin1String(c.want2)) << c.name;
    }
}

TEST_F(ConfigTest, ServerSlotsKeepTheirPositions) {
    // [SERVER64] carries no assertion; loading only has to get past it.
    writeConfig("[GENERAL]\nlogin_username=u@acc\nlogin_password_crypt=" +
                scrambled(QStringLiteral("pw")).toLatin1() +
                "\n[SERVER5]\nname=Five\nservername=five.example.net\npassword=" +
                scrambled(QStringLiteral("s5")).toLatin1() +
                "\ntls_cipher=\nversion=2\n"
                "[SERVER6]\nservername=no name, so free\n[SERVER64]\nname=beyond the list\n");
    load();
    const tServer& s5 = servers[5];
    EXPECT_EQ(s5.name, QStringLiteral("Five"));
    EXPECT_EQ(s5.servername, QStringLiteral("five.example.net"));
    EXPECT_EQ(s5.password, QStringLiteral("s5"));
    EXPECT_EQ(s5.version, QStringLiteral("2"));
    // The missing webport and the empty tls_cipher both take the defaults.
    EXPECT_EQ(s5.webport, QStringLiteral("10443"));
    EXPECT_EQ(s5.tls_cipher, QStringLiteral("DEFAULT:@SECLEVEL=0"));
    // A slot without a name counts as free, and its servername is dropped as well.
    EXPECT_TRUE(servers[6].IsFree());
    EXPECT_TRUE(servers[6].servername.isEmpty());
    // Slot 0 had no servername: it is the default server with the account.
    EXPECT_EQ(servers[0].name, QStringLiteral("Velnor"));
    EXPECT_EQ(servers[0].username, QStringLiteral("u@acc"));
    EXPECT_EQ(servers[0].password, QStringLiteral("pw"));
}

TEST_F(ConfigTest, SaveWritesTheWKeysAndServersAndKeepsTheRest) {
    // The plain proxy_password, unknown keys, a custom key in SERVER3 and the [Extra] section are
    // all set up here; everything the program does not own must survive.
    writeConfig("; comment stays\n[GENERAL]\nunknown_key=stays\nApplicationName=Acme\nproxy_password=old\n"
                "\n[SERVER3]\nname=Three\nservername=three\ncustom=stays too\n[Extra]\na=b\n");
    load();
    g.proxy_password = QStringLiteral("new secret");
    g.lastSelectedServer = QStringLiteral("Five");
    g.ApplicationName = QStringLiteral("Changed"); // not a W key
    g.ApplDebug = true;                            // not a W key
    // Clearing slot 3 must remove its known keys on save but leave 'custom'.
    servers[3] = tServer::Cleared();
    servers[5].name = QStringLiteral("Five");
    servers[5].servername = QStringLiteral("five");
    servers[5].certificate = QStringLiteral("-----BEGIN CERTIFICATE-----\nAbc\n-----END CERTIFICATE-----\n");
    // QStringLiteral builds UTF-16, so \xE4 here is the character ä.
    servers[5].password = QStringLiteral("p\xE4ss");
    ASSERT_TRUE(SaveConfiguration(g, servers, file));

    const QByteArray text = readConfig();
    // The start of the file keeps its bytes even though ApplicationName changed in g.
    EXPECT_TRUE(text.startsWith("; comment stays\n[GENERAL]\nunknown_key=stays\nApplicationName=Acme\n"));
    EXPECT_TRUE(text.contains("[Extra]\na=b\n"));
    EXPECT_FALSE(text.contains("ApplDebug"));
    // Passwords and certificates are stored scrambled, so neither appears in clear.
    EXPECT_FALSE(text.contains("new secret"));
    EXPECT_FALSE(text.contains("BEGIN"));
    EXPECT_EQ(QFileInfo(file).permissions(), QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                                 QFileDevice::ReadUser | QFileDevice::WriteUser);

    const TIniFile ini = configIni();
    EXPECT_FALSE(ini.ValueExists(QStringLiteral("GENERAL"), QStringLiteral("proxy_password")));
    EXPECT_EQ(ini.Keys(QStringLiteral("SERVER3")), QStringList{QStringLiteral("custom")});
    // A slot is written in this fixed key order, with the certificates under Cert and CA.
    EXPECT_EQ(ini.Keys(QStringLiteral("SERVER5")),
              (QStringList{QStringLiteral("name"), QStringLiteral("servername"), QStringLiteral("username"),
                           QStringLiteral("password"), QStringLiteral("serverfile"),
                           QStringLiteral("checkip"), QStringLiteral("webport"), QStringLiteral("version"),
                           QStringLiteral("Cert"), QStringLiteral("CA"), QStringLiteral("tls_cipher")}));
    const QStringList general = ini.Keys(QStringLiteral("GENERAL"));
    // New GENERAL keys follow a fixed order, checked here by two pairs.
    EXPECT_LT(general.indexOf(QStringLiteral("OverrideIEProxy")),
              general.indexOf(QStringLiteral("proxy_name")));
    EXPECT_LT(general.indexOf(QStringLiteral("VCOM2_present")),
              general.indexOf(QStringLiteral("L2ovl3_Log_enable")));

    // Fresh objects show what the file holds: changed W keys come back, other changes do not.
    tGlobal back;
    back.ApplicationDataPath = dir_.path();
    tServerList backServers;
    LoadConfiguration(back, backServers, file);
    EXPECT_EQ(back.proxy_password, QStringLiteral("new secret"));
    EXPECT_EQ(back.lastSelectedServer, QStringLiteral("Five"));
    EXPECT_EQ(back.ApplicationName, QStringLiteral("Acme"));
    EXPECT_FALSE(back.ApplDebug);
    EXPECT_TRUE(backServers[3].IsFree());
    EXPECT_EQ(backServers[5].certificate, servers[5].certificate);
    EXPECT_EQ(backServers[5].password, QStringLiteral("p\xE4ss"));
}

// A file from a legacy code page: saving changes only the lines of the values
// that changed; every other line keeps its bytes, and a server name in Latin-1
// reads as its characters.
TEST_F(ConfigTest, LinesInALegacyCodePageKeepTheirBytesOnSave) {
    // Latin-1 bytes in a comment, a header, key names and values, plus a UTF-8 pair cut short at
    // the end; every line but proxy_name must be saved unchanged.
    const QList<QByteArray> untouched = {
        "; Konfiguration f\xFCr B\xFCro M\xFCnchen",
        "[GENERAL]",
        "Stra\xDF\x65=Hauptstra\xDF\x65 1",
        "proxy_name=old",
        "[SERVER1]",
        "name=B\xFCro",
        "servername=b\xFCro.example.net",
        "; \xA9 2019",
        "[Geb\xE4ude]",
        "T\xFCr=\xB5 \xE2\x82",
    };
    QByteArray text;
    for (const QByteArray& line : untouched)
        text += line + "\r\n";
    writeConfig(text);
    load();
    // Server names read from Latin-1 bytes become their characters, ü from \xFC.
    EXPECT_EQ(servers[1].name, QStringLiteral("B\u00FCro"));
    EXPECT_EQ(servers[1].servername, QStringLiteral("b\u00FCro.example.net"));
    g.proxy_name = QStringLiteral("new");
    ASSERT_TRUE(SaveConfiguration(g, servers, file));

    const QByteArray saved = readConfig();
    EXPECT_TRUE(saved.contains("proxy_name=new\r\n"));
    // Each kept line must be found at or after the previous one, so their order stays too;
    // std::max keeps a failed search (-1) from moving the start back.
    qsizetype from = 0;
    for (const QByteArray& line : untouched) {
        if (line.startsWith("proxy_name="))
            continue;
        const qsizetype at = saved.indexOf(line + "\r\n", from);
        EXPECT_GE(at, from) << line.toHex().constData();
        from = std::max(from, at);
    }
}

// Every scrambled value (the two password pairs, a server's password and its
// certificates) keeps characters beyond Latin-1 through a save and a load.
TEST_F(ConfigTest, ScrambledValuesBeyondLatin1SurviveASave) {
    // Characters above Latin-1 need the marked UTF-8 scramble form, while ca_cert stays in Latin-1
    // to cover the three-digit form in the same save.
    g.login_password = QStringLiteral("ok\u20AC");                             // euro sign
    g.proxy_password = QStringLiteral("\u041F\u0430\u0440\u043E\u043B\u044C"); // Cyrillic
    servers[2].name = QStringLiteral("Two");
    servers[2].servername = QStringLiteral("two");
    servers[2].password = QStringLiteral("\u5BC6\u7801");                    // CJK
    servers[2].certificate = QStringLiteral("-----BEGIN \U0001F511-----\n"); // emoji
    servers[2].ca_cert = QStringLiteral("\u00E9\u00FF~");                    // Latin-1
    ASSERT_TRUE(SaveConfiguration(g, servers, file));
    tGlobal back;
    back.ApplicationDataPath = dir_.path();
    tServerList backServers;
    LoadConfiguration(back, backServers, file);
    EXPECT_EQ(back.login_password, g.login_password);
    EXPECT_EQ(back.proxy_password, g.proxy_password);
    EXPECT_EQ(backServers[2].password, servers[2].password);
    EXPECT_EQ(backServers[2].certificate, servers[2].certificate);
    EXPECT_EQ(backServers[2].ca_cert, servers[2].ca_cert);
}

TEST_F(ConfigTest, AnUnreadableFileIsNotOverwritten) {
    QDir().mkpath(file); // a folder where the file should be
    // Loading fails, yet slot 0 still holds the built-in server.
    EXPECT_FALSE(LoadConfiguration(g, servers, file));
    EXPECT_EQ(servers[0].name, QStringLiteral("Velnor"));
    // Saving after the failed load is refused, and the folder is left as it was.
    EXPECT_FALSE(SaveConfiguration(g, servers, file));
    EXPECT_TRUE(QFileInfo(file).isDir());
}

// A load that fails is reported, and the defaults that stand in for the unread
// values are never saved, also when the file can be read again by then.
TEST_F(ConfigTest, AFailedLoadIsReportedAndNeverSavedOverTheFile) {
    // A readable file that the refused save must leave exactly as written.
    const QByteArray good =
        "[GENERAL]\nproxy_name=kept\nlogin_password_crypt=" + scrambled(QStringLiteral("secret")).toLatin1() +
        "\n";
    const struct {
        const char* cause;
        std::function<void()> makeUnreadable;
        const char* reason;
    } cases[] = {
        {"a folder", [&] { QDir().mkpath(file); }, "folder"},
        {"over 16 MiB",
         [&] {
             QFile f(file);
             ASSERT_TRUE(f.open(QIODevice::WriteOnly));
             // One byte past 16 MiB is enough for the file to be refused.
             ASSERT_TRUE(f.resize(16 * 1024 * 1024 + 1));
         },
         "16 MiB"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.cause);
        c.makeUnreadable();
        // g is reset per case, so the failure recorded by the previous case cannot make this one
        // pass.
        g = tGlobal();
        g.ApplicationDataPath = dir_.path();
        EXPECT_FALSE(LoadConfiguration(g, servers, file));
        // The message must name both the file and the cause.
        EXPECT_TRUE(g.ConfigurationLoadError.contains(file)) << g.ConfigurationLoadError.toStdString();
        EXPECT_TRUE(g.ConfigurationLoadError.contains(QLatin1String(c.reason)))
            << g.ConfigurationLoadError.toStdString();

        // The file is readable again before the program saves.
        if (QFileInfo(file).isDir()) {
            ASSERT_TRUE(QDir(file).removeRecursively());
        }
        writeConfig(good);
        // The refusal comes from the failure recorded in g, not from the file's state: the file is
        // readable now and its bytes must stay as written.
        EXPECT_FALSE(SaveConfiguration(g, servers, file));
        EXPECT_EQ(readConfig(), good);
        // Removed so the next case starts without a file.
        ASSERT_TRUE(QFile::remove(file));
    }
}

} // namespace
