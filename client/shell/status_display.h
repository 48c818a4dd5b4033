#pragma once
// What the status display shows, as plain functions: the seven status bar
// panels, their click areas, the status line, the information text, the
// progress bar and the bridge state explanations.

#include <QString>
#include <array>
#include <optional>

namespace status {

inline constexpr int kPanelCount = 7;
inline constexpr std::array<int, kPanelCount> kPanelWidths = {230, 200, 50, 150, 120, 130, 130};
// Clicks count only in the upper part of the bar.
inline constexpr int kClickHeight = 16;

// Windows colour values (red in the low byte). kClBtnFace stands for the
// system's button face colour.
inline constexpr int kClRed = 255;
inline constexpr int kClYellow = 65535;
inline constexpr int kClGreen = 32768;
inline constexpr int kClBtnFace = -1;

enum class TStatusBarArea { None, USBoverIP, Brixlane, VCOM };

// A click at (x, y) of the status bar: only the left button without modifier
// keys in the upper 16 pixels counts.
TStatusBarArea StatusBarHitTest(int x, int y, bool leftButton, bool modifierKeys);

struct TBrixlaneMessage {
    QString text;
    bool warning = false; // shown as a warning rather than an error
};
// The explanation for a bridge state, or nothing for a state without one.
std::optional<TBrixlaneMessage> BrixlaneStateMessage(int state);

// Panel 1: the local service state.
QString ServicePanelText(const QString& applicationName, bool serviceRunning);

// Panel 2: the USB-over-IP state.
QString UsbPanelText(bool usbConnected);
int UsbPanelColor(bool managerRunning, bool usbConnected, bool usbPresent);

// Panel 4: the bridge.
inline const char kBrixlanePanelText[] = "Brixlane";
int BrixlanePanelColor(int bridgeState, bool portalAllowsBridge);

// Panels 5 and 6: the virtual COM channels. An empty optional leaves the panel
// text unchanged.
std::optional<QString> Com1PanelText(bool present1, bool present2, const QString& com1);
QString Com2PanelText(bool present2, const QString& com2);
// Colour of a channel's panel: yellow while its TCP connection is up, else the
// colour of the virtual port (kClBtnFace when it has none).
int ComPanelColor(bool tcpConnected, int portColor);

// What a drawn panel's colour says, in words, for assistive technology (the
// USB, bridge and virtual COM panels); empty where the colour says nothing.
QString PanelColorMeaning(int panel, int windowsColor);

// "hh.mm.ss" of an elapsed time (hours wrap at 24).
QString ElapsedText(qint64 elapsedSeconds);
// "Time: " + elapsed, or empty when no connection is wanted or being made.
QString ConnectTimeText(bool show, qint64 elapsedSeconds);
QString UserText(const QString& workingUsername);
// The device text: tunnel address + " / " + network, or empty without the
// device route.
QString DeviceText(bool deviceRouteSet, const QString& deviceIp, const QString& deviceNetwork);
QString StatusLineText(const QString& timeText, const QString& userText, const QString& portText,
                       const QString& deviceText);

// The large information text (the last rule that applies wins; empty when none
// applies).
QString InformationText(bool pageLoading, bool v1Connecting, const QString& statusMessageConnecting,
                        const QString& progressText, bool serverSelected);

// Progress bar 0..10: advances while a page load or a V1 connect runs and wraps
// to 1 at the maximum; 0 otherwise.
inline constexpr int kProgressMax = 10;
int NextProgressPosition(int position, bool active);

} // namespace status
