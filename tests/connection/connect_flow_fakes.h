/*
 * Provides the doubles the connection state machine runs against, plus the fixture that builds one
 * TConnectStateMachine over them. ScriptedEngine hands out results queued in attempts and setInfo,
 * one per call, and RecordingHost records window, tray and browser calls as strings in calls. Both
 * fakes run the during hooks inside the calls where the real program would process events, so a
 * test can cancel or log out at a chosen step. A test fills the queues and hooks, drives sm, then
 * checks the counters, calls, errors and log.
 */
#pragma once
// The connection state machine's test doubles: a scripted VPN engine and a
// recording main window, and the fixture that wires them up.

#include "client/config/U_parameter.h"
#include "client/connection/connect_flow.h"

#include <QStringList>
#include <deque>
#include <functional>
#include <gtest/gtest.h>

namespace connectflow_test {

struct ScriptedEngine : IConnectEngine {
    struct Attempt {
        Attempt(int r, Tovpn_error e = teop_NONE, QString line = QString())
            : result(r), error(e), stateLine(std::move(line)) {}
        int result;
        Tovpn_error error;
        QString stateLine;
    };
    std::deque<Attempt> attempts;
    std::deque<int> setInfo;
    // Run inside the waits of ConnectOVPN and SetInfoVelnor (events arrive there).
    std::function<void()> duringConnect, duringSetInfo;
    tOVPN status;
    int connects = 0, disconnects = 0, setInfoCalls = 0;
    bool cancel = false;
    bool up = false; // a tunnel is up
    bool inConnect = false;
    // This counts DisConnectOVPN calls made while inConnect is set, meaning calls coming from
    // inside duringConnect.
    int disconnectsInsideConnect = 0; // the engine is not re-entrant
    QStringList setInfoArgs;

    // Like the real engine: the cancel flag is cleared when a connect starts, and
    // a cancel inside it stops OpenVPN and returns 0 without a reason.
    int ConnectOVPN(const QString&, const QString&, const QString&, const QString&) override {
        ++connects;
        cancel = false;
        inConnect = true;
        if (duringConnect)
            duringConnect();
        inConnect = false;
        // Once attempts is empty, every connect returns 0 with teop_NONE.
        const Attempt a = attempts.empty() ? Attempt{0} : attempts.front();
        if (!attempts.empty())
            attempts.pop_front();
        // The cancel check comes after the hook, so a cancel raised during the connect wins over
        // the scripted attempt, which is still used up.
        if (cancel) {
            status.lasterror = teop_NONE;
            up = false;
            return 0;
        }
        status.lasterror = a.error;
        status.State_LastResp = a.stateLine;
        up = a.result > 0;
        return a.result;
    }
    bool DisConnectOVPN() override {
        ++disconnects;
        if (inConnect)
            ++disconnectsInsideConnect;
        up = false;
        return true;
    }
    void SetCancelConnection(bool on) override { cancel = on; }
    int SetInfoVelnor(const QString& user, const QString& os, const QString& version, QString&) override {
        ++setInfoCalls;
        setInfoArgs = {user, os, version};
        if (duringSetInfo)
            duringSetInfo();
        // An empty setInfo queue answers 1; a queue such as {-255, -255, 1} answers -255 twice,
        // then 1.
        const int r = setInfo.empty() ? 1 : setInfo.front();
        if (!setInfo.empty())
            setInfo.pop_front();
        return r;
    }
    tOVPN& Status() override { return status; }
    QString PIDstr() const override { return QStringLiteral("4711"); }
    QString ERRNumstr() const override { return QStringLiteral("2"); }
    QString ERRMsgstr() const override { return QStringLiteral("no such file"); }
};

struct RecordingHost : IConnectHost {
    QStringList errors, log, calls;
    QList<int> delays;
    bool silent = false;
    bool portCheckOk = true;
    int portIndex = 2;
    // Browser: what the address is after each Login2PortalLocal.
    QStringList loginUrls{QStringLiteral("http://10.0.1.1/portal/index.php?option=com_kelboj&view=devices")};
    QString url;
    bool loadRuns = false;
    int logins = 0;
    // Time-out: after this many waits TimedOut turns true.
    int waitsUntilTimeout = 50;
    int waitsLeft = 0;
    bool timedOut = false;
    // Run inside the reachability test, the portal login and the waits.
    std::function<void()> duringPortTest, duringLogin, duringDelay;

    void ErrorMessages(const QString& t) override { errors.append(t); }
    void Log(const QString& l) override { log.append(l); }
    void SystemReset() override { calls.append(QStringLiteral("SystemReset")); }
    void Delay(int ms) override {
        delays.append(ms);
        if (duringDelay)
            duringDelay();
    }
    // Nothing actually waits. Each call where done() is false counts waitsLeft down, so after
    // StartTimerout the 50th such call sets timedOut. Without StartTimerout, waitsLeft is 0 and
    // the first false call already times out.
    bool WaitUntil(const std::function<bool()>& done, int) override {
        if (!done() && --waitsLeft <= 0)
            timedOut = true;
        return done();
    }
    void StartTimerout(int) override {
        timedOut = false;
        waitsLeft = waitsUntilTimeout;
    }
    void StopTimerout() override {}
    bool TimedOut() const override { return timedOut; }
    bool StartedSilent() const override { return silent; }
    void ShowProgressWindow() override { calls.append(QStringLiteral("ShowProgress")); }
    void HideProgressWindow() override { calls.append(QStringLiteral("HideProgress")); }
    void SetBrowserPageEnabled(bool e) override {
        calls.append(e ? QStringLiteral("PageOn") : QStringLiteral("PageOff"));
    }
    void ShowBrowserPage() override { calls.append(QStringLiteral("ShowBrowserPage")); }
    void RefreshPanelInformation() override {}
    void SetTrayPicture(int i) override { calls.append(QStringLiteral("Tray%1").arg(i)); }
    void StartTimerVelnor() override { calls.append(QStringLiteral("StartTimerVelnor")); }
    void StopTimerVelnor() override { calls.append(QStringLiteral("StopTimerVelnor")); }
    void DeleteRoutes2Device() override { calls.append(QStringLiteral("DeleteRoutes")); }
    bool TestServerConnection(int& index) override {
        calls.append(QStringLiteral("TestServerConnection"));
        if (duringPortTest)
            duringPortTest();
        index = portIndex;
        return portCheckOk;
    }
    void RunDeferredBrowserActions() override { calls.append(QStringLiteral("Deferred")); }
    void LoadPortal() override { calls.append(QStringLiteral("LoadPortal")); }
    void Login2PortalLocal() override {
        // Past the end of loginUrls the last address repeats, so with the default single entry
        // every login lands on the devices page.
        url = loginUrls.value(logins, loginUrls.last());
        ++logins;
        if (duringLogin)
            duringLogin();
    }
    QString MainFrameUrl() const override { return url; }
    bool BrowserLoadRuns() const override { return loadRuns; }
    void StopBrowserLoad() override { calls.append(QStringLiteral("StopLoad")); }
    QString OSText() const override { return QStringLiteral("Linux Debian GNU/Linux 12 (bookworm) 6.1.0"); }
};

const QString kConnected = QStringLiteral(">STATE:1700000000,CONNECTED,SUCCESS,10.0.1.10,172.30.0.2,443,,,");

class ConnectFlow : public ::testing::Test {
protected:
    void SetUp() override {
        // CancelConnect2VPN is shared outside the fixture, so it is cleared before each test.
        CancelConnect2VPN = false;
        st.working_username = QStringLiteral("labuser@labaccount");
        st.working_password = QStringLiteral("Lab-Pass.1");
        // The reachability test is skipped by default; the tests that cancel during it clear this
        // flag.
        g.dont_portcheck = true;
    }
    bool Logged(const QString& line) const { return host.log.contains(line); }

    ScriptedEngine engine;
    RecordingHost host;
    TMainState st;
    tGlobal g;
    // sm holds references to engine, host, st and g, which are declared above it and are therefore
    // constructed first.
    TConnectStateMachine sm{engine, host, st, g};
};

} // namespace connectflow_test
