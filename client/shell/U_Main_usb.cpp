// USB over IP in the main window: the manager's creation, the service check
// at start-up, status bar panel 2 and the device states for the portal page.

#include "client/shell/U_Main_usb.h"

#include "client/config/U_parameter.h"
#include "client/portal/velnor_exchange.h"
#include "client/shell/U_Main.h"
#include "client/shell/U_StatusBar.h"
#include "client/shell/status_display.h"
#include "client/usb/gui/TForm_USBoverIP.h"
#include "client/vpn/ovpn_connector.h"

namespace {

const char kUsbServiceMissing[] =
    "The USB-over-IP Service is not running or not installed. Please Reboot your "
    "computer or Install this Program again!";

} // namespace

TUsbOverIpManager::TUsbOverIpManager(std::function<TOvpnConnector*()> engine, TLogFn log)
    : link_(std::move(engine)), library_(link_), core_(library_, std::move(log)) {}

void TForm_Main::BuildUsbOverIp() {
    auto manager = std::make_unique<TUsbOverIpManager>([this] { return forms_.ovpn; },
                                                       [this](const QString& line) { LogAdd(line); });
    usbManager_ = manager.get();
    usb_ = std::move(manager);
}

void TForm_Main::CheckUsbOverIpService(bool channelConnected) {
    TUsbOverIpCore& core = usbManager_->Core();
    if (core.Init()) {
        LogAdd(QStringLiteral("USBoverIP: [CheckUsbService], running"));
        return;
    }
    LogAdd(QStringLiteral("USBoverIP: [CheckUsbService], not running"));
    // Without the service channel the missing service has been reported already.
    if (channelConnected)
        ErrorMessages(QLatin1String(kUsbServiceMissing));
}

void TForm_Main::UsbStatusTick() {
    TUsbOverIpCore& core = usbManager_->Core();
    // The kernel lets a device go when its server goes away; the service
    // forgets it then, and a look every few seconds shows it here and on the
    // page. Not while another service command waits for its answer.
    bool released = false;
    if (core.VUSBoverIPConnected && usbManager_->CheckDue()) {
        const TOvpnConnector* engine = forms_.ovpn;
        if (engine && !engine->ServiceCommandRunning()) {
            usbManager_->CheckDone();
            released = core.CheckConnections();
        }
    }
    SetPanelTextLogged(2, status::UsbPanelText(core.VUSBoverIPConnected));
    StatusBar_->SetPanelColor(2, status::UsbPanelColor(!core.VUSBoverIPNotRunning, core.VUSBoverIPConnected,
                                                       st_.VUSBoverIPPresent));
    if ((core.VUSBoverIPConnected || released) && core.VUSBStateChanged) {
        core.VUSBStateChanged = false;
        if (browser_)
            browser_->ReportUsbState();
    }
}

QList<QPair<QString, QString>> TForm_Main::UsbStates() const {
    QList<QPair<QString, QString>> states;
    for (const TUsbDeviceRow& row : usbManager_->Core().Devices())
        states.append({row.port, QString::number(row.state)});
    return states;
}

TUsbWindowHost TForm_Main::UsbWindowHost() {
    TUsbWindowHost host;
    host.deviceRouteActive = [this] { return st_.RouteAdded; };
    host.errorMessages = [this](const QString& text) { ErrorMessages(text); };
    host.reportUsbState = [this] {
        if (browser_)
            browser_->ReportUsbState();
    };
    return host;
}

void TForm_Main::ShowUsbOverIpWindow() {
    if (!forms_.Form_USBoverIP)
        return;
    forms_.Form_USBoverIP->show();
    forms_.Form_USBoverIP->raise();
    forms_.Form_USBoverIP->activateWindow();
}
