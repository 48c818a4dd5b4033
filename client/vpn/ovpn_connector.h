#pragma once
// TOvpnConnector, the client's VPN engine (all on the main thread):
//  - OpenVPN launch through the launcher (the interactive service): start-up
//    message, reply, stop, kill by process ID;
//  - the OpenVPN management console on 127.0.0.1: password, commands, the line
//    classifier and state rules, ConnectOVPN with its step machine;
//  - the command channel to Velnorserv on 127.0.0.1:7800;
//  - the portal requests inside the tunnel (getinfo.php / setinfo.php).
// Every wait goes through WaitUntil (the event loop keeps running, so console
// lines are parsed while a connect waits); the fixed pauses of the console
// commands (1000 ms, 500 ms) block without processing events (Pause).
//
// Diagnostic lines (the hidden diagnostic window's text) go out through the
// Diagnostic signal; log lines ("CONNECT VPN: ...") go to the client log when
// one is set.

#include "client/vpn/connect_steps.h"
#include "client/vpn/mgmt_commands.h"
#include "client/vpn/mgmt_console_rules.h"
#include "client/vpn/ovpn_types.h"

#include <QByteArray>
#include <QObject>
#include <QString>
#include <memory>

class QNetworkAccessManager;
class QTcpSocket;
struct tGlobal;
namespace ulog {
class TLog;
}
namespace ovpn {
class TLauncherSocket;
}

class TOvpnConnector : public QObject {
    Q_OBJECT
public:
    // Reads the settings from g (the client's Global by default) at every use.
    explicit TOvpnConnector(tGlobal& g, QObject* parent = nullptr);
    explicit TOvpnConnector(QObject* parent = nullptr);
    ~TOvpnConnector() override;

    void SetLog(ulog::TLog* log) { log_ = log; }

    // ---- Where the partners are (fixed in the product; tests move them) ----
    QString LauncherSocketPath; // empty: platform::LauncherSocketPath(ApplicationName)
    quint16 VelnorServPort = 7800;
    // The user the launcher runs OpenVPN as: the management console must belong
    // to it before the management password or a credential is sent.
    quint32 ConsoleOwnerUid = 0;
    QString PortalBaseAddress;      // "http://10.0.1.1"
    int PortalTimeoutMs = 5000;     // inactivity limit of a portal request
    int PortalTotalLimitMs = 60000; // a request that trickles is ended after this

    // ---- Timing (the defaults are the real values; tests shorten them) ----
    int ConnectTimeoutMs = 120000; // ConnectOVPN overall
    int StatePauseMs = 1000;       // after "state on" and "state"
    int AuthPauseMs = 1000;        // before the user name
    int AuthBetweenMs = 500;       // between user name and password
    int RestartDelayMs = 3000;     // between stop and start of a restart

    // ---- OpenVPN launch ----
    bool CreateOvpnPipe(const QString& _pipename);
    bool StartOVPNviaPipe(const QString& _path, const QString& _cmd, const QByteArray& stdinText);
    bool ReadOvpnPipe();
    bool CloseOvpnPipe();
    bool IsPortOpen(const QString& Host, int Port);
    void KillPorcessByPID(const QString& pid, QString& result);
    int StartOVPNService();
    int StopOVPNService();

    // ---- Management console ----
    int ConnectOVPN(const QString& username, const QString& passwort, const QString& http_user,
                    const QString& http_password);
    bool DisConnectOVPN();
    bool DoInterruptOVPN();
    bool ConnectToMgmConOvpn(const QString& _port, const QByteArray& password);
    int SendCommandMgmConOvpn(const QString& _cmd);
    bool OMan_HoldRelease();
    bool OMan_Hold_Off();
    bool OMan_State_On();
    bool OMan_State_Off();
    bool OMan_State();
    bool OMan_Auth(const QString& username, const QString& password);
    bool OMan_AuthHTTPProxy(const QString& username, const QString& password);
    bool OMan_SigHUP();
    bool OMan_SigTERM();

    // ---- Service command channel ----
    bool ConnectToVelnorServ();
    bool DisconnectFromVelnorServ();
    int SendCommandVelnorServ(const QString& _cmd);
    // The reply line of the last service command; empty when none came.
    const QString& ServiceReply() const { return serviceReply_; }
    // True while a service command is under way (connecting, or waiting for
    // its reply). A command asked for meanwhile waits until the one before it
    // has its reply; callers that would rather not wait can ask first.
    bool ServiceCommandRunning() const { return serviceCommandsRunning_ > 0; }
    int RouteExecute(const QString& _cmd);
    int L2ovL3_Start(const QString& _ip_partner, const QString& _portpartner, const QString& _ip_router,
                     const QString& _filtertyp, const QString& _filtertxt, const QString& _logging);
    int L2ovL3_Stop();

    // ---- Portal requests ----
    bool Send2Velnor(const QString& _cmd, QString& _ret);
    int GetInfoVelnor(const QString& _user, QString& _ret);
    int GetDeviceInfoVelnor(const QString& _user, QString& _ret);
    int GetLANRoutesInfoVelnor(const QString& _user, QString& _ret);
    int GetDeviceUSBInfoVelnor(const QString& _user, QString& _ret);
    int SetInfoVelnor(const QString& _user, const QString& _os, const QString& _version, QString& _ret);

    // ---- State ----
    tOVPN ovpn_status;
    QString ovpnPIDstr;    // decimal process ID of the started OpenVPN
    QString ovpnERRNumstr; // decimal error number of the launcher's reply
    QString ovpnERRMsgstr; // error text of the launcher's reply
    bool CancelConnection = false;
    bool VelnorConnected = false;
    bool HTTPAuthRequestNeeded = false;
    bool UserConnectInProgress = false;
    bool MgmConOvpnConnected = false;
    bool PortCheckFinished = false;
    bool VelnorServConnected = false;
    QString VelnorServReceiveStr;
    QString DocFileName; // document name of the last portal answer

signals:
    void Diagnostic(const QString& line);
    // The engine state changed (after a console line was applied).
    void StateChanged();

private:
    void diag(const QString& line);
    void logLine(const QString& text);
    void mgmConsoleOVPNDataAvailable();
    void velnorServDataAvailable();
    bool serviceChannelReady();
    void resetServiceChannel(const QString& why);
    void handleConsoleLine(const QString& line);
    void setQuickAck();
    bool consoleOwnedByOpenVpn(quint16 port);
    void stopProcessAfterInterrupt();
    int startCommands();
    void resetConsole();
    bool sendConsoleLine(const QString& cmd);
    bool runAuth(const QString& type, const QString& username, const QString& password);
    int getInfo(const QString& command, QString& _ret);
    ovpn::TConsoleFlags flags() const;
    void setFlags(const ovpn::TConsoleFlags& f);

    tGlobal& g_;
    ulog::TLog* log_ = nullptr;
    std::unique_ptr<ovpn::TLauncherSocket> pipe_;
    std::unique_ptr<QTcpSocket> mgmConsoleOVPN;
    std::unique_ptr<QTcpSocket> mgmVelnorServ;
    std::unique_ptr<QNetworkAccessManager> HttpVelnor;
    ovpn::TLineSplitter consoleLines_{2048, true};
    ovpn::TLineSplitter serviceLines_{2048, false};
    QByteArray mgmtPassword_;              // wiped after use
    ovpn::TConnectSteps* steps_ = nullptr; // the running ConnectOVPN's step machine
    quint64 consoleEvents_ = 0;            // counts applied console lines
    quint64 generation_ = 0;               // counts OpenVPN starts
    bool interruptQueued_ = false;
    QString serviceReply_;            // first non-empty line after the last service command
    QString* replySlot_ = nullptr;    // where the reply of the command on the wire goes
    quint64 serviceConnection_ = 0;   // counts service connections (and resets)
    int serviceCommandsRunning_ = 0;  // SendCommandVelnorServ calls under way, nested ones too
    bool serviceGreetingDue_ = false; // the connection's first line is the greeting, not a reply
    bool serviceWanted_ = false;      // connected on purpose: a lost channel is connected again
};
