#pragma once
// The client's configuration: the global settings record tGlobal, the 64 server
// slots and the two virtual COM channels, loaded from and saved to the
// configuration file <data folder>/<program base name>.INI, plus the small
// services the rest of the client uses (scrambling, serial port list, text
// helpers, random strings). Main thread only.
//
// Settings of the installation live in "application.inc" in the program folder,
// section "SYSTEM":
//   Path                      installed path, default "\Quenlar\Dravik"
//   ScrambleKey               key of the scrambled values, default kDefaultScrambleKey
//                             (an empty value keeps the default)
//   GoogleApiKey, GoogleDefaultClientId, GoogleDefaultClientSecret
//                             values for the browser runtime's Google services;
//                             default empty: the client sets the variables only
//                             when a value is given
//
// The configuration file holds the passwords and certificates scrambled, which
// hides them from a glance but not from anyone who can read the file and the
// key: the file is written with permissions 0600, or 0660 with the data folder's
// group in installed mode "all", where the members of the VPN users group share
// the data folder and its configuration.

#include "client/config/U_wait.h"

#include <QString>
#include <QStringList>
#include <array>

// ---- Program constants ----------------------------------------------------

inline constexpr char kLongVersion[] = "V3.9 R0.10";
inline constexpr char kShortVersion[] = "3.9.10";
inline constexpr char kUserAgentPrefix[] = "Dravik/";
inline constexpr char kApplicationTitle[] = "Dravik";
inline constexpr char kMutexName[] = "{6B068C5B-D881-4CE5-9681-8518FF6F88D1}";
// The OpenVPN interactive service instance is this base name + ApplicationName.
inline constexpr char kOpenVPNServiceBaseName[] = "OpenVPNServiceInteractive$";
inline constexpr char kDefaultInstalledPath[] = "\\Quenlar\\Dravik";
// 17 characters, one of them above code 127 ("é"); UTF-8 here.
inline constexpr char kDefaultScrambleKey[] = "Kv7#pLq2!Zr9m\xC3\xA9Xw4";
inline constexpr char kDefaultTlsCipher[] = "DEFAULT:@SECLEVEL=0";

inline constexpr int kServerSlots = 64;
inline constexpr int kServerPortCount = 3;
// Index 0..2 = tGlobal::port.
inline const std::array<QString, kServerPortCount> ServerPorts = {
    QStringLiteral("1194"), QStringLiteral("80"), QStringLiteral("443")};
inline const std::array<QString, kServerPortCount> ServerProtocols = {
    QStringLiteral("TCP"), QStringLiteral("TCP"), QStringLiteral("TCP")};

// Defaults of the installation-specific keys (fictitious examples).
inline constexpr char kDefaultVpnServerDNSIP[] = "vpn.velnor.example.net";
inline constexpr char kDefaultVpnServerCheckIP[] = "192.0.2.1";
inline constexpr char kDefaultManufacturerWEB[] = "https://www.quenlar.example.net";
inline constexpr char kDefaultManufacturerSupport[] = "support@quenlar.example.net";
// Base address of the update service (HTTPS only; the query goes to <base>/api).
inline constexpr char kDefaultUpdateServiceURL[] = "https://update.quenlar.example.net";

// ---- Records --------------------------------------------------------------

// One virtual COM channel.
struct tVCOMSet {
    QString com;  // port name, "COM0" = choose a free port at load
    QString port; // TCP port of the device's serial service
    bool inactive = true;
    bool present = true;
};

// One server entry; a slot with an empty name is free.
struct tServer {
    QString name;
    QString servername;
    QString checkip;
    QString username;
    QString password; // stored scrambled ("password")
    QString serverfile;
    QString webport = QStringLiteral("10443");
    QString version = QStringLiteral("1");
    QString certificate;   // stored scrambled ("Cert")
    QString ca_cert;       // stored scrambled ("CA")
    bool unsecure = false; // not stored
    QString tls_cipher = QLatin1String(kDefaultTlsCipher);

    bool IsFree() const { return name.isEmpty(); }
    // An empty slot: every text empty (also webport, version and tls_cipher).
    static tServer Cleared();
};
using tServerList = std::array<tServer, kServerSlots>;

// The global settings, in the order of the configuration keys (section
// "GENERAL"); comments name the key, W = written back by SaveConfiguration.
struct tGlobal {
    bool ApplDebug = false;                      // ApplDebug
    bool OverrideIEProxy = false;                // OverrideIEProxy W
    int ApplDebugMaxLines = 10000;               // ApplDebugMaxLines
    QString serverfile;                          // from the selected server
    QString config_path;                         // data folder + "/ovpn/config"
    QString proxy_name;                          // proxy_name W
    QString use_proxy = QStringLiteral("none");  // use_proxy W ("none"/"static"; "auto" reads as "none")
    QString proxy_port = QStringLiteral("8080"); // proxy_port W
    QString proxy_username;                      // proxy_username W
    QString proxy_password;                      // proxy_password_crypt W (plain "proxy_password" migrated)
    QString login_username;                      // login_username W
    QString login_password;                      // login_password_crypt W (plain "login_password" migrated)
    int port = 0;                                // port W: index into ServerPorts
    int port_choice = 0;                         // port_choice W: 0 use port, 1 try all
    QString used_tls_cipher;                     // from the selected server
    bool remember_me = false;                    // remember_me W
    bool dont_show_connectpanel = false;         // dont_show_connectpanel W
    bool extended_logging = false;               // extended_logging W
    bool dont_dnscheck = false;                  // dont_dnscheck W
    bool dont_portcheck = true;                  // dont_portcheck W (never read: true at every start)
    bool connect_after_programstart = false;     // connect_after_programstart W
    int ErrorCountConnVelnor = 3;                // ErrorCountConnVelnor W
    QString ApplicationName = QStringLiteral("Velnor"); // ApplicationName
    QString ServiceName = QStringLiteral("Velnorserv"); // ServiceName
    int ApplicationColor = 255;                         // ApplicationColor (Windows colour value)
    QString Manufacturer = QStringLiteral("Quenlar");   // CR
    QString InstalledPath;                              // from application.inc
    QString RegPath;                                    // "\SOFTWARE\" + InstalledPath
    QString InstalledMode;                              // registry "installed_mode"
    QString ApplicationDataPath;                        // data folder
    // Why the last LoadConfiguration could not read the file (not stored);
    // empty when it could. While set, SaveConfiguration writes nothing, so the
    // defaults that stand in for the unread values never replace them.
    QString ConfigurationLoadError;
    int vpnMgmtConsolePort = 3334;
    QString vpnServerDNSIP = QLatin1String(kDefaultVpnServerDNSIP);           // vpnServerDNSIP W
    QString vpnServerCheckIP = QLatin1String(kDefaultVpnServerCheckIP);       // vpnServerCheckIP
    QString vpnServercertificate;                                             // from the selected server
    QString vpnServerca_cert;                                                 // from the selected server
    QString webport;                                                          // from the selected server
    QString version;                                                          // from the selected server
    QString ManufacturerWEB = QLatin1String(kDefaultManufacturerWEB);         // ManufacturerWEB
    QString ManufacturerSupport = QLatin1String(kDefaultManufacturerSupport); // ManufacturerSupport
    QString ManufacturerCheckTool = QStringLiteral("Chekko");                 // ManufacturerCheckTool
    bool UseOwnBrowser = false;                                               // UseOwnBrowser
    int RetryPortCheck = 3;                                                   // RetryPortCheck
    QString UnitName;                                                         // Unitname
    QString ConnectButtonName;  // UnitName, else ApplicationName
    QString lastSelectedServer; // lastSelectedServer W
    QString portalurl = QStringLiteral("/portal");
    tVCOMSet VCOM1{QStringLiteral("COM0"), QStringLiteral("7001"), true, true}; // VCOM1_* W
    tVCOMSet VCOM2{QStringLiteral("COM0"), QStringLiteral("7002"), true, true}; // VCOM2_* W
    bool TCPNODELAY1 = false;                                                   // TCPNODELAY1
    bool TCPNODELAY2 = false;                                                   // TCPNODELAY2
    bool VCOM_overwrite_connection = false;                                     // VCOM_overwrite_connection W
    bool VCOM1_WIRING = false;
    int VCOM1_WIRE_DTR = 128;
    int VCOM1_WIRE_RTS = 16;
    int VCOM1_WIRE_OUT1 = 64;
    int VCOM1_WIRE_OUT2 = 64;
    bool VCOM2_WIRING = false;
    int VCOM2_WIRE_DTR = 128;
    int VCOM2_WIRE_RTS = 16;
    int VCOM2_WIRE_OUT1 = 64;
    int VCOM2_WIRE_OUT2 = 64;
    QString LocalIP = QStringLiteral("0.0.0.0");      // LocalIP
    bool BindAll = true;                              // BindAll
    double TreiberMulti = 0.1;                        // TreiberMulti
    bool DisablePolling = true;                       // DisablePolling
    QString ConfigBindIP = QStringLiteral("0.0.0.0"); // ConfigBindIP W
    int ConfigRebootPause = 20000;                    // ConfigRebootPause: ms after a device's reboot
    int ConfigWaitPolls = 41;                         // ConfigWaitPolls: polls until the device is back
    bool L2ovl3_enable = true;                        // L2ovl3_enable W
    bool L2ovl3_Log_enable = false;                   // L2ovl3_Log_enable W
    bool CheckForUpdates = true;                      // CheckForUpdates
    bool ShowChangelogLink = true;                    // ShowChangelogLink

    // UpdateServiceURL: base address of the update service (https only).
    QString UpdateServiceURL = QLatin1String(kDefaultUpdateServiceURL);

    // From application.inc (see the top of this file).
    QString ScrambleKey = QString::fromUtf8(kDefaultScrambleKey);
    QString GoogleApiKey;
    QString GoogleDefaultClientId;
    QString GoogleDefaultClientSecret;
};

// The client's records, one each per process.
extern tGlobal Global;
extern tServerList Serverlist;

// ---- Installation and folders ----------------------------------------------

// The "SYSTEM" settings of <programFolder>/application.inc; a missing file or
// key gives the defaults.
struct TApplicationInc {
    QString Path = QLatin1String(kDefaultInstalledPath);
    QString ScrambleKey = QString::fromUtf8(kDefaultScrambleKey);
    QString GoogleApiKey;
    QString GoogleDefaultClientId;
    QString GoogleDefaultClientSecret;
};
TApplicationInc ReadApplicationInc(const QString& programFolder);
// "Path" of application.inc in the program folder (default "\Quenlar\Dravik").
QString ReadInstalledPath(const QString& programFolder);

// Registry value "installed_mode" under regPath: its text, "all" when it exists
// but is empty, empty when it is missing. When the key cannot be opened the
// result is empty and errorText (when given) receives the message to show.
QString GetInstalledMode(const QString& regPath, QString* errorText = nullptr);
// The data folder of the installation mode ("all" = all users).
QString GetDataDirectory(const QString& installedMode, const QString& installedPath);

// Fills InstalledPath, RegPath, InstalledMode, ApplicationDataPath and the
// application.inc settings of g, as the main window does before loading.
void InitInstallation(tGlobal& g, const QString& programFolder, QString* registryError = nullptr);

// <dataFolder>/<program base name>.INI
QString ConfigurationFileName(const QString& dataFolder);

// ---- Load and save ---------------------------------------------------------

// Fills g and servers from the file (missing or unreadable: all defaults) and
// refreshes the serial port list from g.ApplicationDataPath. Needs
// g.ApplicationDataPath, g.InstalledMode and g.ScrambleKey set. Plain passwords
// in the file are scrambled there on the way (the file is written then).
// Returns whether the file could be read (a missing file counts as read); when
// it could not, g.ConfigurationLoadError holds the message to show.
bool LoadConfiguration(tGlobal& g, tServerList& servers, const QString& fileName);
// Writes the W keys and every server slot into the file, keeping everything else
// in it, with the permissions of the data folder (see the top of this file);
// false when the file cannot be written or g.ConfigurationLoadError is set.
bool SaveConfiguration(const tGlobal& g, const tServerList& servers, const QString& fileName);
// The same on Global and Serverlist with ConfigurationFileName(Global.ApplicationDataPath).
bool LoadConfiguration();
bool SaveConfiguration();

// ---- Scrambling ------------------------------------------------------------
//
// A scrambled value has one of two stored forms:
//  - three decimal digits per UTF-16 character: the character's code XOR the
//    next key character's code (the key used cyclically, starting with its
//    first character), with leading zeros; "secret" with the default key is
//    "056019084081021056". This form holds every text whose combined codes all
//    stay below 1000 (ASCII and Latin-1 with the default key). Values of older
//    versions are all in this form, and ScrambleText still writes it for such
//    texts, so older versions keep reading them.
//  - kScrambleUtf8Marker followed by three decimal digits per byte of the
//    text's UTF-8 form: the byte XOR the low byte of the next key character
//    (cyclically, as above); the euro sign with the default key is
//    "utf8:169244155". ScrambleText writes it for texts the first form cannot
//    hold (a combined code of four or more digits: the euro sign, Cyrillic,
//    CJK, emoji). The first form is digits only, so it never starts with the
//    marker; older versions read the second form as an empty value.

inline constexpr char kScrambleUtf8Marker[] = "utf8:";

// The stored form of text (see above). Empty text or key: empty result.
QString ScrambleText(const QString& text, const QString& key);
// The reverse. Empty when the key is empty or the value is damaged: no digits
// after the marker, a length that is not a multiple of three, a group that is
// not three digits, a byte group above 255 or bytes that are not UTF-8.
QString UnscrambleText(const QString& digits, const QString& key);

// ---- Serial ports ----------------------------------------------------------

// Rebuilds the list of the system's serial port names from the virtual COM
// folder of the data folder (without argument: of Global.ApplicationDataPath).
void RefreshComPortList(const QString& dataFolder);
void RefreshComPortList();
// Whether "COM<n>" is in that list; false before the first refresh.
bool ComPortExists(int n);
QStringList ComPortList();

// ---- Text helpers ------------------------------------------------------------

// The text with every character removed except "0"-"9", "+", "-" and ".".
QString DigitsOnly(const QString& text);
// Exactly four dot-separated decimal numbers 0..255 (1 to 3 digits each).
bool IsIPv4Address(const QString& text);

// Character classes of RandomString.
enum : int { rsUpper = 1, rsLower = 2, rsDigits = 4, rsSpecial = 8 };
// count random characters of the classes in the bit set (bits above 8 are
// ignored; no class = empty result), from the system's cryptographic generator.
QString RandomString(int count, int classes);

// Percent-encoding of the UTF-8 bytes; only A-Z a-z 0-9 "-._~" stay.
QString PercentEncode(const QString& text);
// Percent-decoding to UTF-8 text; "+" becomes a blank when plusAsSpace (form
// data); a "%" not followed by two hex digits stays as it is.
QString PercentDecode(const QString& text, bool plusAsSpace = true);
