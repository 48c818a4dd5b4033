/*
 * Maps the client's raw state values to what the status bar, status line, information area and
 * progress bar show. Every function is free of state, so the caller passes in the current flags on
 * each refresh and draws the results. Colours come back as the Windows colour integers from the
 * header, and a panel's text and its colour come from separate calls.
 */
#include "client/shell/status_display.h"

namespace status {

namespace {
const QString kCrLf = QStringLiteral("\r\n");
}

TStatusBarArea StatusBarHitTest(int x, int y, bool leftButton, bool modifierKeys) {
    if (!leftButton || modifierKeys || y < 0 || y >= kClickHeight)
        return TStatusBarArea::None;
    // The ranges are literals. Summing kPanelWidths puts the third panel at x 430..479 and the
    // fifth at 630..749, so changing a width does not move these click areas. Gaps such as
    // 480..640 return None.
    if (x >= 431 && x <= 479)
        return TStatusBarArea::USBoverIP;
    if (x >= 641 && x <= 747)
        return TStatusBarArea::Brixlane;
    if (x >= 751 && x <= 1199)
        return TStatusBarArea::VCOM;
    return TStatusBarArea::None;
}

// Only the listed codes have a text. The negative codes are failures, with warning false set by
// the lambda. State 1, the running bridge, is the only one flagged as a warning. -153 and -152
// share one text, and 0 or any unlisted value gives nullopt.
std::optional<TBrixlaneMessage> BrixlaneStateMessage(int state) {
    auto error = [](const char* text) { return TBrixlaneMessage{QString::fromLatin1(text), false}; };
    switch (state) {
    case -255:
        return error("Brixlane is not active due to an undefined error.\r\nPlease try again to connect.");
    case -254:
        return error("Brixlane is not active because the TAP Adapter could not start.\r\n"
                     "Please check your OpenVPN TAP Adapter.");
    case -253:
        return error("Brixlane is not active because the TAP Adapter could not set.\r\n"
                     "Please check your OpenVPN TAP Adapter.");
    case -252:
        return error("Brixlane is not active because there is no TAP Adapter installed.\r\n"
                     "Please check your OpenVPN TAP Adapter.");
    case -251:
        return error("Brixlane is not active because the PCAP.DLL could not be loaded.\r\n"
                     "Please check if WinPCap is installed.");
    case -155:
        return error("Brixlane is not active due to an undefined error from the Start Routine.\r\n"
                     "Please try again to connect.");
    case -154:
        return error("Brixlane is not active because IP/Mask could not be set for the Monitoring Adapter.\r\n"
                     "Please check if WinPCap is installed.");
    case -153:
    case -152:
        return error("Brixlane is not active because the Monitoring Adapter could not start.\r\n"
                     "Please check if WinPCap is installed.");
    case -151:
        return error("Brixlane is not active because there was undefined exception during start process.\r\n"
                     "Please check if WinPCap is installed.");
    case 1:
        return TBrixlaneMessage{QStringLiteral("Brixlane is active and running."), true};
    default:
        return std::nullopt;
    }
}

QString ServicePanelText(const QString& applicationName, bool serviceRunning) {
    return applicationName +
           (serviceRunning ? QStringLiteral(" Service running") : QStringLiteral(" Service STOPPED"));
}

QString UsbPanelText(bool usbConnected) {
    return usbConnected ? QStringLiteral("USB") : QStringLiteral("usb");
}

// The checks run in priority order. A stopped manager shows red even while a connection exists,
// and a connection shows yellow even when a device is also present.
int UsbPanelColor(bool managerRunning, bool usbConnected, bool usbPresent) {
    if (!managerRunning)
        return kClRed;
    if (usbConnected)
        return kClYellow;
    if (usbPresent)
        return kClGreen;
    return kClBtnFace;
}

// Any negative state is red whatever the portal allows, so -251 gives red. State 1 gives yellow,
// and 0 or another positive state is green only when the portal allows the bridge.
int BrixlanePanelColor(int bridgeState, bool portalAllowsBridge) {
    if (bridgeState < 0)
        return kClRed;
    if (bridgeState == 1)
        return kClYellow;
    if (portalAllowsBridge)
        return kClGreen;
    return kClBtnFace;
}

// With both channels present the first one is labelled COM1, and with only the first it is plain
// COM. An absent first channel returns nullopt even when the second exists.
std::optional<QString> Com1PanelText(bool present1, bool present2, const QString& com1) {
    if (present1 && present2)
        return QStringLiteral("COM1 >> V") + com1;
    if (present1)
        return QStringLiteral("COM >> V") + com1;
    return std::nullopt;
}

// Unlike the first channel, this returns an empty string, so an absent second channel clears its
// panel text.
QString Com2PanelText(bool present2, const QString& com2) {
    return present2 ? QStringLiteral("COM2 >> V") + com2 : QString();
}

int ComPanelColor(bool tcpConnected, int portColor) {
    return tcpConnected ? kClYellow : portColor;
}

QString PanelColorMeaning(int panel, int windowsColor) {
    // Only the three state colours carry a meaning. kClBtnFace or any other value returns empty
    // before the panel number is looked at.
    if (windowsColor != kClRed && windowsColor != kClYellow && windowsColor != kClGreen)
        return {};
    const bool red = windowsColor == kClRed;
    const bool yellow = windowsColor == kClYellow;
    switch (panel) {
    case 2:
        return red      ? QStringLiteral("red: the USB-over-IP manager is not running")
               : yellow ? QStringLiteral("yellow: a USB-over-IP connection exists")
                        : QStringLiteral("green: the device offers USB over IP");
    case 4:
        return red      ? QStringLiteral("red: Brixlane failed")
               : yellow ? QStringLiteral("yellow: Brixlane is running")
                        : QStringLiteral("green: the portal allows Brixlane");
    case 5:
    case 6:
        return red      ? QStringLiteral("red: the virtual COM port could not be created")
               : yellow ? QStringLiteral("yellow: the TCP connection is up")
                        : QStringLiteral("green: the virtual COM port is created");
    default:
        return {};
    }
}

// Negative input is clamped to 0, and whole days are dropped before the split: 90061 s leaves 3661
// s, which prints as 01.01.01.
QString ElapsedText(qint64 elapsedSeconds) {
    if (elapsedSeconds < 0)
        elapsedSeconds = 0;
    const qint64 s = elapsedSeconds % 86400;
    return QStringLiteral("%1.%2.%3")
        .arg(s / 3600, 2, 10, QLatin1Char('0'))
        .arg((s / 60) % 60, 2, 10, QLatin1Char('0'))
        .arg(s % 60, 2, 10, QLatin1Char('0'));
}

QString ConnectTimeText(bool show, qint64 elapsedSeconds) {
    return show ? QStringLiteral("Time: ") + ElapsedText(elapsedSeconds) : QString();
}

QString UserText(const QString& workingUsername) {
    return QStringLiteral("User: ") + workingUsername;
}

QString DeviceText(bool deviceRouteSet, const QString& deviceIp, const QString& deviceNetwork) {
    return deviceRouteSet ? deviceIp + QStringLiteral(" / ") + deviceNetwork : QString();
}

QString StatusLineText(const QString& timeText, const QString& userText, const QString& portText,
                       const QString& deviceText) {
    // There are three shapes. Without a time the device text is dropped too, e.g. "User: a,
    // Port:1194". With a time but no device the line has three parts, and otherwise four.
    if (timeText.isEmpty())
        return userText + QStringLiteral(", Port:") + portText;
    if (deviceText.isEmpty())
        return timeText + QStringLiteral(", ") + userText + QStringLiteral(", Port:") + portText;
    return timeText + QStringLiteral(", ") + userText + QStringLiteral(", Port:") + portText +
           QStringLiteral(", ") + deviceText;
}

QString InformationText(bool pageLoading, bool v1Connecting, const QString& statusMessageConnecting,
                        const QString& progressText, bool serverSelected) {
    QString text;
    // The checks are not chained with else. A missing server selection overrides a running V1
    // connect, which in turn overrides the loading text.
    if (pageLoading)
        text = QStringLiteral("Please wait while loading serversite");
    if (v1Connecting)
        text = statusMessageConnecting + kCrLf + progressText;
    if (!serverSelected)
        text = QStringLiteral("Please select a server from the list!");
    return text;
}

int NextProgressPosition(int position, bool active) {
    // Traced: 4 becomes 5, while 10 or a negative position becomes 1, so an active bar never shows
    // 0.
    if (!active)
        return 0;
    if (position >= kProgressMax || position < 0)
        return 1;
    return position + 1;
}

} // namespace status
