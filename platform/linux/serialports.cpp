/*
 * Lists virtual serial ports kept as entries named COM<n> in a folder. Only numbers 1 to 999
 * written without leading zeros count, and links whose target is gone are skipped. The names are
 * sorted by number, so COM2 comes before COM10.
 */
#include "platform/serialports.h"

#include <QDir>
#include <QFileInfo>
#include <algorithm>

namespace platform {

QStringList SerialPortNames(const QString& vcomFolder) {
    QList<std::pair<int, QString>> ports;
    const QDir dir(vcomFolder);
    const QFileInfoList entries =
        dir.entryInfoList(QDir::Files | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
    for (const QFileInfo& fi : entries) {
        const QString name = fi.fileName();
        if (!name.startsWith(QLatin1String("COM")) || name.size() < 4 || name.size() > 6)
            continue;
        bool ok = false;
        const int n = name.mid(3).toInt(&ok);
        // Requiring a leading non-zero digit gives each number one spelling: "COM05" and "COM+5"
        // are skipped.
        if (!ok || n <= 0 || name.at(3) == QLatin1Char('0') || !name.mid(3).front().isDigit())
            continue;
        // A link whose pseudo-terminal is gone is a stale port, not a port.
        if (fi.isSymLink() && !fi.exists())
            continue;
        ports.append({n, name});
    }
    // Sorting the pairs orders by number; the name only breaks ties.
    std::sort(ports.begin(), ports.end());
    QStringList names;
    for (const auto& p : ports)
        names.append(p.second);
    return names;
}

} // namespace platform
