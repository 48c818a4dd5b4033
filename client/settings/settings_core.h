#pragma once
// The logic of the settings dialog without widgets: the dialog's working copy
// of the server table (lkServerList), the checks and edits of the server list,
// the import of OpenVPN configuration files, the virtual COM port choices and
// the values the dialog shows and writes back on "OK".

#include "client/config/U_parameter.h"

#include <QString>
#include <QStringList>
#include <functional>
#include <vector>

namespace settings {

// The fields of the "Serverlist" edit group.
struct TServerEdit {
    QString name;
    QString servername; // "Server DNS or IP"
    QString checkip;
    QString username;
    QString password;
    QString repeatPassword;
    QString serverfile; // selected "Serverfile" entry (empty: none)
    QString webport;    // the hidden "WEB port" edit, never filled
    QString version;    // "Server Authentification Method"
};

enum class TMessageKind { Error, Warning };
// Shows a message box (the main window's ErrorMessages / WarningMessages).
using TMessageSink = std::function<void(TMessageKind, const QString&)>;

// Messages of the server list, as the user sees them.
inline constexpr char kMsgPasswordsDiffer[] =
    "The repeated password is not identical to the first password.\r\nPlease try again!";
inline constexpr char kMsgNoServerName[] = "You must specifiy a server name.";
inline constexpr char kMsgNoEntryName[] = "You must specifiy a name for the list entry.";
inline constexpr char kMsgNameNotUnique[] = "The name of the list entry must be unique!";
inline constexpr char kMsgSelectServer[] = "You must first select a server from the list!";
inline constexpr char kMsgTableFull[] =
    "The server list is full (64 entries). Please delete an entry before you add a new one.";

// The values of the dialog's pages other than the server list.
struct TSettingsValues {
    bool noProxy = false;     // "no Proxy" checked
    bool staticProxy = false; // "use this Proxy settings" checked
    QString proxy_name;
    QString proxy_port;
    QString proxy_username;
    QString proxy_password;
    bool usePort = false;    // "Use this port" checked
    bool detectPort = false; // "Detect automatically" checked
    int port = -1;           // port combo index, -1 none
    bool dont_show_connectpanel = false;
    bool extended_logging = false;
    bool dont_dnscheck = false;
    bool dont_portcheck = true;
    bool connect_after_programstart = false;
    bool OverrideIEProxy = false;
    bool L2ovl3_enable = false;
    bool L2ovl3_Log_enable = false;
    QString version; // method combo text
    tVCOMSet VCOM1;
    tVCOMSet VCOM2;
    bool VCOM_overwrite_connection = false;
};

// What FormShow puts into the controls ("auto" proxy shows as "none" and is
// changed to it in g).
TSettingsValues ValuesFromGlobal(tGlobal& g);
// BtnOKClick: the values and the working copy into g and servers, in the
// dialog's order. The caller saves the configuration afterwards.
void WriteValues(const TSettingsValues& v, const tServerList& working, tGlobal& g, tServerList& servers);

// Whether any of the six remembered virtual COM settings differ.
bool VcomSettingsChanged(const tVCOMSet& before1, const tVCOMSet& before2, const tVCOMSet& after1,
                         const tVCOMSet& after2);

// The names of the entries of path that are not directories, in directory
// order; when path has no entries, fileList unchanged.
QStringList ListFileDir(const QString& path, const QStringList& fileList);

// The entries of a virtual COM port combo: "COM1".."COM255" without the numbers
// that exist on the system, except the one in configuredName.
QStringList ComPortChoices(const QString& configuredName, const std::function<bool(int)>& exists);

// The outcome of "Import".
struct TImportResult {
    bool copied = false;
    QString target;     // file name (without folder) to select in "Serverfile"
    QString message;    // warning to show, empty for none
    QString refusedWhy; // the launcher's reason when it would refuse the file
};

// The launcher's refusal message shown after an import.
QString ImportRefusedText(const QString& fileName, const QString& why);

// Copies chosenFile into configDir with the renaming rules, then checks the
// copied (or chosen) file with the launcher's configuration rules.
TImportResult ImportServerFile(const QString& chosenFile, const QString& nameField, const QString& configDir);

// The launcher's reason to refuse this configuration text, empty when it would
// run it. Referenced key and certificate files are not read here: the launcher
// checks them when it starts OpenVPN.
QString LauncherRefusal(const QByteArray& content);

// The working copy of the server table and the edits of the server list.
class TServerListEditor {
public:
    explicit TServerListEditor(TMessageSink sink) : sink_(std::move(sink)) {}

    void Load(const tServerList& servers) { lkServerList_ = servers; }
    const tServerList& Working() const { return lkServerList_; }
    // The slots in use, in table order (the rows of the list).
    std::vector<int> UsedSlots() const;

    // Validation of "Add" and "Save": may empty repeatPassword or fill checkip.
    bool CheckFields(TServerEdit& e, const QString& vpnServerCheckIP);
    bool Add(TServerEdit& e, const QString& vpnServerCheckIP);
    // selectedName: the name of the selected row; empty when none is selected.
    bool Save(TServerEdit& e, const QString& selectedName, const QString& vpnServerCheckIP);
    bool Delete(const QString& selectedName);

private:
    void error(const QString& text) const;
    static void assign(tServer& s, const TServerEdit& e);
    int findByName(const QString& name) const;

    TMessageSink sink_;
    tServerList lkServerList_;
};

} // namespace settings
