#pragma once
// Configuration files of the data folder and the local adapters as the wizard
// offers them: display names, device matching, the file of a transfer and the
// adapter to bind to.

#include "platform/netif.h"

#include <QString>
#include <QStringList>

namespace devconfig {

// "A.123.Plant.North.klb" -> "A|123|Plant.North": the last extension dropped,
// the first two "." replaced by "|".
QString ConfigFileEntry(const QString& fileName);

// An entry split at "|": type, serial, name (everything after the second "|").
struct TConfigEntry {
    QString type;
    QString serial;
    QString name;
};
TConfigEntry SplitConfigEntry(const QString& entry);

// Whether a found device fits the entry: by serial number when the entry has
// one, else by device type.
bool DeviceMatches(const TConfigEntry& entry, const QString& serial, const QString& type);

// The entries of every "*.klb*" file of the folder, sorted by name.
QStringList LoadConfigFileEntries(const QString& folder);

// The file a transfer sends: folder/type.serial.name.klb, or the ".klbx" of the
// same name when the ".klb" file is missing.
QString TransferFilePath(const QString& folder, const QString& type, const QString& serial,
                         const QString& name);

// The adapters the wizard offers: those with an address other than "0.0.0.0".
tNetworkInterfaceList UsableAdapters(const tNetworkInterfaceList& all);

enum class TAdapterWarning { None, FirstTime, NotFound };
struct TAdapterChoice {
    int index = -1;    // into the usable list; -1: no adapter
    QString bindIP;    // ConfigBindIP afterwards
    bool save = false; // ConfigBindIP changed: save the configuration
    TAdapterWarning warning = TAdapterWarning::None;
};
// The adapter of ConfigBindIP, or the first one that is neither "0.0.0.0" nor
// "127.0.0.1" when it is "0.0.0.0" or not found.
TAdapterChoice ChooseAdapter(const tNetworkInterfaceList& usable, const QString& configBindIP);

QString AdapterEntry(const tNetworkInterface& a);

} // namespace devconfig
