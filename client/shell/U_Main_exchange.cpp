// The portal information exchange in the main window: TVelnorExchange over the
// VPN engine, the portal page, the message window and the configuration; the
// polling timers and the device service timers.

#include "client/config/U_parameter.h"
#include "client/portal/velnor_exchange.h"
#include "client/shell/U_Main.h"
#include "client/vpn/ovpn_connector.h"

namespace {

// The third field is the channel's active flag, the inverse of the stored inactive flag, so a set
// marked inactive yields a disabled channel.
IVcomController::TChannel channel(const tVCOMSet& set) {
    return {set.port, set.com, !set.inactive};
}

} // namespace

// What the exchange needs from the main window.
class TForm_Main::TExchangeHost : public IVelnorExchangeHost {
public:
    explicit TExchangeHost(TForm_Main& main) : main_(main) {}

    // Every engine query returns -255 while the main window has no VPN engine, so the exchange
    // gets a failure code instead of a null dereference.
    int GetInfoVelnor(const QString& user, QString& ret) override {
        return engine() ? engine()->GetInfoVelnor(user, ret) : -255;
    }
    int GetDeviceInfoVelnor(const QString& user, QString& ret) override {
        return engine() ? engine()->GetDeviceInfoVelnor(user, ret) : -255;
    }
    int GetDeviceUSBInfoVelnor(const QString& user, QString& ret) override {
        return engine() ? engine()->GetDeviceUSBInfoVelnor(user, ret) : -255;
    }
    int GetLANRoutesInfoVelnor(const QString& user, QString& ret) override {
        return engine() ? engine()->GetLANRoutesInfoVelnor(user, ret) : -255;
    }
    void RouteExecute(const QString& command) override {
        if (engine())
            engine()->RouteExecute(command);
    }
    int L2ovL3_Start(const QString& ipPartner, const QString& portPartner, const QString& ipRouter,
                     const QString& filterType, const QString& filterText, const QString& logging) override {
        return engine()
                   ? engine()->L2ovL3_Start(ipPartner, portPartner, ipRouter, filterType, filterText, logging)
                   : -255;
    }
    void L2ovL3_Stop() override {
        if (engine())
            engine()->L2ovL3_Stop();
    }
    void ReportUsbState() override {
        if (main_.browser_)
            main_.browser_->ReportUsbState();
    }
    void ErrorMessages(const QString& text) override { main_.ErrorMessages(text); }
    void Log(const QString& line) override { main_.LogAdd(line); }
    // Only ConnectUoIP selects the connect timer; every other value selects the disconnect-all
    // timer.
    void StartTimer(TExchangeTimer timer) override {
        QTimer& t =
            timer == TExchangeTimer::ConnectUoIP ? main_.TimerConnectUoIP : main_.TimerDisConnectAllUoIP;
        main_.RearmUnlessClosing(t);
    }
    // Builds a fresh copy of the current Global values on each call, so the exchange sees
    // configuration changes made after it was built.
    TExchangeSettings Settings() const override {
        TExchangeSettings s;
        s.L2ovl3_enable = Global.L2ovl3_enable;
        s.L2ovl3_Log_enable = Global.L2ovl3_Log_enable;
        s.ErrorCountConnVelnor = Global.ErrorCountConnVelnor;
        s.serverVersion = Global.version;
        s.vcom1 = channel(Global.VCOM1);
        s.vcom2 = channel(Global.VCOM2);
        s.vcom2Present = Global.VCOM2.present;
        return s;
    }

private:
    // Read on every call rather than held, so the host follows whatever engine forms_.ovpn points
    // to at that moment.
    TOvpnConnector* engine() const { return main_.forms_.ovpn; }
    TForm_Main& main_;
};

// Order matters: the VCOM and USB-over-IP objects and the host must exist before the exchange,
// which is handed references to all three and to the window state.
void TForm_Main::BuildExchange() {
    BuildVcom();
    BuildUsbOverIp();
    exchangeHost_ = std::make_unique<TExchangeHost>(*this);
    exchange_ = std::make_unique<TVelnorExchange>(*exchangeHost_, *vcom_, *usb_, st_);
}

int TForm_Main::CommunicateVelnor() {
    return exchange_->CommunicateVelnor();
}

void TForm_Main::DeleteRoutes2Device() {
    exchange_->DeleteRoutes2Device();
}

void TForm_Main::ResetInfoVelnor() {
    exchange_->ResetInfoVelnor();
}

void TForm_Main::StopDeviceServices() {
    exchange_->StopDeviceServices();
}

// The counter lets a poll that is waiting inside CommunicateVelnor notice that a stop happened
// meanwhile.
void TForm_Main::StopTimerVelnor() {
    ++velnorStops_;
    TimerVelnor.stop();
}

void TForm_Main::TimerVelnorTimer() {
    TimerVelnor.stop();
    // The portal requests wait with the event loop running: a disconnect
    // meanwhile stops the polling for good.
    const int stops = velnorStops_;
    // Example: stops reads 4; a disconnect during the wait calls StopTimerVelnor, velnorStops_
    // becomes 5, and the timer stays stopped even when the exchange returns 0.
    if (CommunicateVelnor() == 0 && stops == velnorStops_)
        RearmUnlessClosing(TimerVelnor);
}

void TForm_Main::TimerGetSetVelnorInfoTimer() {
    TimerGetSetVelnorInfo.stop();
    CommunicateVelnor();
    // Retries continue only while the error count is above zero; once it is zero the timer stays
    // stopped.
    if (st_.VelnorConnectErrorCount > 0)
        RearmUnlessClosing(TimerGetSetVelnorInfo);
}

// The timer is stopped before the handler runs, so each arming leads to one call of the given
// TVelnorExchange member.
void TForm_Main::DeviceServiceTimer(QTimer& timer, void (TVelnorExchange::*handler)()) {
    timer.stop();
    (exchange_.get()->*handler)();
}
