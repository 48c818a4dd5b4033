/*
 * Runs one exchange with the portal for the connected device and starts or stops what follows from
 * it. CommunicateVelnor fetches the getinfo answer through the host and branches on its code. A
 * parsed answer adds the two main routes, sets up virtual COM and USB over IP from the device
 * answer, adds extended LAN routes and may start the bridge; a gone device tears all of that down.
 * Progress lives in the shared TMainState flags, so each step runs once until a teardown clears
 * its flag. The Timer methods carry out the USB and VCOM starts and stops scheduled here.
 */
#include "client/portal/velnor_exchange.h"

#include "client/portal/portal_payload.h"
#include "service/host/protocol/velnorserv_protocol.h"

#include <algorithm>

namespace {

const QString kLogPrefix = QStringLiteral("CommunicateVelnor: ");

// The "1" or "0" text used in log lines and for the bridge log option.
QString zeroOne(bool b) {
    return b ? QStringLiteral("1") : QStringLiteral("0");
}

// The serial service flag as a number, 0 when it is not one.
int serialFlagValue(const QString& flag) {
    bool ok = false;
    const int v = flag.toInt(&ok, 10);
    return ok ? v : 0;
}

} // namespace

const QString TVelnorExchange::kErrorText =
    QStringLiteral("An error occured while connecting to the machine.\r\n");
const QString TVelnorExchange::kNoConnectionText = QStringLiteral(
    "The vpn connection to the server is not established. Please check your firewall settings on "
    "your computer and your internet connection.");

TVelnorExchange::TVelnorExchange(IVelnorExchangeHost& host, IVcomController& vcom, IUsbOverIp& usb,
                                 TMainState& st)
    : host_(host), vcom_(vcom), usb_(usb), st_(st) {}

void TVelnorExchange::route(const char* verb, const QString& arguments) {
    host_.RouteExecute(velnorproto::RouteCommand(QLatin1String(verb) + QLatin1Char(' ') + arguments));
}

// With server version "2" no exchange runs until Connected2VPN_V2 is set, and running_ keeps a
// call made while an exchange is in progress from starting a second one.
int TVelnorExchange::CommunicateVelnor() {
    const TExchangeSettings s = host_.Settings();
    if (s.serverVersion == QLatin1String("2") && !st_.Connected2VPN_V2)
        return 0;
    if (running_)
        return 0;
    running_ = true;
    const int r = exchange(s);
    running_ = false;
    return r;
}

int TVelnorExchange::exchange(const TExchangeSettings& s) {
    QString payload;
    const int r = host_.GetInfoVelnor(st_.working_username, payload);
    // Only the codes listed here act; any other code is ignored and returns 0.
    switch (r) {
    case 1:
        if (portal::ExtractGetinfoVelnor(payload, st_.ActiveConnection))
            establish(s);
        return 0;
    // -3 means the device answer is gone, so services, bridge and routes are torn down.
    case -3:
        deviceGone();
        return 0;
    // Consecutive -255 results are tolerated. With ErrorCountConnVelnor 2, the count goes 0 to 1,
    // 2 and 3 on the first three, and the fourth call sees 3 > 2 and reports.
    case -255:
        if (st_.VelnorConnectErrorCount > s.ErrorCountConnVelnor)
            return reportFailure(r);
        ++st_.VelnorConnectErrorCount;
        return 0;
    case 0:
    case -1:
    case -2:
        st_.VelnorConnectErrorCount = 0;
        return reportFailure(r);
    default:
        return 0;
    }
}

// Each part is guarded by its own flag, so repeated exchanges only redo what has not succeeded
// yet.
void TVelnorExchange::establish(const TExchangeSettings& s) {
    const tActiveConnection& ac = st_.ActiveConnection;
    host_.Log(kLogPrefix + QStringLiteral("Establish active connection. "));
    // A route problem leaves RouteAdded false, so the main routes are retried on the next
    // successful getinfo.
    if (!st_.RouteAdded) {
        const QString problem = portal::MainRouteProblem(ac);
        if (problem.isEmpty()) {
            route("add", ac.main_routenet_cmd);
            route("add", ac.main_routekelbo_cmd);
            st_.RouteAdded = true;
        } else {
            host_.Log(kLogPrefix + QStringLiteral("Device routes skipped, ") + problem);
        }
    }
    deviceServices();
    // Extended routes are fetched only when the getinfo answer announced some, and only once until
    // DeleteRoutes2Device clears VPNNetworkRouteAdded.
    if (ac.extendedroutes_num > 0 && !st_.VPNNetworkRouteAdded)
        extendedRoutes();
    st_.VelnorConnectErrorCount = 0;
    if (s.L2ovl3_enable && ac.l2overl3_enabled && !st_.VBrixlaneactive)
        startBridge(s);
}

// A failed device request or a payload with fewer than ten values changes nothing here.
void TVelnorExchange::deviceServices() {
    QString payload;
    portal::TDeviceInfo dev;
    if (host_.GetDeviceInfoVelnor(st_.working_username, payload) != 1 ||
        !portal::GetDeviceInfos(payload, dev))
        return;
    st_.VRS_COM_TMP_ACTIVE = dev.serialFlag;
    st_.VRS_COM_TMP_LAN_IP = dev.lanAddress;
    bool ok = false;
    const int sc = dev.servicesConnect.toInt(&ok, 10);
    // A non-numeric services connect value counts as 1.
    st_.VSERVICES_CONNECT = ok ? sc : 1;
    host_.Log(kLogPrefix + QStringLiteral("Service-Connect=") + QString::number(st_.VSERVICES_CONNECT) +
              QStringLiteral(", VCOM=") + portal::LogText(dev.serialFlag) + QStringLiteral(" LAN-IP=") +
              portal::LogText(dev.lanAddress));
    // VCOM starts only on 1 and stops only on 0; any other value leaves the channels as they are.
    if (!st_.VCOMLanConnected && st_.VSERVICES_CONNECT == 1) {
        StartVCOMLAN(st_.VRS_COM_TMP_LAN_IP, st_.VRS_COM_TMP_ACTIVE);
        st_.VCOMLanConnected = true;
    } else if (st_.VCOMLanConnected && st_.VSERVICES_CONNECT == 0) {
        StopVCOMLAN();
        st_.VCOMLanConnected = false;
    }
    st_.VUSBoverIPPresent = dev.usbMode == QLatin1String("2");
    const bool usbConnected = usb_.VUSBoverIPConnected();
    host_.Log(kLogPrefix + QStringLiteral("USB Mode=") + portal::LogText(dev.usbMode) +
              QStringLiteral(", VUSBoverIPConnected = ") + zeroOne(usbConnected));
    // With the port text, the address and ports are stored for TimerConnectUoIP, which runs only
    // if the host starts the timer; without it the devices are looked up at the tunnel address
    // instead.
    if (!usbConnected && st_.VUSBoverIPPresent) {
        QString ports;
        if (host_.GetDeviceUSBInfoVelnor(st_.working_username, ports) == 1) {
            st_.VUSBoverIP_TMP_IP = st_.ActiveConnection.vpn_device_ip;
            st_.VUSBoverIP_TMP_PORT = portal::UsbPortText(ports);
            if (st_.VSERVICES_CONNECT == 1)
                host_.StartTimer(TExchangeTimer::ConnectUoIP);
        } else {
            usb_.Find(st_.ActiveConnection.vpn_device_ip);
        }
        host_.ReportUsbState();
    }
    // A live USB connection is dropped through the timer when the device switched services off.
    if (usbConnected && st_.VSERVICES_CONNECT == 0)
        host_.StartTimer(TExchangeTimer::DisConnectAllUoIP);
}

void TVelnorExchange::extendedRoutes() {
    tActiveConnection& ac = st_.ActiveConnection;
    QString payload;
    // A result of zero or less from the host leaves the routes unfetched, and VPNNetworkRouteAdded
    // stays false so they are retried later.
    if (host_.GetLANRoutesInfoVelnor(st_.working_username, payload) <= 0)
        return;
    portal::TSkippedRoutes skipped;
    const bool ok = portal::ExtractGetLANRoutesinfoVelnor(ac.extendedroutes_num, payload, ac, &skipped);
    if (skipped.count > 0)
        host_.Log(kLogPrefix + QStringLiteral("ExtendedRoutes skipped %1 entries: ").arg(skipped.count) +
                  skipped.first.join(QStringLiteral("; ")));
    if (!ok)
        return;
    // The portal's announced count caps the routes sent: with extendedroutes_num 3 and five
    // entries taken, only three are added.
    const int n =
        std::min<int>(ac.extendedroutes_num, static_cast<int>(ac.extendedroutes_list_cmdadd.size()));
    for (int i = 0; i < n; ++i) {
        route("delete", ac.extendedroutes_list_cmddel.at(i));
        route("add", ac.extendedroutes_list_cmdadd.at(i));
        host_.Log(kLogPrefix + QStringLiteral("ExtendedRoutes Info=") + ac.extendedroutes_list_cmdadd.at(i));
    }
    st_.VPNNetworkRouteAdded = true;
}

void TVelnorExchange::startBridge(const TExchangeSettings& s) {
    const tActiveConnection& ac = st_.ActiveConnection;
    // The partner and router addresses come from the portal and go to a root
    // service: anything but an address is refused here and shown as a bridge
    // that did not start (not retried until the device connects again).
    const QString& router = st_.VRS_COM_TMP_LAN_IP;
    if (!portal::IsDottedIPv4(ac.vpn_device_ip) || (!router.isEmpty() && !portal::IsDottedIPv4(router))) {
        // Setting active with state -255 keeps establish from retrying until StopBridge clears it.
        st_.VBrixlaneState = -255;
        st_.VBrixlaneactive = true;
        host_.Log(kLogPrefix + QStringLiteral("Brixlane skipped, partner ") +
                  portal::LogText(ac.vpn_device_ip) + QStringLiteral(" or router ") +
                  portal::LogText(router) + QStringLiteral(" is not an IPv4 address"));
        return;
    }
    // Port and filter type are sent as formatted numbers, so no portal text reaches those
    // arguments.
    const QString port = QString::number(ac.l2overl3_partnerport);
    const QString filterType = QString::number(ac.l2overl3_filtertyp);
    st_.VBrixlaneState = host_.L2ovL3_Start(ac.vpn_device_ip, port, st_.VRS_COM_TMP_LAN_IP, filterType,
                                            ac.l2overl3_filtertxt, zeroOne(s.L2ovl3_Log_enable));
    st_.VBrixlaneactive = true;
    host_.Log(kLogPrefix + QStringLiteral("Brixlane Info=") + portal::LogText(ac.vpn_device_ip) +
              QLatin1Char(',') + port + QLatin1Char(',') + filterType + QStringLiteral(", Log = ") +
              zeroOne(s.L2ovl3_Log_enable));
}

// Clearing l2overl3_enabled keeps the bridge down until a later getinfo answer sets it again.
void TVelnorExchange::StopBridge() {
    if (!st_.VBrixlaneactive)
        return;
    host_.L2ovL3_Stop();
    st_.VBrixlaneState = 0;
    st_.VBrixlaneactive = false;
    st_.ActiveConnection.l2overl3_enabled = false;
}

// Services stop before the routes to the device are removed. USB is dropped through the timer,
// while the present flag is cleared right away.
void TVelnorExchange::deviceGone() {
    StopBridge();
    if (st_.VCOMLanConnected) {
        StopVCOMLAN();
        st_.VCOMLanConnected = false;
    }
    if (usb_.VUSBoverIPConnected())
        host_.StartTimer(TExchangeTimer::DisConnectAllUoIP);
    host_.ReportUsbState();
    st_.VUSBoverIPPresent = false;
    DeleteRoutes2Device();
    ResetInfoVelnor();
    st_.VelnorConnectErrorCount = 0;
}

// Every reported failure returns -3 and resets the error count, so tolerance of -255 starts over.
int TVelnorExchange::reportFailure(int code) {
    QString text = kErrorText;
    if (code == -255)
        text += kNoConnectionText;
    st_.VelnorConnectErrorCount = 0;
    host_.ErrorMessages(text);
    return -3;
}

void TVelnorExchange::DeleteRoutes2Device() {
    const tActiveConnection& ac = st_.ActiveConnection;
    if (st_.RouteAdded) {
        route("delete", ac.main_routenet_cmd);
        route("delete", ac.main_routekelbo_cmd);
        st_.RouteAdded = false;
    }
    // The same count as in extendedRoutes is used, so exactly the routes that were added get
    // deleted.
    if (ac.extendedroutes_num > 0 && st_.VPNNetworkRouteAdded) {
        const int n =
            std::min<int>(ac.extendedroutes_num, static_cast<int>(ac.extendedroutes_list_cmddel.size()));
        for (int i = 0; i < n; ++i)
            route("delete", ac.extendedroutes_list_cmddel.at(i));
        st_.VPNNetworkRouteAdded = false;
    }
}

// Only the bridge and routes go; virtual COM and USB state are left for the caller.
void TVelnorExchange::TunnelLost() {
    StopBridge();
    DeleteRoutes2Device();
}

// Unlike deviceGone, USB over IP is stopped directly here instead of through the timer.
void TVelnorExchange::StopDeviceServices() {
    if (st_.VCOMLanConnected) {
        StopVCOMLAN();
        st_.VCOMLanConnected = false;
    }
    if (usb_.VUSBoverIPConnected())
        usb_.StopUSBoverIP();
    StopBridge();
    host_.ReportUsbState();
}

// Settings are read fresh on each start. A channel connects only when configured active, the
// serial flag is a nonzero number and it is not already connected; channel 2 also needs
// vcom2Present.
void TVelnorExchange::StartVCOMLAN(const QString& lanAddress, const QString& serialFlag) {
    const TExchangeSettings s = host_.Settings();
    const bool serial = serialFlagValue(serialFlag) != 0;
    IVcomController::TChannel ch1 = s.vcom1;
    IVcomController::TChannel ch2 = s.vcom2;
    ch1.active = ch1.active && serial;
    ch2.active = ch2.active && serial;
    vcom_.SetChannels(ch1, ch2, lanAddress);
    if (ch1.active && !vcom_.TCP_ConnectionOK1())
        vcom_.TCP_Connect1();
    if (ch2.active && s.vcom2Present && !vcom_.TCP_ConnectionOK2())
        vcom_.TCP_Connect2();
}

void TVelnorExchange::StopVCOMLAN() {
    if (vcom_.TCP_ConnectionOK1())
        vcom_.TCP_DisConnect1();
    if (vcom_.TCP_ConnectionOK2())
        vcom_.TCP_DisConnect2();
}

void TVelnorExchange::TimerConnectUoIP() {
    // FlagConnectUoIP is true only while the start and the state report run.
    st_.FlagConnectUoIP = true;
    usb_.StartUSBoverIP(st_.VUSBoverIP_TMP_IP, st_.VUSBoverIP_TMP_PORT);
    host_.ReportUsbState();
    st_.FlagConnectUoIP = false;
}

void TVelnorExchange::TimerDisConnectUoIP() {
    usb_.StopSingleUSBoverIP(st_.VUSBoverIP_TMP_PORT);
    host_.ReportUsbState();
}

void TVelnorExchange::TimerDisConnectAllUoIP() {
    usb_.StopUSBoverIP();
    host_.ReportUsbState();
}

void TVelnorExchange::TimerConnectVCOMLan() {
    st_.FlagConnectVCOMLan = true;
    // VCOMLanConnected is set after StartVCOMLAN whatever the connect attempts did.
    if (!st_.VCOMLanConnected) {
        StartVCOMLAN(st_.VRS_COM_TMP_LAN_IP, st_.VRS_COM_TMP_ACTIVE);
        st_.VCOMLanConnected = true;
    }
    st_.FlagConnectVCOMLan = false;
}

void TVelnorExchange::TimerDisConnectVCOMLan() {
    if (st_.VCOMLanConnected) {
        StopVCOMLAN();
        st_.VCOMLanConnected = false;
    }
}
