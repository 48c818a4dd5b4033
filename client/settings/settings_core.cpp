/*
 * Converts between the global configuration and the dialog's values, lists files and COM port
 * names for the combos, copies and checks imported OpenVPN files, and edits a working copy of the
 * server table. TServerListEditor holds that copy after Load. Its Add, Save and Delete validate
 * through CheckFields and report problems through the message sink. The live server list changes
 * only when WriteValues copies the working table into it.
 */
#include "client/settings/settings_core.h"

#include "platform/linux/launcher/ovpn_config_check.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace settings {

TSettingsValues ValuesFromGlobal(tGlobal& g) {
    TSettingsValues v;
    v.proxy_name = g.proxy_name;
    v.proxy_username = g.proxy_username;
    v.proxy_password = g.proxy_password;
    v.proxy_port = g.proxy_port;
    // An "auto" proxy setting is rewritten to "none" in g itself, so writing back later keeps
    // "none".
    if (g.use_proxy == QLatin1String("auto"))
        g.use_proxy = QStringLiteral("none");
    // Any use_proxy value other than "none" or "static" leaves both noProxy and staticProxy false.
    v.noProxy = g.use_proxy == QLatin1String("none");
    v.staticProxy = g.use_proxy == QLatin1String("static");
    v.version = g.version;
    v.dont_show_connectpanel = g.dont_show_connectpanel;
    v.extended_logging = g.extended_logging;
    v.dont_dnscheck = g.dont_dnscheck;
    v.dont_portcheck = g.dont_portcheck;
    v.connect_after_programstart = g.connect_after_programstart;
    v.OverrideIEProxy = g.OverrideIEProxy;
    v.port = g.port;
    // port_choice 0 means a fixed port and 1 means detection; any other value sets neither flag.
    v.usePort = g.port_choice == 0;
    v.detectPort = g.port_choice == 1;
    v.VCOM1 = g.VCOM1;
    v.VCOM2 = g.VCOM2;
    v.VCOM_overwrite_connection = g.VCOM_overwrite_connection;
    v.L2ovl3_enable = g.L2ovl3_enable;
    v.L2ovl3_Log_enable = g.L2ovl3_Log_enable;
    return v;
}

void WriteValues(const TSettingsValues& v, const tServerList& working, tGlobal& g, tServerList& servers) {
    g.proxy_name = v.proxy_name;
    // When neither proxy flag is set, use_proxy keeps its previous value; port_choice below
    // follows the same rule.
    if (v.noProxy)
        g.use_proxy = QStringLiteral("none");
    else if (v.staticProxy)
        g.use_proxy = QStringLiteral("static");
    g.OverrideIEProxy = v.OverrideIEProxy;
    g.proxy_username = v.proxy_username;
    g.proxy_password = v.proxy_password;
    g.proxy_port = v.proxy_port;
    g.dont_show_connectpanel = v.dont_show_connectpanel;
    g.extended_logging = v.extended_logging;
    g.dont_dnscheck = v.dont_dnscheck;
    g.dont_portcheck = v.dont_portcheck;
    g.connect_after_programstart = v.connect_after_programstart;
    g.version = v.version;
    g.port = v.port;
    if (v.usePort)
        g.port_choice = 0;
    else if (v.detectPort)
        g.port_choice = 1;
    // The working copy replaces the whole server list, so entries deleted in the dialog are
    // removed from servers only here.
    servers = working;
    g.VCOM_overwrite_connection = v.VCOM_overwrite_connection;
    // The COM settings are copied field by field, so only com, inactive and port of each tVCOMSet
    // change in g.
    g.VCOM1.com = v.VCOM1.com;
    g.VCOM2.com = v.VCOM2.com;
    g.VCOM1.inactive = v.VCOM1.inactive;
    g.VCOM2.inactive = v.VCOM2.inactive;
    g.VCOM1.port = v.VCOM1.port;
    g.VCOM2.port = v.VCOM2.port;
    g.L2ovl3_enable = v.L2ovl3_enable;
    g.L2ovl3_Log_enable = v.L2ovl3_Log_enable;
}

bool VcomSettingsChanged(const tVCOMSet& before1, const tVCOMSet& before2, const tVCOMSet& after1,
                         const tVCOMSet& after2) {
    const auto same = [](const tVCOMSet& a, const tVCOMSet& b) {
        return a.com == b.com && a.port == b.port && a.inactive == b.inactive;
    };
    // True if either port differs in com, port or inactive. For example, switching only COM2 to
    // inactive gives true.
    return !same(before1, after1) || !same(before2, after2);
}

// Dot entries are excluded, but hidden and system files are listed. A missing or empty folder
// returns the caller's list unchanged, while a folder holding only subfolders returns an empty
// list.
QStringList ListFileDir(const QString& path, const QStringList& fileList) {
    const QDir dir(path);
    const QFileInfoList entries = dir.entryInfoList(
        QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Unsorted);
    if (entries.isEmpty())
        return fileList;
    QStringList out;
    for (const QFileInfo& fi : entries)
        if (!fi.isDir())
            out.append(fi.fileName());
    return out;
}

QStringList ComPortChoices(const QString& configuredName, const std::function<bool(int)>& exists) {
    bool ok = false;
    const int configured = DigitsOnly(configuredName).toInt(&ok);
    QStringList out;
    // Numbers 1 to 255 are offered when exists reports false. If DigitsOnly(configuredName) parses
    // as an int, that number is offered even when it exists. For example, with 1 and 3 existing
    // and 3 configured, the list is COM2, COM3, COM4 … COM255.
    for (int n = 1; n <= 255; ++n)
        if (!exists(n) || (ok && n == configured))
            out.append(QStringLiteral("COM") + QString::number(n));
    return out;
}

QString LauncherRefusal(const QByteArray& content) {
    // An oversized file is refused before parsing; ImportServerFile reads one byte past the limit
    // so this test can fire.
    if (content.size() > launcher::kMaxConfigBytes)
        return QStringLiteral("the file is larger than %1 bytes").arg(launcher::kMaxConfigBytes);
    // The resolver answers every referenced file with empty content, so only the configuration
    // text decides the result.
    const auto anyFile = [](const QString&, QString*) -> std::optional<QByteArray> { return QByteArray(); };
    const launcher::TConfigCheckResult r = launcher::CheckAndRewriteConfig(content, anyFile);
    return r.ok ? QString() : r.error;
}

QString ImportRefusedText(const QString& fileName, const QString& why) {
    return QStringLiteral("The file ") + fileName +
           QStringLiteral(" was imported, but OpenVPN will not be started with it: ") + why +
           QStringLiteral(".\r\nPlease ask your administrator for a file without this directive.");
}

TImportResult ImportServerFile(const QString& chosenFile, const QString& nameField,
                               const QString& configDir) {
    TImportResult r;
    const QString fileName = QFileInfo(chosenFile).fileName();
    // The file keeps its own name in configDir unless that name is taken. Then the Name field with
    // spaces turned into underscores, plus ".ovpn", is tried: "My Server" gives My_Server.ovpn.
    QString target = configDir + QLatin1Char('/') + fileName;
    QString alternative = nameField;
    alternative.replace(QLatin1Char(' '), QLatin1Char('_'));
    alternative += QStringLiteral(".ovpn");
    const QString alternativePath = configDir + QLatin1Char('/') + alternative;
    if (!QFileInfo::exists(target)) {
        // QFile::copy never overwrites an existing file.
        r.copied = QFile::copy(chosenFile, target);
    } else if (nameField.isEmpty()) {
        r.message = QStringLiteral(
            "The file already exists! The system will rename the file to the servername. Please edit the "
            "field [Name] before import or rename the importfile to unique name.");
    } else if (!QFileInfo::exists(alternativePath)) {
        r.copied = QFile::copy(chosenFile, alternativePath);
        target = alternativePath;
        r.message =
            QStringLiteral("The file already exists. The new filename was renamed to the servername you "
                           "edited.\r\nThe new filename is : ") +
            alternative;
    } else {
        r.message = QStringLiteral(
            "The file already exists! The system tried to rename the file to the servername, but this file "
            "also exists. Please edit the field [Name] before import or rename the importfile to unique "
            "name.");
    }
    // target names the file to select in Serverfile even when nothing was copied; in that case it
    // is the file already there.
    r.target = QFileInfo(target).fileName();
    // Only a copied file is checked. When nothing was copied, refusedWhy stays empty.
    if (r.copied) {
        QFile f(target);
        if (f.open(QIODevice::ReadOnly))
            r.refusedWhy = LauncherRefusal(f.read(launcher::kMaxConfigBytes + 1));
        else
            r.refusedWhy = QStringLiteral("the file cannot be read");
    }
    return r;
}

// ---- TServerListEditor --------------------------------------------------------

std::vector<int> TServerListEditor::UsedSlots() const {
    std::vector<int> out;
    for (int i = 0; i < kServerSlots; ++i)
        if (!lkServerList_[static_cast<size_t>(i)].IsFree())
            out.push_back(i);
    return out;
}

void TServerListEditor::error(const QString& text) const {
    if (sink_)
        sink_(TMessageKind::Error, text);
}

// Returns the first slot whose name equals name, or -1. Add passes an empty name to find the first
// unnamed slot.
int TServerListEditor::findByName(const QString& name) const {
    for (int i = 0; i < kServerSlots; ++i)
        if (lkServerList_[static_cast<size_t>(i)].name == name)
            return i;
    return -1;
}

void TServerListEditor::assign(tServer& s, const TServerEdit& e) {
    s.name = e.name;
    s.servername = e.servername;
    s.checkip = e.checkip;
    s.username = e.username;
    s.password = e.password;
    s.serverfile = e.serverfile;
    s.webport = e.webport;
    s.version = e.version;
}

// The checks run in this order: passwords, server name, entry name. They stop at the first
// failure, so one message is shown per attempt. A mismatch also clears the repeat field so it must
// be typed again. An empty Check IP is filled with vpnServerCheckIP, and that value is then
// stored.
bool TServerListEditor::CheckFields(TServerEdit& e, const QString& vpnServerCheckIP) {
    if (e.password != e.repeatPassword) {
        error(QLatin1String(kMsgPasswordsDiffer));
        e.repeatPassword.clear();
        return false;
    }
    if (e.servername.isEmpty()) {
        error(QLatin1String(kMsgNoServerName));
        return false;
    }
    if (e.name.isEmpty()) {
        error(QLatin1String(kMsgNoEntryName));
        return false;
    }
    if (e.checkip.isEmpty())
        e.checkip = vpnServerCheckIP;
    return true;
}

bool TServerListEditor::Add(TServerEdit& e, const QString& vpnServerCheckIP) {
    if (!CheckFields(e, vpnServerCheckIP))
        return false;
    // Uniqueness is checked after the field checks, against the name in every slot.
    if (findByName(e.name) >= 0) {
        error(QLatin1String(kMsgNameNotUnique));
        return false;
    }
    const int slot = findByName(QString());
    if (slot < 0) {
        error(QLatin1String(kMsgTableFull));
        return false;
    }
    // webport is cleared before storing, so a new entry never keeps a web port.
    e.webport.clear();
    assign(lkServerList_[static_cast<size_t>(slot)], e);
    return true;
}

bool TServerListEditor::Save(TServerEdit& e, const QString& selectedName, const QString& vpnServerCheckIP) {
    if (!CheckFields(e, vpnServerCheckIP))
        return false;
    if (selectedName.isEmpty()) {
        error(QLatin1String(kMsgSelectServer));
        return false;
    }
    const int slot = findByName(selectedName);
    // A selected name that is no longer in the table fails without a message.
    if (slot < 0)
        return false;
    e.webport.clear();
    assign(lkServerList_[static_cast<size_t>(slot)], e);
    return true;
}

bool TServerListEditor::Delete(const QString& selectedName) {
    if (selectedName.isEmpty()) {
        error(QLatin1String(kMsgSelectServer));
        return false;
    }
    const int slot = findByName(selectedName);
    if (slot < 0)
        return false;
    // The whole slot, certificates included: an entry added later into this
    // slot must not inherit the deleted server's trust.
    lkServerList_[static_cast<size_t>(slot)] = tServer::Cleared();
    return true;
}

} // namespace settings
