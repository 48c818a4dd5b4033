#pragma once
// The narrow interfaces between the portal browser controller and its
// surroundings: IBrowserHost is the main window (settings, connection state,
// timers, messages), IBrowserView the embedded browser itself. Both are
// implemented by thin Qt classes; tests implement them with recording fakes.

#include <QList>
#include <QPair>
#include <QString>
#include <QUrl>

// One-shot timers of the main window that browser events arm.
enum class TBrowserTimer {
    GetSetVelnorInfo,  // one portal information exchange
    Connect2VPN_V2,    // V2 connect
    DisConnect2VPN_V2, // V2 disconnect
    ConnectUoIP,       // USB-over-IP connect of one port
    DisConnectUoIP,    // USB-over-IP disconnect of one port
    DisConnectAllUoIP, // disconnect all USB-over-IP ports
    ConnectVCOMLan,    // virtual COM connect
    DisConnectVCOMLan, // virtual COM disconnect
};

enum class TPadlock {
    None,     // both pictures hidden
    Secure,   // the closed padlock
    Unsecure, // the open padlock (the user trusts a certificate with errors)
};

class IBrowserHost {
public:
    virtual ~IBrowserHost() = default;

    // --- settings and constants --------------------------------------------
    virtual QString ServerVersion() const = 0;    // "1", "2", ... of the selected server
    virtual QString ServerHost() const = 0;       // vpnServerDNSIP
    virtual QString PortalPortText() const = 0;   // port text of the selected port index
    virtual QString PortalPath() const = 0;       // portalurl, "/portal"
    virtual QString ProgramFolder() const = 0;    // holds "localsites"
    virtual QString DataFolder() const = 0;       // CertDir and download folder
    virtual QString ServiceName() const = 0;      // host text when a URL has no host
    virtual QString ApplicationTitle() const = 0; // "name" of the page environment
    virtual QString ShortVersionText() const = 0; // "version" of the page environment
    virtual bool DisablePolling() const = 0;
    virtual bool AutoConnectRequested() const = 0;      // connect_after_programstart or "c"
    virtual bool HasCommandLineCredentials() const = 0; // start type with "u:"
    // Credentials for the start page: the command-line ones when given, else the
    // configured login of the selected server.
    virtual QString StartUsername() const = 0;
    virtual QString StartPassword() const = 0;
    virtual QString ConfiguredProxyUsername() const = 0;
    virtual QString ConfiguredProxyPassword() const = 0;
    virtual QString StoredCertificate() const = 0; // vpnServercertificate (PEM)
    virtual QString StoredCaChain() const = 0;     // vpnServerca_cert (PEM)
    virtual bool ServerUnsecure() const = 0;       // unsecure flag of the selected server
    virtual bool IsClosing() const = 0;            // Closeinprogress

    // --- connection state ---------------------------------------------------
    virtual bool Connected() const = 0; // the VPN engine reports a tunnel
    virtual bool Connecting2VPN_V2() const = 0;
    virtual bool Connected2VPN_V2() const = 0;
    virtual int VPN_Connect_State() const = 0;
    virtual QString WorkingUsername() const = 0;
    virtual QString WorkingPassword() const = 0;
    virtual void SetWorkingUsername(const QString& v) = 0;
    virtual void SetWorkingPassword(const QString& v) = 0;
    virtual QString WorkingProxyUsername() const = 0;
    virtual QString WorkingProxyPassword() const = 0;
    virtual void SetWorkingProxyCredentials(const QString& user, const QString& password) = 0;
    virtual void SetConnect2VPN(bool on) = 0;
    virtual void SetConnectStartTimeNow() = 0;

    // --- timers and device services -----------------------------------------
    virtual void StartTimer(TBrowserTimer t) = 0;
    virtual bool TimerArmed(TBrowserTimer t) const = 0;
    virtual bool UoIPConnectRunning() const = 0;    // FlagConnectUoIP
    virtual bool VCOMLanConnectRunning() const = 0; // FlagConnectVCOMLan
    virtual void SetUSBoverIPTarget(const QString& address, const QString& port) = 0;
    // Port and state image index of every row of the USB-over-IP device list.
    virtual QList<QPair<QString, QString>> UsbStates() const = 0;
    // Virtual COM, USB over IP and bridge stopped; the USB state reported.
    virtual void StopDeviceServices() = 0;
    virtual void ConfigureDevice(const QString& name, const QString& serial, bool conftooloff,
                                 const QString& deviceType) = 0;

    // --- window -------------------------------------------------------------
    virtual void Log(const QString& line) = 0;
    virtual void ErrorMessages(const QString& text) = 0;
    virtual void InformationMessage(const QString& text) = 0;
    virtual bool AskYesNo(const QString& text) = 0;
    virtual void SystemReset() = 0;
    // A null hint keeps the present hint of the open padlock.
    virtual void ShowPadlock(TPadlock which, const QString& hint) = 0;
    virtual void HideProgressWindow() = 0;
    virtual void SetBrowserPageEnabled(bool enabled) = 0;
    virtual void ShowBrowserPage() = 0;
    virtual void SetDownloadStatusText(const QString& text) = 0; // status panel 3
    // The untrusted-connection question: 2 = connect insecurely, other = stop.
    virtual int ShowUntrustedDialog(int errorCode, const QString& host, const QString& caFile,
                                    const QString& certFile) = 0;
    // The credentials dialog; false on Cancel.
    virtual bool AskCredentials(const QString& prompt, QString& user, QString& password) = 0;
    // Trusted certificate of the selected server: stored (server entry and
    // settings, then saved), marked unsecure; cleared (and saved).
    virtual void StoreTrustedCertificate(const QString& certPem, const QString& chainPem) = 0;
    virtual void MarkServerUnsecure() = 0;
    virtual void ClearTrustedCertificate() = 0;
    // The single wait helper of the client (processes events).
    virtual void Delay(int ms) = 0;
};

class IBrowserView {
public:
    virtual ~IBrowserView() = default;
    virtual bool Exists() const = 0;
    virtual void Load(const QUrl& url) = 0;
    virtual void Reload() = 0;
    virtual void StopLoad() = 0;
    virtual void RunScript(const QString& code) = 0; // main frame, main world
    virtual QUrl MainFrameUrl() const = 0;
    virtual bool IsLoading() const = 0;
};
