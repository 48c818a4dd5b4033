#pragma once
// The portal information exchange (CommunicateVelnor) and the device
// connection it drives: the main and extended routes through the local
// service, the virtual COM channels, USB over IP and the layer-2 bridge, and
// their teardown when the portal reports the device gone or the tunnel ends.
// A plain class over the main window's state: portal requests, service
// commands, messages, timers and settings come in through IVelnorExchangeHost.

#include "client/connection/main_state.h"
#include "client/portal/device_services.h"

#include <QString>

// The one-shot device service timers the exchange starts.
enum class TExchangeTimer { ConnectUoIP, DisConnectAllUoIP };

// The configuration values the exchange reads (read at every use).
struct TExchangeSettings {
    bool L2ovl3_enable = true;
    bool L2ovl3_Log_enable = false;
    int ErrorCountConnVelnor = 3;
    QString serverVersion; // version of the selected server
    IVcomController::TChannel vcom1, vcom2;
    bool vcom2Present = true;
};

class IVelnorExchangeHost {
public:
    virtual ~IVelnorExchangeHost() = default;
    // Portal requests inside the tunnel: the answer's result code (-255 when no
    // usable answer came), payload into ret.
    virtual int GetInfoVelnor(const QString& user, QString& ret) = 0;
    virtual int GetDeviceInfoVelnor(const QString& user, QString& ret) = 0;
    virtual int GetDeviceUSBInfoVelnor(const QString& user, QString& ret) = 0;
    virtual int GetLANRoutesInfoVelnor(const QString& user, QString& ret) = 0;
    // A complete "route add ..." / "route delete ..." line for the local service.
    virtual void RouteExecute(const QString& command) = 0;
    virtual int L2ovL3_Start(const QString& ipPartner, const QString& portPartner, const QString& ipRouter,
                             const QString& filterType, const QString& filterText,
                             const QString& logging) = 0;
    virtual void L2ovL3_Stop() = 0;
    // The USB-over-IP state into the portal page.
    virtual void ReportUsbState() = 0;
    virtual void ErrorMessages(const QString& text) = 0;
    virtual void Log(const QString& line) = 0;
    virtual void StartTimer(TExchangeTimer timer) = 0;
    virtual TExchangeSettings Settings() const = 0;
};

class TVelnorExchange {
public:
    TVelnorExchange(IVelnorExchangeHost& host, IVcomController& vcom, IUsbOverIp& usb, TMainState& st);

    // One exchange; 0 normally, -3 when it showed an error (polling stops).
    // The portal requests wait with the event loop running; an exchange asked
    // for meanwhile (the other timer) returns 0 at once.
    int CommunicateVelnor();
    // Removes the routes the exchange set.
    void DeleteRoutes2Device();
    // The active connection record cleared (its lists emptied).
    void ResetInfoVelnor() { st_.ResetInfoVelnor(); }

    // The tunnel is gone (the status tick clears the device flags next): the
    // routes are deleted and a running bridge stopped first.
    void TunnelLost();
    // Virtual COM, USB over IP and the bridge stopped, the USB state reported
    // (a device change or logout submitted in the portal).
    void StopDeviceServices();
    void StopBridge();

    // Virtual COM channels for the device (LAN address, serial service flag).
    void StartVCOMLAN(const QString& lanAddress, const QString& serialFlag);
    void StopVCOMLAN();

    // Device service timers, after the main window disabled the timer.
    void TimerConnectUoIP();
    void TimerDisConnectUoIP();
    void TimerDisConnectAllUoIP();
    void TimerConnectVCOMLan();
    void TimerDisConnectVCOMLan();

    static const QString kErrorText;
    static const QString kNoConnectionText;

private:
    int exchange(const TExchangeSettings& s);
    void establish(const TExchangeSettings& s);
    void deviceServices();
    void extendedRoutes();
    void startBridge(const TExchangeSettings& s);
    void deviceGone();
    int reportFailure(int code);
    void route(const char* verb, const QString& arguments);

    IVelnorExchangeHost& host_;
    IVcomController& vcom_;
    IUsbOverIp& usb_;
    TMainState& st_;
    bool running_ = false;
};
