// The settings dialog's logic: the server list edits with their messages, the
// import of OpenVPN files with the renaming rules and the launcher's verdict,
// the virtual COM choices and the values written on "OK".

#include "client/settings/settings_core.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <utility>
#include <vector>

using namespace settings;

namespace {

// Check address handed to every CheckFields, Add and Save call; entries built by entry() leave
// checkip empty, so Add has to copy this value in.
const QString kCheckIP = QStringLiteral("192.0.2.77");

// Fixture that records every message the editor reports, in order, and loads a table of cleared
// entries before each test.
struct Editor : ::testing::Test {
    std::vector<std::pair<TMessageKind, QString>> shown;
    // The editor reports through this callback only; kind and text are kept so tests can check
    // both.
    TServerListEditor ed{[this](TMessageKind k, const QString& t) { shown.emplace_back(k, t); }};

    // Every slot starts cleared, so the first Add lands in slot 0 and the next in slot 1.
    void SetUp() override {
        tServerList list;
        for (auto& s : list)
            s = tServer::Cleared();
        ed.Load(list);
    }
    // Builds an edit that passes every CheckFields rule: name, server, matching passwords, server
    // file and version are all set.
    static TServerEdit entry(const QString& name, const QString& server = QStringLiteral("vpn.example.net")) {
        TServerEdit e;
        e.name = name;
        e.servername = server;
        e.password = e.repeatPassword = QStringLiteral("pw");
        e.serverfile = QStringLiteral("a.ovpn");
        e.version = QStringLiteral("2");
        return e;
    }
    // An empty QString when nothing was shown, so an accepted case can compare against an empty
    // expected message.
    QString lastMessage() const { return shown.empty() ? QString() : shown.back().second; }
};

// WriteOnly truncates, so a second call replaces the earlier content instead of appending to it.
void writeFile(const QString& path, const QByteArray& content) {
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(content);
}

// A missing or unreadable file reads as an empty array, so content checks fail by comparison
// instead of stopping the test.
QByteArray readFile(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

} // namespace

// Each case runs on a copy of its edit, because CheckFields may change the repeat field it is
// given.
TEST_F(Editor, CheckFieldsRulesInOrder) {
    struct Case {
        TServerEdit e;
        QString message; // empty: accepted
        bool repeatEmptied;
    };
    TServerEdit differ = entry(QStringLiteral("A"));
    differ.repeatPassword = QStringLiteral("other");
    differ.servername.clear(); // the password rule comes first
    // Both the name and the server are empty here, yet the server message is expected, so the
    // server rule is checked before the name rule.
    TServerEdit noServer = entry(QStringLiteral(""), QString());
    TServerEdit noName = entry(QString());
    const std::vector<Case> cases = {
        {differ, QLatin1String(kMsgPasswordsDiffer), true},
        {noServer, QStringLiteral("You must specifiy a server name."), false},
        {noName, QStringLiteral("You must specifiy a name for the list entry."), false},
        {entry(QStringLiteral("A")), QString(), false},
    };
    for (const Case& c : cases) {
        shown.clear();
        TServerEdit e = c.e;
        // CheckFields returns true exactly when no message is expected; on a mismatch the expected
        // text is printed.
        EXPECT_EQ(ed.CheckFields(e, kCheckIP), c.message.isEmpty()) << c.message.toStdString();
        EXPECT_EQ(lastMessage(), c.message);
        // Any rejection is shown as an error, never as a plain note.
        if (!shown.empty()) {
            EXPECT_EQ(shown.back().first, TMessageKind::Error);
        }
        // Only the password mismatch empties the repeat field; the first password is never
        // altered.
        EXPECT_EQ(e.repeatPassword.isEmpty(), c.repeatEmptied);
        EXPECT_EQ(e.password, c.e.password);
    }
    // Pins the exact text of the constant, including the CR LF pair between its two sentences.
    EXPECT_EQ(
        QString::fromLatin1(kMsgPasswordsDiffer),
        QStringLiteral("The repeated password is not identical to the first password.\r\nPlease try again!"));
}

// Add copies the edit into the first free slot and fills checkip from its argument, without
// showing any message.
TEST_F(Editor, AddFillsCheckIpAndTheFirstFreeSlot) {
    TServerEdit a = entry(QStringLiteral("Plant North"));
    a.webport = QStringLiteral("10443");
    ASSERT_TRUE(ed.Add(a, kCheckIP));
    const tServer& s = ed.Working()[0];
    EXPECT_EQ(s.name, QStringLiteral("Plant North"));
    EXPECT_EQ(s.checkip, kCheckIP);
    EXPECT_EQ(s.serverfile, QStringLiteral("a.ovpn"));
    EXPECT_EQ(s.version, QStringLiteral("2"));
    EXPECT_EQ(s.password, QStringLiteral("pw"));
    // A web port typed into the edit is not carried into the stored entry.
    EXPECT_TRUE(s.webport.isEmpty());
    EXPECT_TRUE(shown.empty());
}

// Name uniqueness is an exact, case-sensitive compare: "Plant" twice is refused, "PLANT" after
// "Plant" is accepted into slot 1.
TEST_F(Editor, AddUniqueNamesCaseSensitive) {
    TServerEdit a = entry(QStringLiteral("Plant"));
    ASSERT_TRUE(ed.Add(a, kCheckIP));
    TServerEdit same = entry(QStringLiteral("Plant"));
    EXPECT_FALSE(ed.Add(same, kCheckIP));
    EXPECT_EQ(lastMessage(), QStringLiteral("The name of the list entry must be unique!"));
    TServerEdit otherCase = entry(QStringLiteral("PLANT"));
    EXPECT_TRUE(ed.Add(otherCase, kCheckIP));
    EXPECT_EQ(ed.UsedSlots(), (std::vector<int>{0, 1}));
}

// Fills all kServerSlots slots with "S0", "S1" and so on; the next Add is refused with
// kMsgTableFull and the count stays at kServerSlots.
TEST_F(Editor, AddToAFullTableSaysSo) {
    for (int i = 0; i < kServerSlots; ++i) {
        TServerEdit e = entry(QStringLiteral("S%1").arg(i));
        ASSERT_TRUE(ed.Add(e, kCheckIP));
    }
    TServerEdit extra = entry(QStringLiteral("one too many"));
    EXPECT_FALSE(ed.Add(extra, kCheckIP));
    EXPECT_EQ(lastMessage(), QLatin1String(kMsgTableFull));
    EXPECT_EQ(ed.UsedSlots().size(), static_cast<size_t>(kServerSlots));
}

TEST_F(Editor, SaveAndDeleteNeedASelectionAndEditByName) {
    TServerEdit a = entry(QStringLiteral("A")), b = entry(QStringLiteral("B"));
    ASSERT_TRUE(ed.Add(a, kCheckIP));
    ASSERT_TRUE(ed.Add(b, kCheckIP));

    TServerEdit renamed = entry(QStringLiteral("A"), QStringLiteral("other.example.net"));
    // An empty selection name means nothing is selected; Save and Delete both refuse with the same
    // message.
    EXPECT_FALSE(ed.Save(renamed, QString(), kCheckIP));
    EXPECT_EQ(lastMessage(), QStringLiteral("You must first select a server from the list!"));
    shown.clear();
    EXPECT_FALSE(ed.Delete(QString()));
    EXPECT_EQ(lastMessage(), QStringLiteral("You must first select a server from the list!"));

    // "Save" may rename an entry to the name of another one.
    ASSERT_TRUE(ed.Save(renamed, QStringLiteral("B"), kCheckIP));
    // Save finds its target by the selected name "B" (slot 1) and overwrites it, even though "A"
    // is already the name of slot 0.
    EXPECT_EQ(ed.Working()[1].name, QStringLiteral("A"));
    EXPECT_EQ(ed.Working()[1].servername, QStringLiteral("other.example.net"));

    // "Delete" empties the first entry of that name, certificates included.
    tServerList withCert = ed.Working();
    withCert[0].certificate = QStringLiteral("CERT");
    ed.Load(withCert);
    ASSERT_TRUE(ed.Delete(QStringLiteral("A")));
    EXPECT_TRUE(ed.Working()[0].IsFree());
    EXPECT_TRUE(ed.Working()[0].certificate.isEmpty());
    // UsedSlots lists the occupied indices in ascending order, so after the delete only slot 1
    // remains.
    EXPECT_EQ(ed.UsedSlots(), std::vector<int>{1});
}

// ValuesFromGlobal maps "auto" onto the "no proxy" choice, so WriteValues later stores "none".
TEST(SettingsValues, AutoProxyShowsAndWritesNone) {
    tGlobal g;
    g.use_proxy = QStringLiteral("auto");
    TSettingsValues v = ValuesFromGlobal(g);
    EXPECT_TRUE(v.noProxy);
    EXPECT_FALSE(v.staticProxy);
    tServerList servers;
    tServerList working;
    // The working table is copied into the servers table as a whole: slot 3 arrives with its name
    // even though no Add was involved.
    working[3].name = QStringLiteral("X");
    v.port = -1;
    v.usePort = v.detectPort = false;
    // A preset port choice shows that WriteValues keeps the stored choice when neither port radio
    // is set.
    g.port_choice = 1;
    WriteValues(v, working, g, servers);
    EXPECT_EQ(g.use_proxy, QStringLiteral("none"));
    EXPECT_EQ(g.port, -1);
    EXPECT_EQ(g.port_choice, 1); // neither radio checked: unchanged
    EXPECT_EQ(servers[3].name, QStringLiteral("X"));
}

// The first three calls differ at most in the present flag; only a difference in com, port or
// inactive counts as a change.
TEST(SettingsValues, VcomChangeDetection) {
    const tVCOMSet a{QStringLiteral("COM3"), QStringLiteral("7001"), false, true};
    tVCOMSet b = a;
    EXPECT_FALSE(VcomSettingsChanged(a, a, b, a));
    b.present = false; // not one of the remembered settings
    EXPECT_FALSE(VcomSettingsChanged(a, a, b, a));
    for (int field = 0; field < 3; ++field) {
        tVCOMSet c = a;
        if (field == 0)
            c.com = QStringLiteral("COM4");
        if (field == 1)
            c.port = QStringLiteral("7005");
        if (field == 2)
            c.inactive = true;
        EXPECT_TRUE(VcomSettingsChanged(a, a, a, c)) << field;
    }
}

// Offers COM1 to COM255, 255 names, minus the ports that already exist. The configured COM7 stays,
// so only COM8 drops out and 254 remain.
TEST(ComPorts, ExistingPortsLeftOutExceptTheConfiguredOne) {
    const auto exists = [](int n) { return n == 7 || n == 8; };
    const QStringList l = ComPortChoices(QStringLiteral("COM7"), exists);
    EXPECT_EQ(l.size(), 254);
    EXPECT_TRUE(l.contains(QStringLiteral("COM7")));
    EXPECT_FALSE(l.contains(QStringLiteral("COM8")));
    EXPECT_EQ(l.first(), QStringLiteral("COM1"));
    EXPECT_EQ(l.last(), QStringLiteral("COM255"));
    // COM0 is not in the range, so both COM7 and COM8 are dropped: 255 - 2 = 253.
    EXPECT_EQ(ComPortChoices(QStringLiteral("COM0"), exists).size(), 253);
}

// An empty or missing folder returns the earlier list unchanged. A folder that holds only
// subfolders clears it, and files are listed by bare name.
TEST(ListFileDir, FilesOnlyAndEmptyFolderKeepsTheList) {
    QTemporaryDir dir;
    const QStringList before{QStringLiteral("old.ovpn")};
    EXPECT_EQ(ListFileDir(dir.path(), before), before);
    EXPECT_EQ(ListFileDir(dir.path() + QStringLiteral("/missing"), before), before);
    ASSERT_TRUE(QDir(dir.path()).mkdir(QStringLiteral("sub")));
    EXPECT_TRUE(ListFileDir(dir.path(), before).isEmpty()); // only a folder: cleared
    writeFile(dir.path() + QStringLiteral("/a.ovpn"), "x");
    EXPECT_EQ(ListFileDir(dir.path(), before), QStringList{QStringLiteral("a.ovpn")});
}

// Each test gets fresh folders: src holds the file the user picked, cfg is the configuration
// folder it is imported into.
struct Import : ::testing::Test {
    QTemporaryDir src, cfg;
    QString chosen;
    void SetUp() override {
        chosen = src.path() + QStringLiteral("/plant.ovpn");
        writeFile(chosen, "client\ndev tun\nremote vpn.example.net 1194\n");
    }
    QString inCfg(const QString& n) const { return cfg.path() + QLatin1Char('/') + n; }
};

// The four calls share one cfg folder, so each step sees the files that the steps before it left
// behind.
TEST_F(Import, RenamingRules) {
    // Free name: copied as it is.
    TImportResult r = ImportServerFile(chosen, QString(), cfg.path());
    EXPECT_TRUE(r.copied);
    EXPECT_EQ(r.target, QStringLiteral("plant.ovpn"));
    EXPECT_TRUE(r.message.isEmpty());
    EXPECT_TRUE(r.refusedWhy.isEmpty()) << r.refusedWhy.toStdString();

    // Taken, no name: nothing copied.
    writeFile(inCfg(QStringLiteral("plant.ovpn")), "mine");
    r = ImportServerFile(chosen, QString(), cfg.path());
    EXPECT_FALSE(r.copied);
    EXPECT_TRUE(r.message.startsWith(QStringLiteral("The file already exists! The system will rename")));
    EXPECT_EQ(readFile(inCfg(QStringLiteral("plant.ovpn"))), QByteArray("mine"));

    // Taken, name "Plant North": copied as Plant_North.ovpn.
    r = ImportServerFile(chosen, QStringLiteral("Plant North"), cfg.path());
    EXPECT_TRUE(r.copied);
    EXPECT_EQ(r.target, QStringLiteral("Plant_North.ovpn"));
    EXPECT_EQ(r.message,
              QStringLiteral("The file already exists. The new filename was renamed to the servername "
                             "you edited.\r\nThe new filename is : Plant_North.ovpn"));
    EXPECT_EQ(readFile(inCfg(QStringLiteral("Plant_North.ovpn"))), readFile(chosen));

    // Both taken: nothing copied, nothing overwritten.
    writeFile(inCfg(QStringLiteral("Plant_North.ovpn")), "mine too");
    r = ImportServerFile(chosen, QStringLiteral("Plant North"), cfg.path());
    EXPECT_FALSE(r.copied);
    EXPECT_TRUE(r.message.startsWith(QStringLiteral("The file already exists! The system tried to rename")));
    EXPECT_EQ(readFile(inCfg(QStringLiteral("Plant_North.ovpn"))), QByteArray("mine too"));
    // When nothing is copied, target still reports the chosen file's own name.
    EXPECT_EQ(r.target, QStringLiteral("plant.ovpn"));
}

// A directive the launcher refuses does not stop the copy. refusedWhy names the directive in
// quotes and its line number, and ImportRefusedText adds the target file name.
TEST_F(Import, FileTheLauncherRefusesIsCopiedAndNamed) {
    writeFile(chosen, "client\ndev tun\nup /tmp/evil.sh\n");
    const TImportResult r = ImportServerFile(chosen, QString(), cfg.path());
    EXPECT_TRUE(r.copied);
    EXPECT_TRUE(r.refusedWhy.contains(QStringLiteral("'up'"))) << r.refusedWhy.toStdString();
    EXPECT_TRUE(r.refusedWhy.contains(QStringLiteral("line 3")));
    EXPECT_TRUE(ImportRefusedText(r.target, r.refusedWhy).contains(QStringLiteral("plant.ovpn")));
}
