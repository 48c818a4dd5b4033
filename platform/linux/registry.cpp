/*
 * Emulates machine registry keys with folders under /etc. A key path such as Software\Vendor\App
 * is lowercased, stripped of a leading "software" and mapped to /etc/vendor/app. Values live in a
 * registry.ini file there, in its [values] section. Every absolute system path passes through
 * SystemPath, which prefixes a root set for tests; that root is shared state guarded by a mutex.
 */
#include "platform/registry.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <mutex>

namespace platform {

namespace {

std::mutex g_rootMutex;
QString g_root; // empty = "/"

// A minimal reader for the [values] section of registry.ini: case-insensitive
// section and value names, ";" and "#" comment lines, blanks around names and
// values ignored. The first occurrence of a value wins.
std::optional<QString> readIniValue(const QString& file, const QString& section, const QString& name) {
    QFile f(file);
    if (!f.open(QIODevice::ReadOnly))
        return std::nullopt;
    // Registry files are a few lines; anything huge is not one of ours.
    if (f.size() > 1024 * 1024)
        return std::nullopt;
    const QString text = QString::fromUtf8(f.readAll());
    bool inSection = false;
    // Example: for section "values" and name "port", the lines "[Values]" and " Port = 8080 "
    // yield "8080"; lines before any section header are ignored.
    for (QString line : text.split(QLatin1Char('\n'))) {
        line = line.trimmed();
        if (line.isEmpty() || line.startsWith(QLatin1Char(';')) || line.startsWith(QLatin1Char('#')))
            continue;
        if (line.startsWith(QLatin1Char('[')) && line.endsWith(QLatin1Char(']'))) {
            inSection = line.mid(1, line.size() - 2).trimmed().compare(section, Qt::CaseInsensitive) == 0;
            continue;
        }
        if (!inSection)
            continue;
        const qsizetype eq = line.indexOf(QLatin1Char('='));
        // Lines with no '=' or with nothing before it are skipped.
        if (eq <= 0)
            continue;
        if (line.left(eq).trimmed().compare(name, Qt::CaseInsensitive) == 0)
            return line.mid(eq + 1).trimmed();
    }
    return std::nullopt;
}

} // namespace

void SetSystemRootForTesting(const QString& root) {
    std::lock_guard lock(g_rootMutex);
    // Example: "/tmp/root/" is stored as "/tmp/root"; an empty root and "/" both mean no prefix.
    g_root = (root.isEmpty() || root == QLatin1String("/")) ? QString() : QDir::cleanPath(root);
}

QString SystemPath(const QString& absolutePath) {
    std::lock_guard lock(g_rootMutex);
    if (g_root.isEmpty())
        return absolutePath;
    // Example: root "/tmp/r" and "/etc/x" give "/tmp/r/etc/x"; a relative path gets a slash
    // inserted before it.
    return g_root +
           (absolutePath.startsWith(QLatin1Char('/')) ? absolutePath : QLatin1Char('/') + absolutePath);
}

QString MachineKeyFolder(const QString& keyPath) {
    QStringList parts;
    const QStringList raw =
        QString(keyPath).replace(QLatin1Char('\\'), QLatin1Char('/')).split(QLatin1Char('/'));
    for (const QString& p : raw) {
        const QString part = p.trimmed();
        if (part.isEmpty() || part == QLatin1String(".") || part == QLatin1String(".."))
            continue;
        parts.append(part.toLower());
    }
    // Example: "Software\\Vendor\\App" gives "/etc/vendor/app"; a path of only "software" or only
    // separators maps to no key.
    if (!parts.isEmpty() && parts.first() == QLatin1String("software"))
        parts.removeFirst();
    if (parts.isEmpty())
        return QString();
    return SystemPath(QStringLiteral("/etc/") + parts.join(QLatin1Char('/')));
}

bool MachineKeyExists(const QString& keyPath) {
    const QString folder = MachineKeyFolder(keyPath);
    // Only a directory counts; a plain file at that path does not.
    return !folder.isEmpty() && QFileInfo(folder).isDir();
}

std::optional<QString> ReadMachineValue(const QString& keyPath, const QString& valueName) {
    const QString folder = MachineKeyFolder(keyPath);
    if (folder.isEmpty())
        return std::nullopt;
    return readIniValue(folder + QStringLiteral("/registry.ini"), QStringLiteral("values"), valueName);
}

} // namespace platform
