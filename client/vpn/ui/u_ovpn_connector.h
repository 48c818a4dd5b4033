#pragma once
// TForm_ovpn_connector: the VPN engine's diagnostic window, normally hidden.
// A thin window over TOvpnConnector: its text area shows every diagnostic line
// of the engine, its buttons send console commands, drive the service channel,
// test the portal requests and control the two services. The engine's
// operations and fields are reachable under the engine's own names through
// the window, so callers can treat the window as the engine.

#include "client/vpn/ovpn_connector.h"

#include <QWidget>
#include <memory>

class QLineEdit;
class QPlainTextEdit;
class QPushButton;

class TForm_ovpn_connector : public QWidget {
    Q_OBJECT
    // First, so that the field references below bind to a live engine.
    std::unique_ptr<TOvpnConnector> owned_;
    TOvpnConnector* engine_;

public:
    // Uses the given engine, or creates one over the client's Global settings.
    explicit TForm_ovpn_connector(TOvpnConnector* engine = nullptr, QWidget* parent = nullptr);
    ~TForm_ovpn_connector() override;

    TOvpnConnector& Engine() { return *engine_; }

    // ---- The engine's fields ----
    tOVPN& ovpn_status;
    bool& CancelConnection;
    bool& VelnorConnected;
    bool& VelnorServConnected;
    QString& ovpnPIDstr;
    QString& ovpnERRNumstr;
    QString& ovpnERRMsgstr;
    QString& VelnorServReceiveStr;

    // ---- The engine's operations ----
    bool CreateOvpnPipe(const QString& name) { return engine_->CreateOvpnPipe(name); }
    bool StartOVPNviaPipe(const QString& path, const QString& cmd, const QByteArray& in) {
        return engine_->StartOVPNviaPipe(path, cmd, in);
    }
    bool ReadOvpnPipe() { return engine_->ReadOvpnPipe(); }
    bool CloseOvpnPipe() { return engine_->CloseOvpnPipe(); }
    bool IsPortOpen(const QString& host, int port) { return engine_->IsPortOpen(host, port); }
    void KillPorcessByPID(const QString& pid, QString& result) { engine_->KillPorcessByPID(pid, result); }
    int StartOVPNService() { return engine_->StartOVPNService(); }
    int StopOVPNService() { return engine_->StopOVPNService(); }
    int ConnectOVPN(const QString& u, const QString& p, const QString& hu, const QString& hp) {
        return engine_->ConnectOVPN(u, p, hu, hp);
    }
    bool DisConnectOVPN() { return engine_->DisConnectOVPN(); }
    bool DoInterruptOVPN() { return engine_->DoInterruptOVPN(); }
    bool ConnectToMgmConOvpn(const QString& port, const QByteArray& pw) {
        return engine_->ConnectToMgmConOvpn(port, pw);
    }
    int SendCommandMgmConOvpn(const QString& cmd) { return engine_->SendCommandMgmConOvpn(cmd); }
    bool OMan_HoldRelease() { return engine_->OMan_HoldRelease(); }
    bool OMan_Hold_Off() { return engine_->OMan_Hold_Off(); }
    bool OMan_State_On() { return engine_->OMan_State_On(); }
    bool OMan_State_Off() { return engine_->OMan_State_Off(); }
    bool OMan_State() { return engine_->OMan_State(); }
    bool OMan_Auth(const QString& u, const QString& p) { return engine_->OMan_Auth(u, p); }
    bool OMan_AuthHTTPProxy(const QString& u, const QString& p) { return engine_->OMan_AuthHTTPProxy(u, p); }
    bool OMan_SigHUP() { return engine_->OMan_SigHUP(); }
    bool OMan_SigTERM() { return engine_->OMan_SigTERM(); }
    bool ConnectToVelnorServ() { return engine_->ConnectToVelnorServ(); }
    bool DisconnectFromVelnorServ() { return engine_->DisconnectFromVelnorServ(); }
    int SendCommandVelnorServ(const QString& cmd) { return engine_->SendCommandVelnorServ(cmd); }
    int RouteExecute(const QString& cmd) { return engine_->RouteExecute(cmd); }
    int L2ovL3_Start(const QString& ip, const QString& port, const QString& router, const QString& ft,
                     const QString& fx, const QString& log) {
        return engine_->L2ovL3_Start(ip, port, router, ft, fx, log);
    }
    int L2ovL3_Stop() { return engine_->L2ovL3_Stop(); }
    bool Send2Velnor(const QString& cmd, QString& ret) { return engine_->Send2Velnor(cmd, ret); }
    int GetInfoVelnor(const QString& user, QString& ret) { return engine_->GetInfoVelnor(user, ret); }
    int GetDeviceInfoVelnor(const QString& user, QString& ret) {
        return engine_->GetDeviceInfoVelnor(user, ret);
    }
    int GetLANRoutesInfoVelnor(const QString& user, QString& ret) {
        return engine_->GetLANRoutesInfoVelnor(user, ret);
    }
    int GetDeviceUSBInfoVelnor(const QString& user, QString& ret) {
        return engine_->GetDeviceUSBInfoVelnor(user, ret);
    }
    int SetInfoVelnor(const QString& user, const QString& os, const QString& version, QString& ret) {
        return engine_->SetInfoVelnor(user, os, version, ret);
    }

    // The text area (for tests and the support information).
    QString MemoText() const;

    // Button handlers.
    void BtnConnectClick();
    void BtnDisconnectClick();
    void BtnHoldReleaseClick();
    void BtnStateClick();
    void BtnStateOnClick();
    void BtnStateOffClick();
    void BtnRestartClick();
    void BtnFreeCmdClick();
    void BtnVelnorHttpGetClick();
    void BtnVelnorHttpSetClick();
    void BtnStatusServiceClick();
    void BtnStartServiceClick();
    void BtnStopServiceClick();
    void BtnStartOpenVPNServiceClick();
    void BtnStopOpenVPNServiceClick();
    void BtnRestartOpenVPNServiceClick();

    QLineEdit* EditFreeCmd() const { return editFreeCmd_; }
    QLineEdit* EditHttp() const { return editHttp_; }

private:
    void addLine(const QString& line);
    QPushButton* button(const QString& caption, void (TForm_ovpn_connector::*handler)());
    QString openVpnServiceName() const;

    QPlainTextEdit* memo_ = nullptr;
    QLineEdit* editFreeCmd_ = nullptr;
    QLineEdit* editHttp_ = nullptr;
};
