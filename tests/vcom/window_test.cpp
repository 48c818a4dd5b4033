// The "Communication" window over the controller (offscreen): texts of a
// channel, the hidden COM2 group, the hidden Debug tab and its list.
#include "client/vcom/gui/TForm_VCOM.h"

#include <QApplication>
#include <QGroupBox>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTreeWidget>
#include <gtest/gtest.h>

namespace {

// Host stub for the controller. It drops messages and log lines and answers every yes/no question
// with no, so nothing waits on a dialog.
struct TQuietHost : vcom::IVcomHost {
    void ErrorMessages(const QString&) override {}
    bool AskYesNo(const QString&) override { return false; }
    void Log(const QString&) override {}
};

// argc and argv are static because QApplication keeps referring to them for its whole life. The
// offscreen platform has to be set before the first QApplication is built, and later tests reuse
// that instance.
void EnsureApp() {
    static int argc = 1;
    static char name[] = "vcom_window_test";
    static char* argv[] = {name, nullptr};
    if (!QApplication::instance()) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
        new QApplication(argc, argv);
    }
}

// Returns an empty string when the group is missing, but expects the label to exist inside a group
// that is found.
QString Text(QWidget& w, const char* group, const char* label) {
    auto* g = w.findChild<QGroupBox*>(QLatin1String(group));
    return g ? g->findChild<QLabel*>(QLatin1String(label))->text() : QString();
}

} // namespace

TEST(VcomWindowTest, ChannelTextsAndHiddenDebugTab) {
    EnsureApp();
    QTemporaryDir dir;
    TQuietHost host;
    vcom::TVcomSettings s;
    s.folder = dir.path();
    // ApplDebug is on so that the debug lines added below are recorded and shown.
    s.ApplDebug = true;
    s.VCOM2_present = false;
    vcom::TVcomLan lan(host, s);
    lan.VClient.IP = QStringLiteral("10.77.0.1");
    lan.VClient.COM[0].VCOMName = QStringLiteral("COM3");
    ASSERT_TRUE(lan.VP_OpenPort1(QStringLiteral("COM3")));
    TForm_VCOM w(lan);
    w.ShowVCOM();
    EXPECT_EQ(w.windowTitle(), "Communication");
    EXPECT_EQ(Text(w, "GroupCOM1", "VCOMName"), "COM3");
    EXPECT_EQ(Text(w, "GroupCOM1", "DeviceAddress"), "10.77.0.1");
    EXPECT_EQ(Text(w, "GroupCOM1", "TCPPort"), "7001");
    EXPECT_EQ(Text(w, "GroupCOM1", "InUse"), "not in use");
    EXPECT_EQ(Text(w, "GroupCOM1", "Connected"), "not connected");
    EXPECT_EQ(Text(w, "GroupCOM1", "Received"), "0");
    // With VCOM2_present false, the second channel's group stays hidden.
    EXPECT_FALSE(w.findChild<QGroupBox*>(QStringLiteral("GroupCOM2"))->isVisible());

    auto* tabs = w.findChild<QTabWidget*>();
    ASSERT_NE(tabs, nullptr);
    EXPECT_FALSE(tabs->isTabVisible(1));
    // Ctrl+Shift+D alone leaves the Debug tab at index 1 hidden; Alt must be held as well.
    QKeyEvent plainD(QEvent::KeyPress, Qt::Key_D, Qt::ControlModifier | Qt::ShiftModifier);
    QApplication::sendEvent(&w, &plainD);
    EXPECT_FALSE(tabs->isTabVisible(1));
    QKeyEvent d(QEvent::KeyPress, Qt::Key_D, Qt::ControlModifier | Qt::ShiftModifier | Qt::AltModifier);
    QApplication::sendEvent(&w, &d);
    EXPECT_TRUE(tabs->isTabVisible(1));

    lan.AddDebug(1, QStringLiteral("hello"));
    // The list only shows the new line after ShowVCOM refreshes the window, and column 1 of a row
    // holds the text.
    w.ShowVCOM();
    auto* list = w.findChild<QTreeWidget*>(QStringLiteral("DebugList1"));
    ASSERT_NE(list, nullptr);
    ASSERT_GE(list->topLevelItemCount(), 1);
    EXPECT_EQ(list->topLevelItem(0)->text(1), "hello");
    QPushButton* clear = nullptr;
    // The Clear button is found by its caption among the widgets that share the list's parent.
    for (auto* b : list->parentWidget()->findChildren<QPushButton*>())
        if (b->text() == QLatin1String("Clear"))
            clear = b;
    ASSERT_NE(clear, nullptr);
    clear->click();
    EXPECT_EQ(list->topLevelItemCount(), 0);
    // Channel 1, opened above, must be released with success after its debug list was cleared.
    EXPECT_TRUE(lan.VP_Clean_up1());
}
