/*
 * Tests the plain helpers behind the status bar and the connect panel: click hit testing against
 * the panel widths, the bridge state message table, panel texts and colours, status line
 * composition, the information text, the progress counter and connect panel placement. Every
 * helper takes values and returns a value, so no window is needed.
 */
#include "client/shell/connect_panel_placement.h"
#include "client/shell/status_display.h"

#include <gtest/gtest.h>

using namespace status;

namespace {

struct HitCase {
    int x;
    int y;
    bool left;
    bool modifiers;
    TStatusBarArea area;
};

TEST(StatusBarHitTest, ClickAreas) {
    // The table fixes the inclusive bounds: USB 431 to 479, bridge 641 to 747 and COM 751 to 1199.
    // y must be under 16, and only a left click without modifier keys hits any area.
    const HitCase cases[] = {
        {430, 5, true, false, TStatusBarArea::None},      // panel 1, just before the USB area
        {431, 5, true, false, TStatusBarArea::USBoverIP}, // USB panel
        {479, 15, true, false, TStatusBarArea::USBoverIP},
        {480, 5, true, false, TStatusBarArea::None}, // download panel
        {640, 5, true, false, TStatusBarArea::None},
        {641, 5, true, false, TStatusBarArea::Brixlane},
        {700, 0, true, false, TStatusBarArea::Brixlane},
        {747, 5, true, false, TStatusBarArea::Brixlane},
        {748, 5, true, false, TStatusBarArea::None}, // the gap between the areas
        {750, 5, true, false, TStatusBarArea::None},
        {751, 5, true, false, TStatusBarArea::VCOM},
        {1199, 5, true, false, TStatusBarArea::VCOM},
        {1200, 5, true, false, TStatusBarArea::None},
        {700, 16, true, false, TStatusBarArea::None}, // below the upper 16 pixels
        {700, 5, false, false, TStatusBarArea::None}, // right button
        {700, 5, true, true, TStatusBarArea::None},   // with a modifier key
    };
    for (const HitCase& c : cases)
        EXPECT_EQ(StatusBarHitTest(c.x, c.y, c.left, c.modifiers), c.area) << "x=" << c.x << " y=" << c.y;
}

TEST(StatusBarHitTest, AreasLieOnTheirPanels) {
    // The USB area is panel 2, the bridge area panel 4, the COM area starts at panel 5.
    int left[kPanelCount];
    // Left edges are rebuilt by summing kPanelWidths, so the checks still hold after a width
    // change as long as the areas stay on their panels.
    int x = 0;
    for (int i = 0; i < kPanelCount; ++i) {
        left[i] = x;
        x += kPanelWidths[static_cast<size_t>(i)];
    }
    EXPECT_EQ(StatusBarHitTest(left[2] + 1, 1, true, false), TStatusBarArea::USBoverIP);
    EXPECT_EQ(StatusBarHitTest(left[4] + 20, 1, true, false), TStatusBarArea::Brixlane);
    EXPECT_EQ(StatusBarHitTest(left[5] + 1, 1, true, false), TStatusBarArea::VCOM);
    EXPECT_EQ(StatusBarHitTest(left[6] + 1, 1, true, false), TStatusBarArea::VCOM);
}

TEST(BrixlaneMessages, StateTable) {
    // -252 gives a non-warning text, and -153 and -152 share one text. State 1 is a warning. The
    // two loops pin which nearby states have a message: all of -255 to -251 and -155 to -151, but
    // none of the listed neighbours.
    auto m = BrixlaneStateMessage(-252);
    ASSERT_TRUE(m);
    EXPECT_FALSE(m->warning);
    EXPECT_EQ(m->text, "Brixlane is not active because there is no TAP Adapter installed.\r\n"
                       "Please check your OpenVPN TAP Adapter.");
    EXPECT_EQ(BrixlaneStateMessage(-153)->text, BrixlaneStateMessage(-152)->text);
    m = BrixlaneStateMessage(1);
    ASSERT_TRUE(m);
    EXPECT_TRUE(m->warning);
    EXPECT_EQ(m->text, "Brixlane is active and running.");
    for (int state : {-255, -254, -253, -251, -155, -154, -151})
        EXPECT_TRUE(BrixlaneStateMessage(state)) << state;
    for (int state : {0, 2, -1, -250, -156, -150})
        EXPECT_FALSE(BrixlaneStateMessage(state)) << state;
}

TEST(StatusPanels, TextsAndColours) {
    EXPECT_EQ(ServicePanelText("Velnor", true), "Velnor Service running");
    EXPECT_EQ(ServicePanelText("Velnor", false), "Velnor Service STOPPED");
    EXPECT_EQ(UsbPanelText(true), "USB");
    EXPECT_EQ(UsbPanelText(false), "usb");
    // Red wins over everything, then connected, then offered.
    EXPECT_EQ(UsbPanelColor(false, true, true), kClRed);
    EXPECT_EQ(UsbPanelColor(true, true, true), kClYellow);
    EXPECT_EQ(UsbPanelColor(true, false, true), kClGreen);
    EXPECT_EQ(UsbPanelColor(true, false, false), kClBtnFace);
    EXPECT_EQ(BrixlanePanelColor(-252, true), kClRed);
    EXPECT_EQ(BrixlanePanelColor(1, true), kClYellow);
    EXPECT_EQ(BrixlanePanelColor(0, true), kClGreen);
    EXPECT_EQ(BrixlanePanelColor(0, false), kClBtnFace);
    // COM panels.
    EXPECT_EQ(Com1PanelText(true, true, "COM4").value(), "COM1 >> VCOM4");
    // Without the first flag there is no text at all. With the second flag false, "COM1" shortens
    // to "COM", and the port name gets a V prefix on the right of the arrow.
    EXPECT_EQ(Com1PanelText(true, false, "COM4").value(), "COM >> VCOM4");
    EXPECT_FALSE(Com1PanelText(false, true, "COM4"));
    EXPECT_EQ(Com2PanelText(true, "COM5"), "COM2 >> VCOM5");
    // Unlike Com1PanelText, a false flag here gives an empty string rather than no value.
    // ComPanelColor gives yellow when true and otherwise passes the given colour through.
    EXPECT_EQ(Com2PanelText(false, "COM5"), "");
    EXPECT_EQ(ComPanelColor(true, kClRed), kClYellow);
    EXPECT_EQ(ComPanelColor(false, kClRed), kClRed);
}

TEST(StatusLine, Texts) {
    // Seconds become two-digit hours.minutes.seconds: 3723 is 1 h 2 min 3 s. A full day wraps
    // away, so 86400 + 61 shows as "00.01.01".
    EXPECT_EQ(ElapsedText(0), "00.00.00");
    EXPECT_EQ(ElapsedText(3723), "01.02.03");
    EXPECT_EQ(ElapsedText(86400 + 61), "00.01.01");
    EXPECT_EQ(ConnectTimeText(false, 100), "");
    EXPECT_EQ(ConnectTimeText(true, 65), "Time: 00.01.05");
    EXPECT_EQ(DeviceText(false, "10.1.0.2", "192.168.1.0"), "");
    EXPECT_EQ(DeviceText(true, "10.1.0.2", "192.168.1.0"), "10.1.0.2 / 192.168.1.0");

    const QString user = UserText("max@acme");
    EXPECT_EQ(user, "User: max@acme");
    // Non-empty parts are joined with ", " and "Port:" goes before the port. The device text is
    // appended only when a time text is present.
    EXPECT_EQ(StatusLineText("", user, "443", ""), "User: max@acme, Port:443");
    EXPECT_EQ(StatusLineText("Time: 00.00.05", user, "1194", ""),
              "Time: 00.00.05, User: max@acme, Port:1194");
    EXPECT_EQ(StatusLineText("Time: 00.00.05", user, "1194", "10.1.0.2 / 192.168.1.0"),
              "Time: 00.00.05, User: max@acme, Port:1194, 10.1.0.2 / 192.168.1.0");
    // Without the time text the device text is not shown.
    EXPECT_EQ(StatusLineText("", user, "80", "10.1.0.2 / 192.168.1.0"), "User: max@acme, Port:80");
}

// The rules run in order, and a later one replaces an earlier one. The first flag gives the
// loading text, and the second replaces it with the two texts joined by CRLF. A false last
// argument replaces that with the server selection prompt.
TEST(InformationText, LastRuleWins) {
    EXPECT_EQ(InformationText(false, false, "x", "y", true), "");
    EXPECT_EQ(InformationText(true, false, "x", "y", true), "Please wait while loading serversite");
    EXPECT_EQ(InformationText(true, true, "Connecting... ", "Assign IP", true),
              "Connecting... \r\nAssign IP");
    EXPECT_EQ(InformationText(true, true, "Connecting... ", "", false),
              "Please select a server from the list!");
}

TEST(ProgressBar, AdvancesAndWraps) {
    // Without the flag the position resets to 0. With it, the position advances by one up to 10
    // and then wraps to 1, not 0.
    EXPECT_EQ(NextProgressPosition(5, false), 0);
    EXPECT_EQ(NextProgressPosition(0, true), 1);
    EXPECT_EQ(NextProgressPosition(9, true), 10);
    EXPECT_EQ(NextProgressPosition(10, true), 1);
}

struct PlacementCase {
    const char* name;
    QRect screen;
    QRect work;
    QPoint expected;
};

TEST(ConnectPanelPlacement, BesideTheTaskBar) {
    const QSize panel(199, 90);
    // The panel sits against the task bar. A top or bottom bar puts it at the right edge, and a
    // side bar puts it at the bottom edge; with no bar it takes the bottom-right corner. For
    // example, a bottom bar leaving 728 of 768 rows gives y = 728 - 90 = 638. A second screen adds
    // its offset: x = 1024 + 1280 - 199 = 2105.
    const QRect screen(0, 0, 1024, 768);
    const PlacementCase cases[] = {
        {"bottom task bar", screen, QRect(0, 0, 1024, 728), QPoint(1024 - 199, 728 - 90)},
        {"no task bar", screen, screen, QPoint(1024 - 199, 768 - 90)},
        {"top task bar", screen, QRect(0, 40, 1024, 728), QPoint(1024 - 199, 40)},
        {"left task bar", screen, QRect(60, 0, 964, 768), QPoint(60, 768 - 90)},
        {"right task bar", screen, QRect(0, 0, 964, 768), QPoint(964 - 199, 768 - 90)},
        // A second screen to the right of the first.
        {"second screen", QRect(1024, 0, 1280, 1024), QRect(1024, 0, 1280, 984),
         QPoint(1024 + 1280 - 199, 984 - 90)},
    };
    for (const PlacementCase& c : cases)
        EXPECT_EQ(ConnectPanelPosition(c.screen, c.work, panel), c.expected) << c.name;
}

} // namespace
