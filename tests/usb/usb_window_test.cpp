/*
 * Builds the TForm_USBoverIP window on a TUsbOverIpCore backed by the fake USB library. Host
 * callbacks record error messages, count state reports and switch the device route on and off.
 * Tests reach the widgets through the window's accessors and drive them by clicks and selection,
 * so each step goes from the window to the core to the fake library and back into the device list.
 */
#include "client/usb/gui/TForm_USBoverIP.h"
#include "tests/usb/fake_usb_library.h"

#include <QApplication>
#include <QLineEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QTreeWidget>
#include <gtest/gtest.h>
#include <thread>

namespace {

// One QApplication serves the whole process, created on first use with the offscreen platform set
// beforehand. argc and argv are static because QApplication keeps referring to them for its
// lifetime.
QApplication& app() {
    static int argc = 1;
    static char name[] = "usb_window_test";
    static char* argv[] = {name, nullptr};
    qputenv("QT_QPA_PLATFORM", "offscreen");
    static QApplication a(argc, argv);
    return a;
}

class UsbWindow : public ::testing::Test {
protected:
    UsbWindow() {
        app();
        // Device 0 is unknown and idle on port 7575; device 1 is already known, in state 3, and
        // used by another host.
        lib.devices = {
            {QStringLiteral("Serial adapter"), QStringLiteral("10.1.1.5:7575"), false, 0, {}, true},
            {QStringLiteral("Mouse"), QStringLiteral("10.1.1.5:7576"), true, 3, QStringLiteral("10.7.0.9"),
             true},
        };
        // The callbacks capture this, so they read routeActive at the moment of each click and
        // append to errors and reports.
        TUsbWindowHost host;
        host.deviceRouteActive = [this] { return routeActive; };
        host.errorMessages = [this](const QString& s) { errors << s; };
        host.reportUsbState = [this] { ++reports; };
        window = std::make_unique<TForm_USBoverIP>(core, host);
    }
    void findViaDebugTab() {
        window->ShowDebugTab();
        // This address is the fake's reachable server, so the enumeration succeeds.
        window->DebugAddress()->setText(QStringLiteral("10.1.1.5"));
        window->BtnFind()->click();
    }

    TFakeUsbLibrary lib;
    TUsbOverIpCore core{lib, {}};
    bool routeActive = true;
    QStringList errors;
    int reports = 0;
    std::unique_ptr<TForm_USBoverIP> window;
};

} // namespace

TEST_F(UsbWindow, DebugFindFillsTheListWithAHiddenHostColumn) {
    EXPECT_EQ(window->windowTitle(), QStringLiteral("USB-over-IP"));
    EXPECT_FALSE(window->DebugTabVisible());
    findViaDebugTab();
    EXPECT_TRUE(window->DebugTabVisible());
    QTreeWidget* list = window->LV_Devices();
    ASSERT_EQ(list->topLevelItemCount(), 2);
    EXPECT_EQ(list->topLevelItem(0)->text(2), QStringLiteral("7575"));
    EXPECT_EQ(list->topLevelItem(1)->text(3), QStringLiteral("10.7.0.9"));
    // Column 2 holds the port, taken from the setting after the colon; column 3, the user host,
    // stays hidden.
    EXPECT_TRUE(list->isColumnHidden(3));
    // Showing the window hides the Debug tab again and shows "Display".
    window->show();
    EXPECT_FALSE(window->DebugTabVisible());
    EXPECT_EQ(window->Tabs()->currentIndex(), 0);
}

TEST_F(UsbWindow, ButtonsFollowTheSelectedRowsState) {
    findViaDebugTab();
    QTreeWidget* list = window->LV_Devices();
    EXPECT_FALSE(window->BtnConnect()->isEnabled());
    EXPECT_FALSE(window->BtnDisconnect()->isEnabled());
    // Connect is enabled only on the idle row, and Disconnect only on the row in state 3.
    list->setCurrentItem(list->topLevelItem(0));
    EXPECT_TRUE(window->BtnConnect()->isEnabled());
    EXPECT_FALSE(window->BtnDisconnect()->isEnabled());
    list->setCurrentItem(list->topLevelItem(1));
    EXPECT_FALSE(window->BtnConnect()->isEnabled());
    EXPECT_TRUE(window->BtnDisconnect()->isEnabled());
}

TEST_F(UsbWindow, ConnectAndDisconnectWithTheirMessages) {
    findViaDebugTab();
    QTreeWidget* list = window->LV_Devices();
    list->setCurrentItem(list->topLevelItem(0));
    routeActive = false;
    window->BtnConnect()->click();
    EXPECT_EQ(errors,
              QStringList{QStringLiteral(
                  "Unable to connect, there is no active connection to the device. Connect first to the "
                  "device!")});
    routeActive = true;
    // The fake refuses the start, and the window reports the port of the selected row.
    lib.devices[0].startOk = false;
    window->BtnConnect()->click();
    EXPECT_EQ(errors.last(), QStringLiteral("Failed to connect to Port 7575"));
    lib.devices[0].startOk = true;
    window->BtnConnect()->click();
    EXPECT_EQ(errors.size(), 2);
    // After the successful start the fake has set state 2; the core reads it back, and it enables
    // Disconnect.
    EXPECT_EQ(core.Devices()[0].state, 2);
    EXPECT_TRUE(window->BtnDisconnect()->isEnabled());
    window->BtnDisconnect()->click();
    EXPECT_EQ(core.Devices()[0].state, 0);
    EXPECT_EQ(errors.size(), 2);
    // reports counts host notifications; the connect attempts and the disconnect together give at
    // least three.
    EXPECT_GE(reports, 3);
}

TEST_F(UsbWindow, LibraryCallbackOnAnotherThreadReachesTheList) {
    core.Init();
    findViaDebugTab();
    lib.devices[0].known = true;
    lib.devices[0].state = 2;
    // The fake runs the registered callback on a second thread; processEvents then delivers the
    // change to this thread, where the list's tooltip shows the new state.
    std::thread([this] { lib.FireCallback(); }).join();
    QCoreApplication::processEvents();
    EXPECT_TRUE(core.VUSBStateChanged);
    EXPECT_EQ(window->LV_Devices()->topLevelItem(0)->toolTip(0), QStringLiteral("State 2"));
}
