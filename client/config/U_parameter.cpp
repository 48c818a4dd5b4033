// Records, installation settings, LoadConfiguration and SaveConfiguration.
#include "client/config/U_parameter.h"

#include "client/config/U_inifile.h"
#include "platform/paths.h"
#include "platform/registry.h"

#include <QDir>

tGlobal Global;
tServerList Serverlist;

namespace {

// Every setting and password pair outside the server slots lives in this one section, in both the
// configuration file and its migration.
const QString kGeneral = QStringLiteral("GENERAL");

// The configuration is shared by the VPN users group in installed mode "all".
TFileSharing configurationSharing(const tGlobal& g) {
    // The comparison is exact and case-sensitive: only the mode text "all" selects group sharing
    // (0660 with the folder's group), while any other text, including an empty mode from a missing
    // registry value, gives owner-only 0600.
    return g.InstalledMode == QLatin1String("all") ? TFileSharing::FolderGroup : TFileSharing::Owner;
}

QString serverSection(int n) {
    // Slot n maps to section "SERVER<n>" with no padding, so slot 0 is "SERVER0" and slot 63 is
    // "SERVER63".
    return QStringLiteral("SERVER") + QString::number(n);
}

// A password pair: the scrambled key wins; a plain value (when there is no
// scrambled one) is migrated into the scrambled key and removed from the file.
QString readPassword(TIniFile& ini, const QString& cryptKey, const QString& plainKey, const QString& key,
                     bool& changed) {
    // The empty default makes a missing key and a key with an empty value look alike, so both fall
    // through to the plain key.
    const QString scrambled = ini.ReadString(kGeneral, cryptKey, QString());
    if (!scrambled.isEmpty())
        return UnscrambleText(scrambled, key);
    // Without this check a file with neither key would be treated as a migration and would gain an
    // empty scrambled key.
    if (!ini.ValueExists(kGeneral, plainKey))
        return QString();
    QString plain = ini.ReadString(kGeneral, plainKey, QString());
    // The write and delete change only the in-memory document; LoadConfiguration writes the file
    // when changed is set, so a plain password moves to the scrambled key at the first load.
    ini.WriteString(kGeneral, cryptKey, ScrambleText(plain, key));
    ini.DeleteKey(kGeneral, plainKey);
    // changed is only ever set to true here, never cleared, so one flag can collect the result of
    // both password pairs.
    changed = true;
    return plain;
}

int comNumber(const QString& com) {
    bool ok = false;
    // DigitsOnly keeps digits, "+", "-" and ".", so "COM7" gives 7, while "COM" or "COM3.5" fail
    // toInt and give 0. Since 0 lies outside 1..255, it excludes no candidate.
    const int n = DigitsOnly(com).toInt(&ok);
    return ok ? n : 0;
}

// "COM0": the first n in 1..255 that is no serial port and not the other
// channel's number. With every number taken the name stays "COM0".
void chooseFreeCom(tVCOMSet& set, const tVCOMSet& other) {
    // Only the literal "COM0" triggers the search; any other name read from the file is kept even
    // if that port exists or equals the other channel's name.
    if (set.com != QLatin1String("COM0"))
        return;
    const int otherNumber = comNumber(other.com);
    for (int n = 1; n <= 255; ++n) {
        // ComPortExists answers from the list built by RefreshComPortList, which LoadConfiguration
        // calls before readGeneral. With COM1 and COM2 present and both channels "COM0", VCOM1
        // becomes COM3 and VCOM2, excluding 3, becomes COM4.
        if (!ComPortExists(n) && n != otherNumber) {
            set.com = QStringLiteral("COM") + QString::number(n);
            return;
        }
    }
}

void readVcom(const TIniFile& ini, const QString& prefix, tVCOMSet& set, const tVCOMSet& def) {
    // The "_name" key is not read here; readGeneral reads it earlier so that chooseFreeCom can run
    // before the other channel is considered.
    set.port = ini.ReadString(kGeneral, prefix + QStringLiteral("_port"), def.port);
    set.inactive = ini.ReadBool(kGeneral, prefix + QStringLiteral("_inactive"), def.inactive);
    set.present = ini.ReadBool(kGeneral, prefix + QStringLiteral("_present"), def.present);
}

void writeVcom(TIniFile& ini, const QString& prefix, const tVCOMSet& set) {
    // The chosen name is written back, so a channel that read "COM0" and got a free port keeps
    // that port after the next save.
    ini.WriteString(kGeneral, prefix + QStringLiteral("_name"), set.com);
    ini.WriteString(kGeneral, prefix + QStringLiteral("_port"), set.port);
    ini.WriteBool(kGeneral, prefix + QStringLiteral("_inactive"), set.inactive);
    ini.WriteBool(kGeneral, prefix + QStringLiteral("_present"), set.present);
}

void readGeneral(TIniFile& ini, tGlobal& g, bool& changed) {
    // A default-constructed record supplies each key's fallback, so a missing or unparsable key
    // gets the value from the tGlobal initialisers rather than what g held before.
    const tGlobal d; // defaults
    // g.ScrambleKey must already be set, by InitInstallation, before this runs; otherwise the
    // scrambled passwords are read with the built-in default key.
    const QString& key = g.ScrambleKey;
    g.ApplDebug = ini.ReadBool(kGeneral, QStringLiteral("ApplDebug"), d.ApplDebug);
    g.OverrideIEProxy = ini.ReadBool(kGeneral, QStringLiteral("OverrideIEProxy"), d.OverrideIEProxy);
    g.ApplDebugMaxLines = ini.ReadInteger(kGeneral, QStringLiteral("ApplDebugMaxLines"), d.ApplDebugMaxLines);
    g.proxy_name = ini.ReadString(kGeneral, QStringLiteral("proxy_name"), d.proxy_name);
    g.use_proxy = ini.ReadString(kGeneral, QStringLiteral("use_proxy"), d.use_proxy);
    // "auto" is never kept: it is turned into "none" in memory and is written back as "none" at
    // the next save.
    if (g.use_proxy == QLatin1String("auto"))
        g.use_proxy = QStringLiteral("none");
    g.proxy_port = ini.ReadString(kGeneral, QStringLiteral("proxy_port"), d.proxy_port);
    g.proxy_username = ini.ReadString(kGeneral, QStringLiteral("proxy_username"), d.proxy_username);
    g.proxy_password = readPassword(ini, QStringLiteral("proxy_password_crypt"),
                                    QStringLiteral("proxy_password"), key, changed);
    g.login_username = ini.ReadString(kGeneral, QStringLiteral("login_username"), d.login_username);
    g.login_password = readPassword(ini, QStringLiteral("login_password_crypt"),
                                    QStringLiteral("login_password"), key, changed);
    g.port = ini.ReadInteger(kGeneral, QStringLiteral("port"), d.port);
    g.port_choice = ini.ReadInteger(kGeneral, QStringLiteral("port_choice"), d.port_choice);
    g.remember_me = ini.ReadBool(kGeneral, QStringLiteral("remember_me"), d.remember_me);
    g.dont_show_connectpanel =
        ini.ReadBool(kGeneral, QStringLiteral("dont_show_connectpanel"), d.dont_show_connectpanel);
    g.extended_logging = ini.ReadBool(kGeneral, QStringLiteral("extended_logging"), d.extended_logging);
    g.dont_dnscheck = ini.ReadBool(kGeneral, QStringLiteral("dont_dnscheck"), d.dont_dnscheck);
    g.dont_portcheck = true; // never read
    g.connect_after_programstart =
        ini.ReadBool(kGeneral, QStringLiteral("connect_after_programstart"), d.connect_after_programstart);
    g.ErrorCountConnVelnor =
        ini.ReadInteger(kGeneral, QStringLiteral("ErrorCountConnVelnor"), d.ErrorCountConnVelnor);
    g.ApplicationName = ini.ReadString(kGeneral, QStringLiteral("ApplicationName"), d.ApplicationName);
    g.ServiceName = ini.ReadString(kGeneral, QStringLiteral("ServiceName"), d.ServiceName);
    g.ApplicationColor = ini.ReadInteger(kGeneral, QStringLiteral("ApplicationColor"), d.ApplicationColor);
    // The manufacturer comes from the key "CR", not "Manufacturer".
    g.Manufacturer = ini.ReadString(kGeneral, QStringLiteral("CR"), d.Manufacturer);
    g.vpnServerDNSIP = ini.ReadString(kGeneral, QStringLiteral("vpnServerDNSIP"), d.vpnServerDNSIP);
    g.vpnServerCheckIP = ini.ReadString(kGeneral, QStringLiteral("vpnServerCheckIP"), d.vpnServerCheckIP);
    g.ManufacturerWEB = ini.ReadString(kGeneral, QStringLiteral("ManufacturerWEB"), d.ManufacturerWEB);
    g.ManufacturerSupport =
        ini.ReadString(kGeneral, QStringLiteral("ManufacturerSupport"), d.ManufacturerSupport);
    g.ManufacturerCheckTool =
        ini.ReadString(kGeneral, QStringLiteral("ManufacturerCheckTool"), d.ManufacturerCheckTool);
    g.UseOwnBrowser = ini.ReadBool(kGeneral, QStringLiteral("UseOwnBrowser"), d.UseOwnBrowser);
    g.RetryPortCheck = ini.ReadInteger(kGeneral, QStringLiteral("RetryPortCheck"), d.RetryPortCheck);
    g.UnitName = ini.ReadString(kGeneral, QStringLiteral("Unitname"), d.UnitName);
    g.lastSelectedServer =
        ini.ReadString(kGeneral, QStringLiteral("lastSelectedServer"), d.lastSelectedServer);

    // Both names are read before either chooseFreeCom call, so the first channel's choice can
    // avoid the second channel's stored number, and the second channel can avoid the first's
    // resolved one.
    g.VCOM1.com = ini.ReadString(kGeneral, QStringLiteral("VCOM1_name"), d.VCOM1.com);
    g.VCOM2.com = ini.ReadString(kGeneral, QStringLiteral("VCOM2_name"), d.VCOM2.com);
    chooseFreeCom(g.VCOM1, g.VCOM2);
    readVcom(ini, QStringLiteral("VCOM1"), g.VCOM1, d.VCOM1);
    // VCOM2 is resolved after VCOM1, so it sees VCOM1's final name rather than "COM0".
    chooseFreeCom(g.VCOM2, g.VCOM1);
    readVcom(ini, QStringLiteral("VCOM2"), g.VCOM2, d.VCOM2);

    g.TCPNODELAY1 = ini.ReadBool(kGeneral, QStringLiteral("TCPNODELAY1"), d.TCPNODELAY1);
    g.TCPNODELAY2 = ini.ReadBool(kGeneral, QStringLiteral("TCPNODELAY2"), d.TCPNODELAY2);
    g.VCOM_overwrite_connection =
        ini.ReadBool(kGeneral, QStringLiteral("VCOM_overwrite_connection"), d.VCOM_overwrite_connection);
    g.VCOM1_WIRING = ini.ReadBool(kGeneral, QStringLiteral("VCOM1_WIRING"), d.VCOM1_WIRING);
    g.VCOM1_WIRE_DTR = ini.ReadInteger(kGeneral, QStringLiteral("VCOM1_WIRE_DTR"), d.VCOM1_WIRE_DTR);
    g.VCOM1_WIRE_RTS = ini.ReadInteger(kGeneral, QStringLiteral("VCOM1_WIRE_RTS"), d.VCOM1_WIRE_RTS);
    g.VCOM1_WIRE_OUT1 = ini.ReadInteger(kGeneral, QStringLiteral("VCOM1_WIRE_OUT1"), d.VCOM1_WIRE_OUT1);
    g.VCOM1_WIRE_OUT2 = ini.ReadInteger(kGeneral, QStringLiteral("VCOM1_WIRE_OUT2"), d.VCOM1_WIRE_OUT2);
    g.VCOM2_WIRING = ini.ReadBool(kGeneral, QStringLiteral("VCOM2_WIRING"), d.VCOM2_WIRING);
    g.VCOM2_WIRE_DTR = ini.ReadInteger(kGeneral, QStringLiteral("VCOM2_WIRE_DTR"), d.VCOM2_WIRE_DTR);
    g.VCOM2_WIRE_RTS = ini.ReadInteger(kGeneral, QStringLiteral("VCOM2_WIRE_RTS"), d.VCOM2_WIRE_RTS);
    g.VCOM2_WIRE_OUT1 = ini.ReadInteger(kGeneral, QStringLiteral("VCOM2_WIRE_OUT1"), d.VCOM2_WIRE_OUT1);
    g.VCOM2_WIRE_OUT2 = ini.ReadInteger(kGeneral, QStringLiteral("VCOM2_WIRE_OUT2"), d.VCOM2_WIRE_OUT2);
    g.LocalIP = ini.ReadString(kGeneral, QStringLiteral("LocalIP"), d.LocalIP);
    g.BindAll = ini.ReadBool(kGeneral, QStringLiteral("BindAll"), d.BindAll);
    // ReadFloat accepts "." or "," as the separator, so "0,25" and "0.25" both give 0.25.
    g.TreiberMulti = ini.ReadFloat(kGeneral, QStringLiteral("TreiberMulti"), d.TreiberMulti);
    g.DisablePolling = ini.ReadBool(kGeneral, QStringLiteral("DisablePolling"), d.DisablePolling);
    g.ConfigBindIP = ini.ReadString(kGeneral, QStringLiteral("ConfigBindIP"), d.ConfigBindIP);
    g.ConfigRebootPause = ini.ReadInteger(kGeneral, QStringLiteral("ConfigRebootPause"), d.ConfigRebootPause);
    g.ConfigWaitPolls = ini.ReadInteger(kGeneral, QStringLiteral("ConfigWaitPolls"), d.ConfigWaitPolls);
    g.L2ovl3_enable = ini.ReadBool(kGeneral, QStringLiteral("L2ovl3_enable"), d.L2ovl3_enable);
    g.L2ovl3_Log_enable = ini.ReadBool(kGeneral, QStringLiteral("L2ovl3_Log_enable"), d.L2ovl3_Log_enable);
    g.CheckForUpdates = ini.ReadBool(kGeneral, QStringLiteral("CheckForUpdates"), d.CheckForUpdates);
    g.ShowChangelogLink = ini.ReadBool(kGeneral, QStringLiteral("ShowChangelogLink"), d.ShowChangelogLink);
    g.UpdateServiceURL = ini.ReadString(kGeneral, QStringLiteral("UpdateServiceURL"), d.UpdateServiceURL);
}

void readServers(const TIniFile& ini, const tGlobal& g, tServerList& servers) {
    const QString& key = g.ScrambleKey;
    // Slots are read from "SERVER0" to "SERVER63"; each slot is overwritten, so nothing from an
    // earlier load survives in servers.
    for (int n = 0; n < kServerSlots; ++n) {
        const QString sec = serverSection(n);
        tServer& s = servers[static_cast<size_t>(n)];
        const QString name = ini.ReadString(sec, QStringLiteral("name"), QString());
        // A slot is in use only if it has a "name"; any other keys in a section without a name are
        // ignored, and the slot is cleared, including webport, version and tls_cipher.
        if (name.isEmpty()) {
            s = tServer::Cleared();
            continue;
        }
        s.name = name;
        s.servername = ini.ReadString(sec, QStringLiteral("servername"), QString());
        s.checkip = ini.ReadString(sec, QStringLiteral("checkip"), QString());
        s.username = ini.ReadString(sec, QStringLiteral("username"), QString());
        s.password = UnscrambleText(ini.ReadString(sec, QStringLiteral("password"), QString()), key);
        s.serverfile = ini.ReadString(sec, QStringLiteral("serverfile"), QString());
        // A named slot without these keys gets the same defaults as a fresh tServer, unlike
        // Cleared.
        s.webport = ini.ReadString(sec, QStringLiteral("webport"), QStringLiteral("10443"));
        s.version = ini.ReadString(sec, QStringLiteral("version"), QStringLiteral("1"));
        // Cert and CA are read raw and unscrambled with the same key; a damaged stored value gives
        // an empty text.
        s.certificate = UnscrambleText(ini.ReadString(sec, QStringLiteral("Cert"), QString()), key);
        s.ca_cert = UnscrambleText(ini.ReadString(sec, QStringLiteral("CA"), QString()), key);
        // unsecure is never stored, so it is false after every load.
        s.unsecure = false;
        s.tls_cipher = ini.ReadString(sec, QStringLiteral("tls_cipher"), QString());
        // An empty stored value also falls back, so a slot can never end up with an empty cipher
        // string.
        if (s.tls_cipher.isEmpty())
            s.tls_cipher = QLatin1String(kDefaultTlsCipher);
    }
    tServer& first = servers[0];
    // The check uses servername, not the name, so a slot 0 that has a name but no server address
    // is also replaced.
    if (first.servername.isEmpty()) {
        // Slot 0 is rebuilt from the general settings, with the application name, DNS and check
        // addresses and login pair. With an empty file it gets "Velnor", the default server
        // address and empty credentials.
        first = tServer();
        first.name = g.ApplicationName;
        first.servername = g.vpnServerDNSIP;
        first.checkip = g.vpnServerCheckIP;
        first.username = g.login_username;
        first.password = g.login_password;
    }
}

const QStringList& serverKeys() {
    // This is the same set of keys that SaveConfiguration writes for a used slot, so deleting them
    // empties a freed slot completely.
    static const QStringList keys = {
        QStringLiteral("name"),     QStringLiteral("servername"), QStringLiteral("username"),
        QStringLiteral("password"), QStringLiteral("serverfile"), QStringLiteral("checkip"),
        QStringLiteral("webport"),  QStringLiteral("version"),    QStringLiteral("Cert"),
        QStringLiteral("CA"),       QStringLiteral("tls_cipher")};
    // A function-local static is built once on first use; the reference stays valid for the
    // program's lifetime.
    return keys;
}

} // namespace

// A default tServer is not free-looking in every field, since webport, version and tls_cipher have
// defaults, so this helper empties those as well.
tServer tServer::Cleared() {
    tServer s;
    s.webport.clear();
    s.version.clear();
    s.tls_cipher.clear();
    return s;
}

// ---- Installation ------------------------------------------------------------

TApplicationInc ReadApplicationInc(const QString& programFolder) {
    TApplicationInc a;
    TIniFile ini;
    // The load result is ignored: a missing or unreadable file leaves an empty document, and every
    // field keeps its default.
    ini.LoadFromFile(programFolder + QStringLiteral("/application.inc"));
    const QString sys = QStringLiteral("SYSTEM");
    a.Path = ini.ReadString(sys, QStringLiteral("Path"), a.Path);
    const QString key = ini.ReadString(sys, QStringLiteral("ScrambleKey"), QString());
    // An empty ScrambleKey value keeps the built-in key, so a key line with nothing after "="
    // never yields an empty scramble key.
    if (!key.isEmpty())
        a.ScrambleKey = key;
    a.GoogleApiKey = ini.ReadString(sys, QStringLiteral("GoogleApiKey"), QString());
    a.GoogleDefaultClientId = ini.ReadString(sys, QStringLiteral("GoogleDefaultClientId"), QString());
    a.GoogleDefaultClientSecret = ini.ReadString(sys, QStringLiteral("GoogleDefaultClientSecret"), QString());
    return a;
}

QString ReadInstalledPath(const QString& programFolder) {
    return ReadApplicationInc(programFolder).Path;
}

QString GetInstalledMode(const QString& regPath, QString* errorText) {
    // A missing key is treated differently from a missing value: only the key case fills
    // errorText; the value case returns empty silently.
    if (!platform::MachineKeyExists(regPath)) {
        if (errorText)
            *errorText =
                QStringLiteral("Could not open the Registry (6).\r\nYou need Administrator rights for "
                               "this program or this may be an error with 32/64Bit OS.");
        return QString();
    }
    const auto value = platform::ReadMachineValue(regPath, QStringLiteral("installed_mode"));
    if (!value)
        return QString();
    // An empty value means "all", so a caller can tell empty (not set) from "all" (set but blank).
    return value->isEmpty() ? QStringLiteral("all") : *value;
}

QString GetDataDirectory(const QString& installedMode, const QString& installedPath) {
    return platform::DataFolder(installedMode, installedPath);
}

void InitInstallation(tGlobal& g, const QString& programFolder, QString* registryError) {
    const TApplicationInc inc = ReadApplicationInc(programFolder);
    g.InstalledPath = inc.Path;
    g.ScrambleKey = inc.ScrambleKey;
    g.GoogleApiKey = inc.GoogleApiKey;
    g.GoogleDefaultClientId = inc.GoogleDefaultClientId;
    g.GoogleDefaultClientSecret = inc.GoogleDefaultClientSecret;
    // RegPath is derived from the application.inc Path, so changing Path there moves both the
    // registry key and the data folder.
    g.RegPath = QStringLiteral("\\SOFTWARE\\") + inc.Path;
    // "\SOFTWARE\" + "\Quenlar\Dravik" has a doubled separator; registry paths
    // ignore empty components.
    g.RegPath.replace(QStringLiteral("\\\\"), QStringLiteral("\\"));
    // InstalledMode must be known before the data folder is chosen, and both are needed before
    // LoadConfiguration and SaveConfiguration.
    g.InstalledMode = GetInstalledMode(g.RegPath, registryError);
    g.ApplicationDataPath = GetDataDirectory(g.InstalledMode, g.InstalledPath);
}

QString ConfigurationFileName(const QString& dataFolder) {
    return dataFolder + QLatin1Char('/') + platform::ProgramBaseName() + QStringLiteral(".INI");
}

// ---- Load and save -----------------------------------------------------------

bool LoadConfiguration(tGlobal& g, tServerList& servers, const QString& fileName) {
    TIniFile ini;
    QString why;
    const bool readable = ini.LoadFromFile(fileName, &why);
    // The error is cleared first, so a later successful load lifts the save block left by an
    // earlier failure.
    g.ConfigurationLoadError.clear();
    if (!readable)
        g.ConfigurationLoadError = QStringLiteral("The configuration file %1 could not be read (%2).\r\n"
                                                  "The program runs with default settings and does not "
                                                  "save them over the file.")
                                       .arg(fileName, why);
    // This must precede readGeneral: chooseFreeCom's ComPortExists checks use this list.
    RefreshComPortList(g.ApplicationDataPath);

    bool migrated = false;
    readGeneral(ini, g, migrated);
    // An unreadable file is never saved over. The save result is not used: if it does not happen,
    // the plain key stays in the file and the migration repeats at the next load.
    if (migrated && readable)
        ini.SaveToFile(fileName, configurationSharing(g));

    g.serverfile.clear();
    // These fields are derived at each load rather than read from the file, so values set
    // elsewhere are reset here.
    g.config_path = g.ApplicationDataPath + QStringLiteral("/ovpn/config");
    g.portalurl = QStringLiteral("/portal");
    // With UnitName "Hall 2" the button is labelled "Hall 2"; with an empty one it uses
    // ApplicationName.
    g.ConnectButtonName = g.UnitName.isEmpty() ? g.ApplicationName : g.UnitName;
    g.vpnMgmtConsolePort = 3334;

    // Servers are read after readGeneral because slot 0 may be filled from the general login and
    // server fields.
    readServers(ini, g, servers);
    return readable;
}

bool SaveConfiguration(const tGlobal& g, const tServerList& servers, const QString& fileName) {
    // Values that were never read are not saved over the file.
    if (!g.ConfigurationLoadError.isEmpty())
        return false;
    TIniFile ini;
    // Keep the file's other content; a file that exists but cannot be read is
    // not overwritten.
    if (!ini.LoadFromFile(fileName))
        return false;
    const QString& key = g.ScrambleKey;

    // Only the keys marked W in tGlobal are written; every other key keeps whatever value the file
    // holds.
    ini.WriteBool(kGeneral, QStringLiteral("OverrideIEProxy"), g.OverrideIEProxy);
    ini.WriteString(kGeneral, QStringLiteral("proxy_name"), g.proxy_name);
    ini.WriteString(kGeneral, QStringLiteral("use_proxy"), g.use_proxy);
    ini.WriteString(kGeneral, QStringLiteral("proxy_port"), g.proxy_port);
    ini.WriteString(kGeneral, QStringLiteral("proxy_username"), g.proxy_username);
    // The scrambled key is always written and the plain one deleted, so a save also finishes any
    // migration a failed load-time save left behind.
    ini.WriteString(kGeneral, QStringLiteral("proxy_password_crypt"), ScrambleText(g.proxy_password, key));
    ini.DeleteKey(kGeneral, QStringLiteral("proxy_password"));
    ini.WriteString(kGeneral, QStringLiteral("login_username"), g.login_username);
    ini.WriteString(kGeneral, QStringLiteral("login_password_crypt"), ScrambleText(g.login_password, key));
    ini.DeleteKey(kGeneral, QStringLiteral("login_password"));
    ini.WriteInteger(kGeneral, QStringLiteral("port"), g.port);
    ini.WriteInteger(kGeneral, QStringLiteral("port_choice"), g.port_choice);
    ini.WriteBool(kGeneral, QStringLiteral("remember_me"), g.remember_me);
    ini.WriteBool(kGeneral, QStringLiteral("dont_show_connectpanel"), g.dont_show_connectpanel);
    ini.WriteBool(kGeneral, QStringLiteral("extended_logging"), g.extended_logging);
    ini.WriteBool(kGeneral, QStringLiteral("dont_dnscheck"), g.dont_dnscheck);
    ini.WriteBool(kGeneral, QStringLiteral("dont_portcheck"), g.dont_portcheck);
    ini.WriteBool(kGeneral, QStringLiteral("connect_after_programstart"), g.connect_after_programstart);
    ini.WriteInteger(kGeneral, QStringLiteral("ErrorCountConnVelnor"), g.ErrorCountConnVelnor);
    ini.WriteString(kGeneral, QStringLiteral("vpnServerDNSIP"), g.vpnServerDNSIP);
    ini.WriteString(kGeneral, QStringLiteral("lastSelectedServer"), g.lastSelectedServer);
    writeVcom(ini, QStringLiteral("VCOM1"), g.VCOM1);
    writeVcom(ini, QStringLiteral("VCOM2"), g.VCOM2);
    ini.WriteBool(kGeneral, QStringLiteral("VCOM_overwrite_connection"), g.VCOM_overwrite_connection);
    ini.WriteString(kGeneral, QStringLiteral("ConfigBindIP"), g.ConfigBindIP);
    ini.WriteBool(kGeneral, QStringLiteral("L2ovl3_enable"), g.L2ovl3_enable);
    ini.WriteBool(kGeneral, QStringLiteral("L2ovl3_Log_enable"), g.L2ovl3_Log_enable);

    for (int n = 0; n < kServerSlots; ++n) {
        const QString sec = serverSection(n);
        const tServer& s = servers[static_cast<size_t>(n)];
        // A freed slot's keys are deleted, but the section header and any comments or unknown keys
        // in it remain.
        if (s.IsFree()) {
            // A free slot's keys go; a slot without a section has none.
            if (!ini.SectionExists(sec))
                continue;
            for (const QString& k : serverKeys())
                ini.DeleteKey(sec, k);
            continue;
        }
        ini.WriteString(sec, QStringLiteral("name"), s.name);
        ini.WriteString(sec, QStringLiteral("servername"), s.servername);
        ini.WriteString(sec, QStringLiteral("username"), s.username);
        // Every used slot's password, Cert and CA are written scrambled with the current key, even
        // when empty; scrambling empty text gives an empty value.
        ini.WriteString(sec, QStringLiteral("password"), ScrambleText(s.password, key));
        ini.WriteString(sec, QStringLiteral("serverfile"), s.serverfile);
        ini.WriteString(sec, QStringLiteral("checkip"), s.checkip);
        ini.WriteString(sec, QStringLiteral("webport"), s.webport);
        ini.WriteString(sec, QStringLiteral("version"), s.version);
        ini.WriteString(sec, QStringLiteral("Cert"), ScrambleText(s.certificate, key));
        ini.WriteString(sec, QStringLiteral("CA"), ScrambleText(s.ca_cert, key));
        ini.WriteString(sec, QStringLiteral("tls_cipher"), s.tls_cipher);
    }
    // The write goes to a temporary file that is then renamed; on failure the old file stays as it
    // was and false is returned.
    return ini.SaveToFile(fileName, configurationSharing(g));
}

bool LoadConfiguration() {
    // Global.ApplicationDataPath must already be set by InitInstallation, or the file name has an
    // empty folder part.
    return LoadConfiguration(Global, Serverlist, ConfigurationFileName(Global.ApplicationDataPath));
}

bool SaveConfiguration() {
    // This uses the same file name as the load, so whatever the last load refused to read is
    // protected by the ConfigurationLoadError check.
    return SaveConfiguration(Global, Serverlist, ConfigurationFileName(Global.ApplicationDataPath));
}
