#pragma once
// Pure rules of the portal browser: page addresses, device configuration
// downloads, load error counting, certificate trust and proxy authentication.

#include <QString>
#include <QUrl>
#include <optional>

namespace browser {

// --- page addresses ---------------------------------------------------------
struct TPortalAddress {
    QString host;     // vpnServerDNSIP
    QString portText; // port text of the selected port
    QString portal;   // portalurl, "/portal"
};

// "https://" + host + ":" + port + portal + "/index.php"
QString PortalPath(const TPortalAddress& a); // the part after "https://host:port"
QUrl PortalUrl(const TPortalAddress& a);
QUrl PortalReloadUrl(const TPortalAddress& a); // "...?option=com_user&task=logout"
QUrl PortalDummyUrl(const TPortalAddress& a);  // "...&dummy=dummy"
QString PortalReloadPath(const TPortalAddress& a);
QString PortalDummyPath(const TPortalAddress& a);
// The local pages below the program folder.
QString LocalSitePath(const QString& programFolder, const QString& fileName);
// "http://10.0.1.1" + portal + "/index.php?option=com_kelboj&view=autologin&user=" +
// user + "&password=" + password. Every value is percent-encoded completely, so a
// "&", "=" or "?" inside a value cannot change the query; the separators between
// the parameters stay as they are.
QUrl Login2PortalLocalUrl(const QString& portal, const QString& user, const QString& password);
// Percent-encoding of a path or of one query value (unreserved characters and,
// for paths, "/" stay).
QString PercentEncodePath(const QString& path);
QString PercentEncodeValue(const QString& value);

// The devices page that ends a V1 connect.
bool IsDevicesPage(const QString& url);
inline constexpr char kTunnelPortalHost[] = "http://10.0.1.1";

// --- navigation: device configuration download ------------------------------
struct TUnitDownload {
    QString serial;           // between "&serial=" and "&unitname="
    QString name;             // between "&unitname=" and "&devicetype="
    QString deviceType;       // between "&devicetype=" and "&id="
    bool conftooloff = false; // "&conftooloff=1"
};
// Set for a GET navigation whose URL contains "action=tounit".
std::optional<TUnitDownload> ParseToUnitNavigation(const QString& method, const QString& url);

// File of a device configuration download: folder + "/" + device type + "." +
// serial + "." + name + the suggested file's extension. Separators and control
// characters inside the three portal values become "_" so that the file stays
// in the folder.
QString UnitConfigFilePath(const QString& folder, const TUnitDownload& unit, const QString& suggestedName);
// Why a device configuration download with these portal values is refused, or
// empty when it is not: a type, serial number or unit name that begins with a
// dot, contains "..", a path separator or a control character could name a
// file outside the data folder or hide one, so the download is not saved.
QString UnitDownloadRefusal(const TUnitDownload& unit);
// The same name with the extension ".klb" (deleted before the download).
QString UnitConfigKlbPath(const QString& folder, const TUnitDownload& unit);
// "Downloading ... " + percent + " %"
QString DownloadProgressText(qint64 received, qint64 total);

// --- load errors --------------------------------------------------------------
struct TLoadErrorDecision {
    int retryCount = 0; // new ReloadRetryCnt
    bool showMessageAndReset = false;
    bool reload = false;       // ReloadFlag
    bool reloadPortal = false; // ReloadPortalFlag
    bool v2ErrorPage = false;  // LoadV2ErrorPageFlag
};
TLoadErrorDecision DecideLoadError(int retryCount, int code);
QString LoadErrorMessage(const QString& host);

// --- certificates -------------------------------------------------------------
enum class TCertificateDecision { AcceptSilently, AskUser };
TCertificateDecision DecideCertificate(const QString& certPem, const QString& chainPem,
                                       const QString& storedCert, const QString& storedChain);

// --- authentication -----------------------------------------------------------
enum class TProxyAuthAction {
    AskUser,     // dialog "Proxy Authentication required for " + host
    GiveWorking, // the working proxy credentials, count + 1, ReloadPortalFlag
    Refuse,      // stop, refuse, LoadV2ErrorProxyPageFlag and a message
};
struct TProxyAuthDecision {
    TProxyAuthAction action = TProxyAuthAction::AskUser;
    QString message;           // Refuse
    bool clearWorking = false; // Refuse without configured credentials
};
inline constexpr int kProxyAuthLimit = 3;
TProxyAuthDecision DecideProxyAuth(const QString& workingUser, const QString& workingPassword, int count,
                                   bool configuredBoth);

// --- browser proxy --------------------------------------------------------------
// V2 servers with use_proxy "static" go through proxy_name:proxy_port (HTTP);
// everything else is direct. A proxy without a name or a usable port counts as
// direct.
struct TWebProxy {
    bool direct = true;
    QString host;
    quint16 port = 0;
};
TWebProxy DecideWebProxy(const QString& version, const QString& useProxy, const QString& proxyName,
                         const QString& proxyPort);

} // namespace browser
