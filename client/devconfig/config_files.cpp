/*
 * Turns the configuration file names of a folder into "type|serial|name" entries and back, finds
 * the file a transfer sends, and picks the local adapter to bind to. LoadConfigFileEntries builds
 * the list through ConfigFileEntry. SplitConfigEntry and DeviceMatches compare an entry with a
 * scanned device. UsableAdapters filters the list that ChooseAdapter picks from.
 */
#include "client/devconfig/config_files.h"

#include <QDir>
#include <QFileInfo>

namespace devconfig {

// A name without a dot is returned whole. Otherwise only the last extension goes, so "A.klb" gives
// "A" and "A.123.klb" gives "A|123".
QString ConfigFileEntry(const QString& fileName) {
    QString s = fileName;
    const qsizetype last = s.lastIndexOf(QLatin1Char('.'));
    if (last >= 0)
        s.truncate(last);
    for (int i = 0; i < 2; ++i) {
        const qsizetype dot = s.indexOf(QLatin1Char('.'));
        if (dot < 0)
            break;
        s[dot] = QLatin1Char('|');
    }
    return s;
}

// Without "|" the whole entry is the type. With one "|" the rest is the serial and the name stays
// empty.
TConfigEntry SplitConfigEntry(const QString& entry) {
    TConfigEntry e;
    const qsizetype a = entry.indexOf(QLatin1Char('|'));
    if (a < 0) {
        e.type = entry;
        return e;
    }
    e.type = entry.left(a);
    const qsizetype b = entry.indexOf(QLatin1Char('|'), a + 1);
    if (b < 0) {
        e.serial = entry.mid(a + 1);
        return e;
    }
    e.serial = entry.mid(a + 1, b - a - 1);
    e.name = entry.mid(b + 1);
    return e;
}

// An entry with an empty serial is matched by type, so "A" fits every device of type A.
bool DeviceMatches(const TConfigEntry& entry, const QString& serial, const QString& type) {
    if (!entry.serial.isEmpty())
        return serial == entry.serial;
    return type == entry.type;
}

QStringList LoadConfigFileEntries(const QString& folder) {
    QStringList out;
    const QStringList files =
        QDir(folder).entryList({QStringLiteral("*.klb*")}, QDir::Files | QDir::Hidden, QDir::Name);
    for (const QString& f : files)
        out << ConfigFileEntry(f);
    return out;
}

// When neither file exists, the ".klb" path is still returned.
QString TransferFilePath(const QString& folder, const QString& type, const QString& serial,
                         const QString& name) {
    const QString base =
        folder + QLatin1Char('/') + type + QLatin1Char('.') + serial + QLatin1Char('.') + name;
    QString klb = base + QStringLiteral(".klb");
    if (QFileInfo::exists(klb))
        return klb;
    QString klbx = base + QStringLiteral(".klbx");
    return QFileInfo::exists(klbx) ? klbx : klb;
}

tNetworkInterfaceList UsableAdapters(const tNetworkInterfaceList& all) {
    tNetworkInterfaceList out;
    for (const tNetworkInterface& a : all) {
        if (a.AddrIP != QLatin1String("0.0.0.0"))
            out << a;
    }
    return out;
}

// A ConfigBindIP found in the list keeps bindIP, sets no save flag and no warning. Otherwise index
// starts at 0 and moves to the first address that is not loopback, which becomes bindIP with save
// set. If only loopback is usable, index stays 0, bindIP is unchanged and save is false, but the
// warning is still set. An empty list returns index -1 and no warning.
TAdapterChoice ChooseAdapter(const tNetworkInterfaceList& usable, const QString& configBindIP) {
    TAdapterChoice c;
    c.bindIP = configBindIP;
    if (usable.isEmpty())
        return c;
    c.index = 0;
    const bool firstTime = configBindIP == QLatin1String("0.0.0.0");
    if (!firstTime) {
        for (int i = 0; i < usable.size(); ++i) {
            if (usable[i].AddrIP == configBindIP) {
                c.index = i;
                return c;
            }
        }
    }
    for (int i = 0; i < usable.size(); ++i) {
        const QString& ip = usable[i].AddrIP;
        if (ip != QLatin1String("0.0.0.0") && ip != QLatin1String("127.0.0.1")) {
            c.index = i;
            c.bindIP = ip;
            c.save = true;
            break;
        }
    }
    c.warning = firstTime ? TAdapterWarning::FirstTime : TAdapterWarning::NotFound;
    return c;
}

QString AdapterEntry(const tNetworkInterface& a) {
    return a.AddrIP + QLatin1Char('|') + a.Adaptername;
}

} // namespace devconfig
