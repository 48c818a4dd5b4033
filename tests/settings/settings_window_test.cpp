// The real "Settings" dialog offscreen: the server list edits through its
// buttons, import with the launcher's verdict, the virtual COM combos, and
// "OK" / "CANCEL" against the global settings.

#include "client/settings/gui/U_settings.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTemporaryDir>
#include <QTreeWidget>
#include <gtest/gtest.h>
#include <utility>
#include <vector>

namespace {

// Fixture that keeps the global settings and server table the dialog edits, and counts messages
// and saves. Each test uses a fresh temporary data folder.
struct Window : ::testing::Test {
    QTemporaryDir data;
    tGlobal g;
    tServerList servers;
    std::vector<std::pair<settings::TMessageKind, QString>> shown;
    // Number of times the dialog called its saver; the saver counts and reports success.
    int saves = 0;
    // Path the file chooser returns. It stays empty unless a test sets it before clicking Import.
    QString chosenFile;
    std::unique_ptr<TForm_settings> f;

    void SetUp() override {
        g.ApplicationDataPath = data.path();
        g.config_path = data.path() + QStringLiteral("/ovpn/config");
        g.vpnServerCheckIP = QStringLiteral("192.0.2.9");
        g.use_proxy = QStringLiteral("auto");
        g.version = QStringLiteral("2");
        // COM7 is active for port 1, while COM9 is marked inactive for port 2, which
        // ShowFillsTheControls sees as a checked box.
        g.VCOM1 = {QStringLiteral("COM7"), QStringLiteral("7001"), false, true};
        g.VCOM2 = {QStringLiteral("COM9"), QStringLiteral("7002"), true, true};
        ASSERT_TRUE(QDir().mkpath(g.config_path));
        ASSERT_TRUE(QDir().mkpath(data.path() + QStringLiteral("/vcom")));
        // Links named COM7 and COM8 make those ports count as existing; ShowFillsTheControls shows
        // which combo lists each of them.
        for (const char* port : {"COM7", "COM8"})
            ASSERT_TRUE(QFile::link(QStringLiteral("/dev/null"),
                                    data.path() + QStringLiteral("/vcom/") + QLatin1String(port)));
        // The only file in the configuration folder, so the server file combo starts with one
        // item.
        write(g.config_path + QStringLiteral("/a.ovpn"), "client\n");
        for (auto& s : servers)
            s = tServer::Cleared();
        servers[0].name = QStringLiteral("Plant");
        servers[0].servername = QStringLiteral("plant.example.net");
        servers[0].checkip = QStringLiteral("10.0.0.1");
        servers[0].password = QStringLiteral("pw");
        servers[0].serverfile = QStringLiteral("a.ovpn");
        // Differs from the global version "2", so tests can tell which source the method combo
        // shows.
        servers[0].version = QStringLiteral("1");
        servers[0].certificate = QStringLiteral("CERT");
        f = std::make_unique<TForm_settings>(
            g, servers, [this](settings::TMessageKind k, const QString& t) { shown.emplace_back(k, t); });
        f->SetSaver([this] { return ++saves > 0; });
        f->SetFileChooser([this](QWidget*) { return chosenFile; });
        // FormShow fills the controls from g and servers; tests later call it again to reload
        // after a cancel.
        f->FormShow();
        f->show();
    }
    static void write(const QString& path, const QByteArray& content) {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(content);
    }
    // Finds a child widget by object name and type; a missing one is reported with its name.
    template <typename W> W* w(const char* name) {
        auto* x = f->findChild<W*>(QLatin1String(name));
        EXPECT_NE(x, nullptr) << name;
        return x;
    }
    void click(const char* name) { w<QPushButton>(name)->click(); }
    void type(const char* name, const QString& text) { w<QLineEdit>(name)->setText(text); }
    QTreeWidget* list() { return w<QTreeWidget>("LVServer"); }
    // setCurrentItem does not emit a click signal, so the row handler is called directly after
    // selecting the item.
    void clickRow(int row) {
        QTreeWidgetItem* item = list()->topLevelItem(row);
        ASSERT_NE(item, nullptr);
        list()->setCurrentItem(item);
        f->LVServerClick(item);
    }
    QString last() const { return shown.empty() ? QString() : shown.back().second; }
};

// Save and Delete stay disabled until a row is clicked. "auto" shows as No proxy, and each COM
// combo keeps its own configured port while leaving out the other existing ones.
TEST_F(Window, ShowFillsTheControls) {
    EXPECT_FALSE(w<QPushButton>("BtnSave")->isEnabled());
    EXPECT_FALSE(w<QPushButton>("BtnDelete")->isEnabled());
    EXPECT_TRUE(w<QRadioButton>("RbNoProxy")->isChecked());
    EXPECT_EQ(w<QComboBox>("CbxMethod")->currentText(), QStringLiteral("2"));
    EXPECT_EQ(list()->topLevelItemCount(), 1);
    EXPECT_EQ(w<QComboBox>("CbxServerfile")->count(), 1);
    // COM7 exists but is configured for port 1; COM8 exists and is left out.
    auto* com1 = w<QComboBox>("CbxCOM1");
    auto* com2 = w<QComboBox>("CbxCOM2");
    EXPECT_EQ(com1->currentText(), QStringLiteral("COM7"));
    EXPECT_EQ(com1->findText(QStringLiteral("COM8")), -1);
    EXPECT_EQ(com2->findText(QStringLiteral("COM7")), -1);
    EXPECT_EQ(com2->currentText(), QStringLiteral("COM9"));
    EXPECT_TRUE(w<QCheckBox>("CbCOM2Inactive")->isChecked());
}

// The row click fills the fields, with the repeat password taken from the stored password. The
// edits below only change the dialog's working list.
TEST_F(Window, RowClickAddSaveDelete) {
    clickRow(0);
    EXPECT_EQ(w<QLineEdit>("EdName")->text(), QStringLiteral("Plant"));
    EXPECT_EQ(w<QLineEdit>("EdRepeatPassword")->text(), QStringLiteral("pw"));
    EXPECT_EQ(w<QComboBox>("CbxMethod")->currentText(), QStringLiteral("1"));
    EXPECT_EQ(w<QComboBox>("CbxServerfile")->currentText(), QStringLiteral("a.ovpn"));
    EXPECT_TRUE(w<QPushButton>("BtnSave")->isEnabled());

    // Add with a different repeat: error, repeat emptied, nothing added.
    type("EdName", QStringLiteral("Plant 2"));
    type("EdRepeatPassword", QStringLiteral("nope"));
    click("BtnAdd");
    EXPECT_TRUE(last().startsWith(QStringLiteral("The repeated password is not identical")));
    EXPECT_TRUE(w<QLineEdit>("EdRepeatPassword")->text().isEmpty());
    EXPECT_EQ(list()->topLevelItemCount(), 1);

    // Add with an empty check address takes the global one.
    type("EdRepeatPassword", QStringLiteral("pw"));
    type("EdCheckIP", QString());
    click("BtnAdd");
    ASSERT_EQ(list()->topLevelItemCount(), 2);
    // Column 2 shows the check address, column 1 the server and column 0 the name.
    EXPECT_EQ(list()->topLevelItem(1)->text(2), QStringLiteral("192.0.2.9"));

    // Save renames the selected row.
    clickRow(1);
    type("EdServer", QStringLiteral("north.example.net"));
    click("BtnSave");
    EXPECT_EQ(list()->topLevelItem(1)->text(1), QStringLiteral("north.example.net"));
    // After Save, the Save button is disabled again until another row is clicked.
    EXPECT_FALSE(w<QPushButton>("BtnSave")->isEnabled());

    clickRow(0);
    click("BtnDelete");
    ASSERT_EQ(list()->topLevelItemCount(), 1);
    EXPECT_EQ(list()->topLevelItem(0)->text(0), QStringLiteral("Plant 2"));
    // Nothing reached the global table before "OK".
    EXPECT_EQ(servers[0].name, QStringLiteral("Plant"));
    EXPECT_EQ(saves, 0);
}

// The chosen file has the same name as the existing a.ovpn, so the import renames it after EdName.
// The refused directive then brings a second message.
TEST_F(Window, ImportRenamesAndNamesARefusedDirective) {
    QTemporaryDir src;
    chosenFile = src.path() + QStringLiteral("/a.ovpn");
    write(chosenFile, "client\nscript-security 2\n");
    type("EdName", QStringLiteral("Plant North"));
    click("BtnImport");
    ASSERT_EQ(shown.size(), 2u);
    EXPECT_TRUE(shown[0].second.endsWith(QStringLiteral("The new filename is : Plant_North.ovpn")));
    EXPECT_TRUE(shown[1].second.contains(QStringLiteral("'script-security'"))) << last().toStdString();
    EXPECT_EQ(w<QComboBox>("CbxServerfile")->currentText(), QStringLiteral("Plant_North.ovpn"));
    EXPECT_TRUE(QFile::exists(g.config_path + QStringLiteral("/Plant_North.ovpn")));
}

// Cancel must leave g and servers as they were. A second FormShow reloads them, which brings the
// deleted row back before the OK path is tried.
TEST_F(Window, OkWritesAndSavesCancelLeavesAll) {
    clickRow(0);
    click("BtnDelete");
    w<QCheckBox>("CbL2ovl3Log")->setChecked(true);
    w<QComboBox>("CbxCOM1")->setCurrentText(QStringLiteral("COM3"));
    click("BtnCancel");
    EXPECT_EQ(f->result(), QDialog::Rejected);
    EXPECT_EQ(servers[0].name, QStringLiteral("Plant"));
    EXPECT_FALSE(g.L2ovl3_Log_enable);
    EXPECT_EQ(g.VCOM1.com, QStringLiteral("COM7"));

    // The next show starts from the global settings again.
    f->FormShow();
    EXPECT_EQ(list()->topLevelItemCount(), 1);
    w<QRadioButton>("RbStaticProxy")->setChecked(true);
    w<QRadioButton>("RbDetectPort")->setChecked(true);
    w<QCheckBox>("CbL2ovl3Log")->setChecked(true);
    w<QComboBox>("CbxCOM1")->setCurrentText(QStringLiteral("COM3"));
    clickRow(0);
    click("BtnDelete");
    click("BtnOK");
    EXPECT_EQ(f->result(), QDialog::Accepted);
    EXPECT_EQ(saves, 1);
    EXPECT_TRUE(servers[0].IsFree());
    EXPECT_EQ(g.use_proxy, QStringLiteral("static"));
    // Choosing the "detect port" radio is stored as port choice 1.
    EXPECT_EQ(g.port_choice, 1);
    EXPECT_TRUE(g.L2ovl3_Log_enable);
    EXPECT_EQ(g.VCOM1.com, QStringLiteral("COM3"));
    EXPECT_EQ(g.version, QStringLiteral("1")); // the method combo followed the clicked row
}

// OK on an untouched dialog still writes the values: "auto" comes back as "none" and the port
// choice stays 0.
TEST_F(Window, AutoProxyIsWrittenBackAsNone) {
    click("BtnOK");
    EXPECT_EQ(g.use_proxy, QStringLiteral("none"));
    EXPECT_EQ(g.port_choice, 0);
}

} // namespace

int main(int argc, char** argv) {
    // Set before QApplication is built, so the dialog runs without a display.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
