#pragma once
// The connection state machine: when the client builds and tears down the VPN
// tunnel and what the user is told when that fails.
//  - V1 (server version other than "2"): the login form sets Connect2VPN; the
//    one-second tick (StateMachineTick) connects, reports the client to the
//    portal inside the tunnel and logs the browser into it (ConnectStateMashine).
//  - V2: the portal page asks for the tunnel; Connect2VPN_V2(true) connects with
//    up to five attempts, Connect2VPN_V2(false) disconnects.
// A plain class: the VPN engine and the main window come in through the two
// interfaces below, so tests drive it with a scripted engine.

#include "client/connection/main_state.h"
#include "client/vpn/ovpn_types.h"

#include <QString>
#include <functional>

struct tGlobal;

// The VPN engine as the state machine uses it.
class IConnectEngine {
public:
    virtual ~IConnectEngine() = default;
    virtual int ConnectOVPN(const QString& user, const QString& password, const QString& proxyUser,
                            const QString& proxyPassword) = 0;
    virtual bool DisConnectOVPN() = 0;
    virtual void SetCancelConnection(bool on) = 0;
    virtual int SetInfoVelnor(const QString& user, const QString& os, const QString& version,
                              QString& ret) = 0;
    virtual tOVPN& Status() = 0;
    virtual QString PIDstr() const = 0;
    virtual QString ERRNumstr() const = 0;
    virtual QString ERRMsgstr() const = 0;
};

// The main window as the state machine uses it.
class IConnectHost {
public:
    virtual ~IConnectHost() = default;
    virtual void ErrorMessages(const QString& text) = 0;
    virtual void Log(const QString& line) = 0;
    virtual void SystemReset() = 0;
    // Waits (the event loop runs inside them).
    virtual void Delay(int ms) = 0;
    virtual bool WaitUntil(const std::function<bool()>& done, int timeoutMs) = 0;
    // The shared time-out Timerout: interval set, TimedOut cleared, started.
    virtual void StartTimerout(int ms) = 0;
    virtual void StopTimerout() = 0;
    virtual bool TimedOut() const = 0;
    // Windows.
    virtual bool StartedSilent() const = 0;
    virtual void ShowProgressWindow() = 0;
    virtual void HideProgressWindow() = 0;
    virtual void SetBrowserPageEnabled(bool enabled) = 0;
    virtual void ShowBrowserPage() = 0;
    virtual void RefreshPanelInformation() = 0;
    virtual void SetTrayPicture(int index) = 0;
    // Portal exchange and routes.
    virtual void StartTimerVelnor() = 0;
    virtual void StopTimerVelnor() = 0;
    virtual void DeleteRoutes2Device() = 0;
    // The reachability test; portIndex receives the port that answered.
    virtual bool TestServerConnection(int& portIndex) = 0;
    // The browser.
    virtual void RunDeferredBrowserActions() = 0; // queued error text, then deferred page loads
    virtual void LoadPortal() = 0;
    virtual void Login2PortalLocal() = 0;
    virtual QString MainFrameUrl() const = 0;
    virtual bool BrowserLoadRuns() const = 0;
    virtual void StopBrowserLoad() = 0;
    // The operating system text reported to the portal.
    virtual QString OSText() const = 0;
};

class TConnectStateMachine {
public:
    TConnectStateMachine(IConnectEngine& engine, IConnectHost& host, TMainState& st, tGlobal& g);

    // TimerConnectStateMachineTimer between disabling and re-arming the timer.
    void StateMachineTick();
    // V1: connect when Connect2VPN is set, else disconnect; true on success.
    bool ConnectStateMashine();
    // V2: connect (true) or disconnect (false).
    bool Connect2VPN_V2(bool connect);

    // The progress window's Cancel: the running V1 connect ends at its next
    // step (the reachability test, the tunnel, the client information or the
    // portal login) and takes down what it built. Pressing it again is harmless.
    void CancelConnect();
    // A V2 connect is still on the call stack (a logout may already have
    // cleared Connecting2VPN_V2 while it finishes its current wait).
    bool V2ConnectRunning() const { return v2Depth_ > 0; }

    // Waits of the V1 login into the portal (ms); tests shorten them.
    int LoginWaitMs = 5000;
    int DevicesPageWaitMs = 30000;

private:
    bool CheckPorts(const char* tag);
    void ReportLastError();
    void ReportNegative(int r, bool v2);
    void TakeTunnelAddress();
    bool LoginIntoPortal();
    bool ConnectV2();
    // V1: the progress window's Cancel arrived during this connect.
    bool V1Cancelled(const char* step);
    // V2: a logout (or the program's end) arrived during this connect; a tunnel
    // that may be up is taken down.
    bool V2Cancelled(const char* step, bool tunnelMayBeUp);
    void ShowConnectingPicture();
    QString User() const;

    IConnectEngine& engine_;
    IConnectHost& host_;
    TMainState& st_;
    tGlobal& g_;
    bool v1Cancel_ = false;
    int v2Depth_ = 0;
};
