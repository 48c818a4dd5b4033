// The one-second status display: status bar, status line, progress bar,
// information text, tray picture, connect panel and the VPN state mapping;
// the message window operations and the status bar's click areas.

#include "client/browser/gui/TFormProgress.h"
#include "client/config/U_parameter.h"
#include "client/portal/velnor_exchange.h"
#include "client/servicectl/u_servicemanager.h"
#include "client/shell/U_Main.h"
#include "client/shell/U_Message.h"
#include "client/shell/U_StatusBar.h"
#include "client/shell/U_Tray.h"
#include "client/shell/U_Windows.h"
#include "client/shell/status_display.h"
#include "client/shell/vpn_status_tick.h"
#include "client/vcom/gui/TForm_VCOM.h"
#include "client/vpn/ovpn_connector.h"

#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QMessageBox>
#include <QProgressBar>
#include <QSystemTrayIcon>
#include <QToolButton>
#include <QWebEnginePage>
#include <QWebEngineView>

namespace {

QString oneLine(QString text) {
    // CRLF is replaced first, so each pair becomes one space rather than two. Lone LFs follow.
    text.replace(QLatin1String("\r\n"), QLatin1String(" "));
    text.replace(QLatin1Char('\n'), QLatin1Char(' '));
    return text;
}

QString portText() {
    // Global.port is clamped into 0..kServerPortCount-1 so that it always indexes ServerPorts. For
    // example, -1 reads ServerPorts[0].
    return ServerPorts[static_cast<size_t>(std::clamp(Global.port, 0, kServerPortCount - 1))];
}

} // namespace

// The text is logged on one line and shown in the message window when it exists. Otherwise it is
// shown in a critical box with CRLF turned into LF. This always returns true.
bool TForm_Main::ErrorMessages(const QString& text) {
    LogAdd(QStringLiteral("MESSAGE: [Error], ") + oneLine(text));
    if (forms_.Form_Message) {
        forms_.Form_Message->show_message(text, TForm_Message::kTypeError);
    } else {
        QString shown = text;
        shown.replace(QLatin1String("\r\n"), QLatin1String("\n"));
        QMessageBox::critical(nullptr, QStringLiteral("Message from ") + QApplication::applicationName(),
                              shown);
    }
    return true;
}

bool TForm_Main::WarningMessages(const QString& text) {
    LogAdd(QStringLiteral("MESSAGE: [Warning], ") + oneLine(text));
    if (forms_.Form_Message) {
        forms_.Form_Message->show_message(text, TForm_Message::kTypeWarning);
    } else {
        QString shown = text;
        shown.replace(QLatin1String("\r\n"), QLatin1String("\n"));
        QMessageBox::warning(nullptr, QStringLiteral("Message from ") + QApplication::applicationName(),
                             shown);
    }
    return true;
}

bool TForm_Main::LocalServiceRunning() const {
    return ServiceIsRunning(QString(), Global.ServiceName);
}

void TForm_Main::SetTrayPicture(int index) {
    // The index is clamped to 0..4, so only tray0.png through tray4.png are loaded. For example, 7
    // shows tray4.png. The "picture" property keeps the index that is shown.
    const int i = std::clamp(index, 0, 4);
    TrayIcon_->setIcon(QIcon(imagesFolder_ + QStringLiteral("/tray%1.png").arg(i)));
    TrayIcon_->setProperty("picture", i);
    LogAdd(QStringLiteral("STATUS: [TrayIcon], picture = ") + QString::number(i));
}

void TForm_Main::SetPanelTextLogged(int index, const QString& text) {
    // Unchanged text returns early. This method runs every tick, so without the check the log
    // would repeat the same text each second.
    if (StatusBar_->Panel(index).text == text)
        return;
    StatusBar_->SetPanelText(index, text);
    LogAdd(QStringLiteral("STATUS: [Panel%1], ").arg(index) + text);
    // The tray icon's hint names the application and, below, the VPN status,
    // so that the icon's picture is not the only sign of the state.
    if (index == 0)
        TrayIcon_->setToolTip(Global.ApplicationName + QLatin1Char('\n') + text);
}

void TForm_Main::TimerStatusTimer() {
    TOvpnConnector* engine = forms_.ovpn;
    // One tick at a time: the timer is re-armed at the end.
    TimerStatus.stop();
    // The OpenVPN response text lasts one tick only. RefreshPanelInformation reads it at the end
    // of this tick.
    st_.OpenVPNResponseStr.clear();

    // Progress bar.
    progressPosition_ =
        status::NextProgressPosition(progressPosition_, bs_->BrowserLoadStart || st_.Connect2Start);
    ProgressBar_->setValue(progressPosition_);

    // Service, virtual COM and USB-over-IP panels.
    const bool serviceRunning = LocalServiceRunning();
    SetPanelTextLogged(1, status::ServicePanelText(Global.ApplicationName, serviceRunning));
    // With no text from Com1PanelText, panel 5 keeps its current text. Its colour is still set on
    // every tick.
    if (const auto com1 = status::Com1PanelText(Global.VCOM1.present, Global.VCOM2.present, Global.VCOM1.com))
        StatusBar_->SetPanelText(5, *com1);
    StatusBar_->SetPanelColor(5,
                              status::ComPanelColor(vcom_ && vcom_->TCP_ConnectionOK1(), VcomPanelColour(1)));
    StatusBar_->SetPanelText(6, status::Com2PanelText(Global.VCOM2.present, Global.VCOM2.com));
    // Panel 6 is drawn only when a second virtual COM port is present.
    StatusBar_->SetPanelDrawn(6, Global.VCOM2.present);
    StatusBar_->SetPanelColor(6,
                              status::ComPanelColor(vcom_ && vcom_->TCP_ConnectionOK2(), VcomPanelColour(2)));
    UsbStatusTick();
    StatusBar_->SetPanelColor(
        4, status::BrixlanePanelColor(st_.VBrixlaneState, st_.ActiveConnection.l2overl3_enabled));
    StatusBar_->update();

    // The VPN state.
    TVpnTickInput in;
    // Without an engine, in.engine keeps its default state.
    if (engine)
        in.engine = engine->ovpn_status;
    in.portText = portText();
    in.ConnectButtonName = Global.ConnectButtonName;
    in.serverVersion = Global.version;
    in.dont_show_connectpanel = Global.dont_show_connectpanel;
    in.now = QDateTime::currentDateTime();
    // The tunnel is gone: the device routes and the bridge go before the tick
    // clears their flags.
    if (EngineStateDropsDevice(in.engine.state))
        exchange_->TunnelLost();
    // VpnStatusTick takes st_ with the input and returns optional actions. Each action below is
    // carried out only when it is set.
    const TVpnTickResult r = VpnStatusTick(in, st_);
    if (r.showTrayPicture)
        SetTrayPicture(*r.showTrayPicture);
    if (r.reportVpnState)
        LogAdd(QStringLiteral("STATUS: [VPN_Connect_State], ") + QString::number(*r.reportVpnState));
    // The browser is told only when the tick reports a new VPN state.
    if (r.reportVpnState && browser_)
        browser_->ReportVpnState();
    if (r.panel0Text)
        SetPanelTextLogged(0, *r.panel0Text);
    // The connect panel is shown or hidden only when the tray form exists and its visibility
    // differs from the action.
    if (r.connectPanel == TPanelAction::Show && forms_.Form_Tray && !forms_.Form_Tray->isVisible())
        forms_.Form_Tray->ShowPanel();
    else if (r.connectPanel == TPanelAction::Hide && forms_.Form_Tray && forms_.Form_Tray->isVisible())
        forms_.Form_Tray->hide();
    if (r.stopTimerVelnor)
        StopTimerVelnor();
    // The server list and the Settings button are enabled and disabled together.
    Cbx_Serverlist->setEnabled(r.serverListEnabled);
    BtnSettings_->setEnabled(r.serverListEnabled);

    // Connect panel texts.
    const bool connectionWanted = st_.Connect2VPN || st_.Connected2VPN_V2 || st_.Connecting2VPN_V2;
    // A negative or zero interval is left to ConnectTimeText. connectionWanted covers a wanted
    // connection, a V2 connection in progress and an established V2 connection.
    const QString timeText = status::ConnectTimeText(connectionWanted, st_.ConnectStartTime.secsTo(in.now));
    const QString userText = status::UserText(st_.working_username);
    if (forms_.Form_Tray)
        forms_.Form_Tray->SetText(timeText, userText, r.statusText);

    // Status line.
    const QString deviceText = status::DeviceText(st_.RouteAdded, st_.ActiveConnection.vpn_device_ip,
                                                  st_.ActiveConnection.vpn_device_network);
    StatusLine_->setText(status::StatusLineText(timeText, userText, in.portText, deviceText));

    // A reset connection, the information text, and the next tick. The
    // timer is re-armed before the message: the message window is modal, and
    // tray, panels and the page's vpn_state go on following the engine under it.
    if (r.clearEngineLastError && engine)
        engine->ovpn_status.lasterror = teop_NONE;
    // These flags are cleared only after this tick's texts were built from them.
    if (r.clearConnect2VPN)
        st_.Connect2VPN = false;
    if (r.setReloadPortalFlag)
        bs_->ReloadPortalFlag = true;
    RefreshPanelInformation();
    RearmUnlessClosing(TimerStatus);
    if (r.errorMessage)
        ErrorMessages(*r.errorMessage);
}

void TForm_Main::RefreshPanelInformation() {
    const QString text =
        status::InformationText(bs_->BrowserLoadStart, st_.Connect2Start, st_.StatusMessageConnecting,
                                st_.OpenVPNResponseStr, GetSelectedServerIndex() >= 0);
    ShowInformation(text);
    // The progress window mirrors the information text, but only while it is visible.
    if (forms_.FormProgress && forms_.FormProgress->isVisible())
        forms_.FormProgress->SetText(text);
}

void TForm_Main::StatusBarClick(int x, int y, bool leftButton, bool modifierKeys) {
    switch (status::StatusBarHitTest(x, y, leftButton, modifierKeys)) {
    case status::TStatusBarArea::USBoverIP:
        ShowUsbOverIpWindow();
        break;
    case status::TStatusBarArea::VCOM:
        forms_.Form_VCOM->ShowVCOM();
        break;
    case status::TStatusBarArea::Brixlane:
        // Only states that map to a message show one. The message's warning flag picks a warning
        // over an error.
        if (const auto m = status::BrixlaneStateMessage(st_.VBrixlaneState)) {
            if (m->warning)
                WarningMessages(m->text);
            else
                ErrorMessages(m->text);
        }
        break;
    case status::TStatusBarArea::None:
        break;
    }
}
