/*
 * Records every call the controller makes on the host and view interfaces and answers from plain
 * public fields that a test sets beforehand. FakeHost implements IBrowserHost: getters return
 * setting and connection fields, setters and actions store their arguments or bump counters, and
 * dialogs append their prompt and return a preset answer. Some calls feed later getters, so a test
 * sees their effect: StartTimer makes TimerArmed true, and StoreTrustedCertificate and
 * ClearTrustedCertificate change what StoredCertificate, StoredCaChain and ServerUnsecure report.
 * FakeView does the same for IBrowserView, counting loads, reloads, stops and scripts.
 */
#pragma once
// Recording stand-ins for the main window and the browser, for the controller's
// tests.

#include "client/browser/browser_host.h"
#include "tests/browser/qt_print.h"

#include <QMap>
#include <QSet>
#include <QStringList>
#include <QTime>
#include <cstdio>
#include <functional>

// Every field is public and nothing here resets it, so a test configures inputs on a fresh
// instance, drives the controller, then asserts on the recorded lists and counters.
struct FakeHost : IBrowserHost {
    // settings
    QString version = QStringLiteral("1");
    QString host = QStringLiteral("vpn.example.test");
    QString portText = QStringLiteral("443");
    QString portal = QStringLiteral("/portal");
    QString programFolder = QStringLiteral("/opt/quenlar/dravik");
    QString dataFolder;
    QString serviceName = QStringLiteral("Velnorserv");
    bool disablePolling = true;
    bool autoConnect = false;
    bool commandLineCredentials = false;
    QString startUser, startPassword;
    QString configuredProxyUser, configuredProxyPassword;
    QString storedCert, storedChain;
    bool unsecure = false;
    bool closing = false;
    // connection
    bool connected = false, connectingV2 = false, connectedV2 = false;
    int vpnState = 0;
    QString workingUser, workingPassword, workingProxyUser, workingProxyPassword;
    bool connect2VPN = false;
    // Counts SetConnectStartTimeNow calls only; no actual time is kept.
    int connectStartTimeSet = 0;
    // timers
    QList<TBrowserTimer> started;
    QSet<TBrowserTimer> armed;
    bool uoipRunning = false, vcomRunning = false;
    QString usbIp, usbPort;
    QList<QPair<QString, QString>> usbStates;
    int stopDeviceServices = 0;
    // Holds only the latest ConfigureDevice call as name, serial, "1" or "0" for the off flag, and
    // type; earlier calls are overwritten.
    QStringList configureDevice;
    // window
    QStringList log, errors, infos, askedYesNo;
    // Returned by every AskYesNo call, so a test sets it before the controller asks.
    bool yesNoAnswer = true;
    int systemResets = 0;
    QList<QPair<TPadlock, QString>> padlocks;
    int progressHidden = 0, pageShown = 0;
    QStringList downloadTexts;
    // One entry per ShowUntrustedDialog call: code, host text, CA text, certificate text.
    QList<std::tuple<int, QString, QString, QString>> untrustedAsked;
    // Returned unchanged by each ShowUntrustedDialog call.
    int untrustedAnswer = 1;
    QStringList credentialPrompts;
    // When left empty, AskCredentials answers false and leaves the user and password untouched; a
    // test supplies a function that can fill both references and decide the result.
    std::function<bool(QString&, QString&)> credentialAnswer;
    // Last certificate and chain passed to StoreTrustedCertificate; ClearTrustedCertificate does
    // not reset these, so they remain as evidence of the store.
    QString trustedCert, trustedChain;
    int markedUnsecure = 0, trustCleared = 0;
    // Requested delays in milliseconds; Delay never waits, so tests run without real pauses.
    QList<int> delays;

    QString ServerVersion() const override { return version; }
    QString ServerHost() const override { return host; }
    QString PortalPortText() const override { return portText; }
    QString PortalPath() const override { return portal; }
    QString ProgramFolder() const override { return programFolder; }
    QString DataFolder() const override { return dataFolder; }
    QString ServiceName() const override { return serviceName; }
    QString ApplicationTitle() const override { return QStringLiteral("Dravik"); }
    QString ShortVersionText() const override { return QStringLiteral("3.9.10"); }
    bool DisablePolling() const override { return disablePolling; }
    bool AutoConnectRequested() const override { return autoConnect; }
    bool HasCommandLineCredentials() const override { return commandLineCredentials; }
    QString StartUsername() const override { return startUser; }
    QString StartPassword() const override { return startPassword; }
    QString ConfiguredProxyUsername() const override { return configuredProxyUser; }
    QString ConfiguredProxyPassword() const override { return configuredProxyPassword; }
    QString StoredCertificate() const override { return storedCert; }
    QString StoredCaChain() const override { return storedChain; }
    bool ServerUnsecure() const override { return unsecure; }
    bool IsClosing() const override { return closing; }
    bool Connected() const override { return connected; }
    bool Connecting2VPN_V2() const override { return connectingV2; }
    bool Connected2VPN_V2() const override { return connectedV2; }
    int VPN_Connect_State() const override { return vpnState; }
    QString WorkingUsername() const override { return workingUser; }
    QString WorkingPassword() const override { return workingPassword; }
    void SetWorkingUsername(const QString& v) override { workingUser = v; }
    void SetWorkingPassword(const QString& v) override { workingPassword = v; }
    QString WorkingProxyUsername() const override { return workingProxyUser; }
    QString WorkingProxyPassword() const override { return workingProxyPassword; }
    void SetWorkingProxyCredentials(const QString& u, const QString& p) override {
        workingProxyUser = u;
        workingProxyPassword = p;
    }
    void SetConnect2VPN(bool on) override { connect2VPN = on; }
    void SetConnectStartTimeNow() override { ++connectStartTimeSet; }
    void StartTimer(TBrowserTimer t) override {
        started.append(t);
        armed.insert(t);
    }
    bool TimerArmed(TBrowserTimer t) const override { return armed.contains(t); }
    bool UoIPConnectRunning() const override { return uoipRunning; }
    bool VCOMLanConnectRunning() const override { return vcomRunning; }
    void SetUSBoverIPTarget(const QString& a, const QString& p) override {
        usbIp = a;
        usbPort = p;
    }
    QList<QPair<QString, QString>> UsbStates() const override { return usbStates; }
    void StopDeviceServices() override { ++stopDeviceServices; }
    void ConfigureDevice(const QString& name, const QString& serial, bool off, const QString& type) override {
        configureDevice = {name, serial, off ? QStringLiteral("1") : QStringLiteral("0"), type};
    }
    void Log(const QString& line) override {
        log.append(line);
        // Setting DV_TEST_ECHO_LOG in the environment also prints each line to stderr with a
        // minutes:seconds.milliseconds stamp, which helps follow timing while debugging a failing
        // test.
        if (qEnvironmentVariableIsSet("DV_TEST_ECHO_LOG"))
            fprintf(stderr, "%s LOG %s\n",
                    qPrintable(QTime::currentTime().toString(QStringLiteral("mm:ss.zzz"))), qPrintable(line));
    }
    void ErrorMessages(const QString& text) override { errors.append(text); }
    void InformationMessage(const QString& text) override { infos.append(text); }
    bool AskYesNo(const QString& text) override {
        askedYesNo.append(text);
        return yesNoAnswer;
    }
    void SystemReset() override { ++systemResets; }
    void ShowPadlock(TPadlock which, const QString& hint) override { padlocks.append({which, hint}); }
    void HideProgressWindow() override { ++progressHidden; }
    // Ignored and not recorded, so tests cannot assert on page enabling.
    void SetBrowserPageEnabled(bool) override {}
    void ShowBrowserPage() override { ++pageShown; }
    void SetDownloadStatusText(const QString& text) override { downloadTexts.append(text); }
    int ShowUntrustedDialog(int code, const QString& h, const QString& ca, const QString& cert) override {
        untrustedAsked.append({code, h, ca, cert});
        return untrustedAnswer;
    }
    bool AskCredentials(const QString& prompt, QString& user, QString& password) override {
        credentialPrompts.append(prompt);
        // Records the prompt even when no answer function is set.
        return credentialAnswer ? credentialAnswer(user, password) : false;
    }
    // Besides recording, it updates the stored certificate, chain and unsecure flag, so later
    // StoredCertificate, StoredCaChain and ServerUnsecure calls return what the user accepted.
    void StoreTrustedCertificate(const QString& c, const QString& ch) override {
        trustedCert = c;
        trustedChain = ch;
        storedCert = c;
        storedChain = ch;
        unsecure = true;
    }
    void MarkServerUnsecure() override {
        ++markedUnsecure;
        unsecure = true;
    }
    // Clears only the stored copies and leaves unsecure as it was, so ServerUnsecure can stay true
    // after the trust is cleared.
    void ClearTrustedCertificate() override {
        ++trustCleared;
        storedCert.clear();
        storedChain.clear();
    }
    void Delay(int ms) override { delays.append(ms); }
};

struct FakeView : IBrowserView {
    bool exists = true;
    QList<QUrl> loads;
    int reloads = 0, stops = 0;
    QStringList scripts;
    // Load only records its URL and never updates this, so a test sets url itself to simulate the
    // current page.
    QUrl url;
    // Neither Load nor StopLoad changes this; a test sets it to simulate a page still loading.
    bool loading = false;
    bool Exists() const override { return exists; }
    void Load(const QUrl& u) override { loads.append(u); }
    void Reload() override { ++reloads; }
    void StopLoad() override { ++stops; }
    void RunScript(const QString& code) override { scripts.append(code); }
    QUrl MainFrameUrl() const override { return url; }
    bool IsLoading() const override { return loading; }
};
