// The wizard window over simulated routers (offscreen): what a row shows of
// a device's text, the button that Return presses at each point of the flow,
// Escape as CANCEL.

#include "client/config/U_parameter.h"
#include "client/config/U_wait.h"
#include "client/devconfig/U_Communication.h"
#include "client/devconfig/gui/TForm_Config_Unit.h"
#include "client/devconfig/gui/TFrm_Communication.h"
#include "tests/devconfig/router_lab.h"

#include <QFile>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTreeWidget>
#include <gtest/gtest.h>

namespace {
// Test double for the window's host interface; it keeps error texts for inspection and ignores
// every other call.
class THost : public IConfigUnitHost {
public:
    void ErrorMessages(const QString& text) override { errors << text; }
    void WarningMessages(const QString&) override {}
    void SaveConfiguration() override {}
    void RunPageScript(const QString&) override {}
    void OpenDataFolder() override {}
    void Log(const QString&) override {}
    QStringList errors;
};
} // namespace

TEST(ConfigUnitWindow, RowsShowDeviceTextEscapedAndReturnFollowsTheFlow) {
    if (gLab == nullptr)
        GTEST_SKIP() << gSkip.toStdString();
    // A device name with an escape sequence, a quote and a non-ASCII byte, used to check that the
    // list row shows it escaped.
    QJsonObject odd = Router("KX300", QString::fromLatin1("Ev\x1b[2Jil\"\xff"), "777", "192.168.0.77");
    gLab->SetRouters({Router("KX300", "Pump", "123", "192.168.0.10"), odd});
    QTemporaryDir dir;
    {
        // A configuration file named type.serial.name.klb after the first router, so the data
        // folder holds a file that matches it.
        QFile f(dir.filePath(QStringLiteral("KX300.123.Pump.klb")));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("x");
    }
    tGlobal g;
    g.ApplicationDataPath = dir.path();
    g.ConfigBindIP = gLab->ClientAddress();
    THost host;
    TCommunication com;
    TFrm_Communication debug(com);
    TForm_Config_Unit w(com, g, host, &debug);
    w.ConfigureDevice(QStringLiteral("Pump"), QStringLiteral("123"), false, QStringLiteral("KX300"));
    ASSERT_TRUE(w.isVisible());
    EXPECT_EQ(w.windowTitle(), QStringLiteral("Unit on network...."));
    // Waits up to 10000 ms for the model's scanEnabled flag before the list is read, so the rows
    // are filled.
    ASSERT_TRUE(WaitUntil([&] { return w.Core().Model().scanEnabled; }, 10000));

    auto* list = w.findChild<QTreeWidget*>(QStringLiteral("ListDevices"));
    ASSERT_NE(list, nullptr);
    ASSERT_EQ(list->topLevelItemCount(), 2);
    // The escape byte and the 0xff byte appear as \x escapes in the row, while the quote stays as
    // it is.
    EXPECT_EQ(list->topLevelItem(1)->text(1), QStringLiteral("Ev\\x1b[2Jil\"\\xff"));
    EXPECT_TRUE(list->topLevelItem(0)->isSelected());
    auto* go = w.findChild<QPushButton*>(QStringLiteral("BtnGo"));
    auto* start = w.findChild<QPushButton*>(QStringLiteral("BtnStart"));
    // Return presses the default button, so checking isDefault at each step checks which action
    // Return triggers.
    EXPECT_TRUE(go->isDefault() && go->isEnabled());

    // Return on the first page moves the model to page 1, where the start button becomes the
    // default.
    QTest::keyClick(&w, Qt::Key_Return);
    EXPECT_EQ(w.Core().Model().page, 1);
    EXPECT_TRUE(start->isDefault());
    // The debug window got the engine's lines, escaped.
    auto* memo = debug.findChild<QPlainTextEdit*>(QStringLiteral("Memo_Debug"));
    EXPECT_TRUE(memo->toPlainText().contains(
        QStringLiteral("Send CMD: Active = 1, IP = 10.91.0.1 to 255.255.255.255:25353")));

    // Escape acts as cancel: it hides the window and leaves the communication engine inactive.
    QTest::keyClick(&w, Qt::Key_Escape);
    EXPECT_FALSE(w.isVisible());
    EXPECT_FALSE(com.IsActive());
}
